// The codec stand-in's journal in a process that has never reset it, as
// in a device program: nothing of its calls stays in memory, however long
// the program runs. Its own binary, since a test's first reset is what
// turns the in-memory copy on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdc_encoder.h"

namespace {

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

}  // namespace
