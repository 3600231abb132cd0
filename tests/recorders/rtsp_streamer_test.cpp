// The RTSP streamer run in-process on the media stand-in, under the fake
// clock, with its areas in the test's own IPC namespace. The log and the
// stand-in's journal go into one file, so their lines keep their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "fresh_process.h"
#include "ipc_wrappers.h"
#include "ipc_purge.h"
#include "order_cells.h"
#include "recorder_words.h"
#include "rtsp_streamer.h"
#include "run_tables.h"
#include "shm_areas.h"

namespace {

constexpr const char* kOut = "/tmp/streamer.out";

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Streamer : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    rtsp::reset_for_tests();
    testsupport::ipc_purge();
    corva::sim::reset();
    tree()->write(kOut, "");
    setenv("CORVA_SIM_JOURNAL", kOut, 1);
    corvaLog.redirect(tree()->path(kOut).c_str());
    attach();
    // The test is the controller: a process of its own, with its own
    // attach of the two cells. The streamer attaches the areas again in
    // run() and sets the area addresses, which the test never reads while
    // it runs.
    r_to_s_ = std::make_unique<SegmentAttach>(Shm_Id_cmd_r_to_s);
    s_to_r_ = std::make_unique<SegmentAttach>(Shm_Id_cmd_s_to_r);
    ASSERT_TRUE(r_to_s_->ok() && s_to_r_->ok());
  }
  void TearDown() override {
    if (runner_.joinable()) {
      put_s_to_r(CMD_NUM_EXIT);
      runner_.join();
    }
    r_to_s_.reset();
    s_to_r_.reset();
    clk::on_sleep(nullptr);
    unsetenv("CORVA_SIM_JOURNAL");
    corva::sim::reset();
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }
  static void attach() {
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
  }

  void start(std::vector<std::string> args = {"mp4", "0", "1", "270", "720"}) {
    args_ = std::move(args);
    args_.insert(args_.begin(), "rtsp_streamer");
    runner_ = std::thread([this] {
      std::vector<char*> argv;
      for (auto& a : args_) argv.push_back(a.data());
      status_ = rtsp::run(static_cast<int>(argv.size()), argv.data());
    });
  }
  static unsigned char cell(const SegmentAttach& a) { return std::atomic_ref<unsigned char>(*a.range(0, 1)).load(); }
  unsigned char r_to_s() const { return cell(*r_to_s_); }
  unsigned char s_to_r() const { return cell(*s_to_r_); }
  void put_s_to_r(unsigned char o) { std::atomic_ref<unsigned char>(*s_to_r_->range(0, 1)).store(o); }

  // The loop has begun once '0' follows the early '2' in r_to_s.
  bool wait_loop() {
    return wait_until([this] { return r_to_s() == CMD_NUM_NONE; });
  }
  // Each order is taken before the next one goes into the cell.
  bool order(unsigned char o) {
    put_s_to_r(o);
    return wait_until([this] { return s_to_r() == CMD_NUM_NONE; });
  }
  int finish() {
    runner_.join();
    attach();
    return status_;
  }
  std::string out() const { return tree_out(); }
  std::string tree_out() const { return const_cast<Streamer*>(this)->tree()->read(kOut); }
  // The server calls of the journal, without their time.
  std::vector<std::string> server_calls() const {
    std::vector<std::string> calls;
    for (const std::string& l : corva::sim::journal()) {
      std::string call = l.substr(l.find(' ') + 1);
      if (call.find("RtspServer") == std::string::npos || call.rfind("control ", 0) == 0) continue;
      calls.push_back(call);
    }
    return calls;
  }

  std::vector<std::string> args_;
  std::unique_ptr<SegmentAttach> r_to_s_;
  std::unique_ptr<SegmentAttach> s_to_r_;
  std::thread runner_;
  int status_ = -99;
};

using Lines = std::vector<std::string>;

TEST_F(Streamer, OrderSequencesDriveTheServer) {
  const std::string create = "createRtspServer root=/mnt/extsd port=554";
  struct Row {
    const char* name;
    const char* control;  // before the start, or ""
    const char* orders;   // then '1'
    Lines calls;
    size_t before_exit;   // calls made before the exit order
    int running, started, stopped, no_server;
  } rows[] = {
      {"G while serving, H while not, others ignored", "", "GHHt",
       {create, "startRtspServer id=0", "stopRtspServer id=0", "destroyRtspServer id=0"}, 3, 1, 0, 1, 0},
      {"H then G serve the same server again", "", "HG",
       {create, "startRtspServer id=0", "stopRtspServer id=0", "startRtspServer id=0", "stopRtspServer id=0",
        "destroyRtspServer id=0"},
       4, 1, 1, 2, 0},
      {"no server: G and H call nothing", "fail createRtspServer", "GH", {create, "createRtspServer failed on request"},
       2, 0, 0, 0, 2},
      {"a failed start does not serve; G retries", "fail startRtspServer", "HG",
       {create, "startRtspServer id=0", "startRtspServer failed on request", "startRtspServer id=0",
        "stopRtspServer id=0", "destroyRtspServer id=0"},
       4, 0, 1, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    if (*r.control != '\0') {
      ASSERT_EQ(corva::sim::inject(r.control), 0);
    }
    start();
    ASSERT_TRUE(wait_loop());
    for (const char* o = r.orders; *o != '\0'; ++o) ASSERT_TRUE(order(static_cast<unsigned char>(*o)));
    // The stop sequence reads the serving flag the command thread sets.
    ASSERT_TRUE(wait_until([&] { return server_calls().size() >= r.before_exit; }));
    if (r.no_server > 0) {
      ASSERT_TRUE(wait_until([&] { return count(out(), "no server\n") == static_cast<size_t>(r.no_server); }));
    }
    put_s_to_r(CMD_NUM_EXIT);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(server_calls(), r.calls);
    const std::string o = out();
    EXPECT_EQ(count(o, "RTSP running at 554...\n"), static_cast<size_t>(r.running)) << o;
    EXPECT_EQ(count(o, "RTSP start 554...\n"), static_cast<size_t>(r.started)) << o;
    EXPECT_EQ(count(o, "RTSP stop  554...\n"), static_cast<size_t>(r.stopped)) << o;
    EXPECT_EQ(count(o, "no server\n"), static_cast<size_t>(r.no_server)) << o;
    // A failed start at start-up still prints its assertion.
    EXPECT_EQ(count(o, "err == 0") > 0, strcmp(r.control, "fail startRtspServer") == 0) << o;
  }
}

TEST_F(Streamer, RebootOrderIsPrintedAsExitAndEndsTheProgram) {
  start();
  ASSERT_TRUE(wait_loop());
  ASSERT_TRUE(order('t'));
  put_s_to_r(CMD_NUM_REBOOT);
  EXPECT_EQ(finish(), 0);
  char exit_name[32] = {};
  Printf_CMD_NUM_name(CMD_NUM_EXIT, exit_name);
  char t_name[32] = {};
  Printf_CMD_NUM_name('t', t_name);
  const std::string o = out();
  EXPECT_NE(o.find(std::string("[Menu] = ") + exit_name + " \n"), std::string::npos) << o;
  EXPECT_NE(o.find(std::string("[Menu] = ") + t_name + " \n"), std::string::npos) << o;
  EXPECT_EQ(o.find("[Menu] = D"), std::string::npos) << o;
  EXPECT_EQ(count(o, "    1: exit\n"), 2u);
  EXPECT_EQ(r_to_s(), CMD_NUM_EXIT);
}

// The stop command goes first, the exit 400 ms later; the server goes only
// after the command thread has said its last line.
TEST_F(Streamer, ExitWhileServingStopsThenExitsThenDestroys) {
  std::mutex m;
  std::vector<uint64_t> sleeps;
  std::thread::id main_id;
  clk::on_sleep([&](uint64_t us) {
    std::lock_guard<std::mutex> lock(m);
    if (std::this_thread::get_id() == main_id) sleeps.push_back(us);
  });
  start();
  {
    std::lock_guard<std::mutex> lock(m);
    main_id = runner_.get_id();
  }
  ASSERT_TRUE(wait_loop());
  put_s_to_r(CMD_NUM_EXIT);
  EXPECT_EQ(finish(), 0);
  const std::string o = out();
  size_t stop = o.find("RTSP stop  554...");
  size_t exit_now = o.find("got kExitNow\r\n");
  size_t destroy = o.find("destroyRtspServer id=0");
  size_t cleanup = o.find("ui::cleanup");
  size_t finalize = o.find("finalize");
  ASSERT_NE(stop, std::string::npos) << o;
  EXPECT_LT(stop, exit_now) << o;
  EXPECT_LT(exit_now, destroy) << o;
  EXPECT_LT(destroy, cleanup) << o;
  EXPECT_LT(cleanup, finalize) << o;
  std::lock_guard<std::mutex> lock(m);
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[sleeps.size() - 2], 400000u);
  EXPECT_EQ(sleeps.back(), 200000u);
}

// Every pass of the loop sleeps 20 ms, and the 100 ms ticks follow the time
// those sleeps let pass.
TEST_F(Streamer, LoopSleepsEachPassAndKeepsItsTicks) {
  std::mutex m;
  std::vector<uint64_t> sleeps;
  std::thread::id main_id;
  clk::on_sleep([&](uint64_t us) {
    std::lock_guard<std::mutex> lock(m);
    if (std::this_thread::get_id() == main_id) sleeps.push_back(us);
  });
  TickFlag_100ms = 0;
  start();
  {
    std::lock_guard<std::mutex> lock(m);
    main_id = runner_.get_id();
  }
  ASSERT_TRUE(wait_loop());
  // Passes of the loop, not all sleeps: how many polls the time alignment
  // takes varies.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(m);
    return std::count(sleeps.begin(), sleeps.end(), 20000u) > 260;
  }));
  put_s_to_r(CMD_NUM_EXIT);
  EXPECT_EQ(finish(), 0);
  std::lock_guard<std::mutex> lock(m);
  // The alignment's 5 ms polls, the loop, then the stop sequence's 400 and
  // 200 ms.
  size_t first = 0;
  for (size_t i = 0; i < sleeps.size(); ++i)
    if (sleeps[i] == 5000) first = i + 1;
  ASSERT_GT(first, 0u);
  size_t passes = 0;
  for (size_t i = first; i + 2 < sleeps.size(); ++i) {
    EXPECT_EQ(sleeps[i], 20000u) << i;
    ++passes;
  }
  ASSERT_GT(passes, 250u);
  EXPECT_NEAR(TickFlag_100ms.load(), static_cast<int>(passes) / 5, 1);
}

TEST_F(Streamer, InterruptInTheLoopRunsTheStopSequence) {
  start();
  ASSERT_TRUE(wait_loop());
  rec::cancel_handler(SIGINT);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(count(out(), "RTSP stop  554...\n"), 1u);
  EXPECT_EQ(r_to_s(), CMD_NUM_EXIT);
}

// An interrupt during the time alignment must not be undone when the loop
// would begin: the program stops without ever taking an order.
TEST_F(Streamer, InterruptDuringStartUpIsNotLost) {
  std::atomic<bool> sent{false};
  clk::on_sleep([&](uint64_t us) {
    if (us == 5000 && !sent.exchange(true)) rec::cancel_handler(SIGINT);
  });
  put_s_to_r('5');  // the start reason
  start();
  ASSERT_TRUE(wait_until([&] { return sent.load(); }));
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(sent);
  const std::string o = out();
  EXPECT_EQ(count(o, "RTSP stop  554...\n"), 1u) << o;
  EXPECT_EQ(o.find("[Menu]"), std::string::npos) << o;
  EXPECT_EQ(r_to_s(), CMD_NUM_EXIT);
}

TEST_F(Streamer, CameraMapByRearIdAndResolution) {
  struct Row {
    int rear_id;
    int rear_type;
    const char* rear_resolution;  // nullptr: no rear keys
  } rows[] = {{-1, 720, nullptr}, {1, 720, "720p"}, {1, 1080, "1080p"}, {1, 480, "1080p"}};
  for (const Row& r : rows) {
    rec::Args a;
    a.front_id = 0;
    a.rear_id = r.rear_id;
    a.rotation = 90;
    a.rear_type = r.rear_type;
    corva::KeyValueMap m = rtsp::Camera_Map(a);
    corva::KeyValueMap want = {{"front-camera-id", "0"},
                               {"front-capture-buffers", "5"},
                               {"front-capture-resolution", "1080p"},
                               {"front-fps", "30"},
                               {"front-subchannel-rotation", "90"}};
    if (r.rear_resolution != nullptr) {
      want["rear-camera-id"] = "1";
      want["rear-capture-buffers"] = "5";
      want["rear-capture-resolution"] = r.rear_resolution;
      want["rear-fps"] = "30";
    }
    EXPECT_EQ(m, want) << r.rear_id << " " << r.rear_type;
  }
}

// The rear resolution argument absent reads as 720; the maps as the
// platform saw them.
TEST_F(Streamer, MapsOfAStartWithoutRearResolution) {
  start({"mp4", "0", "1", "270"});
  ASSERT_TRUE(wait_loop());
  put_s_to_r(CMD_NUM_EXIT);
  EXPECT_EQ(finish(), 0);
  const std::string o = out();
  EXPECT_NE(o.find("initialize {media-cache-size=4096, plix-cache-size=1024, plix-event-qsize=10, "
                   "plix-normal-qsize=10}"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("ui::setup {isp-camera-id=0, lcd-dpi-x=166.013071, lcd-dpi-y=166.013071, "
                   "system-font-path=/system/share/fonts/cour.ttf, system-font-size=8}"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("configCameras {front-camera-id=0, front-capture-buffers=5, front-capture-resolution=1080p, "
                   "front-fps=30, front-subchannel-rotation=270, rear-camera-id=1, rear-capture-buffers=5, "
                   "rear-capture-resolution=720p, rear-fps=30}"),
            std::string::npos)
      << o;
}

TEST_F(Streamer, BitratesOfTheStartLine) {
  struct Row {
    int use;
    int front_kb, rear_kb;
    int front, rear;
  } rows[] = {{0, 8000, 4000, 5242880, 3145728}, {1, 8000, 4000, 8192000, 4096000}, {2, 100, 0, 102400, 0}};
  for (const Row& r : rows) {
    Cfg_T01_Videos_.rec_use_bitrate = r.use;
    v3Cfg_Run_.rec_f_bitrate = static_cast<uint16_t>(r.front_kb);
    v3Cfg_Run_.rec_r_bitrate = static_cast<uint16_t>(r.rear_kb);
    EXPECT_EQ(rtsp::Front_Bitrate(), r.front) << r.use;
    EXPECT_EQ(rtsp::Rear_Bitrate(), r.rear) << r.use;
  }
}

// The streamer's words and the camera map made from them.
recwords::Words streamer_words() {
  rec::Args a;
  a.rear_id = 1;
  recwords::Words w = recwords::skeleton({RECWORD(rtsp::RunRtsp__Flag), RECWORD(rtsp::server_id_)});
  for (const auto& [k, v] : rtsp::Camera_Map(a)) w["camera " + k] = v;
  return w;
}

// Before any case ran.
const recwords::FreshWords& kFreshStreamer = recwords::fresh_words(streamer_words);

// A run that served leaves its words behind (the server, the arguments, the
// context); the fixtures' reset gives the next case what a fresh process
// has.
TEST_F(Streamer, ResetGivesTheNextCaseAFreshProcess) {
  start({"avi", "0", "1", "90", "1080"});
  ASSERT_TRUE(wait_loop());
  ASSERT_TRUE(order(CMD_NUM_START_RTSP));
  put_s_to_r(CMD_NUM_EXIT);
  EXPECT_EQ(finish(), 0);
  ASSERT_EQ(rtsp::server_id_, 0);
  ASSERT_NE(recwords::changed(streamer_words(), kFreshStreamer.words), recwords::Words{});

  rtsp::reset_for_tests();
  EXPECT_EQ(recwords::changed(streamer_words(), kFreshStreamer.words), recwords::Words{});
}

TEST_F(Streamer, FailuresBeforeServing) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* control;
    const char* line;  // in the log, or ""
  } rows[] = {
      {"equal camera ids", {"mp4", "1", "1", "270"}, "", "Enter the different cameras.\r\n"},
      {"platform start", {"mp4", "0", "1", "270"}, "fail initialize", "Corva init failed\n"},
      {"display set-up", {"mp4", "0", "1", "270"}, "fail setup", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    if (*r.control != '\0') {
      ASSERT_EQ(corva::sim::inject(r.control), 0);
    }
    start(r.args);
    EXPECT_EQ(finish(), -1);
    const std::string o = out();
    if (*r.line != '\0') {
      EXPECT_NE(o.find(r.line), std::string::npos) << o;
    }
    EXPECT_EQ(o.find("createRtspServer"), std::string::npos) << o;
  }
}

}  // namespace
