// The encoder binding against the codec stand-in: call sequences and their
// errors, the values handed over, real pictures, and shared ownership.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <thread>

#include "cdc_encoder.h"
#include "clock.h"
#include "console_logger.h"
#include "jpeg_encoder.h"
#include "raw_frame.h"
#include "std_capture.h"

using codecsim::Call;
using lensport::EncodedFrame;
using lensport::EncoderState;
using lensport::JpegEncoder;
using Journal = std::vector<std::string>;

namespace {

// Shared stream setup: a 1920 x 1080 NV12 capture scaled to 1280 x 720. Tests copy it and change
// only pixfmt, so the sizes checked in InitialiseHandsOverSizesStrideAndFormat all come from here.
const lensport::EncoderStreamSetup kMjpg720{1920, 1080, rawframe::kNV12, 1280, 720};

class EncoderTest : public ::testing::Test {
 protected:
  // The codec journal, counters and armed faults are reset on both sides of each test, so no test
  // sees calls or failures left by another.
  void SetUp() override { codecsim::reset(); }
  void TearDown() override { codecsim::reset(); }

  // Clears the journal after create, because create itself logs VideoEncCreate and
  // VideoEncSetParameter. Later journal checks then see only the calls made after the encoder
  // exists.
  JpegEncoder make() {
    lensport::Result<JpegEncoder> e = JpegEncoder::create();
    EXPECT_TRUE(e);
    codecsim::clear_journal();
    return std::move(*e);
  }
  // The third field is the physical address of the capture buffer.
  // EncodeHandsOverTheBufferAddresses passes 0x40000 and finds it again as phy_y.
  static lensport::CaptureView view(const std::vector<uint8_t>& b, uint32_t offset = 0x10000) {
    return {b.data(), b.size(), offset};
  }
};

// The inner scope holds the only owner, so leaving it must destroy the encoder exactly once. A
// failed create logs a null result and never reaches VideoEncSetParameter.
TEST_F(EncoderTest, CreateSetsTheJpegParameterOrFails) {
  {
    lensport::Result<JpegEncoder> e = JpegEncoder::create();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->owners(), 1u);
    EXPECT_EQ(codecsim::journal(), (Journal{"VideoEncCreate", "VideoEncSetParameter"}));
  }
  EXPECT_EQ(codecsim::counters().destroys, 1);
  codecsim::reset();
  codecsim::fail(Call::Create);
  lensport::Result<JpegEncoder> e = JpegEncoder::create();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "Couldn't create encoder");
  EXPECT_EQ(codecsim::journal(), (Journal{"VideoEncCreate=null"}));
}

// The journal of each case shows the order kept by init_encoder: get memops, open them, check the
// format, then VideoEncInit. Any failure after the open closes memops again, and none of these
// errors carries an errno.
TEST_F(EncoderTest, InitialiseSteps) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    uint32_t pixfmt;
    std::string error;  // "" for success
    Journal journal;
  };
  // Format codes are printed as eight hex digits, so 0x1234 gives 00001234. YUYV is refused after
  // the open, hence the memops.close.
  const std::vector<Case> cases = {
      {"success", [] {}, rawframe::kNV12, "", {"MemAdapterGetOpsS", "memops.open", "VideoEncInit"}},
      {"no memory interface", [] { codecsim::fail(Call::GetMemops); }, rawframe::kNV12, "Couldn't get memops",
       {"MemAdapterGetOpsS=null"}},
      {"open missing", [] { codecsim::memops_without_open(true); }, rawframe::kNV12, "Couldn't open CDC mem",
       {"MemAdapterGetOpsS"}},
      {"open fails", [] { codecsim::fail(Call::MemOpen, 1); }, rawframe::kNV12, "Couldn't open CDC mem",
       {"MemAdapterGetOpsS", "memops.open=1"}},
      {"YUYV", [] {}, 0x56595559, "Unsupported input format 56595559",
       {"MemAdapterGetOpsS", "memops.open", "memops.close"}},
      {"small code keeps its zeros", [] {}, 0x1234, "Unsupported input format 00001234",
       {"MemAdapterGetOpsS", "memops.open", "memops.close"}},
      {"init fails", [] { codecsim::fail(Call::Init, -3); }, rawframe::kNV12, "Couldn't init encoder",
       {"MemAdapterGetOpsS", "memops.open", "VideoEncInit=-3", "memops.close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets so that a fault armed by an earlier case cannot fire here.
    codecsim::reset();
    JpegEncoder enc = make();
    c.fault();
    EncoderState state;
    lensport::EncoderStreamSetup setup = kMjpg720;
    setup.pixfmt = c.pixfmt;
    lensport::Status s = lensport::init_encoder(enc, state, setup);
    EXPECT_EQ(s.has_value(), c.error.empty());
    if (!s) {
      EXPECT_EQ(s.error().message(), c.error);
    }
    EXPECT_EQ(s.has_value() ? 0 : s.error().errnum(), 0);
    EXPECT_EQ(state.initialised, c.error.empty());
    EXPECT_EQ(codecsim::journal(), c.journal);
    // Uninitialise only when init succeeded, since a failed init leaves nothing to undo.
    if (state.initialised) {
      ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
    }
  }
}

// Pairs each accepted fourcc with the input_format code the encoder config must carry: NV12 0,
// NV21 1, YU12 2, YV12 3.
TEST_F(EncoderTest, InitialiseHandsOverSizesStrideAndFormat) {
  const std::vector<std::pair<uint32_t, int32_t>> formats = {
      {rawframe::kNV12, 0}, {rawframe::kNV21, 1}, {rawframe::kYU12, 2}, {rawframe::kYV12, 3}};
  for (const auto& [fourcc, code] : formats) {
    JpegEncoder enc = make();
    EncoderState state;
    lensport::EncoderStreamSetup setup = kMjpg720;
    setup.pixfmt = fourcc;
    ASSERT_TRUE(lensport::init_encoder(enc, state, setup));
    const VencBaseConfig c = codecsim::last_config();
    EXPECT_EQ(c.input_width, 1920u);
    EXPECT_EQ(c.input_height, 1080u);
    EXPECT_EQ(c.output_width, 1280u);
    EXPECT_EQ(c.output_height, 720u);
    // The stride equals the input width, 1920, not the output width.
    EXPECT_EQ(c.stride, 1920u);
    EXPECT_EQ(c.input_format, code);
    EXPECT_NE(c.memops, nullptr);
    // The memops pointer handed to the codec is the one kept in state, which uninitialise later
    // closes.
    EXPECT_EQ(c.memops, state.memops);
    ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
  }
}

TEST_F(EncoderTest, TwoStreamsInARow) {
  JpegEncoder enc = make();
  EncoderState state;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(lensport::init_encoder(enc, state, kMjpg720));
    ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
  }
  // Uninit runs VideoEncUnInit before memops.close, and each start gets and opens the memory
  // interface anew.
  EXPECT_EQ(codecsim::journal(), (Journal{"MemAdapterGetOpsS", "memops.open", "VideoEncInit", "VideoEncUnInit",
                                          "memops.close", "MemAdapterGetOpsS", "memops.open", "VideoEncInit",
                                          "VideoEncUnInit", "memops.close"}));
  const codecsim::Counters n = codecsim::counters();
  EXPECT_EQ(n.inits, 2);
  EXPECT_EQ(n.uninits, 2);
  EXPECT_EQ(n.opens, 2);
  EXPECT_EQ(n.closes, 2);
  EXPECT_EQ(n.init_while_initialised, 0);
}

// A failed uninit leaves the state initialised with memops still held. The next init_encoder
// therefore retries VideoEncUnInit first and reuses the open interface, with no second
// MemAdapterGetOpsS or memops.open in the journal.
TEST_F(EncoderTest, FailedUninitIsRepeatedAtTheNextStart) {
  JpegEncoder enc = make();
  EncoderState state;
  ASSERT_TRUE(lensport::init_encoder(enc, state, kMjpg720));
  // With a count of 1 only the first UnInit fails; the retry inside the next init succeeds, as the
  // journal shows.
  codecsim::fail(Call::UnInit, -1, 0, 1);
  lensport::Status stop = lensport::uninitialise_encoder(enc, state);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "Couldn't uninit encoder");
  EXPECT_TRUE(state.initialised);
  EXPECT_NE(state.memops, nullptr);
  ASSERT_TRUE(lensport::init_encoder(enc, state, kMjpg720));
  EXPECT_EQ(codecsim::journal(), (Journal{"MemAdapterGetOpsS", "memops.open", "VideoEncInit", "VideoEncUnInit=-1",
                                          "VideoEncUnInit", "VideoEncInit"}));
  EXPECT_EQ(codecsim::counters().init_while_initialised, 0);

  // When the repeated uninit fails too, the start fails and the memory
  // interface is closed.
  codecsim::fail(Call::UnInit, -1, 0, 2);
  ASSERT_FALSE(lensport::uninitialise_encoder(enc, state));
  codecsim::clear_journal();
  lensport::Status again = lensport::init_encoder(enc, state, kMjpg720);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Couldn't uninit encoder");
  // A failed retry closes memops and ends the start before VideoEncInit.
  EXPECT_EQ(codecsim::journal(), (Journal{"VideoEncUnInit=-1", "memops.close"}));
}

// Checks the buffer addresses for a 1920 x 1080 NV12 frame. The chroma plane starts after 1920 x
// 1088 luma bytes, the height rounded up to a multiple of 16. So phy_c = 0x40000 + 2088960 and
// vir_c points the same distance past the frame start.
TEST_F(EncoderTest, EncodeHandsOverTheBufferAddresses) {
  JpegEncoder enc = make();
  EncoderState state;
  ASSERT_TRUE(lensport::init_encoder(enc, state, kMjpg720));
  const std::vector<uint8_t> frame = rawframe::make(rawframe::kNV12, 1920, 1080, [](uint32_t, uint32_t) {
    return rawframe::Yuv{128, 128, 128};
  });
  codecsim::clear_journal();
  lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame, 0x40000), 1920, 1080);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(codecsim::journal(),
            (Journal{"AddOneInputBuffer", "VideoEncodeOneFrame", "AlreadyUsedInputBuffer", "GetOneBitstreamFrame"}));
  const VencInputBuffer in = codecsim::last_input();
  EXPECT_EQ(in.phy_y, 0x40000u);
  EXPECT_EQ(in.phy_c, 0x40000u + 1920u * 1088u);
  EXPECT_EQ(in.vir_y, frame.data());
  EXPECT_EQ(in.vir_c, frame.data() + 1920 * 1088);
  EXPECT_EQ(in.id, 0u);
  EXPECT_EQ(in.pts, 0u);
  EXPECT_EQ(in.flags, 0u);
  // A live encoded frame holds its own share of the encoder, giving two owners; release hands the
  // share back and leaves no output outstanding.
  EXPECT_EQ(enc.owners(), 2u);
  EXPECT_GT(f->part1_size(), 0u);
  EXPECT_EQ(f->part2_size(), 0u);
  f->release();
  EXPECT_EQ(enc.owners(), 1u);
  EXPECT_EQ(codecsim::counters().outstanding, 0);
  ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
}

// A failure at any of the four encode steps stops the sequence at that call. It reports an errno
// of 0 and leaves the encoder with its single owner, so no share is lost to a failed frame.
TEST_F(EncoderTest, EncodeStepFailuresGiveTheShareBack) {
  struct Case {
    Call call;
    std::string error;
    Journal journal;
  };
  const std::vector<Case> cases = {
      {Call::AddInput, "Couldn't add input buffer", {"AddOneInputBuffer=-1"}},
      {Call::Encode, "Couldn't encode buffer", {"AddOneInputBuffer", "VideoEncodeOneFrame=-1"}},
      {Call::UsedInput, "Couldn't update input buffer",
       {"AddOneInputBuffer", "VideoEncodeOneFrame", "AlreadyUsedInputBuffer=-1"}},
      {Call::GetFrame, "Couldn't get output buffer",
       {"AddOneInputBuffer", "VideoEncodeOneFrame", "AlreadyUsedInputBuffer", "GetOneBitstreamFrame=-1"}},
  };
  // One 640 x 480 frame is built once and reused by every case, since encoding does not change it.
  const std::vector<uint8_t> frame = rawframe::make(rawframe::kNV12, 640, 480, [](uint32_t, uint32_t) {
    return rawframe::Yuv{100, 128, 128};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    codecsim::reset();
    JpegEncoder enc = make();
    EncoderState state;
    ASSERT_TRUE(lensport::init_encoder(enc, state, {640, 480, rawframe::kNV12, 640, 480}));
    codecsim::clear_journal();
    codecsim::fail(c.call, -1, 0, 1);
    lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame), 640, 480);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), c.error);
    EXPECT_EQ(f.error().errnum(), 0);
    EXPECT_EQ(codecsim::journal(), c.journal);
    EXPECT_EQ(enc.owners(), 1u);
    ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
  }
  EXPECT_EQ(codecsim::counters().add_before_used, 0);
}

// A capture buffer shorter than the 4:2:0 picture is refused before any
// encoder call, with a rate-limited Warn.
TEST_F(EncoderTest, ShortCaptureBufferIsRefusedWithAWarn) {
  lensport::reset_logger_for_tests();
  // The clock is pinned at 00:00:00, so the Warn line's time is fixed.
  clk::fake({0, 0}, {1000, 0});
  lensport::ConsoleLogger logger;
  logger.level_filter = logger.time_from = logger.level_from = lensport::Severity::Error;
  // level_filter ends as Info, which lets the Warn through.
  logger.level_filter = lensport::Severity::Info;
  ASSERT_TRUE(lensport::install_logger(logger, lensport::Severity::Info));
  JpegEncoder enc = make();
  EncoderState state;
  ASSERT_TRUE(lensport::init_encoder(enc, state, kMjpg720));
  codecsim::clear_journal();
  std::vector<uint8_t> frame(1920 * 1088 * 3 / 2 - 1);
  {
    StdCapture cap;
    // Three refusals produce a single line, because the rate-limited Warn suppresses repeats
    // within its window and the clock never moves here.
    for (int i = 0; i < 3; ++i) {
      lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame), 1920, 1080);
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().message(), "Capture buffer too short");
    }
    EXPECT_EQ(cap.out(), "00:00:00 [WARN] Capture buffer of 3133439 bytes is too short for 1920 x 1080 (3133440 bytes)\n");
  }
  // The refusal happens before any encoder call.
  EXPECT_TRUE(codecsim::journal().empty());
  // One more byte makes the buffer exactly the required size, which is accepted.
  frame.push_back(0);
  EXPECT_TRUE(lensport::encode_frame(enc, view(frame), 1920, 1080));
  ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
  lensport::reset_logger_for_tests();
  clk::real();
}

// A side near the top of its 32-bit range (a configured capture size
// taken when the device lists none) is rounded up without wrapping to 0,
// so a small buffer never passes for its picture.
TEST_F(EncoderTest, SideNearTheTopOfItsRangeIsNotTakenForAnEmptyPicture) {
  JpegEncoder enc = make();
  EncoderState state;
  ASSERT_TRUE(lensport::init_encoder(enc, state, kMjpg720));
  codecsim::clear_journal();
  const std::vector<uint8_t> frame(4096);
  const struct {
    uint32_t w, h;
    size_t size;  // of the picture; too large to address: SIZE_MAX
  } cases[] = {{0xFFFFFFF1u, 16, 0x100000000ull * 16 * 3 / 2},
               {16, 0xFFFFFFF1u, 16 * 0x100000000ull * 3 / 2},
               {0xFFFFFFFFu, 0xFFFFFFFFu, SIZE_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(lensport::encoder_input_size(c.w, c.h), c.size) << c.w << "x" << c.h;
    lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame), c.w, c.h);
    ASSERT_FALSE(f) << c.w << "x" << c.h;
    EXPECT_EQ(f.error().message(), "Capture buffer too short");
  }
  // A too-short buffer is refused in every case, so the codec is never called.
  EXPECT_TRUE(codecsim::journal().empty());
  ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
}

// ---- pictures

double luma_pattern(double x, double y, double w, double h) {
  return 128.0 + 60.0 * std::sin(2 * M_PI * 2 * x / w) * std::cos(2 * M_PI * 1.5 * y / h) + 30.0 * (x / w - y / h);
}

// The header gives the picture size, which sizes the output as w x h x pixel size. A pitch of 0
// asks TurboJPEG for tightly packed rows.
std::vector<uint8_t> decode(const uint8_t* jpeg, size_t size, int pixel_format, int* w, int* h) {
  tjhandle d = tjInitDecompress();
  int sub = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(d, jpeg, size, w, h, &sub, &cs), 0);
  std::vector<uint8_t> out(static_cast<size_t>(*w) * *h * tjPixelSize[pixel_format]);
  EXPECT_EQ(tjDecompress2(d, jpeg, size, out.data(), *w, 0, *h, pixel_format, 0), 0) << tjGetErrorStr2(d);
  tjDestroy(d);
  return out;
}

// Neutral chroma of 128 makes the picture grey, so only luma is compared. The test passes at 30 dB
// PSNR, which means a mean squared error of at most 255² / 1000, about 65.
TEST_F(EncoderTest, PicturesDecodeCloseToThePattern) {
  const uint32_t iw = 1920, ih = 1080;
  const std::vector<uint8_t> frame = rawframe::make(rawframe::kNV12, iw, ih, [&](uint32_t x, uint32_t y) {
    return rawframe::Yuv{static_cast<uint8_t>(std::lround(luma_pattern(x, y, iw, ih))), 128, 128};
  });
  for (const auto& [ow, oh] : std::vector<std::pair<uint32_t, uint32_t>>{{1280, 720}, {1920, 1080}}) {
    SCOPED_TRACE(ow);
    JpegEncoder enc = make();
    EncoderState state;
    ASSERT_TRUE(lensport::init_encoder(enc, state, {iw, ih, rawframe::kNV12, ow, oh}));
    lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame), iw, ih);
    ASSERT_TRUE(f);
    int w = 0, h = 0;
    const std::vector<uint8_t> gray = decode(f->part1(), f->part1_size(), TJPF_GRAY, &w, &h);
    ASSERT_EQ(static_cast<uint32_t>(w), ow);
    ASSERT_EQ(static_cast<uint32_t>(h), oh);
    // Reference: the pattern sampled at the centre of each output pixel.
    double se = 0;
    for (uint32_t y = 0; y < oh; ++y) {
      for (uint32_t x = 0; x < ow; ++x) {
        // Maps the centre of an output pixel back to input coordinates. For 1280 wide output, x =
        // 0 gives 0.5 x 1.5 - 0.5 = 0.25.
        const double sx = (x + 0.5) * iw / ow - 0.5, sy = (y + 0.5) * ih / oh - 0.5;
        const double d = gray[static_cast<size_t>(y) * ow + x] - luma_pattern(sx, sy, iw, ih);
        se += d * d;
      }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (ow * oh)));
    EXPECT_GE(psnr, 30.0);
    f->release();
    ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
  }
}

// The left half is red and the right half blue. Each half is sampled in its middle, at columns 160
// and 480 of row 240, away from the boundary where chroma subsampling blurs them. A swapped U/V or
// plane order in any input format would wreck these channel bounds.
TEST_F(EncoderTest, ColoursSurviveEveryInputFormat) {
  const rawframe::Yuv red{81, 90, 240}, blue{41, 240, 110};
  for (uint32_t fourcc : {rawframe::kNV12, rawframe::kNV21, rawframe::kYU12, rawframe::kYV12}) {
    SCOPED_TRACE(fourcc);
    const std::vector<uint8_t> frame =
        rawframe::make(fourcc, 640, 480, [&](uint32_t x, uint32_t) { return x < 320 ? red : blue; });
    JpegEncoder enc = make();
    EncoderState state;
    ASSERT_TRUE(lensport::init_encoder(enc, state, {640, 480, fourcc, 640, 480}));
    lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame), 640, 480);
    ASSERT_TRUE(f);
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = decode(f->part1(), f->part1_size(), TJPF_RGB, &w, &h);
    const uint8_t* left = &rgb[(240 * 640 + 160) * 3];
    const uint8_t* right = &rgb[(240 * 640 + 480) * 3];
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[1], 60);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_LT(right[1], 60);
    EXPECT_GT(right[2], 200);
    f->release();
    ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
  }
}

// split_at(1000) makes the codec return the bitstream in two parts, the first 1000 bytes long.
// Their join must equal the unsplit encode of the same frame, so part2 continues part1 exactly.
TEST_F(EncoderTest, TwoPartsJoinToTheSamePicture) {
  const std::vector<uint8_t> frame = rawframe::make(rawframe::kNV12, 640, 480, [](uint32_t x, uint32_t y) {
    return rawframe::Yuv{static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
  });
  JpegEncoder enc = make();
  EncoderState state;
  ASSERT_TRUE(lensport::init_encoder(enc, state, {640, 480, rawframe::kNV12, 640, 480}));
  lensport::Result<EncodedFrame> whole = lensport::encode_frame(enc, view(frame), 640, 480);
  ASSERT_TRUE(whole);
  codecsim::split_at(1000);
  lensport::Result<EncodedFrame> split = lensport::encode_frame(enc, view(frame), 640, 480);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->part1_size(), 1000u);
  ASSERT_GT(split->part2_size(), 0u);
  std::vector<uint8_t> joined(split->part1(), split->part1() + split->part1_size());
  joined.insert(joined.end(), split->part2(), split->part2() + split->part2_size());
  EXPECT_EQ(joined, std::vector<uint8_t>(whole->part1(), whole->part1() + whole->part1_size()));
  whole->release();
  split->release();
  ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
}

// ---- ownership

TEST_F(EncoderTest, LastOwnerDestroysTheEncoderOnAnyThread) {
  const std::vector<uint8_t> frame = rawframe::make(rawframe::kNV12, 320, 240, [](uint32_t, uint32_t) {
    return rawframe::Yuv{90, 128, 128};
  });
  for (int order = 0; order < 2; ++order) {
    codecsim::reset();
    std::vector<EncodedFrame> frames;
    {
      JpegEncoder enc = make();
      EncoderState state;
      ASSERT_TRUE(lensport::init_encoder(enc, state, {320, 240, rawframe::kNV12, 320, 240}));
      for (int i = 0; i < 4; ++i) {
        lensport::Result<EncodedFrame> f = lensport::encode_frame(enc, view(frame), 320, 240);
        ASSERT_TRUE(f);
        frames.push_back(std::move(*f));
      }
      EXPECT_EQ(enc.owners(), 5u);
      ASSERT_TRUE(lensport::uninitialise_encoder(enc, state));
    }  // the engine's share is gone
    EXPECT_EQ(codecsim::counters().destroys, 0);
    if (order == 1) std::reverse(frames.begin(), frames.end());
    std::vector<std::thread> workers;
    // The frame is moved into the lambda, so its share is released on that thread and not when the
    // vector is destroyed.
    for (EncodedFrame& f : frames) workers.emplace_back([fr = std::move(f)]() mutable { fr.release(); });
    for (std::thread& t : workers) t.join();
    const codecsim::Counters n = codecsim::counters();
    EXPECT_EQ(n.destroys, 1);
    EXPECT_EQ(n.destroy_with_frames, 0);
    EXPECT_EQ(n.outstanding, 0);
    EXPECT_EQ(n.free_unknown, 0);
  }
}

}  // namespace
