// Recorder status handling: each report the recorder leaves in r_to_s, the
// take that never loses a newer report, the LED timers, the event hold and
// lock-out, and the front security LED rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "accel.h"
#include "cmd_num.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "event_log.h"
#include "gps_module.h"
#include "gps_packet.h"
#include "gui_words.h"
#include "led.h"
#include "model_table.h"
#include "order_cells.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "voice.h"

namespace {

// Calls Take_Voice_Out_Next until it returns 0 and keeps each value in order. Every call therefore
// empties the queue, so a test can call it once before a report to drop voices queued by earlier
// steps.
std::vector<unsigned> voices() {
  std::vector<unsigned> out;
  for (unsigned v = Take_Voice_Out_Next(); v != 0; v = Take_Voice_Out_Next()) out.push_back(v);
  return out;
}

// Each test starts with the front LEDs allowed (ledoff 0), ADAS on with a lane speed of 60 and a
// collision speed of 30, the driving recorder marked as running (type 1), a valid GPS fix at 0
// km/h and an empty r_to_s cell.
class RecorderStatusTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Cfg_T05_AddFun_.ledoff = 0;
    Cfg_T06_AdasDr_.adas_on = 1;
    Cfg_V06_AdasDr_.ADAS_LDWS_Speed = 60;
    Cfg_V06_AdasDr_.ADAS_FCWS_Speed = 30;
    Use_LCD_Disp = 1;
    Gps_Pwr_State = 0;
    Record_Type_Def = Record_Type_Acc = 1;
    speed(0);
    GpsHd.status = 'A';
    Wchar_shm_r_to_s(CMD_NUM_NONE);
  }
  void TearDown() override {
    // The race hook, the record types and the event flags are globals. They are reset here so a
    // hook that never fired, or a state a test left behind, does not carry into the next test.
    Order_Take_Race_Hook = nullptr;
    Record_Type_Def = Record_Type_Acc = 0;
    Event_Enable_Falg = Event_Now_Flag = 0;
    ControllerTest::TearDown();
  }
  // Copies the 4 bytes of kmh into GpsHd at the offset of dispSpeed. Any float, including NaN and
  // infinity, reaches the field bit for bit.
  static void speed(float kmh) { memcpy(reinterpret_cast<char*>(&GpsHd) + offsetof(Gps_PsData, dispSpeed), &kmh, 4); }
  // The recorder reports c; the controller takes it.
  static void report(unsigned char c, int32_t d1 = 0, int32_t d2 = 0, int32_t d3 = 0) {
    // A zeroed record carries the code in cmd[0] and up to three data words. It is written into
    // r_to_s and one status check then runs, so each call is exactly one write followed by one
    // take.
    _Shmem_Cmd_4_Data_12 rec{};
    rec.cmd[0] = c;
    rec.data[0] = d1;
    rec.data[1] = d2;
    rec.data[2] = d3;
    Wchar_cmd4_data12_r_to_s(&rec);
    Check_Record_State_for_Led();
  }
};

TEST_F(RecorderStatusTest, ReportsAreTakenExceptTheExitAcknowledgement) {
  struct Row {
    unsigned char c;
    unsigned char left;
  };
  // Every code except '1' should leave '0' in the cell after the take. '1' should stay where it
  // was.
  const Row rows[] = {{'0', '0'}, {'1', '1'}, {'2', '0'}, {'7', '0'}, {'y', '0'}, {CMD_NUM_REC_RESTART, '0'},
                      {'~', '0'}};  // an unknown report is taken and ignored
  for (const Row& r : rows) {
    report(r.c);
    EXPECT_EQ(Rchar_shm_r_to_s(), r.left) << static_cast<int>(r.c);
  }
}

// The take calls Order_Take_Race_Hook with the cell. This hook writes a newer report into the cell
// and removes itself, as if the recorder wrote between the read and the clear. The START that was
// read must still act, and REC_ERR1 must survive untaken until the next check.
TEST_F(RecorderStatusTest, ReportWrittenDuringTheTakeStaysForTheNextRead) {
  // This is static because a lambda without captures is used as the hook, and a static local can
  // be named inside it.
  static unsigned char late = 0;
  Order_Take_Race_Hook = [](unsigned char* cell) {
    *cell = late;
    Order_Take_Race_Hook = nullptr;
  };
  late = CMD_NUM_REC_ERR1;
  RecErr_Flag = 0;
  report(CMD_NUM_START);
  EXPECT_EQ(Event_Led_Flag, 2);  // the report read was acted on
  EXPECT_EQ(Rchar_shm_r_to_s(), CMD_NUM_REC_ERR1);
  EXPECT_EQ(RecErr_Flag, 0);
  Check_Record_State_for_Led();
  EXPECT_EQ(RecErr_Flag, 1);
  EXPECT_EQ(Rchar_shm_r_to_s(), CMD_NUM_NONE);
}

// Each row gives a report, a record type and a LED setting, followed by the expected event LED
// flag and count, Event_Now_Flag, the front blue and red modes and the front watch. For example,
// '2' in driving (type 1) gives blue 3, red 2 and an armed watch. The same '2' in parking (type 2)
// gives blue 7 and no watch.
TEST_F(RecorderStatusTest, EventAndStartReportsSetLedsAndWatches) {
  struct Row {
    unsigned char c;
    int record_type;
    int ledoff;
    int led_flag, led_count;
    int now_flag;
    int blue, red;
    int watch_f;
  };
  const Row rows[] = {
      {'2', 1, 0, 2, 0, 0, 3, 2, 1},  // driving: front on, the watch armed
      {'2', 2, 0, 2, 0, 0, 7, 2, 0},  // parking: slow blink, no watch
      {'7', 1, 0, 1, 0, 0, 2, 5, 0},
      {'8', 1, 1, 1, 0, 0, 2, 2, 0},  // LEDs off by setting
      {':', 2, 0, 1, 4, 58, 2, 5, 0},
      {';', 1, 0, 2, 0, 0, 3, 2, 0},
  };
  for (const Row& r : rows) {
    // Reports change shared status globals, so each row starts from a fresh status state.
    Init_Value_Rec_Status();
    Record_Type_Def = r.record_type;
    Cfg_T05_AddFun_.ledoff = r.ledoff;
    RsErr_F_Flag = 0;
    Led_F_Blu.mode = Led_F_Red.mode = 0;
    report(r.c);
    const std::string what(1, static_cast<char>(r.c));
    EXPECT_EQ(Event_Led_Flag, r.led_flag) << what;
    EXPECT_EQ(Event_Led_Count, r.led_count) << what;
    EXPECT_EQ(Event_Now_Flag, r.now_flag) << what;
    EXPECT_EQ(Led_F_Blu.mode, r.blue) << what;
    EXPECT_EQ(Led_F_Red.mode, r.red) << what;
    EXPECT_EQ(RsErr_F_Flag, r.watch_f) << what;
  }
}

// There is no GPS fix and the event log is running. The first '7' sets the G and R red LEDs to
// mode 5. The second '7' and the '8' both arrive while that indication still runs, so the totals
// stay at one shock, no button, one save entry and one queued event.
TEST_F(RecorderStatusTest, ShockDuringAnEventIndicationIsNotCountedAgain) {
  Gps_Pwr_State = 1;
  GpsHd.status = 'V';
  EvtLog_Start = 1;
  report('7');
  EXPECT_EQ(Led_G_Red.mode, 5);
  EXPECT_EQ(Led_R_Red.mode, 5);
  report('7');
  report('8');
  EXPECT_EQ(EvtLog_Shock, 1);
  EXPECT_EQ(EvtLog_Button, 0);
  EXPECT_EQ(EvtSaveQ.total, 1);
  EXPECT_EQ(EvtQ.count, 1);
}

// In parking with events enabled, ':' sets the hold value 58. A G-sensor shock read during the
// hold must write no order to s_to_r and must leave the hold as it is.
TEST_F(RecorderStatusTest, MotionHoldsTheEventSoAShockIsNoEvent) {
  Record_Type_Def = Record_Type_Acc = 2;
  Event_Enable_Falg = 1;
  report(':');
  EXPECT_EQ(Event_Now_Flag, 58);
  // a shock now: the G-sensor sees the hold
  Init_Value_Accel();
  Cfg_T04_DefFun_.g_sensor_enable = 1;
  Cfg_V04_DefFun_.gsen_park_x_cnt = Cfg_V04_DefFun_.gsen_park_y_cnt = Cfg_V04_DefFun_.gsen_park_z_cnt = 20;
  Wchar_shm_s_to_r(CMD_NUM_NONE);
  // Six equal samples come first, then one sample that jumps by 880 on the second axis.
  for (int i = 0; i < 6; i++) {
    tree().set("/sys/class/input/input3/value", "10 20 1000\n");
    G_Sensor_Get_Data_Make_Event();
  }
  tree().set("/sys/class/input/input3/value", "10 900 1000\n");
  G_Sensor_Get_Data_Make_Event();
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_NONE);
  EXPECT_EQ(Event_Now_Flag, 58);
  // ';' ends the hold and starts the lock-out
  report(';');
  EXPECT_EQ(Event_Now_Flag, 0);
  EXPECT_EQ(Event_Enable_Falg, 2);
}

// Each row is a report, a speed and the ADAS switch, followed by the expected flag and voices. '>'
// and '?' use the lane speed of 60, which is an inclusive bound: 60 warns and 59.9 does not. '@'
// uses the collision speed of 30. With ADAS off nothing warns.
TEST_F(RecorderStatusTest, LaneWarningFromTheConfiguredSpeedOn) {
  struct Row {
    unsigned char c;
    float kmh;
    int adas_on;
    int flag;
    std::vector<unsigned> voice;
  };
  // 1e30 and infinity are treated as the largest speed and warn. NaN is treated as no speed and
  // does not warn.
  const Row rows[] = {
      {'>', 60, 1, 62, {49}}, {'>', 59.9f, 1, 0, {}}, {'?', 61, 1, 63, {49}},
      {'@', 30, 1, 64, {51}}, {'@', 29, 1, 0, {}},    {'>', 90, 0, 0, {}},
      // The packet comes from gps_daemon: speeds past any int count as the
      // largest, one that is not a number as none.
      {'>', 1e30f, 1, 62, {49}}, {'>', INFINITY, 1, 62, {49}}, {'>', NAN, 1, 0, {}},
  };
  for (const Row& r : rows) {
    Init_Value_Rec_Status();
    Blink_PopUp_Adas_flag = 0;
    Cfg_T06_AdasDr_.adas_on = r.adas_on;
    speed(r.kmh);
    // This discards voices from the previous row, so the later comparison sees only this report's
    // voices.
    voices();
    report(r.c);
    const std::string what = std::string(1, static_cast<char>(r.c)) + " at " + std::to_string(r.kmh);
    EXPECT_EQ(Adas_Evt_Flag, r.flag) << what;
    EXPECT_EQ(voices(), r.voice) << what;
    EXPECT_EQ(Blink_PopUp_Adas_flag != 0, r.flag != 0) << what;
  }
  // a speed setting of 0 drops every warning
  Init_Value_Rec_Status();
  Cfg_T06_AdasDr_.adas_on = 1;
  Cfg_V06_AdasDr_.ADAS_LDWS_Speed = 0;
  speed(120);
  report('>');
  EXPECT_EQ(Adas_Evt_Flag, 0);
}

// The first '@' at 50 km/h lights both ADAS LEDs in mode 5. After two timer calls, blue is set to
// 9 as a marker. The second '@' leaves the 9 alone but still sets the popup to 36 and queues voice
// 51 again.
TEST_F(RecorderStatusTest, SecondCollisionWarningWithinTheIndicationRepeatsOnlyVoiceAndPopup) {
  speed(50);
  report('@');
  EXPECT_EQ(Led_A_Blu.mode, 5);
  EXPECT_EQ(Led_A_Red.mode, 5);
  Check_Record_Led_Timer_500msec();
  Check_Record_Led_Timer_500msec();
  Led_A_Blu.mode = 9;  // marks the LEDs: a second indication would set them again
  Blink_PopUp_Adas_flag = 0;
  report('@');
  EXPECT_EQ(Led_A_Blu.mode, 9);
  EXPECT_EQ(Blink_PopUp_Adas_flag, 36);
  // Both warnings' voices are listed because the queue was not drained between them.
  EXPECT_EQ(voices(), (std::vector<unsigned>{51, 51}));
  // the indication ends on the fifth timer call after the first warning
  Check_Record_Led_Timer_500msec();
  Check_Record_Led_Timer_500msec();
  EXPECT_EQ(Adas_Evt_Flag, 64);
  Check_Record_Led_Timer_500msec();
  EXPECT_EQ(Adas_Evt_Flag, 0);
  EXPECT_EQ(Led_A_Blu.mode, 3);  // fix 'A'
  EXPECT_EQ(Led_A_Red.mode, 2);
}

// 'B' sets the calibration flag, sets blue to mode 3 and says voice 50 once. A repeated 'B' is
// silent. 'C' clears the flag and sets blue to 2. With ADAS off, 'B' has no effect.
TEST_F(RecorderStatusTest, CalibrationReportsSwitchTheAdasLeds) {
  report('B');
  EXPECT_EQ(Adas_Cal_Flag, 1);
  EXPECT_EQ(Led_A_Blu.mode, 3);
  EXPECT_EQ(voices(), std::vector<unsigned>{50});
  report('B');
  EXPECT_TRUE(voices().empty());
  report('C');
  EXPECT_EQ(Adas_Cal_Flag, 0);
  EXPECT_EQ(Led_A_Blu.mode, 2);
  Cfg_T06_AdasDr_.adas_on = 0;
  report('B');
  EXPECT_EQ(Adas_Cal_Flag, 0);
}

// 'V' records error 2: it appends " record_error=2 rec_app\r" to the power-off text and writes
// "2\r\n" to rec_err_2.txt. While that is pending, 'U' is dropped and writes no file. 'z' replaces
// the pending error with the reboot cause 16 and voice 33, and '{' then gives 18.
TEST_F(RecorderStatusTest, RecorderErrorIsKeptOnceAndLeavesItsFile) {
  RecErr_Flag = 0;
  report('V');
  EXPECT_EQ(RecErr_Flag, 2);
  EXPECT_EQ(RecErr_Count, 0);
  EXPECT_NE(std::string(PoffBoot_save_str).find(" record_error=2 rec_app\r"), std::string::npos);
  EXPECT_EQ(tree().read("/data/runs/rec_err_2.txt"), "2\r\n");
  report('U');  // one pending at a time
  EXPECT_EQ(RecErr_Flag, 2);
  EXPECT_FALSE(tree().exists("/data/runs/rec_err_1.txt"));
  report('z');  // a reboot cause overwrites it
  EXPECT_EQ(RecErr_Flag, 16);
  EXPECT_NE(std::string(PoffBoot_save_str).find(" rear_cam_videoloss_err=16_reboot\r"), std::string::npos);
  EXPECT_EQ(voices(), std::vector<unsigned>{33});
  report('{');
  EXPECT_EQ(RecErr_Flag, 18);
}

// The first two 'y' reports each start a restart and raise the count to 1 and then 2. A further
// 'y' while Rec_ReStart_Flag is set does not count. The test clears the flag to stand for the end
// of the restart. The third 'y' starts no restart and instead sets reboot cause 17 with voice 32.
TEST_F(RecorderStatusTest, MediaTimeOutsRestartTwiceThenReboot) {
  RecErr_Flag = 0;
  for (int i = 1; i <= 2; i++) {
    report('y');
    EXPECT_EQ(Rec_ReStart_Flag, 1) << i;
    report('y');  // ignored while the restart runs
    EXPECT_EQ(MediaTimeOut_ErrCnt, i);
    Rec_ReStart_Flag = 0;
  }
  report('y');
  EXPECT_EQ(Rec_ReStart_Flag, 0);
  EXPECT_EQ(RecErr_Flag, 17);
  EXPECT_NE(std::string(PoffBoot_save_str).find(" camera_media_timeout_err=17_reboot\r"), std::string::npos);
  EXPECT_EQ(voices(), std::vector<unsigned>{32});
}

// The first restart report restarts the recorder. The second, after the flag is cleared, gives
// reboot cause 128.
TEST_F(RecorderStatusTest, RestartReportRestartsOnceThenReboots) {
  RecErr_Flag = 0;
  report(CMD_NUM_REC_RESTART);
  EXPECT_EQ(Rec_ReStart_Flag, 1);
  Rec_ReStart_Flag = 0;
  report(CMD_NUM_REC_RESTART);
  EXPECT_EQ(Rec_ReStart_Flag, 0);
  EXPECT_EQ(RecErr_Flag, 128);
  EXPECT_NE(std::string(PoffBoot_save_str).find(" rec_restart=128_reboot\r"), std::string::npos);
}

TEST_F(RecorderStatusTest, SizeReportFillsTheRecordChecks) {
  // The three data words land in order in the front size, the rear size and the file size.
  report('m', 1200, 600, 4096);
  EXPECT_EQ(RsSize_F_New, 1200);
  EXPECT_EQ(RsSize_R_New, 600);
  EXPECT_EQ(Rs_FileSize_New, 4096);
}

// With the parking type (2), '0' clears both watches. With the driving type (1), both are kept.
TEST_F(RecorderStatusTest, WatchesAreClearedUnlessTheDrivingRecorderRuns) {
  RsErr_F_Flag = RsErr_R_Flag = 1;
  Record_Type_Def = 2;
  report('0');
  EXPECT_EQ(RsErr_F_Flag + RsErr_R_Flag, 0);
  RsErr_F_Flag = RsErr_R_Flag = 1;
  Record_Type_Def = 1;
  report('0');
  EXPECT_EQ(RsErr_F_Flag + RsErr_R_Flag, 2);
}

// Counts 500 ms timer calls while Event_Led_Flag stays at 1, up to 100 calls. '7' lasts 44 calls
// (22 s) and ':' lasts 40 calls (20 s).
TEST_F(RecorderStatusTest, EventIndicationLastsTwentyTwoSecondsOrTwentyForMotion) {
  struct Row {
    unsigned char c;
    int calls;
  };
  for (const Row& r : {Row{'7', 44}, Row{':', 40}}) {
    Init_Value_Rec_Status();
    report(r.c);
    int calls = 0;
    while (Event_Led_Flag == 1 && calls < 100) {
      Check_Record_Led_Timer_500msec();
      calls++;
    }
    EXPECT_EQ(calls, r.calls) << r.c;
  }
}

TEST_F(RecorderStatusTest, HoldAndLockOutInTicks) {
  // after a start shocks wait 280 ticks (14 s)
  Init_Value_Rec_Status();
  // After Init_Value_Rec_Status, events stay disabled for 279 ticks and are enabled on the 280th
  // (280 × 50 ms = 14 s).
  for (int i = 0; i < 279; i++) Check_Event_Timer_50msec_Period();
  EXPECT_EQ(Event_Enable_Falg, 0);
  Check_Event_Timer_50msec_Period();
  EXPECT_EQ(Event_Enable_Falg, 1);
  // an event is held 400 ticks, then the lock-out of 8 s follows
  Event_Now_Flag = 55;
  Event_Now_Count = 0;
  for (int i = 0; i < 399; i++) Check_Event_Timer_50msec_Period();
  EXPECT_EQ(Event_Now_Flag, 55);
  Check_Event_Timer_50msec_Period();
  EXPECT_EQ(Event_Now_Flag, 0);
  EXPECT_EQ(Event_Enable_Falg, 2);
  // counted from the tick that started it
  for (int i = 0; i < 158; i++) Check_Event_Timer_50msec_Period();
  EXPECT_EQ(Event_Enable_Falg, 2);
  Check_Event_Timer_50msec_Period();
  EXPECT_EQ(Event_Enable_Falg, 1);
}

TEST_F(RecorderStatusTest, SecurityLedRules) {
  struct Row {
    int ledoff, record_type;
    int start_blue;
    int blue, red;
  };
  // Red starts at 9 in every row, so a mode the rule leaves alone stays visible. Type 1 gives blue
  // 3 and red 2. Types 2 and 4 give blue 7. ledoff 1 gives blue 2. Type 0 leaves both modes
  // untouched.
  const Row rows[] = {
      {0, 1, 0, 3, 2}, {0, 2, 0, 7, 2}, {0, 4, 7, 7, 2}, {1, 1, 3, 2, 2}, {0, 0, 5, 5, 9},  // nothing runs: left alone
  };
  for (const Row& r : rows) {
    Cfg_T05_AddFun_.ledoff = r.ledoff;
    Record_Type_Def = r.record_type;
    Led_F_Blu.mode = static_cast<uint8_t>(r.start_blue);
    Led_F_Red.mode = 9;
    Check_Security_Led_with_rec_state();
    EXPECT_EQ(Led_F_Blu.mode, r.blue) << r.record_type;
    EXPECT_EQ(Led_F_Red.mode, r.red) << r.record_type;
  }
  // Record_Type_Def is still 0 from the last row, yet Set_Security_Led_State_Now sets blue 2 with
  // ledoff 1, and blue 3 with red 2 with ledoff 0.
  Cfg_T05_AddFun_.ledoff = 1;
  Set_Security_Led_State_Now();
  EXPECT_EQ(Led_F_Blu.mode, 2);
  Cfg_T05_AddFun_.ledoff = 0;
  Set_Security_Led_State_Now();
  EXPECT_EQ(Led_F_Blu.mode, 3);
  EXPECT_EQ(Led_F_Red.mode, 2);
}

// While driving is recorded with ledoff 0, the front LED goes to blue 3 and the GUI flag stays
// set. Once ledoff is 1, the front goes to blue 2 and red 2 and the flag is cleared.
TEST_F(RecorderStatusTest, LedOffChangeHoldsTheFrontLedWhileRecording) {
  Gui_RecLed_Off_Flag = 1;
  Record_Type_Def = 1;
  Front_Security_Led_Off_State_with_Rec_Now();
  EXPECT_EQ(Led_F_Blu.mode, 3);
  EXPECT_EQ(Gui_RecLed_Off_Flag, 1);
  Cfg_T05_AddFun_.ledoff = 1;
  Front_Security_Led_Off_State_with_Rec_Now();
  EXPECT_EQ(Led_F_Blu.mode, 2);
  EXPECT_EQ(Led_F_Red.mode, 2);
  EXPECT_EQ(Gui_RecLed_Off_Flag, 0);
}

}  // namespace
