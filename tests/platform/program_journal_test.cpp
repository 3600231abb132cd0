// The codec stand-in's and the runner's journals in a process that has
// never reset them, as in a device program: nothing of its calls stays in
// memory, however long the program runs. Its own binary, since a test's
// first reset (the device tree resets the runner) is what turns the
// in-memory copies on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cdc_encoder.h"
#include "runner.h"

namespace {

namespace fs = std::filesystem;

// About a minute of streaming at 30 frames a second.
constexpr int kFrames = 1800;

TEST(CodecOfAProgram, KeepsNothingUntilATestResetsIt) {
  VideoEncoder* enc = VideoEncCreate(kVencCodecJpeg);
  ASSERT_NE(enc, nullptr);
  encoder_memops* ops = MemAdapterGetOpsS();
  ASSERT_NE(ops, nullptr);
  ASSERT_EQ(ops->open(), 0);
  VencBaseConfig config{64, 48, 32, 24, 64, 0, ops};
  ASSERT_EQ(VideoEncInit(enc, &config), 0);
  std::vector<uint8_t> picture(64 * 48 * 3 / 2, 128);
  VencInputBuffer in{};
  in.vir_y = picture.data();
  in.vir_c = picture.data() + 64 * 48;
  auto encodeOne = [&] {
    VencOutputBuffer out{};
    ASSERT_EQ(AddOneInputBuffer(enc, &in), 0);
    ASSERT_EQ(VideoEncodeOneFrame(enc), 0);
    ASSERT_EQ(AlreadyUsedInputBuffer(enc, &in), 0);
    ASSERT_EQ(GetOneBitstreamFrame(enc, &out), 0);
    ASSERT_EQ(FreeOneBitStreamFrame(enc, &out), 0);
  };
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_NO_FATAL_FAILURE(encodeOne());
    codecsim::journal_add("VIDIOC_QBUF /dev/video0");  // as the simulated devices add theirs
  }
  EXPECT_EQ(codecsim::counters().encodes, kFrames);
  EXPECT_TRUE(codecsim::journal().empty()) << codecsim::journal().size() << " lines held in memory";

  // A test that resets the stand-in reads its journal back.
  codecsim::reset();
  ASSERT_NO_FATAL_FAILURE(encodeOne());
  EXPECT_EQ(codecsim::journal(), (std::vector<std::string>{"AddOneInputBuffer", "VideoEncodeOneFrame",
                                                           "AlreadyUsedInputBuffer", "GetOneBitstreamFrame",
                                                           "FreeOneBitStreamFrame"}));
  EXPECT_EQ(VideoEncUnInit(enc), 0);
  ops->close();
  VideoEncDestroy(enc);
  codecsim::reset();
}

// A device root of its own: the device tree of the other tests resets the
// runner, which is what this process must never do before its commands.
class RunnerOfAProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "program-journal-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    root_ = tmpl;
    if (const char* old = std::getenv("DEVICE_ROOT")) saved_root_ = old;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_root_) setenv("DEVICE_ROOT", saved_root_->c_str(), 1);
    else unsetenv("DEVICE_ROOT");
    runner::reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  std::string fileJournal() const {
    std::ifstream in(root_ + "/.runner/journal", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
  std::optional<std::string> saved_root_;
};

TEST_F(RunnerOfAProgram, KeepsOnlyTheFileJournalUntilATestClearsIt) {
  constexpr int kCommands = 1800;
  std::string expected;
  for (int i = 0; i < kCommands; ++i) {
    const std::string line = "amixer -q cset numid=5 " + std::to_string(i % 32);
    ASSERT_EQ(runner::system(line), 0);
    ASSERT_EQ(runner::exec({"/system/bin/i2c", "0", "read", std::to_string(i)}), 0);
    expected += line + "\n/system/bin/i2c 0 read " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(fileJournal(), expected);
  EXPECT_TRUE(runner::journal().empty()) << runner::journal().size() << " commands held in memory";

  // A test that clears the journal reads it back.
  runner::clear_journal();
  ASSERT_EQ(runner::system("hwclock -s"), 0);
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"hwclock -s"}));
  EXPECT_EQ(fileJournal(), expected + "hwclock -s\n");
}

}  // namespace
