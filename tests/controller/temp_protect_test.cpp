// PMIC high-temperature protection, second by second.
#include "controller_fixture.h"
#include "controller_globals.h"
#include "order_cells.h"
#include "run_tables.h"
#include "temp_protect.h"
#include "wifi.h"

namespace {

// The fixture turns recording on and clears the order cell to '0', so each test starts with
// counting enabled and no pending order.
class TempProtectTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Record_Type_Def = Record_Type_Acc = 1;
    Wifi_Pwr_State = 0;
    Wchar_shm_s_to_r('0');
  }
  // Runs driving seconds at t until the state is `want`; the seconds it
  // took, or -1 within `limit`.
  static int SecondsTo(int t, int want, int limit = 5000, bool parking = false) {
    // Each pass is one driving second; a state reached in the pass's own call counts that second,
    // so a one-step change returns 1.
    for (int s = 1; s <= limit; s++) {
      if (parking) Check_Action_Pmic_High_Temp_Process_at_Parking(t);
      else Check_Action_Pmic_High_Temp_Process(t);
      if (Pmic_HighTemp_State == want) return s;
    }
    return -1;
  }
  static unsigned char TakeOrder() {
    // Resetting the cell to '0' after reading keeps a later order from being mistaken for this
    // one.
    const unsigned char o = Rchar_shm_s_to_r();
    Wchar_shm_s_to_r('0');
    return o;
  }
};

TEST_F(TempProtectTest, LongHeatWarnsThenStopsRecordingAndWifi) {
  Wifi_Pwr_State = 1;
  EXPECT_EQ(SecondsTo(1170, 1), 11);
  EXPECT_EQ(TakeOrder(), 'v');
  EXPECT_EQ(Cfg_V03_TuLcds_.temp_state, 1);
  EXPECT_EQ(SecondsTo(1170, 2), 11);
  EXPECT_EQ(TakeOrder(), 'v');
  // At 1170 the state stays 2 for 3600 seconds and moves to 4 in the next, with order '}' stopping
  // recording and wifi.
  EXPECT_EQ(SecondsTo(1170, 4), 3601);
  EXPECT_EQ(TakeOrder(), '}');
  EXPECT_EQ(Record_Type_Def, 0);
  EXPECT_EQ(Wifi_Server_Flag, 3);
  EXPECT_EQ(Cfg_V03_TuLcds_.temp_state, 4);
}

TEST_F(TempProtectTest, VeryHotStopsAfterAMinuteUnlessItCools) {
  ASSERT_EQ(SecondsTo(1170, 2), 22);
  // Raising the reading to 1210 moves state 2 to 3 in the same second.
  EXPECT_EQ(SecondsTo(1210, 3), 1) << "state 3 in the first second of state 2";
  EXPECT_EQ(SecondsTo(1210, 4), 61);

  Init_Value_for_High_Temperature();
  Record_Type_Def = 1;
  ASSERT_EQ(SecondsTo(1170, 2), 22);
  ASSERT_EQ(SecondsTo(1210, 3), 1);
  // Per the message, 1190 is below 120 C, so readings are in tenths of a degree.
  EXPECT_EQ(SecondsTo(1190, 2), 1) << "below 120 C: back to state 2";
  EXPECT_EQ(Pmic_HighTemp_Count, 3480);
  EXPECT_EQ(SecondsTo(1190, 4), 121);
}

TEST_F(TempProtectTest, WarmStatesHoldWithoutCounting) {
  ASSERT_EQ(SecondsTo(1170, 1), 11);
  // At 1149 state 1 neither drops to 0 nor counts for 5000 seconds.
  EXPECT_EQ(SecondsTo(1149, 0, 5000), -1);
  EXPECT_EQ(Pmic_HighTemp_State, 1);
  EXPECT_EQ(Pmic_HighTemp_Count, 0);
  ASSERT_EQ(SecondsTo(1170, 2), 11);
  for (int s = 0; s < 5000; s++) Check_Action_Pmic_High_Temp_Process(1000);
  EXPECT_EQ(Pmic_HighTemp_State, 2);
  EXPECT_EQ(SecondsTo(999, 0), 1);
  EXPECT_EQ(TakeOrder(), 'v');
}

TEST_F(TempProtectTest, RecordingRestartsAfterTwoCoolMinutes) {
  // 11 + 11 seconds reach state 2, 1 more gives state 3, and 61 more give state 4.
  ASSERT_EQ(SecondsTo(1210, 4), 11 + 11 + 1 + 61);
  TakeOrder();
  // These 120 cool seconds alone do not restart recording, because the warm second below resets
  // the count.
  for (int s = 0; s < 120; s++) Check_Action_Pmic_High_Temp_Process(999);
  Check_Action_Pmic_High_Temp_Process(1000);  // a warm second starts the count again
  EXPECT_EQ(SecondsTo(999, 0), 121);
  EXPECT_EQ(TakeOrder(), '|');
  EXPECT_EQ(Record_Type_Def, 1);
}

TEST_F(TempProtectTest, StoppingRecordingEndsTheWarningStates) {
  ASSERT_EQ(SecondsTo(1170, 2), 22);
  Record_Type_Def = 0;
  Check_Action_Pmic_High_Temp_Process(1170);
  EXPECT_EQ(Pmic_HighTemp_State, 0);
  EXPECT_EQ(Cfg_V03_TuLcds_.temp_state, 0);
  EXPECT_EQ(SecondsTo(1170, 1, 100), -1) << "no counting without recording";
}

TEST_F(TempProtectTest, ParkingTracksTheStatesWithoutOrders) {
  // Type 2 selects parking; the order cell stays '0' and the type is left unchanged.
  Record_Type_Def = Record_Type_Acc = 2;
  EXPECT_EQ(SecondsTo(1170, 1, 5000, true), 11);
  EXPECT_EQ(SecondsTo(1170, 2, 5000, true), 11);
  EXPECT_EQ(SecondsTo(1170, 4, 5000, true), 3601);
  EXPECT_EQ(SecondsTo(999, 0, 5000, true), 121);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
  EXPECT_EQ(Record_Type_Def, 2);
}

}  // namespace
