// The codec stand-in on its own: back-pressure of its frame ring, the
// misuse it counts, and its fault injection.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdc_encoder.h"

namespace {

// Each test starts from codecsim::reset with a fresh JPEG encoder and one 64x48 frame in 4:2:0
// layout: 3072 luma bytes followed by 1536 chroma bytes, all set to 128.
class CodecStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    codecsim::reset();
    enc_ = VideoEncCreate(kVencCodecJpeg);
    ASSERT_NE(enc_, nullptr);
    ops_ = MemAdapterGetOpsS();
    config_ = VencBaseConfig{64, 48, 64, 48, 64, 0, ops_};
    frame_.assign(64 * 48 * 3 / 2, 128);
    std::memset(&in_, 0, sizeof in_);
    in_.vir_y = frame_.data();
    in_.vir_c = frame_.data() + 64 * 48;
  }
  void TearDown() override {
    VideoEncDestroy(enc_);
    // Reset runs after the destroy, so no counters or faults carry into the next test.
    codecsim::reset();
  }
  // A whole encode is add, encode, mark used, then fetch. The first step that fails returns -1
  // before a frame is fetched, and the output is cleared before the fetch.
  int encode(VencOutputBuffer* out) {
    if (AddOneInputBuffer(enc_, &in_) < 0 || VideoEncodeOneFrame(enc_) < 0 || AlreadyUsedInputBuffer(enc_, &in_) < 0)
      return -1;
    std::memset(out, 0, sizeof *out);
    return GetOneBitstreamFrame(enc_, out);
  }

  VideoEncoder* enc_ = nullptr;
  encoder_memops* ops_ = nullptr;
  VencBaseConfig config_{};
  VencInputBuffer in_{};
  std::vector<uint8_t> frame_;
};

TEST_F(CodecStandIn, RingOfEightFramesPushesBack) {
  ASSERT_EQ(VideoEncInit(enc_, &config_), 0);
  std::vector<VencOutputBuffer> out(codecsim::kRingFrames + 1);
  for (int i = 0; i < codecsim::kRingFrames; ++i) ASSERT_EQ(encode(&out[i]), 0) << i;
  EXPECT_EQ(codecsim::counters().outstanding, codecsim::kRingFrames);
  // All eight ring slots are held, so a ninth frame is refused. Freeing one slot, frame 3, lets
  // the next encode through.
  EXPECT_LT(encode(&out[codecsim::kRingFrames]), 0);
  ASSERT_EQ(FreeOneBitStreamFrame(enc_, &out[3]), 0);
  ASSERT_EQ(encode(&out[codecsim::kRingFrames]), 0);
  // A valid JPEG picture of the configured size.
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  // Only the header of the first frame is decoded; that is enough to check its size and
  // subsampling.
  EXPECT_EQ(tjDecompressHeader3(d, out[0].ptr0, out[0].size0, &w, &h, &sub, &cs), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(sub, TJSAMP_420);
  tjDestroy(d);
  // Frame 3 was already freed above and is skipped. After the loop, no frame is left outstanding.
  for (int i = 0; i <= codecsim::kRingFrames; ++i)
    if (i != 3) {
      EXPECT_EQ(FreeOneBitStreamFrame(enc_, &out[i]), 0);
    }
  EXPECT_EQ(codecsim::counters().outstanding, 0);
  EXPECT_EQ(VideoEncUnInit(enc_), 0);
}

TEST_F(CodecStandIn, CountsMisuse) {
  VencOutputBuffer out{};
  EXPECT_LT(encode(&out), 0);  // not initialised
  // The input is handed back here, so the only add counted as coming before a use is the
  // deliberate one below.
  ASSERT_EQ(AlreadyUsedInputBuffer(enc_, &in_), 0);
  ASSERT_EQ(VideoEncInit(enc_, &config_), 0);
  // Calling Init a second time still succeeds, but it is counted once as init_while_initialised.
  ASSERT_EQ(VideoEncInit(enc_, &config_), 0);
  ASSERT_EQ(AddOneInputBuffer(enc_, &in_), 0);
  // encode adds the input again on top of the explicit add. It still succeeds, and add_before_used
  // counts it.
  ASSERT_EQ(encode(&out), 0);  // second add before the first was used
  EXPECT_EQ(FreeOneBitStreamFrame(enc_, &out), 0);
  VencOutputBuffer held{};
  // This frame is never freed. Destroying the encoder counts it as destroy_with_frames and brings
  // outstanding back to 0.
  ASSERT_EQ(encode(&held), 0);
  VideoEncDestroy(enc_);
  enc_ = nullptr;
  const codecsim::Counters n = codecsim::counters();
  EXPECT_EQ(n.encode_uninitialised, 1);
  EXPECT_EQ(n.init_while_initialised, 1);
  EXPECT_EQ(n.add_before_used, 1);
  EXPECT_EQ(n.destroy_with_frames, 1);
  EXPECT_EQ(n.outstanding, 0);
}

TEST_F(CodecStandIn, FaultsAfterNCalls) {
  // As the results show, the first two encodes pass, the third fails with -7 and the fourth passes
  // again. encode turns the -7 into -1, and the journal keeps the real value.
  codecsim::fail(codecsim::Call::Encode, -7, 2, 1);
  ASSERT_EQ(VideoEncInit(enc_, &config_), 0);
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) {
    VencOutputBuffer out{};
    const int r = encode(&out);
    results.push_back(r);
    if (r == 0) FreeOneBitStreamFrame(enc_, &out);
    else AlreadyUsedInputBuffer(enc_, &in_);
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, -1, 0}));
  const std::vector<std::string> j = codecsim::journal();
  EXPECT_NE(std::find(j.begin(), j.end(), "VideoEncodeOneFrame=-7"), j.end());
  codecsim::fail(codecsim::Call::Create);
  EXPECT_EQ(VideoEncCreate(kVencCodecJpeg), nullptr);
  EXPECT_EQ(VideoEncUnInit(enc_), 0);
}

}  // namespace
