// The parking motion recorder: maps, motion detection, the clip gate and
// its reports, the status word, the stall checks and its own ':' order
// beside the controller's orders; in-process on the media stand-in and as
// a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clip_name.h"
#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "fresh_process.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "motion_recorder.h"
#include "order_cells.h"
#include "recorder_osd.h"
#include "recorder_words.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "util_files.h"

namespace {

// Tests for the motion recorder: maps, motion detection, the clip gate and its reports, the status
// word and the stall checks, run first in-process and then as a forked process. The MotionRecorder
// fixture resets the recorder's words and the simulator, then creates, gets and attaches the
// shared command cells before the tests write them. A test drives the loop by calling poll(),
// which runs one order_tick with the recorder's hooks, and feeds motion through MyPreviewObserver.
// It then reads the s_to_r order cell and the r_to_s report cell. The process fixture runs the
// built binary against a temporary device root and uses the same cells. journal_from keeps the
// simulator journal lines whose text after the first space starts with the given prefix, so "x
// ui::setSize" matched with "ui::" gives "ui::setSize".
std::vector<std::string> journal_from(const std::string& starts) {
  std::vector<std::string> out;
  for (const auto& l : corva::sim::journal()) {
    size_t at = l.find(' ');
    if (at != std::string::npos && l.compare(at + 1, starts.size(), starts) == 0) out.push_back(l.substr(at + 1));
  }
  return out;
}

// Tries model numbers 1 to 19 and returns the first whose Set_Rear_2Ch equals want, or 0 if none
// does. The model type is left set to the last one tried.
int model_with_rear_2ch(int want) {
  for (int m = 1; m < 20; ++m) {
    Set_Use_Model_Type_Define(m);
    if (Set_Rear_2Ch == want) return m;
  }
  return 0;
}

class MotionRecorder : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    reset_motion_for_tests();
    testsupport::ipc_purge();
    corva::sim::reset();
    // Creates the clip folders under the tree root, so that recorders pointed at these paths find
    // them.
    for (const char* d : {"/mnt/extsd/MotionMovie", "/mnt/extsd/EventMovie"})
      std::filesystem::create_directories(tree()->path(d));
    // The cells must be created, looked up and attached in this order before the Wchar_ writes
    // below.
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
    Init_Value_motion();
    // Sets a rear camera present, level 3 on both cameras and thresholds of 100 front and 200
    // rear. MotionValuesAroundTheThresholds depends on these thresholds.
    RearCam_Char = 'D';
    Cfg_T04_DefFun_.motionCValue_1080P = 3;
    Cfg_T04_DefFun_.motionCValue_720P = 3;
    Cfg_V04_DefFun_.motion_thr_front = 100;
    Cfg_V04_DefFun_.motion_thr_rear = 200;
    ZVDBG_Level = 1;
    Wchar_shm_s_to_r('0');
    Wchar_shm_r_to_s('0');
  }
  void TearDown() override {
    // Clears the order queue and the shared context before the simulator reset and the detach, so
    // the next case starts from empty state.
    rec::reset_queue();
    rec::ctx = rec::Context();
    corva::sim::reset();
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }
  // One 200 ms poll of the loop with the motion recorder's hooks.
  bool poll() {
    // Stdout is captured and thrown away. A false return from order_tick means the loop stops, as
    // the exit orders in OwnOrderWaitsBehindTheControllersOrder show.
    testing::internal::CaptureStdout();
    bool go_on = rec::order_tick(hooks_, false);
    testing::internal::GetCapturedStdout();
    return go_on;
  }
  void polls(int n) {
    for (int i = 0; i < n; ++i) poll();
  }
  void start_loop() {
    // After on_start, '2' is written as the started report. The gate tests then poll 50 times,
    // which is 10 s at 200 ms per poll, before motion counts.
    hooks_.on_start();
    Wchar_shm_r_to_s('2');
  }
  static void motion(int camera, int value) {
    MyPreviewObserver o;
    o.onMotionDetected(camera, value);
  }
  rec::Hooks hooks_ = Motion_Recorder_Hooks();
};

TEST_F(MotionRecorder, StartValues) {
  // Sensitivity comes from the config when either camera's level is nonzero. With both levels at 0
  // it becomes 1, as in the row {0, 0, 6, 1}.
  struct Row {
    int level_front, level_rear, sensitivity, want;
  } rows[] = {{3, 0, 4, 4}, {0, 2, 6, 6}, {0, 0, 6, 1}};
  for (const Row& r : rows) {
    Cfg_T04_DefFun_.motionCValue_1080P = r.level_front;
    Cfg_T04_DefFun_.motionCValue_720P = r.level_rear;
    Cfg_T04_DefFun_.motion_sensitivity = r.sensitivity;
    Start_Values_motion(rec::Args());
    EXPECT_EQ(Motion_Sensitivity, r.want);
  }
  Start_Reason_motion('4');
  EXPECT_STREQ(Ver_Info, "ACC OFF  ");
  EXPECT_EQ(Version_Type, 4);
  EXPECT_STREQ(Rec_Mode, "Parking");
  // Init_Value_motion clears the status word first, so reason '5' at start leaves it empty rather
  // than keeping "ACC OFF  ".
  Init_Value_motion();
  Start_Reason_motion('5');
  EXPECT_STREQ(Ver_Info, "");
}

TEST_F(MotionRecorder, MapsByCamerasExtensionFrameRateAndDebugLevel) {
  // Zero for either one if no model up to 19 matches.
  const int two = model_with_rear_2ch(1), one = model_with_rear_2ch(0);
  struct Row {
    int model;
    char rear;
    const char* ext;
    int rear_type, debug;
    const char* size_key;
    const char* fps;
    const char* front_font;
    const char* rear_font;
  } rows[] = {
      {two, 'D', "avi", 720, 0, "avi-strd-size-max", "30", "8", "5"},
      {one, 'D', "MP4", 1080, 0, "mp4-udta-size-max", "60", "8", "8"},
      {one, 'F', "mkv", 720, 7, nullptr, "60", "6", "4"},
      {two, 'F', "mp4", 1080, 7, "mp4-udta-size-max", "30", "6", "6"},
  };
  // The size key follows the extension without regard to case ("MP4" and "mp4" both give the udta
  // key), and mkv gets neither key. Frame rate follows the model: 30 with two rear channels, 60
  // with one. The front font is 8 at debug level 0 and 6 at level 7, and the rear font also
  // depends on rear_type.
  for (const Row& r : rows) {
    Set_Use_Model_Type_Define(r.model);
    RearCam_Char = r.rear;
    DebugLevel = r.debug;
    rec::Args a;
    a.ext = r.ext;
    a.front_id = 0;
    // Rear id -1 stands for no rear camera when RearCam_Char is 'F'.
    a.rear_id = r.rear == 'D' ? 1 : -1;
    a.rotation = 270;
    a.rear_type = r.rear_type;
    Start_Values_motion(a);
    auto cams = Camera_Map_motion(a);
    auto p = Preview_Map_motion(a);
    for (const char* k : {"avi-strd-size-max", "mp4-udta-size-max"})
      EXPECT_EQ(p.count(k), r.size_key != nullptr && strcmp(k, r.size_key) == 0 ? 1u : 0u) << r.ext << k;
    if (r.size_key != nullptr) {
      EXPECT_EQ(p[r.size_key], "9600");
    }
    EXPECT_EQ(p["file-extension"], r.ext);
    for (const char* k : {"front-fps", "front-venc-framerate", "front-file-framerate", "front-h264-keyframe-interval"})
      EXPECT_EQ(p[k], r.fps) << k;
    EXPECT_EQ(cams["front-fps"], r.fps);
    EXPECT_EQ(p["front-osd-font-size"], r.front_font);
    EXPECT_EQ(p["rear-osd-font-size"], r.rear_font);
    // rear-osd-font-size is left out of the count because it is present even without a rear
    // camera.
    size_t rear_p = 0, rear_c = 0;
    for (const auto& kv : p) rear_p += kv.first.rfind("rear-", 0) == 0 && kv.first != "rear-osd-font-size";
    for (const auto& kv : cams) rear_c += kv.first.rfind("rear-", 0) == 0;
    EXPECT_EQ(rear_p, r.rear == 'D' ? 15u : 0u);
    EXPECT_EQ(rear_c, r.rear == 'D' ? 4u : 0u);
    if (r.rear == 'D') {
      EXPECT_EQ(p["rear-fps"], "30");  // fixed
      EXPECT_EQ(p["rear-venc-framerate"], r.fps);
      EXPECT_EQ(cams["rear-fps"], r.fps);
    }
    // The preview map always has 54 other keys, one more with a size key, plus the rear keys. For
    // example, avi with a rear camera gives 55 + 15 = 70.
    EXPECT_EQ(p.size(), (r.size_key ? 55u : 54u) + rear_p);
  }
  EXPECT_EQ(Init_Map_motion().size(), 8u);
  EXPECT_EQ(Ui_Map_motion().size(), 6u);
}

// The whole start-up in-process, stopped at the first poll.
TEST_F(MotionRecorder, StartUpCallsInOrder) {
  // Config model 5 and sensitivity 3 must show up in the start-up output and the UI calls below.
  Cfg_T07_VerSet_.model_number = 5;
  Cfg_T04_DefFun_.motion_sensitivity = 3;
  Write_shm_packet_cfg(&v3Cfg_Run_, 500);
  // Start reason '4' in the order cell. An 'x' in the report cell shows that the first report
  // written at start is '2'.
  Wchar_shm_s_to_r('4');
  Wchar_shm_r_to_s('x');
  runner::clear_journal();
  rec::Hooks h = Motion_Recorder_Hooks();
  static unsigned char first_report;
  // Records the report cell at start and orders exit, so run returns after its first poll.
  // first_report is static because the lambda captures nothing.
  h.on_start = [] {
    first_report = Rchar_shm_r_to_s();
    Wchar_shm_s_to_r(CMD_NUM_EXIT);
  };
  // Extension mp4, front camera 0, rear camera 1, rotation 270. argc is 5.
  const char* argv[] = {"motion_recorder", "mp4", "0", "1", "270"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(rec::run(5, const_cast<char**>(argv), h), 0);
  std::string out = testing::internal::GetCapturedStdout();
  Attach_All_Shm_Id_cmd_packet(1);
  EXPECT_EQ(first_report, '2');  // no '0' before it
  EXPECT_NE(out.find("MD level: 3\n"), std::string::npos);
  EXPECT_NE(out.find("motion] r_to_s CMD_NUM_EXIT 2"), std::string::npos);
  auto cmds = runner::journal();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "/sbin/hwclock -s --hctosys"), cmds.end());

  std::vector<std::string> calls;
  for (const auto& l : journal_from("ui::")) {
    // Takes the call name between "ui::" and the first space, for example "setSize" from
    // "ui::setSize #1". Only preview calls, setSize and setPos are kept.
    std::string call = l.substr(4, l.find(' ') - 4);
    if (call.rfind("preview", 0) == 0 || call == "setSize" || call == "setPos") calls.push_back(l);
  }
  // The first eight calls must come in this order; motion detect is enabled twice in a row.
  const std::vector<std::string> want_prefix = {
      "setSize #", "previewSetPIPSize #", "previewAlignPIPSurface #", "previewEnableMotionDetect #",
      "previewEnableMotionDetect #", "previewSetMotionDetectSensitivityLevel #", "previewSetMotionDetectStateSize #",
      "previewSetMotionDetectThreshold #"};
  ASSERT_GE(calls.size(), want_prefix.size());
  for (size_t i = 0; i < want_prefix.size(); ++i)
    EXPECT_EQ(calls[i].rfind("ui::" + want_prefix[i], 0), 0u) << i << " " << calls[i];
  std::string all;
  for (const auto& c : calls) all += c + "\n";
  for (const char* text : {" camera=1 1", " 3\n", " 5\n", " 300\n", "previewSetMotionDetectWindowScale #",
                           "previewSetMotionDetectWindowThreshold #", "previewStart #"})
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
  // The window threshold is set before the preview starts, and no setPos call is made at all.
  EXPECT_LT(all.find("previewSetMotionDetectWindowThreshold #"), all.find("previewStart #"));
  EXPECT_EQ(all.find("setPos"), std::string::npos);
  // model 5 has no header of its own here
  ASSERT_FALSE(journal_from("startRecording ").empty());
  EXPECT_NE(journal_from("startRecording ")[0].find("flag=1 header=$IORBITAV1.8.9CH:2 len=18"), std::string::npos)
      << journal_from("startRecording ")[0];
  // The recorder is created on the motion folder.
  EXPECT_FALSE(journal_from("createRecorder folder=/mnt/extsd/MotionMovie ").empty());
}

TEST_F(MotionRecorder, MotionValuesAroundTheThresholds) {
  start_loop();
  polls(50);
  struct Row {
    int camera, value, level_front, level_rear, high_temp;
    char rear;
    unsigned char cell;
  } rows[] = {
      {0, 100, 3, 3, 0, 'D', '0'},  {0, 101, 3, 3, 0, 'D', ':'}, {1, 200, 3, 3, 0, 'D', '0'},
      {1, 201, 3, 3, 0, 'D', ':'},  {0, 500, 0, 3, 0, 'D', '0'}, {1, 500, 3, 0, 0, 'D', '0'},
      {0, 500, 3, 3, 4, 'D', '0'},  {0, 0, 3, 3, 0, 'D', '0'},
  };
  for (const Row& r : rows) {
    Cfg_T04_DefFun_.motionCValue_1080P = r.level_front;
    Cfg_T04_DefFun_.motionCValue_720P = r.level_rear;
    GpsDd.highTempState = static_cast<uint8_t>(r.high_temp);
    // Clearing the cell before each row means each check sees only that row's order.
    Wchar_shm_s_to_r('0');
    motion(r.camera, r.value);
    EXPECT_EQ(Rchar_shm_s_to_r(), r.cell) << r.camera << " " << r.value;
  }
  // High temperature blocks motion clips, not the controller's events.
  GpsDd.highTempState = 4;
  // The controller's '7' is still taken and reported at the next poll while high temperature
  // blocks motion.
  Wchar_shm_s_to_r('7');
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), '7');
}

TEST_F(MotionRecorder, GateClipsAndTheirEnd) {
  start_loop();
  // The motion after 49 polls is dropped: the 50th poll takes it before the gate opens, so the
  // report stays '2'.
  polls(49);  // 9.8 s
  motion(0, 500);
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), '2');  // the 50th poll took it before opening
  motion(0, 500);
  // By the 51st poll the gate is open, and the ':' report comes on the same poll as the motion.
  poll();  // 10.2 s
  EXPECT_EQ(Rchar_shm_r_to_s(), ':');
  EXPECT_STREQ(Rec_Mode, "Motion ");
  EXPECT_EQ(RecErr_F_Flag, 1);  // armed for the clip
  // 14 polls are 2.8 s into the clip. While a clip runs, neither motion nor the controller's '7'
  // changes a cell.
  polls(14);  // 3 s later
  Wchar_shm_r_to_s('0');
  motion(0, 500);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');  // a clip runs: nothing ordered
  Wchar_shm_s_to_r('7');
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');  // '7' during the motion clip: dropped
  // The platform completes the clip: ';' at the next poll.
  MyRecordingObserver o;
  // A completion with no report ends the clip. The next poll reports ';', returns to "Parking" and
  // clears the stall flag.
  o.onMotionRecordingCompleted(nullptr, corva::MEDIA_REPORT_NONE, "clip");
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
  EXPECT_STREQ(Rec_Mode, "Parking");
  EXPECT_EQ(RecErr_F_Flag, 0);
  Wchar_shm_r_to_s('0');
  // 23 polls plus 1 after the ';' is 4.8 s, so the gate is still closed. On the 25th poll, at 5.0
  // s, the '8' is taken as an event.
  polls(23);  // 4.6 s: still closed
  motion(0, 500);
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  Wchar_shm_s_to_r('8');
  poll();  // 5.0 s after the clip
  EXPECT_EQ(Rchar_shm_r_to_s(), '8');
  EXPECT_STREQ(Rec_Mode, "Event  ");
  // No completion: ';' 104 polls after the order.
  polls(103);
  // 103 polls after the '8' order nothing ends it. The 104th poll, 20.8 s after the order, reports
  // ';'.
  EXPECT_EQ(Rchar_shm_r_to_s(), '8');
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
}

TEST_F(MotionRecorder, OwnOrderWaitsBehindTheControllersOrder) {
  start_loop();
  polls(50);
  // With no order in the cell ':' goes in at once.
  motion(0, 500);
  // ':' is written straight into the order cell when the cell holds '0'.
  EXPECT_EQ(Rchar_shm_s_to_r(), ':');
  Wchar_shm_s_to_r('0');
  // A shock waits in the cell: it stays, the motion after it is dropped
  // by the gate once the shock's clip runs.
  Wchar_shm_s_to_r('7');
  // The waiting '7' is not overwritten. The poll takes it as an event and clears the pending ':'.
  motion(0, 500);
  EXPECT_EQ(Rchar_shm_s_to_r(), '7');
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), '7');
  EXPECT_EQ(Event_Type_Char, '7');
  EXPECT_FALSE(motion_pending_);
  // A status order waits: the ':' is taken right after it.
  Init_Value_motion();
  start_loop();
  polls(50);
  Wchar_shm_s_to_r('5');
  motion(0, 500);
  // One poll handles the status order '5' and then the pending ':' behind it.
  poll();
  EXPECT_STREQ(Ver_Info, "POWER ON ");
  EXPECT_EQ(Rchar_shm_r_to_s(), ':');
  // An exit order waits: it is kept and the ':' dropped with the stop.
  Init_Value_motion();
  start_loop();
  polls(50);
  for (unsigned char stop : {CMD_NUM_EXIT, CMD_NUM_REBOOT}) {
    Wchar_shm_s_to_r(stop);
    motion(0, 500);
    EXPECT_EQ(Rchar_shm_s_to_r(), stop);
    EXPECT_FALSE(poll());
    EXPECT_FALSE(motion_pending_);
    EXPECT_EQ(Rchar_shm_r_to_s(), '2');
  }
}

TEST_F(MotionRecorder, StatusWordTable) {
  // Nine bytes copy the eight characters and their terminator. The status word shows it padded to
  // "ZQ 1_8_9 ".
  memcpy(Cfg_V07_VerSet_.fw_version_text, "ZQ 1_8_9", 9);
  struct Row {
    int order;
    const char* word;
    int kind;
    int polls_to_version;  // -1: stays
  } rows[] = {{'3', "ACC ON   ", 3, 11}, {'Q', "REC_START", 3, 11}, {'4', "ACC OFF  ", 4, 11},
              {'5', "POWER ON ", 1, 11}, {'6', "POWER OFF", 2, -1}, {'u', "HIGH_TEMP", 0, -1},
              {'v', "HIGH_TEMP", 9, -1}};
  for (const Row& r : rows) {
    Make_Ver_Info_from_nCmd(r.order);
    EXPECT_STREQ(Ver_Info, r.word) << r.order;
    EXPECT_EQ(Version_Type, r.kind);
    for (int i = 1; i <= 20; ++i) {
      Make_Ver_Info_from_nCmd(i % 3 == 0 ? '<' : '0');
      if (r.polls_to_version > 0 && i >= r.polls_to_version) {
        EXPECT_STREQ(Ver_Info, "ZQ 1_8_9 ") << r.order << " " << i;
        break;
      }
      EXPECT_STREQ(Ver_Info, r.word) << r.order << " " << i;
    }
  }
  // Set at start: replaced on the twelfth status poll.
  Start_Reason_motion('4');
  // When set by the start reason, the word lasts one status call longer than when set by an order.
  for (int i = 1; i <= 11; ++i) Make_Ver_Info_from_nCmd('0');
  EXPECT_STREQ(Ver_Info, "ACC OFF  ");
  Make_Ver_Info_from_nCmd('0');
  EXPECT_STREQ(Ver_Info, "ZQ 1_8_9 ");
}

TEST_F(MotionRecorder, StopOnTheFourthPollUnlessRestarted) {
  start_loop();
  // Arms the stall checks. The 'R' order shows "REC_STOP_". The flag stays 1 through three more
  // polls and is cleared on the fourth, which sets kind 0.
  Init_RecErr_Check_Value();
  Wchar_shm_s_to_r('R');
  poll();
  EXPECT_STREQ(Ver_Info, "REC_STOP_");
  polls(3);
  EXPECT_EQ(RecErr_F_Flag, 1);
  poll();
  EXPECT_EQ(RecErr_F_Flag, 0);
  EXPECT_EQ(Version_Type, 0);
  EXPECT_STREQ(Ver_Info, "REC_STOP_");
  Wchar_shm_s_to_r('}');
  poll();
  polls(2);
  // A 'Q' sent two polls after '}' shows "REC_START", and kind 3, its value from the status table,
  // is still in place six polls later.
  Wchar_shm_s_to_r('Q');
  poll();
  EXPECT_STREQ(Ver_Info, "REC_START");
  polls(6);
  EXPECT_EQ(Version_Type, 3);  // the stop never came
}

TEST_F(MotionRecorder, StallChecksArmedOnlyForAClip) {
  Init_RecSize_Value_Flag_All();
  // Before Init_RecErr_Check_Value, twenty zero-size checks report nothing.
  for (int i = 0; i < 20; ++i) Check_Record_Error__Always_F(0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  Init_RecErr_Check_Value();
  struct Row {
    void (*check)(int);
    unsigned char code;
    int stalls;
  } rows[] = {{Check_Record_Error__Always_F, 'U', 10},
              {Check_Record_Error__Always_R, 'V', 10},
              {Check_Record_FileSize__Always_Motion, 'n', 11}};
  for (const Row& r : rows) {
    // For 'U' the sizes are 500, then 502 to 518 in steps of 2, and the report comes only on the
    // call with 519. The motion file check needs one more call.
    int size = 500;
    r.check(size);  // the first sees the whole size as growth
    for (int i = 1; i < r.stalls; ++i) r.check(size += 2);
    EXPECT_EQ(Rchar_shm_r_to_s(), '0');
    r.check(size += 1);
    EXPECT_EQ(Rchar_shm_r_to_s(), r.code);
    // Clearing the report cell lets the next row's code be seen.
    Wchar_shm_r_to_s('0');
  }
  // With no rear camera, the rear check reports nothing even when armed.
  RearCam_Char = 'F';
  Init_RecErr_Check_Value();
  for (int i = 0; i < 20; ++i) Check_Record_Error__Always_R(0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
}

TEST_F(MotionRecorder, SizeReportPicksTheRunningClipAndLeavesAnUnreadReport) {
  MyRecordingObserver o;
  corva::MediaInfoEx info;
  // Sizes are reported in whole KiB, rounded down: 10*1024+1023 gives 10.
  info.normal.front = 10 * 1024 + 1023;
  info.normal.rear = 20 * 1024;
  info.normal.file = 30 * 1024;
  info.motion.active = 1;
  info.motion.front = 1024;
  info.motion.rear = 2048;
  info.motion.file = 4096;
  // While a motion clip is active, its sizes are reported under 'm': front 1024 gives 1 and file
  // 4096 gives 4.
  o.onInfoEx(nullptr, info);
  _Shmem_Cmd_4_Data_12 r{};
  Rchar_cmd4_data12_r_to_s(&r);
  EXPECT_EQ(r.cmd[0], 'm');
  EXPECT_EQ(r.data[0], 1);
  EXPECT_EQ(r.data[2], 4);
  info.motion.active = 0;
  // With the clip inactive, the normal front and rear sizes overwrite the unread 'm'.
  o.onInfoEx(nullptr, info);  // over its own 'm'
  Rchar_cmd4_data12_r_to_s(&r);
  EXPECT_EQ(r.data[0], 10);
  EXPECT_EQ(r.data[1], 20);
  Wchar_shm_r_to_s(';');
  // An unread ';' in the report cell is not overwritten by a size report.
  o.onInfoEx(nullptr, info);
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
}

// On the stand-in: a clip that never completes, and motion delivered only
// for cameras whose detection is on.
TEST_F(MotionRecorder, StandInClipsAndDetection) {
  // The simulator and UI come up with no rear camera, and only the preview's motion detection is
  // enabled before Motion_Detect_Setup.
  ASSERT_GE(corva::initialize({}), 0);
  ASSERT_GE(corva::ui::setup({}), 0);
  RearCam_Char = 'F';
  rec::ctx.preview = corva::ui::createPreview(0, {{"enable-motion-detect", "1"}});
  corva::ui::setPreviewObserver(rec::ctx.preview, std::make_shared<MyPreviewObserver>());
  Motion_Detect_Setup(rec::ctx);
  corva::ui::previewStart(rec::ctx.preview);
  rec::ctx.args.ext = "mp4";
  rec::ctx.observer = std::make_shared<MyRecordingObserver>();
  // Motion clips get the "motion_" prefix and 20 s of post-recording.
  rec::ctx.recorder = corva::createRecorder("/mnt/extsd/MotionMovie", {{"file-prefix", "motion_"},
                                                                      {"file-extension", "mp4"},
                                                                      {"motion-post-recording-seconds", "20"}});
  ASSERT_NE(rec::ctx.recorder, nullptr);
  ASSERT_GE(corva::startRecording(rec::ctx.recorder, rec::ctx.observer, nullptr, true, ma_strd_data_header_, 18), 0);
  rec::ctx.recording = true;
  start_loop();
  polls(50);
  // Motion on camera 1 orders nothing because its detection is off.
  corva::sim::inject("motion 1 900");
  corva::sim::step(10);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');  // camera 1 detection is off
  // This injection keeps the event completion from ever arriving, so the clip has to end by the
  // poll count.
  corva::sim::inject("event_complete never");
  corva::sim::inject("motion 0 900");
  corva::sim::step(10);
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), ':');
  // The queue is cleared before the start command is issued directly, so exactly one
  // startMotionRecording appears in the journal.
  rec::reset_queue();
  Motion_Command(rec::ctx, kStartMotionRecording);
  auto started = journal_from("startMotionRecording ");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].find("path=/mnt/extsd/MotionMovie/motion_20240307_080509_F.mp4"), std::string::npos)
      << started[0];
  corva::sim::step(25000);
  // The clip still ends on the 104th poll after the order, as the event did in
  // GateClipsAndTheirEnd.
  polls(103);
  EXPECT_NE(Rchar_shm_r_to_s(), ';');
  poll();
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
}

// The platform names this program's normal clips itself (the observer
// keeps its proposal): its spelling must be the one the lists read back.
TEST_F(MotionRecorder, PlatformNamesNormalClipsAsTheListsRead) {
  // The time is read once, before the rows, and its second is compared with the name's stamp.
  struct tm now = {};
  clk::local(clk::now(), &now);
  struct Row {
    int rear_id;
    char channel;
  } rows[] = {{-1, 'F'}, {1, 'D'}};
  for (const Row& r : rows) {
    corva::sim::reset();
    ASSERT_GE(corva::initialize({}), 0);
    RearCam_Char = r.channel;
    rec::Args args;
    args.ext = "mp4";
    args.rear_id = r.rear_id;
    // The recorder is created on the hooks' folder with the preview map. The name comes from the
    // single queryNewFilePath line, after "-> ".
    auto recorder = corva::createRecorder(hooks_.folder, Preview_Map_motion(args));
    ASSERT_NE(recorder, nullptr);
    ASSERT_GE(corva::startRecording(recorder, std::make_shared<MyRecordingObserver>(), nullptr, true,
                                    ma_strd_data_header_, 18),
              0);
    auto named = journal_from("queryNewFilePath ");
    ASSERT_EQ(named.size(), 1u);
    const std::string path = named[0].substr(named[0].find("-> ") + 3);
    const clipname::Folder& motion = clipname::kFolders[clipname::kMotion];
    EXPECT_EQ(path, clipname::path(motion, clipname::stamp(now), r.channel, "mp4"));
    const std::string name = path.substr(path.rfind('/') + 1);
    clipname::ClipTime t;
    ASSERT_TRUE(clipname::parse(name.c_str(), motion.prefix, &t)) << name;
    EXPECT_EQ(t.second, now.tm_sec);
    // The channel letter sits at kChannelAt past the motion prefix.
    EXPECT_EQ(name[strlen(motion.prefix) + clipname::kChannelAt], r.channel);
    // Stopping, destroying and finalizing lets the next row's reset start a new simulator.
    corva::stopRecording(recorder);
    corva::destroyRecorder(recorder);
    corva::finalize();
  }
}

// The motion recorder's words and the start maps made from them.
recwords::Words motion_words() {
  // Gathers the recorder's globals and its two start maps into one Words for comparison with the
  // fresh copy.
  return recwords::program(
      {RECWORD(Event_Rec_Flag), RECWORD(Event_Rec_Timer), RECWORD(Event_Complete_Flag), RECWORD(Event_Start_Falg),
       RECWORD(Event_Start_Count), RECWORD(Motion_Sensitivity), RECWORD(Version_Type), RECWORD(AccOnn_Count),
       RECWORD(AccOff_Count), RECWORD(PwrOnn_Count), RECWORD(PwrOff_Count), RECWORD(HighTemp_Count),
       RECWORD(RecStop_Count), RECWORD(Bitrate_Front), RECWORD(Bitrate_Rear), RECWORD(Frame_Rate),
       RECWORD(motion_pending_)},
      Preview_Map_motion, Camera_Map_motion);
}

// Before any case ran.
const recwords::FreshWords& kFreshMotion = recwords::fresh_words(motion_words);

// A start-up and a motion clip leave their words behind (the debug level of
// the card's file, the start values, the gate); the fixtures' reset gives
// the next case what a fresh process has.
TEST_F(MotionRecorder, ResetGivesTheNextCaseAFreshProcess) {
  // A debug file of "7" on the card sets DebugLevel at start-up. This run uses avi and rotation
  // 90, then opens the gate and records a motion clip.
  tree()->write("/mnt/extsd/debug_mode.txt", "7");
  Cfg_T04_DefFun_.motion_sensitivity = 3;
  Write_shm_packet_cfg(&v3Cfg_Run_, 500);
  Wchar_shm_s_to_r('4');
  rec::Hooks h = Motion_Recorder_Hooks();
  h.on_start = [] { Wchar_shm_s_to_r(CMD_NUM_EXIT); };
  const char* argv[] = {"motion_recorder", "avi", "0", "1", "90"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(rec::run(5, const_cast<char**>(argv), h), 0);
  testing::internal::GetCapturedStdout();
  Attach_All_Shm_Id_cmd_packet(1);
  start_loop();
  polls(50);
  motion(0, 500);
  poll();
  ASSERT_EQ(DebugLevel, 7);
  // Checks first that the run changed some words, so the final comparison tests something.
  ASSERT_NE(recwords::changed(motion_words(), kFreshMotion.words), recwords::Words{});

  reset_motion_for_tests();
  EXPECT_EQ(recwords::changed(motion_words(), kFreshMotion.words), recwords::Words{});
}

// ---- as a process ----

class MotionRecorderProcess : public ::testing::Test {
 protected:
  // There is no DeviceTreeTest here; the fixture's own tree and a /tmp folder are used. Start
  // reason '4' and a report of 'x' let the test see the child's '2'.
  void SetUp() override {
    testsupport::ipc_purge();
    for (const char* d : {"/mnt/extsd/MotionMovie", "/mnt/extsd/EventMovie", "/tmp"})
      std::filesystem::create_directories(tree_.path(d));
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
    Wchar_shm_s_to_r('4');
    Wchar_shm_r_to_s('x');
  }
  void TearDown() override { Detach_All_Shm_Id_cmd_packet(1); }
  testsupport::DeviceTree tree_;
};

TEST_F(MotionRecorderProcess, StartsTakesOrdersAndStops) {
  std::string out = tree_.path("/log.txt");
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, stdout and stderr go into one log, stderr appended. _exit(127) runs only if
    // execl fails.
    freopen(out.c_str(), "w", stdout);
    freopen(out.c_str(), "a", stderr);
    setenv("DEVICE_ROOT", tree_.root().c_str(), 1);
    // The scale speeds up the simulator's clock for the child.
    setenv("CORVA_SIM_TIME_SCALE", "0.01", 1);
    execl(MOTION_RECORDER, MOTION_RECORDER, "mp4", "0", "1", "270", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool started = false;
  // Waits up to 2000 polls of 5 ms, 10 s in all, for the child's '2'.
  for (int i = 0; i < 2000 && !started; ++i) {
    started = Rchar_shm_r_to_s() == '2';
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started) << tree_.read("/log.txt");
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');  // the start reason was consumed
  // A 'k' order, then after 1.5 s a '1', after which the child must exit with 0 and leave '1' as
  // its report.
  Wchar_shm_s_to_r('k');
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Wchar_shm_s_to_r('1');
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '1');
  std::string l = tree_.read("/log.txt");
  EXPECT_NE(l.find("[motion_recorder] cam_num_F=0 cam_num_R=1 RearCam_Char=D \r\n"), std::string::npos) << l;
  EXPECT_NE(l.find("server_start_cmd=4"), std::string::npos);
  EXPECT_NE(l.find("start preview..."), std::string::npos);
  EXPECT_NE(l.find("motion] r_to_s CMD_NUM_EXIT 2"), std::string::npos);
  EXPECT_EQ(l.find("CMD_NUM_NONE"), std::string::npos);
  int clips = 0;
  // Counts files named motion_<8 digits>_<6 digits>_D.mp4 in the motion folder; at least one is
  // needed.
  std::regex name("motion_\\d{8}_\\d{6}_D\\.mp4");
  for (const auto& e : std::filesystem::directory_iterator(tree_.path("/mnt/extsd/MotionMovie")))
    clips += std::regex_search(e.path().filename().string(), name);
  EXPECT_GE(clips, 1) << l;
}

TEST_F(MotionRecorderProcess, UnknownExtensionWarnsAndEqualCamerasEnd) {
  std::string out = tree_.path("/log.txt");
  pid_t pid = fork();
  if (pid == 0) {
    freopen(out.c_str(), "w", stdout);
    freopen(out.c_str(), "a", stderr);
    setenv("DEVICE_ROOT", tree_.root().c_str(), 1);
    // mkv with equal camera ids 1 and 1: the extension only warns, and the camera check then ends
    // the run with status 255.
    execl(MOTION_RECORDER, MOTION_RECORDER, "mkv", "1", "1", "270", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::string l = tree_.read("/log.txt");
  EXPECT_NE(l.find("file extension must be either \"avi\" or \"mp4\"\n"), std::string::npos) << l;
  EXPECT_NE(l.find("Enter the different cameras.\n"), std::string::npos) << l;
}

}  // namespace
