// The clip player run in-process on the media stand-in under the fake
// clock: the stand-in's reports come with corva::sim::step, orders go
// through the order cell and one 200 ms tick of the skeleton's loop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Log.h"
#include "clip_player.h"
#include "cmd_num.h"
#include "config_record.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "fresh_process.h"
#include "ipc_purge.h"
#include "order_cells.h"
#include "recorder_words.h"
#include "run_tables.h"
#include "shm_areas.h"

namespace {

constexpr const char* kOut = "/tmp/player.out";
// SetUp writes both clips as bare headers: this one with two video tracks and 2.2 s, the other
// with one track and 1.0 s.
constexpr const char* kTwoTrackClip = "/mnt/extsd/EventMovie/event_20240307_080509_D.mp4";
constexpr const char* kOneTrackClip = "/mnt/extsd/AlwaysMovie/alwa_20240307_080509_F.mp4";

using Bytes = std::vector<int>;
using Lines = std::vector<std::string>;

class Player : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    player::reset_for_tests();
    testsupport::ipc_purge();
    corva::sim::reset();
    tree()->write(kOut, "");
    setenv("CORVA_SIM_JOURNAL", kOut, 1);
    corvaLog.redirect(tree()->path(kOut).c_str());
    attach();
    write_clip(kTwoTrackClip, 2, 2200000);
    write_clip(kOneTrackClip, 1, 1000000);
  }
  // Exit_Sequence runs here only when Start succeeded and the case did not already exit through
  // exit_program().
  void TearDown() override {
    if (running_) player::Exit_Sequence();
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
  // Only the encoded header is written, with length equal to the header size; the track count and
  // duration the player reports come from it.
  void write_clip(const std::string& device_path, uint32_t tracks, uint64_t duration_us) {
    corva::sim::ClipHeader h;
    h.video_tracks = tracks;
    h.fps = 30;
    h.duration_us = duration_us;
    h.length = corva::sim::kClipHeaderSize;
    uint8_t raw[corva::sim::kClipHeaderSize];
    corva::sim::encodeClipHeader(h, raw);
    tree()->write(device_path, std::string(reinterpret_cast<char*>(raw), sizeof raw));
  }
  // The whole run config is zeroed before the model is set, so no value from an earlier row
  // reaches Write_shm_packet_cfg.
  static void set_model(int model) {
    memset(&v3Cfg_Run_, 0, sizeof v3Cfg_Run_);
    Cfg_T07_VerSet_.model_number = model;
    Write_shm_packet_cfg(&v3Cfg_Run_, 500);
  }

  // argv[0] is the program name, as in a real run. The char pointers point into args_, which is a
  // member, so they stay valid after Start returns.
  int start(std::vector<std::string> args) {
    args_ = std::move(args);
    args_.insert(args_.begin(), "clip_player");
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    int r = player::Start(static_cast<int>(argv.size()), argv.data());
    running_ = r == 0;
    return r;
  }
  // One order taken by a 200 ms tick; false when it ended the loop.
  static bool order(unsigned char o) {
    // The order goes into the s_to_r cell; order_tick then takes it in a single tick of the
    // player's loop.
    Wchar_shm_s_to_r(o);
    return rec::order_tick(player::Player_Hooks(), false);
  }
  // running_ is cleared first so TearDown does not exit a second time. The areas are attached
  // again afterwards so record() can still read u_to_s.
  int exit_program() {
    running_ = false;
    int r = player::Exit_Sequence();
    attach();
    return r;
  }
  // The first eight bytes of the record in u_to_s; the last eight must
  // stay zero.
  // Read under the player's lock: the stand-in reports on its own thread.
  static Bytes record() {
    unsigned char buf[16];
    {
      std::lock_guard<std::mutex> lock(player::PlayBuff_lock_);
      Read_Cmd_shm_u_to_s(buf);
    }
    // A failed check here names the index of the stray byte.
    for (int i = 8; i < 16; ++i) EXPECT_EQ(buf[i], 0) << i;
    return Bytes(buf, buf + 8);
  }
  std::string out() { return tree()->read(kOut); }
  // Player and layout calls since `from`, handles left out.
  static Lines calls(const std::string& name, size_t from = 0) {
    Lines out;
    auto lines = corva::sim::journal();
    // This strips a handle token such as " #7" or " -> #7", so "createWindow name=Player1 -> #7"
    // becomes "createWindow name=Player1".
    static const std::regex handle(" ?(-> )?#[0-9]+");
    for (size_t i = from; i < lines.size(); ++i) {
      size_t at = lines[i].find("ui::");
      if (at == std::string::npos) continue;
      std::string l = std::regex_replace(lines[i].substr(at + 4), handle, "");
      // An empty name matches every ui:: line, which is how callers get all the calls and filter
      // them themselves.
      if (l.rfind(name, 0) == 0) out.push_back(l);
    }
    return out;
  }

  // These strings own the characters that start() hands to the player as argv.
  std::vector<std::string> args_;
  bool running_ = false;
};

// The states and play times the GUI reads, from the open to the exit.
TEST_F(Player, RecordInUtoSThroughALife) {
  ASSERT_EQ(start({kTwoTrackClip, "270", "0"}), 0);
  // The stand-in reports the start on its own thread, before or after the
  // player has written its '0'.
  Bytes opened = record();
  EXPECT_TRUE(opened == (Bytes{'0', 0, 0, 0, 0, 0, 0, 0}) || opened == (Bytes{'`', 0, 0, 0, 0, 0, 0, 0}));
  corva::sim::step(500);
  // Byte 0 is the state and byte 1 is 'h'. Bytes 2-4 give the duration as minutes, seconds and
  // hundredths: 2200000 µs gives 0, 2, 20. Bytes 5-7 give the position: after step(500) it is
  // 500000 µs, which gives 0, 0, 50.
  EXPECT_EQ(record(), (Bytes{'h', 'h', 0, 2, 20, 0, 0, 50}));
  ASSERT_TRUE(order(']'));  // playing: pause
  EXPECT_EQ(record(), (Bytes{'^', 'h', 0, 2, 20, 0, 0, 50}));
  ASSERT_TRUE(order('_'));  // paused: resume
  EXPECT_EQ(record(), (Bytes{'_', 'h', 0, 2, 20, 0, 0, 50}));
  // An injected error sets state 'c' and leaves both times as they were.
  ASSERT_EQ(corva::sim::inject("player_error 101"), 0);
  corva::sim::step(0);
  EXPECT_EQ(record(), (Bytes{'c', 'h', 0, 2, 20, 0, 0, 50}));
  corva::sim::step(2000);  // to the clip's end
  // At the end the position equals the duration, 0, 2, 20, and the state is 'a'.
  EXPECT_EQ(record(), (Bytes{'a', 'h', 0, 2, 20, 0, 2, 20}));
  // Still taking orders after the end.
  ASSERT_TRUE(order('X'));
  EXPECT_EQ(calls("playerShowPIPSurface").back(), "playerShowPIPSurface show");
  // '1' ends the loop, so order() returns false; the exit then writes '1' into byte 0.
  EXPECT_FALSE(order('1'));
  EXPECT_EQ(exit_program(), 0);
  EXPECT_EQ(record(), (Bytes{'1', 'h', 0, 2, 20, 0, 2, 20}));
  const std::string o = out();
  for (const char* line : {"Playing started, file path \"/mnt/extsd/EventMovie/event_20240307_080509_D.mp4\"\n",
                           "Playing Duration 00:00:02.200000, current 00:00:00.500000 (free mem ", "paused\n",
                           "Paused duration 2200000 usec, current 500000 usec\n", "resumed\n",
                           "Playing error, reason: 101\n", "Playing stopped, reason: 0\n", "pip surface visible.\n"})
    EXPECT_NE(o.find(line), std::string::npos) << line << "\n" << o;
  // Only one stop call is made, even though the clip ended before the exit.
  EXPECT_EQ(calls("playerStop").size(), 1u);
}

// No play-time report while paused: the pause stays readable until the
// resume, and play goes on from where it stopped.
TEST_F(Player, PauseStaysInTheRecordUntilTheResume) {
  ASSERT_EQ(start({kTwoTrackClip, "270", "0"}), 0);
  corva::sim::step(500);
  ASSERT_TRUE(order(']'));
  EXPECT_EQ(record(), (Bytes{'^', 'h', 0, 2, 20, 0, 0, 50}));
  corva::sim::step(1000);
  EXPECT_EQ(record(), (Bytes{'^', 'h', 0, 2, 20, 0, 0, 50}));
  ASSERT_TRUE(order('_'));
  EXPECT_EQ(record(), (Bytes{'_', 'h', 0, 2, 20, 0, 0, 50}));
  corva::sim::step(500);
  // After the resume, 500 ms more puts the position at 1.0 s (0, 1, 0): play continued from 0.5 s,
  // not from the start.
  EXPECT_EQ(record(), (Bytes{'h', 'h', 0, 2, 20, 0, 1, 0}));
}

// Each report sets byte 0 and writes the whole record again.
TEST_F(Player, ObserverReportsSetTheState) {
  player::Init_Value_clip_player();
  player::MyPlayingObserver observer;
  corva::MediaInfo info;
  // 754300000 µs is 12 min 34.3 s, giving 12, 34, 30. The position 61000000 µs gives 1, 1, 0.
  info.duration = 754300000;  // 12:34.3
  info.position = 61000000;
  observer.onInfo(nullptr, info);
  struct Row {
    std::function<void()> report;
    unsigned char state;
  } rows[] = {
      {[&] { observer.onStarted(nullptr, "/mnt/extsd/a.mp4"); }, '`'},
      {[&] { observer.onStopped(nullptr, corva::MEDIA_REPORT_END_OF_STREAM, nullptr); }, 'a'},
      {[&] { observer.onError(nullptr, corva::MEDIA_REPORT_DECODE_ERROR, nullptr); }, 'c'},
      {[&] { player::Write_Play_State(CMD_NUM_NONE); }, '0'},
  };
  for (const Row& r : rows) {
    Wchar_shm_u_to_s('z');
    unsigned char tail[16] = {};
    // The record is zeroed before each report. The expected times then show that each report
    // rewrites all eight bytes from the values the player kept.
    WriteCmd_shm_u_to_s(tail);
    r.report();
    EXPECT_EQ(record(), (Bytes{r.state, 'h', 12, 34, 30, 1, 1, 0})) << r.state;
  }
}

// The stop the exit asks for is reported on the platform's thread: it must
// not replace the '1' the GUI waits for.
TEST_F(Player, ReportAfterTheExitBeganLeavesTheExit) {
  ASSERT_EQ(start({kTwoTrackClip}), 0);
  corva::sim::step(500);
  EXPECT_EQ(exit_program(), 0);
  EXPECT_EQ(record()[0], '1');
  player::MyPlayingObserver late;
  // These reports come after the exit, on a fresh observer; neither the state nor the times
  // change.
  late.onStopped(nullptr, corva::MEDIA_REPORT_STOPPED_BY_USER, nullptr);
  corva::MediaInfo info;
  late.onInfo(nullptr, info);
  EXPECT_EQ(record(), (Bytes{'1', 'h', 0, 2, 20, 0, 0, 50}));
}

TEST_F(Player, ClipEndControlLineReportsStopped) {
  ASSERT_EQ(start({kTwoTrackClip}), 0);
  corva::sim::step(0);
  // The injected end is reported as a stop at the clip's end: state 'a', with the position set to
  // the duration.
  ASSERT_EQ(corva::sim::inject("player_end"), 0);
  corva::sim::step(0);
  EXPECT_EQ(record(), (Bytes{'a', 'h', 0, 2, 20, 0, 2, 20}));
}

TEST_F(Player, PlayTimeFieldsDropTheHours) {
  struct Row {
    int64_t duration, position;
    Bytes bytes;
    const char* line;
  } rows[] = {
      {3723456000LL, 0, {'h', 'h', 2, 3, 45, 0, 0, 0}, "Duration 01:02:03.456000, current 00:00:00.000000"},
      {59999999, 59990000, {'h', 'h', 0, 59, 99, 0, 59, 99}, "Duration 00:00:59.999999, current 00:00:59.990000"},
      {7200000000LL, 3659009999LL, {'h', 'h', 0, 0, 0, 0, 59, 0}, "Duration 02:00:00.000000, current 01:00:59.009999"},
      {61000000, 60500000, {'h', 'h', 1, 1, 0, 1, 0, 50}, "Duration 00:01:01.000000, current 00:01:00.500000"},
  };
  player::Init_Value_clip_player();
  player::MyPlayingObserver observer;
  for (const Row& r : rows) {
    corva::MediaInfo info;
    info.duration = r.duration;
    info.position = r.position;
    observer.onInfo(nullptr, info);
    EXPECT_EQ(record(), r.bytes) << r.line;
    EXPECT_NE(out().find(std::string("Playing ") + r.line + " (free mem "), std::string::npos) << r.line;
  }
}

TEST_F(Player, PauseAndResumeFailuresAreOnlyLogged) {
  ASSERT_EQ(start({kTwoTrackClip}), 0);
  corva::sim::step(0);
  ASSERT_EQ(corva::sim::inject("fail playerPause"), 0);
  const int before = record()[0];
  // With the pause failing, byte 0 stays as it was and only the log line shows the failure; the
  // second '^' then pauses.
  ASSERT_TRUE(order('^'));
  EXPECT_EQ(record()[0], before);
  EXPECT_NE(out().find("failed to pause\n"), std::string::npos);
  ASSERT_TRUE(order('^'));
  EXPECT_EQ(record()[0], '^');
  ASSERT_EQ(corva::sim::inject("fail playerResume"), 0);
  // Here ']' asks for a resume because the player is paused; the resume fails and the record keeps
  // '^'.
  ASSERT_TRUE(order(']'));
  EXPECT_EQ(record()[0], '^');
  EXPECT_NE(out().find("failed to resume\n"), std::string::npos);
}

TEST_F(Player, SurfaceAlignmentAndPipOrders) {
  ASSERT_EQ(start({kTwoTrackClip}), 0);
  // The journal size is taken after start, so the swap that start made itself is not counted.
  size_t from = corva::sim::journal().size();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(order('E'));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(order('W'));
  // Each 'E' moves on one step in a cycle of four, so the fifth press repeats the first. Each 'W'
  // does the same through the four PIP alignments.
  EXPECT_EQ(calls("playerSwapVideoSurfaces", from),
            (Lines{"playerSwapVideoSurfaces 1,0", "playerSwapVideoSurfaces 0,-1", "playerSwapVideoSurfaces 1,-1",
                   "playerSwapVideoSurfaces 0,1", "playerSwapVideoSurfaces 1,0"}));
  EXPECT_EQ(calls("playerAlignPIPSurface", from),
            (Lines{"playerAlignPIPSurface 1,2", "playerAlignPIPSurface 1,3", "playerAlignPIPSurface 0,3",
                   "playerAlignPIPSurface 0,2", "playerAlignPIPSurface 1,2"}));
  EXPECT_NE(out().find("seq#3: main surface track 0, pip surface track 1\n"), std::string::npos);
  // Hidden at the start (not model 5): shown, hidden, then a failure.
  ASSERT_TRUE(order('X'));
  ASSERT_TRUE(order('X'));
  ASSERT_EQ(corva::sim::inject("fail playerShowPIPSurface"), 0);
  ASSERT_TRUE(order('X'));
  // The third 'X' still asks to show the surface, after the hide; the injected failure only adds
  // the log line checked below.
  EXPECT_EQ(calls("playerShowPIPSurface", from),
            (Lines{"playerShowPIPSurface show", "playerShowPIPSurface hide", "playerShowPIPSurface show"}));
  const std::string o = out();
  size_t shown = o.find("pip surface visible.\n");
  size_t hidden = o.find("pip surface invisible.\n");
  EXPECT_LT(shown, hidden);
  EXPECT_NE(o.find("failed to change the visible of pip surface.\n", hidden), std::string::npos);
  // The help text names the surface swap for two tracks.
  EXPECT_NE(o.find("    w: swap preview surfaces\n"), std::string::npos);
}

// Seeks are asked for as computed: before the start too.
TEST_F(Player, SeekBackAndForward) {
  ASSERT_EQ(start({kTwoTrackClip}), 0);
  corva::sim::step(1000);
  size_t from = corva::sim::journal().size();
  // Each seek is a pause, a seek, then a resume. '[' goes back 5 s from 1000000, to -4000000, with
  // no bound at zero. '\' then goes forward 5 s, from 0 as logged.
  ASSERT_TRUE(order('['));
  ASSERT_TRUE(order('\\'));
  Lines seeks;
  for (const std::string& l : calls("", from))
    if (l.rfind("playerPause", 0) == 0 || l.rfind("playerSeek", 0) == 0 || l.rfind("playerResume", 0) == 0)
      seeks.push_back(l);
  EXPECT_EQ(seeks, (Lines{"playerPause", "playerSeek -4000000", "playerResume", "playerPause", "playerSeek 5000000",
                          "playerResume"}));
  const std::string o = out();
  EXPECT_NE(o.find("play backward 1000000 -> -4000000\n"), std::string::npos) << o;
  EXPECT_NE(o.find("play foward 0 -> 5000000\n"), std::string::npos) << o;
}

TEST_F(Player, FirstPictureByArgumentsAndTracks) {
  struct Row {
    const char* clip;
    std::vector<std::string> args;
    const char* first;
    int tracks;
  } rows[] = {
      {kTwoTrackClip, {}, "playerSwapVideoSurfaces 0,-1", 2},
      {kTwoTrackClip, {"270"}, "playerSwapVideoSurfaces 0,-1", 2},
      {kTwoTrackClip, {"270", "0"}, "playerSwapVideoSurfaces 0,-1", 2},
      {kTwoTrackClip, {"270", "1"}, "playerSwapVideoSurfaces 1,-1", 2},
      {kTwoTrackClip, {"90", "2"}, "playerSwapVideoSurfaces 1,-1", 2},
      {kOneTrackClip, {"270", "1"}, "playerSwapVideoSurfaces 0,0", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.first);
    // Each row needs a fresh start, so the fixture is torn down and set up again for it.
    TearDown();
    SetUp();
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), r.clip);
    ASSERT_EQ(start(args), 0);
    EXPECT_EQ(calls("playerSwapVideoSurfaces"), Lines{r.first});
    EXPECT_NE(out().find("video track count " + std::to_string(r.tracks) + "\n"), std::string::npos);
    // 'E' only swaps with two tracks or more.
    ASSERT_TRUE(order('E'));
    // On a one-track clip 'E' makes no further swap call.
    EXPECT_EQ(calls("playerSwapVideoSurfaces").size(), r.tracks > 1 ? 2u : 1u);
    EXPECT_EQ(out().find("    w: swap preview surfaces\n") != std::string::npos, r.tracks > 1);
  }
}

TEST_F(Player, LayoutOfModelFiveAndOthers) {
  struct Row {
    int model;
    const char* pip;  // the stand-in's state before the start
    Lines layout;
  } rows[] = {
      {3, "visible",
       {"createPlayer screen=0 map={rotation=270, text-back-argb=128, 0,0,0, text-font-size=8, "
        "text-fore-argb=255,255,255}",
        "setSize 480x320", "fixedPut 0,0", "setPos 0,0", "playerSetPIPSize 240x160", "playerShowPIPSurface hide",
        "playerSetPIPPos 0,0"}},
      {5, "visible",
       {"createPlayer screen=0 map={rotation=0, text-back-argb=128, 0,0,0, text-font-size=8, "
        "text-fore-argb=255,255,255}",
        "setSize 240x320", "fixedPut 0,0", "setPos 0,0", "playerSetPIPSize 240x160", "playerShowPIPSurface show",
        "playerSetPIPPos 0,0"}},
      {3, "hidden",
       {"createPlayer screen=0 map={rotation=270, text-back-argb=128, 0,0,0, text-font-size=8, "
        "text-fore-argb=255,255,255}",
        "setSize 480x320", "fixedPut 0,0", "setPos 0,0", "playerSetPIPSize 240x160", "playerSetPIPPos 0,0"}},
      {5, "hidden",
       {"createPlayer screen=0 map={rotation=0, text-back-argb=128, 0,0,0, text-font-size=8, "
        "text-fore-argb=255,255,255}",
        "setSize 240x320", "fixedPut 0,0", "setPos 0,0", "playerSetPIPSize 240x160", "playerSetPIPPos 0,0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.model) + " " + r.pip);
    TearDown();
    SetUp();
    set_model(r.model);
    ASSERT_EQ(corva::sim::inject(std::string("pip ") + r.pip), 0);
    ASSERT_EQ(start({kTwoTrackClip}), 0);
    Lines layout;
    for (const std::string& l : calls("")) {
      for (const char* name : {"createPlayer screen", "setSize", "fixedPut", "setPos", "playerSetPIPSize",
                               "playerShowPIPSurface", "playerSetPIPPos"})
        if (l.rfind(name, 0) == 0) layout.push_back(l);
    }
    EXPECT_EQ(layout, r.layout);
    EXPECT_EQ(calls("createWindow").front(), "createWindow name=Player1");
  }
}

TEST_F(Player, FailedStartsLeaveUtoSAlone) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* control;
    const char* line;
  } rows[] = {
      {"no clip path", {}, "", "\nUSAGE: clip_player <mp4 or avi file-path[TrackID=1or2]> [rotation, default]\n"},
      {"missing clip", {"/mnt/extsd/EventMovie/none.mp4"}, "", "\"/mnt/extsd/EventMovie/none.mp4\" not found\n"},
      {"platform start", {kTwoTrackClip}, "fail initialize", "Corva init failed\n"},
      {"display set-up", {kTwoTrackClip}, "fail setup", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    unsigned char marker[16] = {'z'};
    WriteCmd_shm_u_to_s(marker);
    if (*r.control != '\0') {
      ASSERT_EQ(corva::sim::inject(r.control), 0);
    }
    testing::internal::CaptureStdout();
    // Every one of these starts returns -1. Rows with an empty line have no message to check.
    EXPECT_EQ(start(r.args), -1);
    std::string console = testing::internal::GetCapturedStdout();
    if (*r.line != '\0') {
      EXPECT_NE((console + out()).find(r.line), std::string::npos) << console << out();
    }
    attach();
    // The marker and its zeros are still in place, so no failed start wrote to u_to_s.
    EXPECT_EQ(record(), (Bytes{'z', 0, 0, 0, 0, 0, 0, 0}));
  }
}

// The player's words.
recwords::Words player_words() {
  // These player globals are compared, as words, against their values before any case ran.
  return recwords::skeleton({RECWORD(player::PlayBuff), RECWORD(player::track_size_), RECWORD(player::Surface_Table),
                             RECWORD(player::surface_index_), RECWORD(player::align_index_), RECWORD(player::player_)});
}

// Before any case ran.
const recwords::FreshWords& kFreshPlayer = recwords::fresh_words(player_words);

// A played clip and its exit leave the player's words behind, and the exit
// stops every later report; the fixtures' reset gives the next case what a
// fresh process has.
TEST_F(Player, ResetGivesTheNextCaseAFreshProcess) {
  ASSERT_EQ(start({kTwoTrackClip}), 0);
  corva::sim::step(500);
  ASSERT_TRUE(order('E'));
  ASSERT_TRUE(order('W'));
  EXPECT_EQ(exit_program(), 0);
  // The played clip and the exit changed at least one of these words.
  ASSERT_NE(recwords::changed(player_words(), kFreshPlayer.words), recwords::Words{});

  player::reset_for_tests();
  EXPECT_EQ(recwords::changed(player_words(), kFreshPlayer.words), recwords::Words{});
  player::Write_Play_State(CMD_NUM_NONE);
  // After the reset, a plain state write gives '0' with all times zero: no time from the played
  // clip is left in the player.
  EXPECT_EQ(record(), (Bytes{'0', 0, 0, 0, 0, 0, 0, 0}));
}

// A clip the player cannot open is reported as a playing error.
TEST_F(Player, UnplayableClipIsReportedAsAnError) {
  std::string folder = "/mnt/extsd/EventMovie/folder.mp4";
  // A folder named like a clip exists, so the path check passes and start returns 0; the open then
  // fails and is reported as state 'c'.
  tree()->write(folder + "/x", "");
  ASSERT_EQ(start({folder}), 0);
  EXPECT_EQ(record()[0], 'c');
}

}  // namespace
