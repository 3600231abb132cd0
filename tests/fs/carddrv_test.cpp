/*
 * Exercises the card driver's sector interface against a sparse image file behind /dev/plix. It
 * covers round trips, short transfers past the end, read-only descriptors, injected faults, the
 * environment control string, direct mode and the block queries. Each fixture test starts with the
 * driver reset and a 64-sector image linked into a fresh device tree. It ends by closing the
 * descriptor, clearing CARDDRV_CONTROL and resetting again, so faults, traces and forced flags do
 * not carry into the next test. A last test repeats the basic checks on a real loop device when
 * the machine allows it.
 */
#include "carddrv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_tree.h"

namespace {

using carddrv::SectorRequest;
using carddrv::TraceEntry;

class CardDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes before the image is made and opened, so nothing a previous test set up can touch
    // this open.
    carddrv::reset();
    std::string img = tree_.path("/card.img");
    // Creating and then resizing gives a sparse 64-sector file (32 KiB) that reads as zeros; the
    // sector count the driver reports comes from this size.
    std::ofstream(img).close();
    std::filesystem::resize_file(img, 64 * 512);
    // The driver is opened by its device path, and the symlink makes that path resolve to the
    // image inside the tree.
    std::filesystem::create_symlink(img, tree_.path("/dev/plix"));
    fd_ = carddrv::open("/dev/plix", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    carddrv::close(fd_);
    // The control string is removed before the reset, so the reset does not parse it again for the
    // next test.
    unsetenv("CARDDRV_CONTROL");
    carddrv::reset();
  }
  // The buffer is sized to count sectors of 512 bytes before the request is built, so a read has
  // room and a write sends whatever the vector holds; the result is the driver's sector count or
  // -1.
  int io(unsigned long op, uint32_t first, uint32_t count, std::vector<uint8_t>* buf) {
    buf->resize(static_cast<size_t>(count) * 512);
    SectorRequest req{first, count, buf->data()};
    return carddrv::ioctl(fd_, op, &req);
  }
  testsupport::DeviceTree tree_;
  int fd_ = -1;
};

TEST_F(CardDriverTest, SectorsRoundTripAndCountIsTheImageSize) {
  std::vector<uint8_t> out(3 * 512);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  SectorRequest w{5, 3, out.data()};
  EXPECT_EQ(carddrv::ioctl(fd_, carddrv::kWriteSectors, &w), 3);
  std::vector<uint8_t> in;
  EXPECT_EQ(io(carddrv::kReadSectors, 5, 3, &in), 3);
  EXPECT_EQ(in, out);
  uint32_t count = 0;
  EXPECT_EQ(carddrv::ioctl(fd_, carddrv::kGetSectors, &count), 0);
  EXPECT_EQ(count, 64u);
  // The trace holds each transfer as kind letter, first sector and count, in call order; the count
  // query adds no entry.
  EXPECT_EQ(carddrv::trace(), (std::vector<TraceEntry>{{'W', 5, 3}, {'R', 5, 3}}));
}

TEST_F(CardDriverTest, PastTheEndIsShortWithEio) {
  std::vector<uint8_t> buf;
  errno = 0;
  // This asks for sectors 62 to 65 of a 64-sector card, but only 62 and 63 exist, so two sectors
  // move and errno is EIO.
  EXPECT_EQ(io(carddrv::kReadSectors, 62, 4, &buf), 2);
  EXPECT_EQ(errno, EIO);
  // A write starting exactly at the end transfers nothing and fails instead of growing the image,
  // as the size check below confirms.
  EXPECT_EQ(io(carddrv::kWriteSectors, 64, 1, &buf), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(std::filesystem::file_size(tree_.path("/card.img")), 64u * 512);
}

TEST_F(CardDriverTest, ReadOnlyOpenRefusesWritesWithErofs) {
  int ro = carddrv::open("/dev/plix", O_RDONLY);
  std::vector<uint8_t> buf(512);
  SectorRequest req{0, 1, buf.data()};
  EXPECT_EQ(carddrv::ioctl(ro, carddrv::kWriteSectors, &req), -1);
  EXPECT_EQ(errno, EROFS);
  carddrv::close(ro);
}

TEST_F(CardDriverTest, FaultsHitTheirRangeAfterTheirCount) {
  carddrv::Fault f;
  f.reads = false;
  f.first = 10;
  f.last = 11;
  f.error = ENOSPC;
  // A count of 1 lets one matching call through before the fault fires; sectors 9 and 10 below
  // match because 10 lies in the range 10 to 11.
  f.after = 1;
  carddrv::addFault(f);
  std::vector<uint8_t> buf;
  EXPECT_EQ(io(carddrv::kWriteSectors, 9, 2, &buf), 2);  // first matching call passes
  EXPECT_EQ(io(carddrv::kWriteSectors, 11, 1, &buf), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(io(carddrv::kReadSectors, 11, 1, &buf), 1);   // reads untouched
  EXPECT_EQ(io(carddrv::kWriteSectors, 12, 4, &buf), 4);  // outside the range

  carddrv::Fault s;
  s.writes = false;
  s.first = 20;
  s.last = 20;
  // A partial fault transfers the sectors in front of the faulty one and then stops with EIO,
  // instead of failing the whole call.
  s.partial = true;
  carddrv::addFault(s);
  errno = 0;
  EXPECT_EQ(io(carddrv::kReadSectors, 16, 8, &buf), 4);  // sectors 16-19, then EIO
  EXPECT_EQ(errno, EIO);
}

TEST_F(CardDriverTest, EnvironmentStringControlsSubprocessRuns) {
  std::string trace = tree_.path("/trace.txt");
  // The driver reads the control string at reset, which is why reset follows setenv. This string
  // fails reads of sector 3, writes a text trace to the given file and makes the read-only query
  // fail.
  setenv("CARDDRV_CONTROL", ("fail=r:3-3:5;trace=" + trace + ";roget=fail").c_str(), 1);
  carddrv::reset();
  std::vector<uint8_t> buf;
  EXPECT_EQ(io(carddrv::kReadSectors, 3, 1, &buf), -1);
  EXPECT_EQ(io(carddrv::kWriteSectors, 3, 2, &buf), 2);
  std::ifstream in(trace);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file trace has one line per transfer, the failed read included, in the same kind, first
  // sector and count form as the in-memory trace.
  EXPECT_EQ(all, "R 3 1\nW 3 2\n");
  int ro = 0;
  EXPECT_EQ(carddrv::readOnly("/dev/plix", fd_, &ro), -1);
}

TEST_F(CardDriverTest, DirectModeServesUnalignedBuffers) {
  // Direct mode is also taken from the control string at reset and applies to descriptors opened
  // after it.
  setenv("CARDDRV_CONTROL", "direct=1", 1);
  carddrv::reset();
  int fd = carddrv::open("/dev/plix", O_RDWR);
  ASSERT_GE(fd, 0);
  // One byte off a page: the data has to pass through an aligned buffer.
  std::vector<uint8_t> out(4 * 512 + 4096 + 1);
  // This moves to the next 4096-byte boundary and one byte past it. If data() is 100 bytes past a
  // boundary it adds 3996 + 1, and it adds at most 4097 when data() is already aligned, hence the
  // 4096 + 1 spare bytes.
  uint8_t* unaligned = out.data() + (4096 - reinterpret_cast<uintptr_t>(out.data()) % 4096) + 1;
  for (size_t i = 0; i < 4 * 512; ++i) unaligned[i] = static_cast<uint8_t>(i * 13 + 1);
  SectorRequest w{8, 4, unaligned};
  EXPECT_EQ(carddrv::ioctl(fd, carddrv::kWriteSectors, &w), 4);
  std::vector<uint8_t> in(4 * 512 + 4096 + 3);
  // Three bytes in keeps the read buffer off alignment as well.
  uint8_t* back = in.data() + 3;
  SectorRequest r{8, 4, back};
  EXPECT_EQ(carddrv::ioctl(fd, carddrv::kReadSectors, &r), 4);
  EXPECT_EQ(0, memcmp(back, unaligned, 4 * 512));
  carddrv::close(fd);
  // The other descriptor sees the same bytes.
  std::vector<uint8_t> plain;
  // fd_ was opened in SetUp, before direct mode was set, and must still see the bytes written
  // through the direct descriptor.
  EXPECT_EQ(io(carddrv::kReadSectors, 8, 4, &plain), 4);
  EXPECT_EQ(0, memcmp(plain.data(), unaligned, 4 * 512));
}

TEST_F(CardDriverTest, BlockQueriesOnAnImageFile) {
  int ro = -1;
  EXPECT_EQ(carddrv::readOnly("/dev/plix", fd_, &ro), 0);
  EXPECT_EQ(ro, 0);
  // Forcing read-only changes the query's answer without reopening; it is cleared again so that
  // only the query failure is in effect next.
  carddrv::setForceReadOnly(true);
  EXPECT_EQ(carddrv::readOnly("/dev/plix", fd_, &ro), 0);
  EXPECT_EQ(ro, 1);
  carddrv::setForceReadOnly(false);
  carddrv::setFailReadOnlyQuery(true);
  EXPECT_EQ(carddrv::readOnly("/dev/plix", fd_, &ro), -1);
  uint64_t bytes = 0;
  // The size query still works while the read-only query is set to fail; 64 sectors of 512 bytes
  // give 32768.
  EXPECT_EQ(carddrv::sizeBytes(fd_, &bytes), 0);
  EXPECT_EQ(bytes, 64u * 512);
}

}  // namespace

namespace {

// Needs root and a free loop device; skipped with the reason otherwise.
TEST(CardDriverLoopDevice, ServesABlockDeviceLikeAnImage) {
  // The test is skipped, not failed, when the machine cannot provide a loop device.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
  if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices on this machine";
  testsupport::DeviceTree tree;
  std::string img = tree.path("/card.img");
  std::ofstream(img).close();
  std::filesystem::resize_file(img, 2048 * 512);
  std::string loop;
  {
    // losetup attaches the image to the first free loop device and prints its name; its errors are
    // discarded, so an empty name is the only failure signal.
    FILE* p = popen(("losetup -f --show '" + img + "' 2>/dev/null").c_str(), "r");
    char buf[64] = "";
    if (p != nullptr) {
      // fgets does not guarantee the buffer contents on failure, so the buffer is cleared here.
      if (fgets(buf, sizeof buf, p) == nullptr) buf[0] = '\0';
      pclose(p);
    }
    loop = buf;
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  }
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach the image";
  // The destructor runs when the scope ends, so the loop device is detached on every exit, a
  // failing ASSERT included.
  struct Detach {
    std::string dev;
    // (void)! drops system's result without a warning about an ignored return value.
    ~Detach() { (void)!system(("losetup -d " + dev).c_str()); }
  } detach{loop};
  std::filesystem::create_symlink(loop, tree.path("/dev/plix"));
  carddrv::reset();
  int fd = carddrv::open("/dev/plix", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t count = 0;
  EXPECT_EQ(carddrv::ioctl(fd, carddrv::kGetSectors, &count), 0);
  // The count comes from the block device and matches the 2048 sectors the image was sized to.
  EXPECT_EQ(count, 2048u);
  int ro = -1;
  EXPECT_EQ(carddrv::readOnly("/dev/plix", fd, &ro), 0);
  EXPECT_EQ(ro, 0);
  std::vector<uint8_t> out(2 * 512, 0x5A);
  SectorRequest w{100, 2, out.data()};
  EXPECT_EQ(carddrv::ioctl(fd, carddrv::kWriteSectors, &w), 2);
  // This flushes the write so the separate file stream below sees it in the backing image.
  fsync(fd);
  std::vector<uint8_t> in(2 * 512);
  SectorRequest r{100, 2, in.data()};
  EXPECT_EQ(carddrv::ioctl(fd, carddrv::kReadSectors, &r), 2);
  EXPECT_EQ(in, out);
  std::vector<uint8_t> back(1024);
  std::ifstream f(img, std::ios::binary);
  f.seekg(100 * 512);
  f.read(reinterpret_cast<char*>(back.data()), 1024);
  EXPECT_EQ(back, out);
  SectorRequest past{2047, 2, in.data()};
  // This asks for sectors 2047 and 2048 of a 2048-sector device, so one sector moves, as with an
  // image file.
  EXPECT_EQ(carddrv::ioctl(fd, carddrv::kReadSectors, &past), 1);
  carddrv::close(fd);
}

}  // namespace
