// Recorder process control: which start script runs, the kill of all four
// programs, the timelines of the state changes with the exit handshake
// over the order cells, and the first start and first recording after
// boot, stepped tick by tick as the controller's tick calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "card_flow.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "event_log.h"
#include "gpio.h"
#include "gps_module.h"
#include "gps_supervision.h"
#include "led.h"
#include "model_table.h"
#include "order_cells.h"
#include "page_init.h"
#include "page_packet.h"
#include "rear_camera.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "run_tables.h"
#include "step_records.h"
#include "voice.h"
#include "wifi.h"

namespace {

// rfind from position 0 can only match at the start, so this is a prefix test.
bool has_prefix(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

std::vector<unsigned> voices() {
  std::vector<unsigned> out;
  // Drains the voice queue until Take_Voice_Out_Next returns 0, so each call also empties it;
  // later tests call it only to discard earlier voices.
  for (unsigned v = Take_Voice_Out_Next(); v != 0; v = Take_Voice_Out_Next()) out.push_back(v);
  return out;
}

class RecorderControlTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The baseline is a single-channel setup with no parking mode, supply detected, ignition on
    // (state 0) and both recorder order cells at NONE.
    Set_Rear_2Ch = 0;
    Rear_Camera_Type = 0;
    Cfg_T01_Videos_.front_1ch_only = 0;
    Cfg_T05_AddFun_.ledoff = 0;
    Cfg_T04_DefFun_.ParkingMode = 0;
    G_rcam_conn_.state = 0;
    G_pwr_detect.state = 1;
    G_acc_detect.state = 0;
    Start_byAcc_Flag = 0;
    Wchar_shm_s_to_r(CMD_NUM_NONE);
    Wchar_shm_r_to_s(CMD_NUM_NONE);
    // Clears any sleep hook a previous test left on the fake clock.
    clk::on_sleep(nullptr);
  }
  void TearDown() override {
    // Record types and the ignition-start flag are reset here as well, so a later test never
    // starts with a recorder marked as running.
    Record_Type_Def = Record_Type_Acc = 0;
    Start_byAcc_Flag = 0;
    ControllerTest::TearDown();
  }
  // Recorder start scripts the runner was given.
  static std::vector<std::string> scripts() {
    std::vector<std::string> out;
    for (const std::string& l : runner::journal())
      if (has_prefix(l, "/system/app/")) out.push_back(l);
    return out;
  }
};

TEST_F(RecorderControlTest, StarterChoosesTheScriptByRearCameraAndArmsTheWatches) {
  struct Row {
    void (*start)();
    int rear2ch, connected, type, front_only;
    const char* script;
    int watch_f, watch_r, rec_type;
  };
  // The rows show that the always-recording starter with two channels ignores the plug; motion and
  // parking starters fall back to the single-channel script when unplugged; a 720 rear camera
  // selects the "fh" scripts; and the live starter uses the single-channel script when unplugged,
  // even at 1080.
  const Row rows[] = {
      {Call_rec_start_Always, 0, 1, 1080, 0, "/system/app/recff_s1.sh", 1, 0, 1},
      {Call_rec_start_Always, 1, 0, 1080, 0, "/system/app/recff_s2.sh", 1, 1, 1},  // no look at the plug
      {Call_rec_start_Always, 1, 1, 720, 0, "/system/app/recfh_s2.sh", 1, 1, 1},
      {Call_rec_start_Always, 1, 1, 720, 1, "/system/app/recff_s1.sh", 1, 0, 1},   // front only
      {Call_rec_start_Motion, 0, 1, 1080, 0, "/system/app/recff_m1.sh", 0, 0, 2},
      {Call_rec_start_Motion, 1, 1, 1080, 0, "/system/app/recff_m2.sh", 0, 0, 2},
      {Call_rec_start_Motion, 1, 0, 1080, 0, "/system/app/recff_m1.sh", 0, 0, 2},
      {Call_rec_start_Motion, 1, 1, 720, 0, "/system/app/recfh_m2.sh", 0, 0, 2},
      {Call_rec_start_Motion, 1, 0, 720, 0, "/system/app/recfh_m1.sh", 0, 0, 2},
      {Call_rec_start_Park1fps, 0, 0, 720, 0, "/system/app/recff_p1.sh", 0, 0, 4},
      {Call_rec_start_Park1fps, 1, 1, 1080, 0, "/system/app/recff_p2.sh", 0, 0, 4},
      {Call_rec_start_Park1fps, 1, 0, 720, 0, "/system/app/recfh_p1.sh", 0, 0, 4},
      {Call_rec_start_rtsp, 0, 1, 720, 0, "/system/app/rtspff_s1.sh", 0, 0, 5},
      {Call_rec_start_rtsp, 1, 1, 720, 0, "/system/app/rtspfh_s2.sh", 0, 0, 5},
      {Call_rec_start_rtsp, 1, 0, 1080, 0, "/system/app/rtspff_s1.sh", 0, 0, 5},
  };
  for (const Row& r : rows) {
    const std::string what = std::string(r.script) + " rear=" + std::to_string(r.rear2ch) +
                             " conn=" + std::to_string(r.connected) + " type=" + std::to_string(r.type);
    Set_Rear_2Ch = r.rear2ch;
    G_rcam_conn_.state = r.connected;
    Rear_Camera_Type = r.type;
    Cfg_T01_Videos_.front_1ch_only = r.front_only;
    // Every value is preset to a nonzero state so that the starter's own writes are visible; the
    // watch counters are expected to be zeroed only when the front watch is armed.
    RsErr_F_Flag = RsErr_R_Flag = 1;
    RsErr_F1_Count = RsErr_F_Count = RsErr_R1_Count = RsErr_R_Count = 7;
    Led_A_Blu.mode = Led_A_Red.mode = 3;
    runner::clear_journal();
    r.start();
    EXPECT_EQ(scripts(), std::vector<std::string>{r.script}) << what;
    EXPECT_EQ(RsErr_F_Flag, r.watch_f) << what;
    EXPECT_EQ(RsErr_R_Flag, r.watch_r) << what;
    EXPECT_EQ(Record_Type_Def, r.rec_type) << what;
    EXPECT_EQ(Record_Type_Acc, r.rec_type) << what;
    EXPECT_EQ(RecType_for_EvtLog, r.rec_type) << what;
    EXPECT_EQ(Led_A_Blu.mode, 2) << what;
    EXPECT_EQ(Led_A_Red.mode, 2) << what;
    if (r.watch_f == 1) {
      EXPECT_EQ(RsErr_F1_Count + RsErr_F_Count + RsErr_R1_Count + RsErr_R_Count, 0) << what;
    }
  }
}

TEST_F(RecorderControlTest, ParkingStartersShowTheParkingPage) {
  Init_Value_PageID_All();
  Last__pgInfo = {};
  Start_RunTh_Gui = 0;
  runner::clear_journal();
  // Starting motion recording switches to the common page, runs the painter command exactly once
  // and sets the GUI run flag.
  Call_rec_start_Motion();
  EXPECT_EQ(Last__pgInfo.page, PID_Common);
  const std::vector<std::string> cmds = runner::journal();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kPainterCommand), 1);
  EXPECT_EQ(Start_RunTh_Gui.load(), 1);
}

TEST_F(RecorderControlTest, KillAllEndsTheFourProgramsInOrder) {
  Call_rec_killall();
  // The journal holds exactly these four kills, in this order, and nothing else.
  EXPECT_EQ(runner::journal(),
            (std::vector<std::string>{"/usr/bin/killall -9 rtsp_streamer", "/usr/bin/killall -9 drive_recorder",
                                      "/usr/bin/killall -9 motion_recorder", "/usr/bin/killall -9 lapse_recorder"}));
}

// What one run of a state change did, tick by tick (tick 1 takes the request).
struct Timeline {
  std::vector<int> exits;  // ticks that wrote '1' into s_to_r
  // The last tick in which voice 54 was heard; 0 if never.
  int voice54 = 0;
  int kill = 0;            // first tick with the killall lines
  int end = 0;             // tick the request flag went back to 0
  int script = 0;          // tick a start script ran
  std::string script_line;
  int order3 = 0;          // tick '3' went into s_to_r
};

// Steps `change` until its flag is idle (at most 200 ticks). The recorder
// answers the exit order at tick `ack` (0: never).
Timeline run_change(void (*change)(), std::atomic<int>* flag, int ack) {
  Timeline t;
  *flag = 1;
  Record_Type_Def = Record_Type_Acc = 1;
  for (int tick = 1; tick <= 200; tick++) {
    // The acknowledgement is written before the call, so the change can read it in that same tick.
    if (ack != 0 && tick == ack) Wchar_shm_r_to_s(CMD_NUM_EXIT);
    // s_to_r is set back to NONE before every call, so any value after the call was written during
    // that tick; this is how each rewrite of the exit order is counted.
    Wchar_shm_s_to_r(CMD_NUM_NONE);
    // Clearing the journal each tick limits the checks below to this tick's commands.
    runner::clear_journal();
    change();
    const unsigned char order = Rchar_shm_s_to_r();
    if (order == CMD_NUM_EXIT) t.exits.push_back(tick);
    if (order == CMD_NUM_ACC_ONN && t.order3 == 0) t.order3 = tick;
    for (unsigned v : voices())
      if (v == 54) t.voice54 = tick;
    for (const std::string& l : runner::journal()) {
      if (l == "/usr/bin/killall -9 drive_recorder" && t.kill == 0) t.kill = tick;
      if (has_prefix(l, "/system/app/")) {
        t.script = tick;
        t.script_line = l;
      }
    }
    // The loop stops as soon as the change clears its flag; if that never happens within 200
    // ticks, end stays 0.
    if (*flag == 0) {
      t.end = tick;
      break;
    }
  }
  return t;
}

TEST_F(RecorderControlTest, StateChangeTimelines) {
  struct Row {
    const char* name;
    void (*change)();
    std::atomic<int>* flag;
    int ack;
    std::vector<int> exits;
    int voice54, kill, end, script;
    const char* script_line;
  };
  // For "stop, late" the exit order is written at tick 1 and again at tick 10; the answer comes at
  // tick 20, the kill 27 ticks later at 47, and the end at 49. When the recorder is hung, a
  // give-up at tick 40 takes the place of the answer. Changes from the stop state write no exit
  // order: their kill comes at tick 2.
  const Row rows[] = {
      // acknowledged at once: read in tick 2, killed 27 ticks later
      {"stop, at once", Change_Recorder_to_Stop_State, &Rec_to_Stop_Flag, 2, {1}, 2, 29, 31, 0, ""},
      {"stop, late", Change_Recorder_to_Stop_State, &Rec_to_Stop_Flag, 20, {1, 10}, 20, 47, 49, 0, ""},
      {"stop, hung", Change_Recorder_to_Stop_State, &Rec_to_Stop_Flag, 0, {1, 10}, 40, 67, 69, 0, ""},
      {"rec to live", Change_Recorder_to_Live_Streamming, &Rec_to_Live_Flag, 2, {1}, 2, 29, 31, 31,
       "/system/app/rtspff_s1.sh"},
      {"live to rec", Change_Live_Streamming_to_Recorder, &Live_to_Rec_Flag, 2, {1}, 0, 29, 31, 31,
       "/system/app/recff_s1.sh"},
      {"live to live", Change_Live_to_Live_Streamming, &Live_to_Live_Flag, 2, {1}, 0, 4, 6, 6,
       "/system/app/rtspff_s1.sh"},
      {"live to stop, hung", Change_Live_Streamming_Stop_State, &Live_to_Stop_Flag, 0, {1, 10}, 0, 42, 44, 0, ""},
      {"stop to live", Change_Stop_to_Live_Streamming_State, &Stop_to_Live_Flag, 0, {}, 0, 2, 4, 4,
       "/system/app/rtspff_s1.sh"},
      {"stop to rec", Change_Stop_to_Recorder_State, &Stop_to_Rec_Flag, 0, {}, 0, 2, 20, 20,
       "/system/app/recff_s1.sh"},
  };
  for (const Row& r : rows) {
    // The previous row's acknowledgement and voices are discarded, so each row starts with empty
    // cells.
    Wchar_shm_r_to_s(CMD_NUM_NONE);
    voices();
    const Timeline t = run_change(r.change, r.flag, r.ack);
    EXPECT_EQ(t.exits, r.exits) << r.name;
    EXPECT_EQ(t.voice54, r.voice54) << r.name;
    EXPECT_EQ(t.kill, r.kill) << r.name;
    EXPECT_EQ(t.end, r.end) << r.name;
    EXPECT_EQ(t.script, r.script) << r.name;
    if (r.script != 0) {
      EXPECT_EQ(t.script_line, r.script_line) << r.name;
      // a stale acknowledgement never meets the new program
      EXPECT_EQ(Rchar_shm_r_to_s(), CMD_NUM_NONE) << r.name;
    }
  }
}

TEST_F(RecorderControlTest, StopToRecorderAnnouncesAndOrdersTheIgnitionStart) {
  Stop_to_Rec_Flag = 1;
  std::vector<std::pair<int, unsigned>> heard;
  int order3 = 0;
  // s_to_r is cleared every tick, so order3 keeps the last tick that wrote the ignition order.
  for (int tick = 1; tick <= 20; tick++) {
    Wchar_shm_s_to_r(CMD_NUM_NONE);
    Change_Stop_to_Recorder_State();
    for (unsigned v : voices()) heard.push_back({tick, v});
    if (Rchar_shm_s_to_r() == CMD_NUM_ACC_ONN) order3 = tick;
  }
  // Only voice 53, in tick 6, is played over the twenty ticks, and the ignition order comes in
  // tick 20, when the change ends.
  EXPECT_EQ(heard, (std::vector<std::pair<int, unsigned>>{{6, 53}}));
  EXPECT_EQ(order3, 20);
  EXPECT_EQ(Event_Enable_Falg, 0);
  EXPECT_EQ(Led_F_Blu.mode, 3);
}

// The restart: request in tick 1, exit order in tick 2, acknowledgement
// (or give-up), kill two ticks into the restart phase, '0' into r_to_s
// three ticks later, the new start at restart-phase tick 60.
TEST_F(RecorderControlTest, RestartTimelineShiftsWithALateAcknowledgement) {
  struct Row {
    int ack;  // tick the recorder writes '1' (0 never)
    int ack_seen, kill, cleared, start;
  };
  // Kill, clearing and start come at the tick the acknowledgement is seen plus 2, 5 and 60. With
  // no answer, the give-up comes at tick 41, which puts the start at 101.
  const Row rows[] = {{3, 3, 5, 8, 63}, {13, 13, 15, 18, 73}, {0, 41, 43, 46, 101}};
  for (const Row& r : rows) {
    Wchar_shm_r_to_s(CMD_NUM_NONE);
    // The leading zeros are parsed away: the restart stores 12 as the new video-loss limit.
    tree().write("/proc/tp2825_videoloss", "0012");
    tree().remove("/mnt/extsd/zv_log.txt");
    Record_Type_Def = Record_Type_Acc = 1;
    // The restart appends this text to the card log with a newline added, then empties the save
    // string.
    strcpy(PoffBoot_save_str, "2024-03-07 13:00:09 camera_media_timeout_err=17_reboot\r");
    Rec_ReStart_Flag = 1;
    int exit_tick = 0, ack_seen = 0, kill = 0, cleared = 0, start = 0, order3 = 0;
    for (int tick = 1; tick <= 120 && start == 0; tick++) {
      if (tick == r.ack) Wchar_shm_r_to_s(CMD_NUM_EXIT);
      Wchar_shm_s_to_r(CMD_NUM_NONE);
      runner::clear_journal();
      // Reading r_to_s before the call makes it possible to see the tick in which the controller
      // turns the acknowledgement back into NONE.
      const unsigned char before = Rchar_shm_r_to_s();
      Change_Recorder_to_Stop_and_ReStart_Record();
      if (Rchar_shm_s_to_r() == CMD_NUM_EXIT && exit_tick == 0) exit_tick = tick;
      // Flag value 3 marks the tick in which the acknowledgement, or the give-up, was taken.
      if (Rec_ReStart_Flag == 3 && ack_seen == 0) ack_seen = tick;
      if (before == CMD_NUM_EXIT && Rchar_shm_r_to_s() == CMD_NUM_NONE) cleared = tick;
      for (const std::string& l : runner::journal()) {
        if (l == "/usr/bin/killall -9 drive_recorder") kill = tick;
        if (l == "/system/app/recff_s1.sh") start = tick;
      }
      if (Rchar_shm_s_to_r() == CMD_NUM_ACC_ONN) order3 = tick;
    }
    const std::string what = "ack " + std::to_string(r.ack);
    EXPECT_EQ(exit_tick, 2) << what;
    EXPECT_EQ(ack_seen, r.ack_seen) << what;
    EXPECT_EQ(kill, r.kill) << what;
    EXPECT_EQ(start, r.start) << what;
    EXPECT_EQ(order3, r.start) << what;
    if (r.ack != 0) {
      EXPECT_EQ(cleared, r.cleared) << what;
    }
    EXPECT_EQ(Rec_ReStart_Flag, 0) << what;
    EXPECT_EQ(RearVLoss_addLimit, 12) << what;
    EXPECT_EQ(tree().read("/mnt/extsd/zv_log.txt"), "2024-03-07 13:00:09 camera_media_timeout_err=17_reboot\r\n")
        << what;
    EXPECT_EQ(PoffBoot_save_str[0], '\0') << what;
    EXPECT_TRUE(voices().empty()) << what;
  }
}

TEST_F(RecorderControlTest, RestartWhileTheStopChangeHoldsTheSharedPairRunsItsKillPhase) {
  Record_Type_Def = Record_Type_Acc = 1;
  Rec_ReStart_Flag = 2;  // taken up already
  // The stop change holds the shared exit flag, so the restart runs through the kill phase: the
  // kill comes at tick 28, phase 3 is reached at tick 30, and the shared flag is cleared.
  Rec_Exit_Stop_Flag = 1;
  Rec_Exit_Stop_Count = 0;
  int kill = 0;
  for (int tick = 1; tick <= 30; tick++) {
    runner::clear_journal();
    Change_Recorder_to_Stop_and_ReStart_Record();
    for (const std::string& l : runner::journal())
      if (l == "/usr/bin/killall -9 drive_recorder") kill = tick;
    if (Rec_ReStart_Flag == 3) {
      EXPECT_EQ(tick, 30);
      break;
    }
  }
  EXPECT_EQ(kill, 28);
  EXPECT_EQ(Rec_ReStart_Flag, 3);
  EXPECT_EQ(Rec_Exit_Stop_Flag, 0);
}

TEST_F(RecorderControlTest, RequestsClearTheOtherChangesFirst) {
  struct Row {
    void (*order)();
    int running;
    std::atomic<int>* want;  // the flag set (nullptr: none, nothing changed)
  };
  // A running type of 1 or 4 selects recorder-to-live, 5 selects live-to-live, 0 selects
  // stop-to-live; a stop with 2 selects recorder-to-stop, with 5 live-to-stop.
  const Row rows[] = {
      {Start_Rtsp_Order, 1, &Rec_to_Live_Flag},    {Start_Rtsp_Order, 4, &Rec_to_Live_Flag},
      {Start_Rtsp_Order, 5, &Live_to_Live_Flag},   {Start_Rtsp_Order, 0, &Stop_to_Live_Flag},
      {Stop_Order_live_rec_All, 2, &Rec_to_Stop_Flag}, {Stop_Order_live_rec_All, 5, &Live_to_Stop_Flag},
      {Stop_Order_live_rec_All, 0, nullptr},
  };
  std::atomic<int>* all[] = {&Rec_to_Stop_Flag, &Rec_to_Live_Flag, &Live_to_Rec_Flag, &Live_to_Live_Flag,
                &Live_to_Stop_Flag, &Stop_to_Live_Flag, &Stop_to_Rec_Flag, &Rec_ReStart_Flag};
  for (const Row& r : rows) {
    // Every flag starts at 2, so clearing it to 0 and setting it to 1 can both be seen.
    for (std::atomic<int>* f : all) *f = 2;
    Rec_ReStart_Count = 9;
    Record_Type_Def = r.running;
    r.order();
    // A stop with nothing running changes nothing at all.
    const bool untouched = r.want == nullptr && r.order == Stop_Order_live_rec_All;
    for (std::atomic<int>* f : all)
      EXPECT_EQ(f->load(), untouched ? 2 : (f == r.want ? 1 : 0)) << "running " << r.running;
    EXPECT_EQ(Rec_ReStart_Count.load(), untouched ? 9 : 0);
  }
}

class FirstStartTest : public RecorderControlTest {
 protected:
  void SetUp() override {
    RecorderControlTest::SetUp();
    // No no-driving day and no Wi-Fi at start, so the first recording follows the plain path.
    SdCard_First_Flag = 4;
    v3Cfg_Run_.nodriving_day = 0;
    v3Cfg_Run_.wifi_on_start = 0;
  }
  // Ticks until the driving recorder's script runs (0: not within max).
  int ticks_to_record(int car_mV = 12500, int max = 120) {
    // Each tick calls the first-start step with 5000 and the given car voltage, and records
    // voices, the GPS start tick and reboots; it returns at the first tick the driving script
    // runs.
    for (int tick = 1; tick <= max; tick++) {
      runner::clear_journal();
      Start_Record_First_Process(5000, car_mV);
      for (unsigned v : voices()) heard.push_back({tick, v});
      for (const std::string& l : runner::journal()) {
        if (l == "/system/bin/gps_daemon &") gps_tick = tick;
        if (l == "/sbin/reboot") reboots++;
        if (l == "/system/app/recff_s1.sh") return tick;
      }
    }
    return 0;
  }
  void set_date(int year, int mon, int mday) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = 12;
    // Noon and tm_isdst of -1 let mktime choose daylight time itself without moving the date to
    // another day.
    t.tm_isdst = -1;
    clk::fake({mktime(&t), 0}, {1000, 0});
  }
  std::vector<std::pair<int, unsigned>> heard;
  int gps_tick = 0;
  int reboots = 0;
};

TEST_F(FirstStartTest, FirstRecordingFollowsTheCardCheckAndTheGpsStart) {
  G_acc_detect.state = 0;
  // The driving script runs at tick 7 and the GPS daemon at tick 2; voice 18 is heard at tick 5.
  EXPECT_EQ(ticks_to_record(), 7);
  EXPECT_EQ(gps_tick, 2);
  EXPECT_EQ(Gps_Start_Count, 1);
  EXPECT_EQ(Rchar_shm_s_to_g(), CMD_NUM_NONE);  // '3' at tick 2, '0' when recording starts
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_PWR_ONN);
  EXPECT_EQ(Start_First_Flag, 4);
  EXPECT_EQ(Record_First_Flag, 2);
  EXPECT_EQ(tree().read("/sys/class/gpio/gpio68/value").substr(0, 1), "1");
  // power-on start, no reboot marker: the plain start prompt
  EXPECT_EQ(heard, (std::vector<std::pair<int, unsigned>>{{5, 18}}));
  // Two more steps move the record flag from 2 to 4.
  for (int i = 0; i < 2; i++) Start_Record_First_Process(5000, 12500);
  EXPECT_EQ(Record_First_Flag, 4);
}

TEST_F(FirstStartTest, NoDrivingDayDelaysTheFirstRecordingAndPromptsOnlyOnThatDay) {
  struct Row {
    int year, mon, mday;
    int nodriving_day;
    int record_tick;
    bool prompt;
  };
  // Any nonzero setting delays the recording from tick 7 to tick 45; prompt 16 at tick 3 is heard
  // only when the setting is the current weekday, counted from 1 (Monday) to 7 (Sunday). A setting
  // of 1 on a Sunday gives the delay without the prompt.
  const Row rows[] = {
      {2024, 3, 7, 0, 7, false},   // Thursday, no setting
      {2024, 3, 7, 4, 45, true},   // Thursday is 4
      {2024, 3, 7, 5, 45, false},  // another weekday: the delay without the prompt
      {2024, 3, 10, 7, 45, true},  // Sunday is 7
      {2024, 3, 10, 0 + 1, 45, false},
  };
  for (const Row& r : rows) {
    Start_First_Flag = 0;
    Record_First_Flag = 0;
    heard.clear();
    set_date(r.year, r.mon, r.mday);
    v3Cfg_Run_.nodriving_day = r.nodriving_day;
    const std::string what = std::to_string(r.mday) + "/" + std::to_string(r.nodriving_day);
    EXPECT_EQ(ticks_to_record(), r.record_tick) << what;
    const bool prompted = std::find(heard.begin(), heard.end(), std::pair<int, unsigned>{3, 16}) != heard.end();
    EXPECT_EQ(prompted, r.prompt) << what;
  }
}

TEST_F(FirstStartTest, ParkingLogMarkerDelaysOnlyWithoutTheDisplay) {
  tree().write("/data/event_parking.log", "1\n");
  Use_LCD_Disp = 0;
  // Without the display, the parking marker delays recording to tick 52 and voice 55 is heard
  // first, at tick 5; the marker file is deleted in both cases.
  EXPECT_EQ(ticks_to_record(), 52);
  EXPECT_EQ(heard.front(), (std::pair<int, unsigned>{5, 55}));
  EXPECT_FALSE(tree().exists("/data/event_parking.log"));

  // The running controller has the display flag on every model: no delay.
  Start_First_Flag = 0;
  Record_First_Flag = 0;
  heard.clear();
  tree().write("/data/event_parking.log", "1\n");
  Use_LCD_Disp = 1;
  EXPECT_EQ(ticks_to_record(), 7);
  EXPECT_FALSE(tree().exists("/data/event_parking.log"));
  for (const auto& h : heard) EXPECT_NE(h.second, 55u);
}

TEST_F(FirstStartTest, LowCarBatteryRebootsInsteadOfRecording) {
  // At 8500 mV nothing records in 20 ticks and three reboots run; one more millivolt (8501)
  // records at tick 7, so the cut-off lies between the two.
  EXPECT_EQ(ticks_to_record(8500, 20), 0);
  EXPECT_EQ(reboots, 3);
  EXPECT_EQ(Record_Type_Def, 0);
  reboots = 0;
  Start_First_Flag = Record_First_Flag = 0;
  EXPECT_EQ(ticks_to_record(8501, 20), 7);
  EXPECT_EQ(reboots, 0);
}

TEST_F(FirstStartTest, StartPromptByCauseOfTheBoot) {
  struct Row {
    int by_acc;
    int lcd;
    bool boot_reboot, rec_err;
    std::vector<unsigned> queued;
    bool played_now;
    int by_reboot;
  };
  // An ignition start with the display plays at once through aplay; without the display it queues
  // 2. A power-on start queues 18, or 1 when the boot-reboot marker exists, which also sets the
  // reboot flag. A recording-error file silences the prompt, and both files are deleted in every
  // case.
  const Row rows[] = {
      {1, 1, false, false, {}, true, 0},
      {1, 0, false, false, {2}, false, 0},
      {0, 1, false, false, {18}, false, 0},
      {0, 1, true, false, {1}, false, 1},
      {0, 1, true, true, {}, false, 1},  // after a recording error: silent
  };
  for (const Row& r : rows) {
    Use_LCD_Disp = r.lcd;
    // Preset to 7 so that the value written for power-on starts can be seen.
    Start_byReboot_Flag = 7;
    if (r.boot_reboot) tree().write("/data/boot_reboot", "1\n");
    if (r.rec_err) tree().write("/data/runs/rec_err_type.txt", "1\r\n");
    runner::clear_journal();
    Start_Recording_Voice_Selection(r.by_acc);
    const std::string what = "acc " + std::to_string(r.by_acc) + " lcd " + std::to_string(r.lcd);
    EXPECT_EQ(voices(), r.queued) << what;
    EXPECT_EQ(!journal_of("/usr/bin/aplay").empty(), r.played_now) << what;
    if (r.by_acc == 0) {
      EXPECT_EQ(Start_byReboot_Flag, r.by_reboot) << what;
    }
    EXPECT_FALSE(tree().exists("/data/boot_reboot")) << what;
    EXPECT_FALSE(tree().exists("/data/runs/rec_err_type.txt")) << what;
  }
}

TEST_F(FirstStartTest, FirstRecordByIgnitionAndParkingMode) {
  struct Row {
    int acc_state;  // 0 on, 1 off
    int by_acc;
    int parking_mode;
    int ledoff;
    unsigned char s_to_r, s_to_g;
    const char* script;
    int blue;
  };
  // With the ignition on the driving script always runs; with it off, motion recording runs, or
  // the parking script when parking mode is on. The order cell holds '5' unless started by
  // ignition, when it holds '3' (on) or '4' (off, with '4' also to the GPS cell).
  const Row rows[] = {
      {0, 0, 0, 0, '5', 0, "/system/app/recff_s1.sh", 3},
      {0, 1, 0, 1, '3', 0, "/system/app/recff_s1.sh", 2},
      {1, 0, 0, 0, '5', 0, "/system/app/recff_m1.sh", 7},
      {1, 1, 0, 0, '4', '4', "/system/app/recff_m1.sh", 7},
      {1, 1, 1, 1, '4', '4', "/system/app/recff_p1.sh", 2},
  };
  for (const Row& r : rows) {
    G_acc_detect.state = r.acc_state;
    Start_byAcc_Flag = r.by_acc;
    Cfg_T04_DefFun_.ParkingMode = r.parking_mode;
    Cfg_T05_AddFun_.ledoff = r.ledoff;
    // The GPS cell is cleared so a 0 afterwards means no order was written there.
    Wchar_shm_s_to_g(0);
    runner::clear_journal();
    First_Record_Run();
    EXPECT_EQ(Rchar_shm_s_to_r(), r.s_to_r) << r.script;
    EXPECT_EQ(Rchar_shm_s_to_g(), r.s_to_g) << r.script;
    EXPECT_EQ(scripts(), std::vector<std::string>{r.script});
    EXPECT_EQ(Led_F_Blu.mode, r.blue) << r.script;
    EXPECT_EQ(Led_F_Red.mode, 2) << r.script;
  }
  // without supply nothing starts
  G_pwr_detect.state = 0;
  runner::clear_journal();
  First_Record_Run();
  EXPECT_TRUE(scripts().empty());
}

TEST_F(FirstStartTest, MotionParkingStartsAFreshEventLog) {
  G_acc_detect.state = 1;
  EvtSaveQ.total = 5;
  EvtLog_Start = 1;
  // Starting motion parking resets the event save queue: total 0, mark 2, start time set to the
  // fake clock's now, and the log-start flag cleared.
  First_Record_Run();
  EXPECT_EQ(EvtSaveQ.total, 0);
  EXPECT_EQ(EvtSaveQ.mark, 2);
  EXPECT_EQ(EvtSaveQ.start_time, static_cast<int32_t>(clk::now()));
  EXPECT_EQ(EvtLog_Start, 0);
}

}  // namespace
