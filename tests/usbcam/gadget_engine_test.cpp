// The gadget engine on simulated devices: start-up, capture size, pool,
// events, udev hot-plug.
#include <sched.h>

#include <algorithm>

#include "engine_fixture.h"

using Journal = std::vector<std::string>;

namespace {

// True when some journal entry equals line exactly; prefixes do not count.
bool has(const Journal& j, const std::string& line) { return std::find(j.begin(), j.end(), line) != j.end(); }

// Returns the index of the first matching entry, or j.size() when the line is absent. An absent
// left-hand line therefore makes an EXPECT_LT comparison fail.
size_t position(const Journal& j, const std::string& line) {
  return static_cast<size_t>(std::find(j.begin(), j.end(), line) - j.begin());
}

// Each case injects one fault at a later point in start-up, following the order that the journal
// in StartsWithInputZeroAndTheGadgetSubscribed shows. The udev monitor is released only from
// "enable receiving" onward, once it exists. The capture node is closed only once it was opened,
// so the two cases where opening fails expect no close. Neither node may be left open.
TEST_F(EngineTest, StartUpFailures) {
  struct Case {
    const char* name;
    std::function<void(EngineTest&)> fault;
    std::string error;
    bool udev_released;  // the monitor existed and is released
    bool capture_closed;
  };
  const std::vector<Case> cases = {
      {"udev_new", [](EngineTest& t) { t.sim.fail_udev_new(true); }, "udev_new failed", false, false},
      {"monitor", [](EngineTest& t) { t.sim.fail_monitor(true); }, "udev_monitor_new failed", false, false},
      {"enable receiving", [](EngineTest& t) { t.sim.enable_receiving_result(-EACCES); }, "Permission denied", true,
       false},
      {"capture missing", [](EngineTest& t) { t.config.capture.device = "/dev/video9"; },
       "No such file or directory", true, false},
      {"capture name with NUL", [](EngineTest& t) { t.config.capture.device = std::string("/dev/vi\0deo0", 12); },
       "Invalid argument", true, false},
      {"pixfmt not offered", [](EngineTest& t) { t.config.capture.pixfmt = 0x56595559; },
       "Capture device does not offer pixel format 56595559", true, true},
      {"G_INPUT", [](EngineTest& t) { t.sim.fail_ioctl(VIDIOC_G_INPUT, EIO); }, "Input/output error", true, true},
      {"S_INPUT", [](EngineTest& t) { t.sim.fail_ioctl(VIDIOC_S_INPUT, EBUSY); }, "Device or resource busy", true,
       true},
      {"encoder", [](EngineTest&) { codecsim::fail(codecsim::Call::Create); }, "Couldn't create encoder", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture resets only around a whole TEST, so each case tears down and rebuilds it by
    // hand.
    TearDown();
    SetUp();
    c.fault(*this);
    std::string error;
    captured([&] { error = start(); });
    EXPECT_EQ(error, c.error);
    const Journal j = codecsim::journal();
    EXPECT_EQ(has(j, "udev_monitor_unref"), c.udev_released);
    if (c.udev_released) {
      EXPECT_TRUE(has(j, "udev_unref"));
    }
    EXPECT_EQ(has(j, "close /dev/video0"), c.capture_closed);
    EXPECT_FALSE(sim.is_open("/dev/video0"));
    EXPECT_FALSE(sim.is_open("/dev/video1"));
  }
}

TEST_F(EngineTest, EmptySizeListWithoutBoundFailsOnTheZeroSize) {
  sim.capture("/dev/video0")->sizes.clear();
  std::string error;
  const std::string out = captured([&] { error = start(); });
  EXPECT_EQ(error, "Capture size 0 x 0 is not usable");
  // 3231564E is 842094158, the default pixfmt, printed in hexadecimal.
  EXPECT_EQ(out, "[WARN] Capture device does NOT support any frame size for format 3231564E\n");
}

// Covers a bound at, without, and below the listed sizes, plus a zero-width entry, a stepwise
// first entry and an empty list. In every discrete case shown, the first listed size is taken. A
// stepwise entry leaves 0 x 0, and an empty list falls back to the bound.
TEST_F(EngineTest, CaptureSizeChoice) {
  using lensport::sim::discrete_size;
  using lensport::sim::stepwise_size;
  struct Case {
    const char* name;
    std::vector<v4l2_frmsizeenum> sizes;
    std::optional<std::pair<uint32_t, uint32_t>> bound;
    uint32_t w, h;
    std::string error;
  };
  const std::vector<v4l2_frmsizeenum> three = {discrete_size(640, 480), discrete_size(1280, 720),
                                               discrete_size(1920, 1080)};
  const std::vector<Case> cases = {
      {"bound 1280x720", three, std::make_pair(1280u, 720u), 640, 480, ""},
      {"no bound", three, std::nullopt, 640, 480, ""},
      {"bound below every size", three, std::make_pair(320u, 240u), 640, 480, ""},
      {"first fitting has a zero width", {discrete_size(1920, 1080), discrete_size(0, 480)},
       std::make_pair(1280u, 720u), 1920, 1080, ""},
      {"stepwise first, nothing fits", {stepwise_size(16, 16, 4096, 4096, 16, 16), discrete_size(1920, 1080)},
       std::make_pair(1280u, 720u), 0, 0, "Capture size 0 x 0 is not usable"},
      {"empty list takes the bound", {}, std::make_pair(800u, 600u), 800, 600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sim.capture("/dev/video0")->sizes = c.sizes;
    config.capture.size = c.bound;
    std::string error;
    const std::string out = captured([&] { error = start(); });
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(engine->capture_width(), c.w);
    EXPECT_EQ(engine->capture_height(), c.h);
    // With an empty size list there is no size line to check.
    if (!c.sizes.empty()) {
      EXPECT_EQ(lines(out).at(0), "Capture video size " + std::to_string(c.w) + " x " + std::to_string(c.h));
    }
  }
}

// Start-up reports the input it found (3) and then leaves the capture device on input 0. The six
// subscriptions appear in the order given in the vector above. The initial probe points at format
// 2, frame 3, and commit stays empty until one is received.
TEST_F(EngineTest, StartsWithInputZeroAndTheGadgetSubscribed) {
  sim.capture("/dev/video0")->input = 3;
  std::string error;
  const std::string out = captured([&] { error = start(); });
  ASSERT_EQ(error, "");
  EXPECT_EQ(out, "Capture video size 640 x 480\n[INFO] CAP: current input = 3\n");
  EXPECT_EQ(sim.capture("/dev/video0")->input, 0);
  EXPECT_TRUE(engine->has_gadget());
  EXPECT_EQ(sim.gadget("/dev/video1")->subscribed,
            (std::vector<uint32_t>{UVC_EVENT_SETUP, UVC_EVENT_DATA, UVC_EVENT_STREAMON, UVC_EVENT_STREAMOFF,
                                   UVC_EVENT_CONNECT, UVC_EVENT_DISCONNECT}));
  EXPECT_EQ(codecsim::journal(),
            (Journal{"udev_new", "udev_monitor_new_from_netlink udev", "udev_monitor_enable_receiving=0",
                     "open /dev/video0", "VIDIOC_G_INPUT /dev/video0", "VIDIOC_S_INPUT /dev/video0", "VideoEncCreate",
                     "VideoEncSetParameter", "open /dev/video1", "VIDIOC_SUBSCRIBE_EVENT /dev/video1",
                     "VIDIOC_SUBSCRIBE_EVENT /dev/video1", "VIDIOC_SUBSCRIBE_EVENT /dev/video1",
                     "VIDIOC_SUBSCRIBE_EVENT /dev/video1", "VIDIOC_SUBSCRIBE_EVENT /dev/video1",
                     "VIDIOC_SUBSCRIBE_EVENT /dev/video1"}));
  const lensport::StreamingControl probe = *engine->requests().probe;
  EXPECT_EQ(probe.bFormatIndex, 2);
  EXPECT_EQ(probe.bFrameIndex, 3);
  EXPECT_FALSE(engine->requests().commit);
}

TEST_F(EngineTest, GadgetFailuresAreSilent) {
  for (int variant = 0; variant < 2; ++variant) {
    TearDown();
    SetUp();
    // Variant 0 makes opening the gadget fail. Variant 1 fails the second subscription, DATA in
    // the order shown in StartsWithInputZeroAndTheGadgetSubscribed. Neither failure fails start-up
    // or adds output.
    if (variant == 0) sim.fail_open("/dev/video1", EBUSY);
    else sim.fail_ioctl(VIDIOC_SUBSCRIBE_EVENT, EINVAL, 1, 1);  // at DATA
    std::string error;
    const std::string out = captured([&] { error = start(); });
    ASSERT_EQ(error, "");
    EXPECT_EQ(out, "Capture video size 640 x 480\n[INFO] CAP: current input = 0\n");
    EXPECT_FALSE(engine->has_gadget());
    EXPECT_FALSE(sim.is_open("/dev/video1"));
    // The loop then waits on udev alone.
    if (variant == 0) sim.fail_open("/dev/video1", 0);
    sim.queue_udev("add", "/dev/video1");
    lensport::Status s;
    captured([&] { s = run(); });
    ASSERT_TRUE(s);
    EXPECT_TRUE(engine->has_gadget());
  }
}

// Limits the process to the first processor in its current mask.
TEST_F(EngineTest, PoolHasOneWorkerPerProcessorOfTheMask) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::string error;
  captured([&] { error = start(); });
  // The mask is restored before any assertion can return, so a failure never leaves the test
  // process pinned to one processor.
  sched_setaffinity(0, sizeof saved, &saved);
  ASSERT_EQ(error, "");
  EXPECT_EQ(engine->pool_workers(), 1u);
}

TEST_F(EngineTest, Events) {
  struct Case {
    const char* name;
    std::function<void(EngineTest&)> events;
    std::vector<int32_t> responses;
    std::string out;
    uint64_t slept_us;
    bool gadget_after;
  };
  // responses lists the lengths of replies sent to the gadget, and slept_us is the total of the
  // sleeps requested through clk. After a disconnect the gadget is closed, so the queued CONNECT
  // is never read and no reply is sent.
  const std::vector<Case> cases = {
      {"connect", [](EngineTest& t) { t.sim.queue_event("/dev/video1", UVC_EVENT_CONNECT); }, {-51},
       "[INFO] Connected\n", 1000000, true},
      {"disconnect when idle, later events unread",
       [](EngineTest& t) {
         t.sim.queue_event("/dev/video1", UVC_EVENT_DISCONNECT);
         t.sim.queue_event("/dev/video1", UVC_EVENT_CONNECT);
       },
       {},
       "[INFO] Disonnected\n[WARN] Attempting to stop idle stream\n[WARN] Attempting to stop idle stream\n", 0,
       false},
      {"streamoff when idle", [](EngineTest& t) { t.sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF); }, {-51},
       "[INFO] Stopping video stream.\n[WARN] Attempting to stop idle stream\n[INFO] Stopped\n", 0, true},
      {"streamon before any commit", [](EngineTest& t) { t.sim.queue_event("/dev/video1", UVC_EVENT_STREAMON); },
       {-51}, "[INFO] Starting video stream with 5 buffers\n[WARN] No streaming control\n", 0, true},
      {"other and data", [](EngineTest& t) {
         // An event type outside the named UVC_EVENT constants, followed by a data event of length
         // 34.
         t.sim.queue_event("/dev/video1", 0x08000010);
         t.sim.queue_data("/dev/video1", 34, {});
       },
       {-51, -51}, "data None 34\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(start_quiet());
    uint64_t slept = 0;
    // The hook adds up every requested sleep. It is cleared after the run because it refers to
    // slept, a local that ends with the case.
    clk::on_sleep([&](uint64_t us) { slept += us; });
    c.events(*this);
    lensport::Status s;
    const std::string out = captured([&] { s = run(); });
    clk::on_sleep(nullptr);
    ASSERT_TRUE(s);
    std::vector<int32_t> lengths;
    for (const uvc_request_data& r : responses()) lengths.push_back(r.length);
    EXPECT_EQ(lengths, c.responses);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(slept, c.slept_us);
    EXPECT_EQ(engine->has_gadget(), c.gadget_after);
    EXPECT_EQ(sim.is_open("/dev/video1"), c.gadget_after);
  }
}

TEST_F(EngineTest, FailedSendAndPollEndTheLoop) {
  ASSERT_TRUE(start_quiet());
  // The CONNECT reply fails to send, which ends run with an error instead of being retried.
  sim.fail_ioctl(UVCIOC_SEND_RESPONSE, EIO, 0, 1);
  sim.queue_event("/dev/video1", UVC_EVENT_CONNECT);
  lensport::Status s;
  captured([&] { s = run(); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Failed to send response");

  // Each fault is followed by a queued udev event so the loop has something to poll for.
  sim.fail_poll(EINTR, 1);
  sim.queue_udev("change", "/dev/video1");
  captured([&] { s = run(); });
  EXPECT_TRUE(s);  // an interrupted wait is repeated
  sim.fail_poll(EIO, 1);
  sim.queue_udev("change", "/dev/video1");
  captured([&] { s = run(); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "poll error");
}

// Every case also registers /dev/video5 and a node whose name is not valid UTF-8. When
// gadget_before is false, /dev/video1 fails to open at start-up, and that fault is lifted
// afterwards so a udev add can open it. As the case table shows, a remove names the capture node
// yet closes whichever gadget is open.
TEST_F(EngineTest, Udev) {
  struct Case {
    const char* name;
    bool gadget_before;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> devices;
    std::string out;
    std::string open_after;  // "" when no gadget device
  };
  const std::string bad_utf8 = "/dev/video\xff";
  const std::vector<Case> cases = {
      {"media node ignored", false, {{"add", "/dev/media0"}}, "", ""},
      {"/dev/video qualifies", false, {{"add", "/dev/video"}}, "Opening UVC device /dev/video\n", ""},
      {"add with no gadget device", false, {{"add", "/dev/video1"}}, "Opening UVC device /dev/video1\n",
       "/dev/video1"},
      {"add that fails to open keeps the device", true, {{"add", "/dev/video7"}}, "Opening UVC device /dev/video7\n",
       "/dev/video1"},
      {"add of another node replaces", true, {{"add", "/dev/video5"}},
       "Opening UVC device /dev/video5\n[WARN] Attempting to stop idle stream\n", "/dev/video5"},
      {"remove of the capture node closes the gadget", true, {{"remove", "/dev/video0"}},
       "Closing UVC device /dev/video0\n[WARN] Attempting to stop idle stream\n", ""},
      {"no node, not UTF-8, other action", true,
       {{"add", std::nullopt}, {"add", bad_utf8}, {"change", "/dev/video1"}, {std::nullopt, "/dev/video1"}}, "",
       "/dev/video1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sim.add_gadget("/dev/video5");
    sim.add_gadget(bad_utf8);
    if (!c.gadget_before) sim.fail_open("/dev/video1", ENODEV);
    ASSERT_TRUE(start_quiet());
    // Clears the open fault after start-up, so only udev-driven opens see /dev/video1 succeed.
    sim.fail_open("/dev/video1", 0);
    for (const auto& [action, node] : c.devices) sim.queue_udev(action, node);
    lensport::Status s;
    const std::string out = captured([&] { s = run(); });
    ASSERT_TRUE(s);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(sim.open_gadget(), c.open_after);
    EXPECT_EQ(engine->has_gadget(), !c.open_after.empty());
    // udev handling never closes the capture node, including when a remove names it.
    EXPECT_TRUE(sim.is_open("/dev/video0"));
  }
}

// A stream-off alone does not sync. Replacing the gadget opens the new node, syncs, then closes
// the old one. A disconnect syncs before closing, and each closed device adds exactly one sync.
TEST_F(EngineTest, RecordingSyncsOncePerClosedDeviceBeforeTheClose) {
  config.record.enable = true;
  sim.add_gadget("/dev/video5");
  ASSERT_TRUE(start_quiet());
  lensport::Status s;
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
  captured([&] { s = run(); });
  ASSERT_TRUE(s);
  EXPECT_EQ(sim.syncs(), 0);
  codecsim::clear_journal();
  sim.queue_udev("add", "/dev/video5");
  captured([&] { s = run(); });
  ASSERT_TRUE(s);
  Journal j = codecsim::journal();
  EXPECT_EQ(sim.syncs(), 1);
  EXPECT_LT(position(j, "sync"), position(j, "close /dev/video1"));
  EXPECT_LT(position(j, "open /dev/video5"), position(j, "sync"));
  codecsim::clear_journal();
  sim.queue_event("/dev/video5", UVC_EVENT_DISCONNECT);
  captured([&] { s = run(); });
  ASSERT_TRUE(s);
  j = codecsim::journal();
  EXPECT_EQ(sim.syncs(), 2);
  EXPECT_EQ(j, (Journal{"sync", "close /dev/video5"}));
}

}  // namespace
