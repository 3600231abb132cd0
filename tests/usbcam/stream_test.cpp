// Streams on the simulated devices: start, frame transfer, buffer return,
// stop, the fatal start failures and the faults mended along the way.
#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>

#include "engine_fixture.h"
#include "test_picture.h"

using Journal = std::vector<std::string>;

namespace {

// What the simulated host received: a copy of the frame bytes and the format in force at the time.
struct HostFrame {
  std::vector<uint8_t> bytes;
  v4l2_pix_format format;
};

class StreamTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    sim.capture("/dev/video0")->sizes = {lensport::sim::discrete_size(1920, 1080),
                                         lensport::sim::discrete_size(1280, 720)};
    config.capture.size = std::make_pair(1920u, 1080u);
    // The bytes are copied out of the callback's buffer into host. Each frame then moves the fake
    // clock on by 66666 µs.
    sim.on_host_frame = [this](const uint8_t* d, size_t n, const v4l2_pix_format& f) {
      host.push_back({std::vector<uint8_t>(d, d + n), f});
      clk::fake_advance_us(66666);
    };
  }
  // Commits a format and frame (with the probe before it) and starts.
  std::string stream(uint8_t format, uint8_t frame) {
    if (!engine && !start_quiet()) return "start-up failed";
    std::vector<uint8_t> control(34, 0);
    control[0] = 1;
    control[2] = format;
    control[3] = frame;
    sim.queue_setup("/dev/video1", 0x21, 0x01, 0x0200, 0x0001, 34);
    sim.queue_data("/dev/video1", 34, control);
    sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
    return step();
  }
  // Runs the engine; its standard output.
  std::string step() {
    lensport::Status s;
    std::string out = captured([&] { s = run(); });
    // A failed run's error is appended to the output, so callers can search the result for
    // "FAILED".
    if (!s) out += "FAILED: " + s.error().message();
    return out;
  }
  std::string frames(uint32_t n) {
    sim.add_frames(n);
    return step();
  }
  static bool decodes(const std::vector<uint8_t>& jpeg, uint32_t w, uint32_t h) {
    tjhandle d = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    // Only the JPEG header is parsed. A frame counts as good when it has a valid header with
    // exactly the expected width and height, whatever its pixels.
    const bool ok = tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &jw, &jh, &sub, &cs) == 0 &&
                    static_cast<uint32_t>(jw) == w && static_cast<uint32_t>(jh) == h;
    tjDestroy(d);
    return ok;
  }
  // rfind with position 0 tests whether the line starts with prefix.
  static std::vector<std::string> matching(const Journal& j, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : j)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 public:
  std::vector<HostFrame> host;
};

TEST_F(StreamTest, StartsEachFormatWithItsCalls) {
  struct Case {
    const char* name;
    uint8_t format, frame;
    std::string gadget_fmt, capture_fmt;
    bool encoder;
    uint32_t out_w, out_h;
  };
  const std::vector<Case> cases = {
      {"NV12 1280x720", 1, 3, "VIDIOC_S_FMT /dev/video1 OUTPUT 1280x720 NV12 field 1 bpl 0 size 1382400 cs 8",
       "VIDIOC_S_FMT /dev/video0 CAPTURE 1280x720 NV12 field 1 bpl 0 size 1382400 cs 8", false, 1280, 720},
      {"MJPG 1920x1080", 2, 4, "VIDIOC_S_FMT /dev/video1 OUTPUT 1920x1080 MJPG field 1 bpl 0 size 6291456 cs 8",
       "VIDIOC_S_FMT /dev/video0 CAPTURE 1920x1080 NV12 field 1 bpl 0 size 0 cs 8", true, 1920, 1080},
      {"MJPG 1280x720", 2, 3, "VIDIOC_S_FMT /dev/video1 OUTPUT 1280x720 MJPG field 1 bpl 0 size 1048576 cs 8",
       "VIDIOC_S_FMT /dev/video0 CAPTURE 1920x1080 NV12 field 1 bpl 0 size 0 cs 8", true, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case. host is a member that SetUp does not touch, so it is cleared
    // separately.
    TearDown();
    SetUp();
    host.clear();
    ASSERT_TRUE(start_quiet());
    // The journal is cleared after start-up, so only the calls made to start the stream are
    // examined.
    codecsim::clear_journal();
    const std::string out = stream(c.format, c.frame);
    EXPECT_NE(out.find("[INFO] Starting video stream with 5 buffers\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" UVC buffers alloced 5\n Capture buffers alloced 5\n[INFO] Started\n"), std::string::npos)
        << out;
    const Journal j = codecsim::journal();
    const Journal setup = matching(j, "VIDIOC_S_");
    ASSERT_EQ(setup.size(), 3u);
    EXPECT_EQ(setup[0], c.gadget_fmt);
    EXPECT_EQ(setup[1], "VIDIOC_S_PARM /dev/video0 cap 0x1000 mode 2 1/24");
    EXPECT_EQ(setup[2], c.capture_fmt);
    // Five capture buffers queued before the two stream-ons, gadget first.
    const auto on = std::find(j.begin(), j.end(), "VIDIOC_STREAMON /dev/video1");
    ASSERT_NE(on, j.end());
    EXPECT_EQ(*(on + 1), "VIDIOC_STREAMON /dev/video0");
    // The five entries just before the gadget's stream-on must be exactly the five capture buffer
    // queues, in index order.
    EXPECT_EQ(std::vector<std::string>(on - 5, on),
              (Journal{"VIDIOC_QBUF /dev/video0 #0", "VIDIOC_QBUF /dev/video0 #1", "VIDIOC_QBUF /dev/video0 #2",
                       "VIDIOC_QBUF /dev/video0 #3", "VIDIOC_QBUF /dev/video0 #4"}));
    EXPECT_EQ(matching(j, "VIDIOC_QBUF /dev/video1").size(), 0u);  // gadget buffers wait in the free queue
    EXPECT_EQ(codecsim::counters().inits, c.encoder ? 1 : 0);
    if (c.encoder) {
      const VencBaseConfig e = codecsim::last_config();
      EXPECT_EQ(std::make_pair(e.input_width, e.input_height), std::make_pair(1920u, 1080u));
      EXPECT_EQ(std::make_pair(e.output_width, e.output_height), std::make_pair(c.out_w, c.out_h));
      // The encoder's stride is the capture width, 1920, not the output width.
      EXPECT_EQ(e.stride, 1920u);
    }
    frames(6);
    ASSERT_EQ(host.size(), 6u);
    for (size_t i = 0; i < host.size(); ++i) {
      const HostFrame& f = host[i];
      if (!c.encoder) {
        ASSERT_EQ(f.bytes.size(), 1382400u);
        std::vector<uint8_t> src(f.bytes.size());
        // The sim draws picture i for the i-th frame, so a pass-through frame must equal it byte
        // for byte.
        lensport::sim::fill_picture(src.data(), src.size(), lensport::kPixNV12, 1280, 720, static_cast<uint32_t>(i));
        EXPECT_TRUE(f.bytes == src) << "frame " << i;
      } else {
        EXPECT_TRUE(decodes(f.bytes, c.out_w, c.out_h)) << "frame " << i;
      }
    }
    if (c.encoder) {
      const VencInputBuffer in = codecsim::last_input();
      // The chroma plane begins after luma of 1920 × align16(1080) = 1920 × 1088, the same layout
      // raw_frame builds.
      EXPECT_EQ(in.phy_c - in.phy_y, 1920u * 1088u);
    }
  }
}

TEST_F(StreamTest, SecondStreamOnFewerBuffersAndAFailingQuery) {
  ASSERT_EQ(stream(1, 3).find("FAILED"), std::string::npos);
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
  // A second stream-on while already streaming only warns. The stream that is running is kept.
  EXPECT_EQ(step(), "[INFO] Starting video stream with 5 buffers\n[WARN] Already started\n[INFO] Started\n");

  TearDown();
  SetUp();
  // Fewer buffers are granted than asked for, and the engine goes on with the counts it was given.
  sim.capture("/dev/video0")->queue.max_grant = 3;
  sim.gadget("/dev/video1")->queue.max_grant = 4;
  std::string out = stream(1, 3);
  EXPECT_NE(out.find(" UVC buffers alloced 4\n Capture buffers alloced 3\n"), std::string::npos) << out;

  TearDown();
  SetUp();
  // Judging by the result, gadget buffer queries fail from the third one on. The stream keeps the
  // two buffers queried before the failure, and frames still flow.
  sim.fail_ioctl(VIDIOC_QUERYBUF, EINVAL, 2, -1, "/dev/video1");
  out = stream(1, 3);
  EXPECT_NE(out.find(" UVC buffers alloced 5\n"), std::string::npos);
  ASSERT_NE(engine->stream(), nullptr);
  EXPECT_EQ(engine->stream()->gadget_buffers.size(), 2u);
  frames(4);
  EXPECT_EQ(host.size(), 4u);
}

TEST_F(StreamTest, HostThatNeverReturnsBuffers) {
  // The host keeps every gadget buffer, so only five frames (one per gadget buffer) reach it.
  // Capture buffers still go back, so all eight frames are produced.
  sim.host_policy(lensport::sim::HostPolicy::Never);
  ASSERT_EQ(stream(1, 3).find("FAILED"), std::string::npos);
  EXPECT_EQ(frames(8).find("FAILED"), std::string::npos);
  EXPECT_EQ(last_err, "c.c.c.c.c.ccc");
  EXPECT_EQ(host.size(), 5u);
  EXPECT_EQ(engine->stream()->capture_buffers.size(), 5u);
  EXPECT_EQ(sim.frames_made(), 8u);
}

TEST_F(StreamTest, StopOrderAndStopFailures) {
  ASSERT_EQ(stream(2, 3).find("FAILED"), std::string::npos);
  codecsim::clear_journal();
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
  EXPECT_EQ(step(), "[INFO] Stopping video stream.\n[INFO] Stopped\n");
  Journal j = codecsim::journal();
  j.pop_back();  // the response
  // Stopping turns the capture side off before the gadget and frees both buffer sets. It then
  // closes the encoder and its memory interface, and unmaps each device's buffers from the highest
  // index down.
  EXPECT_EQ(j, (Journal{"VIDIOC_STREAMOFF /dev/video0", "VIDIOC_STREAMOFF /dev/video1", "VIDIOC_REQBUFS /dev/video0 0",
                        "VIDIOC_REQBUFS /dev/video1 0", "VideoEncUnInit", "memops.close", "munmap /dev/video0 #4",
                        "munmap /dev/video0 #3", "munmap /dev/video0 #2", "munmap /dev/video0 #1",
                        "munmap /dev/video0 #0", "munmap /dev/video1 #4", "munmap /dev/video1 #3",
                        "munmap /dev/video1 #2", "munmap /dev/video1 #1", "munmap /dev/video1 #0"}));

  // Every step failing: each Warn, and the rest still runs.
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
  step();
  // Every stop step now fails once on each device. Each failure only warns, and all ten unmaps
  // still happen.
  sim.fail_ioctl(VIDIOC_STREAMOFF, EIO, 0, 2);
  sim.fail_ioctl(VIDIOC_REQBUFS, EBUSY, 0, 2);
  codecsim::fail(codecsim::Call::UnInit, -1, 0, 1);
  codecsim::clear_journal();
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
  EXPECT_EQ(step(),
            "[INFO] Stopping video stream.\n[WARN] Failed to stop capture device\n[WARN] Failed to stop UVC device\n"
            "[WARN] Unable to release capture buffers\n[WARN] Unable to release UVC buffers\n"
            "[WARN] Failed to close video encoder\n[INFO] Stopped\n");
  EXPECT_EQ(matching(codecsim::journal(), "munmap").size(), 10u);
}

TEST_F(StreamTest, FailedUninitIsRepeatedAtTheNextStart) {
  ASSERT_EQ(stream(2, 3).find("FAILED"), std::string::npos);
  codecsim::fail(codecsim::Call::UnInit, -1, 0, 1);
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
  EXPECT_EQ(step(), "[INFO] Stopping video stream.\n[WARN] Failed to close video encoder\n[INFO] Stopped\n");
  // The next MJPG start uninitialises again and keeps its memory interface.
  codecsim::clear_journal();
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
  step();
  const Journal again = codecsim::journal();
  // No new memory-interface request at the next start: the interface is kept, and the failed
  // uninit is repeated before the new init.
  EXPECT_EQ(matching(again, "MemAdapterGetOpsS").size(), 0u);
  const auto uninit = std::find(again.begin(), again.end(), "VideoEncUnInit");
  ASSERT_NE(uninit, again.end());
  EXPECT_LT(uninit, std::find(again.begin(), again.end(), "VideoEncInit"));
}

TEST_F(StreamTest, TwoMjpgStreamsInARow) {
  ASSERT_EQ(stream(2, 3).find("FAILED"), std::string::npos);
  for (int i = 0; i < 2; ++i) {
    sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
    step();
    if (i == 0) {
      sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
      step();
    }
  }
  const codecsim::Counters n = codecsim::counters();
  // Two streams give two inits, two uninits, two opens and two closes, so nothing is left open or
  // closed twice.
  EXPECT_EQ(n.inits, 2);
  EXPECT_EQ(n.uninits, 2);
  EXPECT_EQ(n.opens, 2);
  EXPECT_EQ(n.closes, 2);
}

TEST_F(StreamTest, DisconnectWhileStreamingWithRecording) {
  config.record.enable = true;
  ASSERT_EQ(stream(2, 3).find("FAILED"), std::string::npos);
  codecsim::clear_journal();
  // Disconnect and connect are queued together. The disconnect tears the stream down: the gadget
  // buffers are unmapped, then the sync, then the gadget node is closed. The queued connect is not
  // left pending.
  sim.queue_event("/dev/video1", UVC_EVENT_DISCONNECT);
  sim.queue_event("/dev/video1", UVC_EVENT_CONNECT);
  EXPECT_EQ(step(), "[INFO] Disonnected\n[WARN] Attempting to stop idle stream\n");
  const Journal j = codecsim::journal();
  EXPECT_EQ(sim.syncs(), 1);
  const auto sync = std::find(j.begin(), j.end(), "sync");
  EXPECT_LT(std::find(j.begin(), j.end(), "munmap /dev/video1 #0"), sync);
  EXPECT_EQ(*(sync + 1), "close /dev/video1");
  EXPECT_FALSE(engine->has_gadget());
  EXPECT_TRUE(sim.gadget("/dev/video1")->events.empty());
}

// A stream start that fails ends the program.
TEST_F(StreamTest, StartFailuresAreFatal) {
  struct Case {
    const char* name;
    std::function<void(StreamTest&)> fault;
    uint8_t format;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"gadget S_FMT", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_S_FMT, EINVAL, 0, -1, "/dev/video1"); }, 1,
       "Invalid argument"},
      {"capture S_PARM", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_S_PARM, EIO); }, 1, "Input/output error"},
      {"capture S_FMT", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_S_FMT, EBUSY, 0, -1, "/dev/video0"); }, 1,
       "Device or resource busy"},
      {"encoder init YUYV",
       [](StreamTest& t) {
         // YUYV as the capture format with an MJPG commit: the encoder refuses the input and start
         // fails.
         t.config.capture.pixfmt = 0x56595559;
         t.sim.capture("/dev/video0")->formats.push_back({0x56595559, "YUYV"});
       },
       2, "Unsupported input format 56595559"},
      {"gadget REQBUFS", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_REQBUFS, ENOMEM, 0, -1, "/dev/video1"); }, 1,
       "Cannot allocate memory"},
      {"capture REQBUFS", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_REQBUFS, ENOMEM, 0, -1, "/dev/video0"); }, 1,
       "Cannot allocate memory"},
      {"capture QBUF", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_QBUF, EINVAL, 0, -1, "/dev/video0"); }, 1,
       "Invalid argument"},
      {"gadget STREAMON", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_STREAMON, EPIPE, 0, -1, "/dev/video1"); }, 1,
       "Broken pipe"},
      {"capture STREAMON", [](StreamTest& t) { t.sim.fail_ioctl(VIDIOC_STREAMON, EIO, 0, -1, "/dev/video0"); }, 1,
       "Input/output error"},
      {"no buffers granted", [](StreamTest& t) { t.config.uvc.buffer_count = 0; }, 1, "Invalid argument"},
  };
  // The threadsafe style runs each death test in a freshly started copy of the test binary, which
  // copes with the engine's worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.fault(*this);
    ASSERT_TRUE(start_quiet());
    std::vector<uint8_t> control(34, 0);
    control[2] = c.format;
    control[3] = 3;
    sim.queue_setup("/dev/video1", 0x21, 0x01, 0x0200, 0x0001, 34);
    sim.queue_data("/dev/video1", 34, control);
    sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
    EXPECT_EXIT({
      fclose(stdout);  // only standard error counts here
      (void)run();
      std::exit(0);
    }, ::testing::ExitedWithCode(1), "^called `Result::unwrap\\(\\)` on an `Err` value: " + c.text + "\n$");
  }
}

TEST_F(StreamTest, InvalidCommitIsRefused) {
  struct Case {
    uint8_t format, frame;
    bool starts;
  };
  // Formats 0 and 3 and frame 7 of format 1 are refused. Format 2 with frame 0 starts, using the
  // default frame.
  for (const Case& c : std::vector<Case>{{0, 1, false}, {3, 1, false}, {1, 7, false}, {2, 0, true}}) {
    SCOPED_TRACE(testing::Message() << int(c.format) << "," << int(c.frame));
    TearDown();
    SetUp();
    const std::string out = stream(c.format, c.frame);
    EXPECT_EQ(engine->streaming(), c.starts);
    if (!c.starts) {
      EXPECT_NE(out.find(fmt::format("[WARN] Invalid streaming control: format {} frame {}\n", c.format, c.frame)),
                std::string::npos)
          << out;
      // A refused commit ends with a response of length -51 and sets no format on either device.
      EXPECT_EQ(responses().back().length, -51);
      EXPECT_EQ(matching(codecsim::journal(), "VIDIOC_S_FMT").size(), 0u);
    } else {
      EXPECT_EQ(engine->stream()->capture_format.width, 1920u);  // frame 0: the default, 1280x720 encoded
      EXPECT_EQ(codecsim::last_config().output_width, 1280u);
    }
  }
}

TEST_F(StreamTest, ShortCaptureBufferInPassThrough) {
  // The capture buffer is 1382400 - 4096 = 1378304 bytes. Pass-through then sends empty frames,
  // and three frames give only one warning.
  sim.capture("/dev/video0")->short_by = 4096;
  ASSERT_EQ(stream(1, 3).find("FAILED"), std::string::npos);
  const std::string out = frames(3);
  ASSERT_EQ(host.size(), 3u);
  for (const HostFrame& f : host) EXPECT_EQ(f.bytes.size(), 0u);
  EXPECT_EQ(out, "[WARN] Capture buffer of 1378304 bytes is shorter than the UVC buffer of 1382400 bytes\n");
  // Equal lengths copy the whole frame.
  TearDown();
  SetUp();
  host.clear();
  ASSERT_EQ(stream(1, 3).find("FAILED"), std::string::npos);
  frames(1);
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].bytes.size(), 1382400u);
}

TEST_F(StreamTest, ShortCaptureBufferForJpegIsNotCounted) {
  config.record.enable = true;
  config.record.directory = "/mnt/extsd";
  // One byte short in MJPG: the frame goes out empty, is not counted and is not recorded.
  sim.capture("/dev/video0")->short_by = 1;
  ASSERT_EQ(stream(2, 3).find("FAILED"), std::string::npos);
  frames(2);
  engine->pool().drain();
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[0].bytes.size(), 0u);
  EXPECT_EQ(engine->stream()->frame_counter, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(tree()->path("/mnt/extsd")));
}

TEST_F(StreamTest, FailedMappingsAreLeftOut) {
  // Gadget buffer 1 and capture buffer 2 fail to map. Both are left out: capture #2 is never
  // queued, 4 gadget buffers are free, and stop unmaps only 4 + 4.
  sim.gadget("/dev/video1")->queue.map_fail = {1};
  sim.capture("/dev/video0")->queue.map_fail = {2};
  stream(1, 3);
  EXPECT_EQ(last_err, "Failed to map buffer 1\nFailed to map buffer 2\n");
  const Journal j = codecsim::journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), "VIDIOC_QBUF /dev/video0 #2"), 0);
  ASSERT_NE(engine->stream(), nullptr);
  EXPECT_EQ(engine->stream()->free_gadget_buffers.size(), 4u);
  host.clear();
  frames(10);
  ASSERT_EQ(host.size(), 10u);
  for (const HostFrame& f : host) {
    // With a capture buffer missing, frames need not map to host indices, so the frame number is
    // read back from the picture itself.
    const uint32_t n = lensport::sim::read_number(f.bytes.data(), 1280, 720, 1280);
    std::vector<uint8_t> src(f.bytes.size());
    lensport::sim::fill_picture(src.data(), src.size(), lensport::kPixNV12, 1280, 720, n);
    EXPECT_TRUE(f.bytes == src);
  }
  codecsim::clear_journal();
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
  step();
  const Journal stop = matching(codecsim::journal(), "munmap");
  EXPECT_EQ(stop.size(), 8u);
  EXPECT_EQ(std::count(stop.begin(), stop.end(), "munmap /dev/video1 #1"), 0);
  EXPECT_EQ(std::count(stop.begin(), stop.end(), "munmap /dev/video0 #2"), 0);
}

TEST_F(StreamTest, FailedGadgetQueueKeepsBothBuffers) {
  ASSERT_EQ(stream(1, 3).find("FAILED"), std::string::npos);
  // One failed gadget queue: that frame is lost, its gadget buffer goes back to the free list and
  // its capture buffer is queued again.
  sim.fail_ioctl(VIDIOC_QBUF, EIO, 0, 1, "/dev/video1");
  frames(1);
  EXPECT_EQ(host.size(), 0u);
  EXPECT_EQ(engine->stream()->free_gadget_buffers.size(), 5u);
  frames(3);
  EXPECT_EQ(host.size(), 3u);  // the capture buffer went back: frames keep coming
}

TEST_F(StreamTest, EncodedFrameTooBigIsSentEmptyButRecorded) {
  config.record.enable = true;
  // The gadget buffer is capped at 4096 bytes, less than the encoded picture. The host gets an
  // empty frame, but the frame is counted and its full JPEG is still recorded and decodes at
  // 1280x720.
  sim.gadget("/dev/video1")->length_cap = 4096;
  ASSERT_EQ(stream(2, 3).find("FAILED"), std::string::npos);
  EXPECT_EQ(frames(1).find("FAILED"), std::string::npos);
  engine->pool().drain();
  const std::string err = last_err;
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].bytes.size(), 0u);
  EXPECT_NE(err.find("] Encoded data too big "), std::string::npos) << err;
  EXPECT_NE(err.find(" > 4096\n"), std::string::npos) << err;
  EXPECT_EQ(engine->stream()->frame_counter, 1u);
  const std::string file = tree()->read("/mnt/extsd/00000.000-000.jpg");
  EXPECT_GT(file.size(), 4096u);
  EXPECT_TRUE(decodes(std::vector<uint8_t>(file.begin(), file.end()), 1280, 720));
}

}  // namespace
