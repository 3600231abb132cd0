// Optional: start-up on the kernel seam with a capture node of a
// test-pattern (vivid) or loopback driver, linked into the tree. Skips
// when the machine has none.
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"

namespace {

namespace fs = std::filesystem;

// A /dev/videoN whose driver only makes pictures up; "" when none.
std::string test_pattern_node() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/sys/class/video4linux", ec)) {
    std::ifstream in(e.path() / "name");
    std::string name;
    std::getline(in, name);
    if (name.find("vivid") != std::string::npos || name.find("oopback") != std::string::npos ||
        name.find("Dummy video device") != std::string::npos) {
      return "/dev/" + e.path().filename().string();
    }
  }
  return "";
}

TEST_F(EngineTest, KernelSeamStartsOnATestPatternCaptureNode) {
  const std::string node = test_pattern_node();
  if (node.empty()) GTEST_SKIP() << "no vivid or loopback V4L2 capture node on this machine";
  // Links the real node's path inside the fixture's tree to the real device, so a lookup of that
  // path through the tree reaches the actual driver.
  fs::create_symlink(node, tree()->path(node));
  v4l2_fmtdesc first{};
  first.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  {
    // The inner scope ends io and the probe's descriptor before the engine opens the same node
    // itself.
    lensport::DeviceIo io(lensport::kernel_syscalls());
    lensport::Result<UniqueFd> fd = io.open_device(node);
    ASSERT_TRUE(fd) << fd.error().message();
    // Index 0 of the format enumeration gives the driver's first listed format, so the test uses
    // whatever the node offers instead of assuming one.
    lensport::Result<v4l2_fmtdesc> f = io.enum_format(fd->get(), 0);
    ASSERT_TRUE(f);
    first = *f;
  }
  config.capture.device = node;
  config.capture.pixfmt = first.pixelformat;
  // The size is only a request. The checks below only require a nonzero width and height, so a
  // driver that adjusts the size still passes.
  config.capture.size = std::make_pair(640u, 480u);
  // No gadget node exists at this path. Start-up must still succeed, and has_gadget() must then be
  // false.
  config.uvc.device = "/dev/video-gadget-absent";
  lensport::Result<std::unique_ptr<lensport::GadgetEngine>> e = [&] {
    // Start-up output is swallowed for the lambda's life only, so a failure message from
    // ASSERT_TRUE below still shows.
    StdCapture quiet;
    return lensport::GadgetEngine::start(config, lensport::kernel_syscalls());
  }();
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_GT((*e)->capture_width(), 0u);
  EXPECT_GT((*e)->capture_height(), 0u);
  EXPECT_FALSE((*e)->has_gadget());
}

}  // namespace

namespace {

// A short capture stream through the device layer on the same kind of node.
TEST_F(EngineTest, KernelSeamCapturesAFewFrames) {
  const std::string node = test_pattern_node();
  if (node.empty()) GTEST_SKIP() << "no vivid or loopback V4L2 capture node on this machine";
  fs::create_symlink(node, tree()->path(node));
  lensport::DeviceIo io(lensport::kernel_syscalls());
  lensport::Result<UniqueFd> fd = io.open_device(node);
  ASSERT_TRUE(fd) << fd.error().message();
  // The driver may grant fewer or more buffers than the three asked for, so every loop below runs
  // to *granted, not to 3.
  lensport::Result<uint32_t> granted = io.request_buffers(fd->get(), V4L2_BUF_TYPE_VIDEO_CAPTURE, 3);
  ASSERT_TRUE(granted);
  ASSERT_GT(*granted, 0u);
  std::vector<std::pair<uint8_t*, size_t>> maps;
  for (uint32_t i = 0; i < *granted; ++i) {
    lensport::Result<v4l2_buffer> b = io.query_buffer(fd->get(), V4L2_BUF_TYPE_VIDEO_CAPTURE, i);
    ASSERT_TRUE(b);
    // For memory-mapped buffers, m.offset from the query is the cookie that the mapping call takes
    // as its offset.
    lensport::Result<uint8_t*> p = io.map_buffer(fd->get(), b->length, b->m.offset);
    ASSERT_TRUE(p);
    maps.emplace_back(*p, b->length);
    // Each buffer is queued empty before stream_on so that the driver has somewhere to write the
    // first frames.
    ASSERT_TRUE(io.queue_buffer(fd->get(), *b));
  }
  ASSERT_TRUE(io.stream_on(fd->get(), V4L2_BUF_TYPE_VIDEO_CAPTURE));
  int frames = 0;
  // At most 50 polls of 200 ms (about 10 s) to get three frames. A poll timeout or a failed
  // dequeue just uses up a try, and the count is checked at the end.
  for (int tries = 0; tries < 50 && frames < 3; ++tries) {
    struct pollfd p = {fd->get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    lensport::Result<v4l2_buffer> b = io.dequeue_buffer(fd->get(), V4L2_BUF_TYPE_VIDEO_CAPTURE);
    if (!b) continue;
    EXPECT_GT(b->bytesused, 0u);
    ++frames;
    // Queuing the buffer again keeps all granted buffers circulating, so the driver never runs out
    // while frames are still wanted.
    ASSERT_TRUE(io.queue_buffer(fd->get(), *b));
  }
  EXPECT_TRUE(io.stream_off(fd->get(), V4L2_BUF_TYPE_VIDEO_CAPTURE));
  // Requesting zero buffers after stream off asks the driver to free them. The user-space mappings
  // are then undone one by one.
  EXPECT_TRUE(io.request_buffers(fd->get(), V4L2_BUF_TYPE_VIDEO_CAPTURE, 0));
  for (auto& [p, n] : maps) io.unmap_buffer(p, n);
  EXPECT_EQ(frames, 3);
}

}  // namespace
