// G-sensor: the start reading, the five-sample window, the shock test and
// the event decision with its order to the recorder.
#include <string>

#include "accel.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "order_cells.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "temp_protect.h"
#include "util_files.h"
#include "voice.h"

namespace {

const char* kValue = "/sys/class/input/input3/value";

// Each test starts from a reset detector and voice queue, with events accepted and both record
// types set to driving (1). The per-axis limits are 100 while driving and 20 while parked. The
// order cell is cleared so that a '7' seen later can only come from this test.
class AccelTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Init_Value_Accel();
    Init_Value_Voice();
    Event_Now_Flag = Event_Now_Count = 0;
    Event_Enable_Falg = 1;
    Record_Type_Def = Record_Type_Acc = 1;
    Pmic_HighTemp_State = 0;
    Cfg_T04_DefFun_.g_sensor_enable = 1;
    CFG_V04_DEFFUN& v = Cfg_V04_DefFun_;
    v.gsen_drive_x_cnt = v.gsen_drive_y_cnt = v.gsen_drive_z_cnt = 100;
    v.gsen_park_x_cnt = v.gsen_park_y_cnt = v.gsen_park_z_cnt = 20;
    Wchar_shm_s_to_r(0);
  }
  void TearDown() override {
    Event_Enable_Falg = 0;
    Event_Now_Flag = 0;
    Record_Type_Def = Record_Type_Acc = 0;
    ControllerTest::TearDown();
  }
  // Ticks with this "value" line (Y X Z); the log.
  std::string ticks(const std::string& yxz, int n = 1) {
    // The line is written once, so every tick in the loop below reads the same reading.
    tree().set(kValue, yxz + "\n");
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) G_Sensor_Get_Data_Make_Event();
    return testing::internal::GetCapturedStdout();
  }
  // A started detector with a full window at rest.
  void ready() {
    // One tick takes the start reading and five more fill the window, as the first test traces:
    // start on tick 1, window flag after tick 6.
    ticks("10 20 1000", 6);
    ASSERT_EQ(Accel_Start_Flag, 1);
    ASSERT_EQ(E_Mov_Accel_Flag, 1);
  }
};

TEST_F(AccelTest, StartsOnTheFirstNonZeroReadingAndFillsTheWindowOnce) {
  // All-zero readings are not taken as a start reading.
  std::string log = ticks("0 0 0", 3);
  EXPECT_EQ(Accel_Start_Flag, 0);
  tree().remove(kValue);
  testing::internal::CaptureStdout();
  G_Sensor_Get_Data_Make_Event();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Accel_Start_Flag, 0) << "a missing node never starts the detector";
  // The node line is in Y X Z order, so the 34 in the second column becomes X and the -12 becomes
  // Y. The log prints each value signed and padded to four digits.
  log = ticks("-12 34 1020");
  EXPECT_EQ(Accel_Start_Flag, 1);
  EXPECT_EQ(AccX_start, 34);
  EXPECT_EQ(AccY_start, -12);
  EXPECT_EQ(AccZ_start, 1020);
  EXPECT_NE(log.find("[Get_Accel_Start_Value] AccelRead X=+0034 Y=-0012 Z=+1020 & Init_moving..."),
            std::string::npos)
      << log;
  // Four ticks after the start leave the five-sample window one short.
  log = ticks("-12 34 1020", 4);
  EXPECT_EQ(E_Mov_Accel_Flag, 0);
  log = ticks("-12 34 1020");
  EXPECT_EQ(E_Mov_Accel_Flag, 1);
  EXPECT_NE(log.find("[accel] Set E_Mov_Accel_Flag=1"), std::string::npos);
  // Five more ticks wrap the window a second time.
  log = ticks("-12 34 1020", 5);
  EXPECT_EQ(log.find("E_Mov_Accel_Flag"), std::string::npos) << "logged on the first wrap only";
}

TEST_F(AccelTest, UnreadableShortOrOutOfRangeLinesKeepTheReadings) {
  ready();
  // Readings past the packet's 16-bit words, whose spread would not fit an int.
  for (const char* bad : {"5 6", "", "abc def ghi", "10 32768 1000", "10 2147483647 1000",
                          "10 -2147483648 1000", "-99999999999999 20 1000"}) {
    ticks(bad);
    // The values kept are those from ready(): X=20 and Y=10 from the line "10 20 1000".
    EXPECT_EQ(AccelReadX, 20) << bad;
    EXPECT_EQ(AccelReadY, 10) << bad;
    EXPECT_EQ(AccelReadZ, 1000) << bad;
  }
}

// The spread from the rest reading must be strictly greater than the limit. For example, X
// 120-20=100 does not fire while driving, but 121 does. Record types 2 and 4 use the parking limit
// of 20, and type 0 uses the driving limit. A shock sets Event_Now_Flag to 55 and writes '7' to
// the order cell.
TEST_F(AccelTest, SpreadMustExceedTheThreshold) {
  struct Case {
    const char* name;
    int record_type_acc;
    std::string jump;
    bool fires;
  } cases[] = {
      {"driving, X spread 100", 1, "10 120 1000", false},
      {"driving, X spread 101", 1, "10 121 1000", true},
      {"driving, Z spread 101 down", 1, "10 20 899", true},
      {"motion parking, Y spread 20", 2, "30 20 1000", false},
      {"motion parking, Y spread 21", 2, "31 20 1000", true},
      {"time-lapse parking, Z spread 21", 4, "10 20 1021", true},
      {"stopped after parking keeps parking limits", 4, "10 41 1000", true},
      {"none, driving limits", 0, "10 41 1000", false},
  };
  for (const Case& c : cases) {
    // Each case resets the detector and order cell before refilling the window, so the cases do
    // not leak into each other.
    Init_Value_Accel();
    Event_Now_Flag = 0;
    Record_Type_Acc = c.record_type_acc;
    Record_Type_Def = 1;
    Wchar_shm_s_to_r(0);
    ready();
    ticks(c.jump);
    EXPECT_EQ(Event_Now_Flag, c.fires ? 55 : 0) << c.name;
    EXPECT_EQ(Rchar_shm_s_to_r(), c.fires ? '7' : 0) << c.name;
  }
}

TEST_F(AccelTest, EventDecision) {
  struct Case {
    const char* name;
    int now, enable, def, hot;
    int want_now;
    bool order;
    const char* log;
  } cases[] = {
      {"driving", 0, 1, 1, 0, 55, true, "[v3start] Shock request event recording\r"},
      {"motion", 0, 1, 2, 0, 55, true, "[v3start] Shock request event recording\r"},
      {"event held", 33, 1, 1, 0, 33, false, nullptr},
      {"not yet accepted", 0, 0, 1, 0, 0, false, "[v3start] Shock state=wait_event_enable \r"},
      {"hot", 0, 1, 1, 4, 55, false,
       "[v3start] No Shock request event recording, HighTemp State=4\r"},
      {"time-lapse: hold without order", 0, 1, 4, 0, 55, false,
       "[v3start] Shock request=No_event_recording_state \r"},
      {"no recorder", 0, 1, 0, 0, 55, false, "[v3start] Shock request=No_event_recording_state \r"},
  };
  for (const Case& c : cases) {
    Init_Value_Accel();
    Init_Value_Voice();
    Wchar_shm_s_to_r(0);
    Event_Now_Flag = 0;
    ready();
    Event_Now_Flag = c.now;
    // A nonzero count shows that a newly started event resets it to 0.
    Event_Now_Count = 9;
    Event_Enable_Falg = c.enable;
    Record_Type_Def = c.def;
    Record_Type_Acc = 1;
    Pmic_HighTemp_State = c.hot;
    // An X spread of 480 exceeds every limit, so only the decision inputs of the case choose the
    // outcome.
    const std::string log = ticks("10 500 1000");
    EXPECT_EQ(Event_Now_Flag, c.want_now) << c.name;
    if (c.want_now == 55) {
      EXPECT_EQ(Event_Now_Count, 0) << c.name;
    }
    EXPECT_EQ(Rchar_shm_s_to_r(), c.order ? '7' : 0) << c.name;
    // Voice 27 is queued only together with the order to the recorder.
    EXPECT_EQ(VoiceOut_Buff[0], c.order ? 27u : 0u) << c.name;
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
    }
  }
  // The hot state is a global shared with other tests, so it is put back to cool.
  Pmic_HighTemp_State = 0;
}

TEST_F(AccelTest, TestFileReportsAShockEvery801stTestEvenWhenDisabled) {
  // With the G-sensor disabled, only the presence of the test file on the card can produce an
  // event.
  Cfg_T04_DefFun_.g_sensor_enable = 0;
  tree().write("/mnt/extsd/event_rec_test.txt", "");
  ready();
  ticks("10 900 1000");
  EXPECT_EQ(Event_Now_Flag, 0) << "disabled: readings report nothing";
  // Tests so far: one per tick once the window is ready.
  const int done = Accel_Test_Count;
  // This brings the test count to exactly 800 without an event, so the next tick is the 801st
  // test.
  ticks("10 20 1000", 800 - done);
  EXPECT_EQ(Event_Now_Flag, 0);
  ticks("10 20 1000");
  EXPECT_EQ(Event_Now_Flag, 55);
  EXPECT_EQ(Rchar_shm_s_to_r(), '7');
  // The count restarts after it reports.
  EXPECT_EQ(Accel_Test_Count, 0);
}

TEST_F(AccelTest, StartWritesDelayAndEnable) {
  tree().set("/sys/class/input/input3/delay", "200");
  Init_System_Accel();
  // The stored "200" is replaced by exactly "300".
  EXPECT_EQ(tree().read("/sys/class/input/input3/delay"), "300") << "one write, no truncation";
  EXPECT_EQ(tree().read("/sys/class/input/input3/enable"), "1");
}

}  // namespace
