// Ignition and parking flows: driving to parking recording and back, the
// two mode-switch positions, the parking cut-offs and the long-term watch.
#include <gtest/gtest.h>

#include <string>

#include "config_record.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "event_log.h"
#include "flow_fixture.h"
#include "gpio.h"
#include "led.h"
#include "power_flows.h"
#include "recorder_control.h"
#include "run_tables.h"
#include "voice.h"

namespace {

using flowtest::FlowTest;
using flowtest::Road;

// kWaitS feeds both park_wait_sec in SetUp and W, so the parking wait and the tick counts in the
// rows below follow from one value.
constexpr int kWaitS = 2;
// Twenty ticks per second of wait: with kWaitS = 2 the wait ends at tick 40. Every switch or end
// tick below is written as W plus the ticks that follow.
constexpr int W = kWaitS * 20;  // ticks from ignition off to parking

// Each test starts from driving with no parking mode, no night mode, no LED-off or cut-off timer
// and no external-power parking. The ignition-on steps are already finished (step_key_onn 4).
class IgnitionTest : public FlowTest {
 protected:
  // Table tests call SetUp again for each row and pair it with TearDown, so every row starts from
  // this same state.
  void SetUp() override {
    FlowTest::SetUp();
    Cfg_V04_DefFun_.park_wait_sec = kWaitS;
    v3Cfg_Run_.ParkingMode = 0;
    v3Cfg_Run_.NightTime = 0;
    Cfg_T05_AddFun_.ledoff = 0;
    Cfg_T05_AddFun_.off_time_idx = 0;
    Cfg_T05_AddFun_.parking_ext_power = 0;
    State_Flag.step_key_onn = 4;
  }
  // The ignition goes off in position `mode` of the switch.
  void key_off(int mode) {
    // Position 1 reads as input mode1 low and mode2 high, position 2 as the reverse. Acc_Mode_Old
    // is set to the same position, so the flow sees no switch between positions.
    G_acc_mode1_.state = mode == 1 ? 0 : 1;
    G_acc_mode2_.state = mode == 1 ? 1 : 0;
    Acc_Mode_Old = mode;
    // Ignition absent and step_key_off 1: the ignition-off flow starts at the next tick.
    RunState_start.acc_on = 0;
    State_Flag.step_key_off = 1;
  }
  // True when the road ran the named file under /system/app/.
  static bool script(const Road& r, const std::string& s) { return ran(r, "/system/app/" + s); }
};

TEST_F(IgnitionTest, ModeOneGoesToParkingRecording) {
  struct Row {
    const char* name;
    int ack;             // tick of the acknowledgement (0 never)
    int need_save;
    int a1_delay;        // -1: the write never completes
    int parking_mode;
    int switch_tick;     // tick the motion or time-lapse recorder starts
    const char* script;
  };
  // switch_tick worked out: the acknowledged row gives 43 + 18 + 19 = 80. With no acknowledgement
  // the ack is replaced by W + 60, giving 137. A write that never completes turns the 18 into 59,
  // giving 121.
  const Row rows[] = {
      {"acknowledged", W + 3, 0, 1, 0, W + 3 + 18 + 19, "recff_m1.sh"},
      {"time-lapse parking", W + 3, 0, 1, 1, W + 3 + 18 + 19, "recff_p1.sh"},
      {"no acknowledgement", 0, 0, 1, 0, W + 60 + 18 + 19, "recff_m1.sh"},
      {"write never completes", W + 3, 1, -1, 0, W + 3 + 59 + 19, "recff_m1.sh"},
  };
  for (const Row& r : rows) {
    SetUp();
    Need_Save_Config = r.need_save;
    v3Cfg_Run_.ParkingMode = r.parking_mode;
    key_off(1);
    const std::string want = r.script;
    // The last argument stops the run as soon as the expected script has run, so road.ticks is the
    // tick of the switch. A row's a1_delay of -1 makes the configuration write never complete.
    const Road road = run(400, ack_at(r.ack), 5000, 12000, r.a1_delay,
                          [&](const Road& so_far) { return script(so_far, want); });
    EXPECT_TRUE(script(road, r.script)) << r.name;
    EXPECT_EQ(road.ticks, r.switch_tick) << r.name;
    EXPECT_EQ(State_Flag.step_key_off, 4) << r.name;
    // A time-lapse parking mode (ParkingMode 1) gives record type 4; motion parking gives 2.
    EXPECT_EQ(Record_Type_Acc, r.parking_mode ? 4 : 2) << r.name;
    EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_ACC_OFF) << r.name;
    EXPECT_TRUE(tree().exists("/data/boot_acc_on")) << r.name;
    EXPECT_EQ(Led_F_Blu.mode, 7) << r.name;
    TearDown();
  }
}

// Before the wait ends, the recorder and the GPS program are told "4" and the flow holds at step
// 2. The commit happens at the end of the wait.
TEST_F(IgnitionTest, ModeOneTellsRecorderAndGpsThenCommitsAtTheWait) {
  key_off(1);
  Need_Save_Config = 1;
  // W - 1 ticks stops one tick short of the wait, so nothing is committed yet.
  const Road first = run(W - 1);
  EXPECT_EQ(first.s_to_r, "4");
  EXPECT_EQ(first.s_to_g, "4");
  EXPECT_EQ(State_Flag.step_key_off, 2);
  EXPECT_TRUE(logged(first, "[v3start] ACC_MODE_1 Process start \r"));
  // Two more ticks pass tick W. Because Need_Save_Config was set, the commit also sets
  // PoffBoot_save_cfg and writes the ignition marker.
  const Road commit = run(2);
  EXPECT_EQ(State_Flag.step_key_off, 3);
  EXPECT_EQ(PoffBoot_type_set, 1);
  EXPECT_EQ(PoffBoot_save_cfg, 1);
  EXPECT_EQ(commit.s_to_r, "1");
  EXPECT_EQ(Record_Type_Def, 0);
  EXPECT_TRUE(ran(commit, "echo 1 > /data/boot_acc_on"));
}

TEST_F(IgnitionTest, SwitchBetweenPositionsHoldsTheFlow) {
  key_off(1);
  // Both inputs high match neither position, so the count is held at 0 and the step stays at 2 for
  // all 100 ticks.
  G_acc_mode1_.state = G_acc_mode2_.state = 1;
  run(100);
  EXPECT_EQ(Count_Step.key_off, 0);
  EXPECT_EQ(State_Flag.step_key_off, 2);
}

TEST_F(IgnitionTest, ModeTwoCutsTheSupply) {
  struct Row {
    const char* name;
    int pmode_sw;
    int ack;
    int end_tick;  // the shutdown's reboot (0: none, the hold is released instead)
  };
  // end_tick worked out: acknowledged gives 43 + 2 + 20 = 65; no acknowledgement gives 40 + 60 +
  // 22 = 122. Other boards reboot nothing (end 0) and release GPIO 45 instead.
  const Row rows[] = {
      {"self-holding board, acknowledged", 1, W + 3, W + 3 + 2 + 20},
      {"self-holding board, no acknowledgement", 1, 0, W + 60 + 2 + 20},
      {"other boards", 0, 0, 0},
  };
  for (const Row& r : rows) {
    SetUp();
    Set_PMode_Sw = r.pmode_sw;
    // The marker is written first so the self-holding rows can show the shutdown removing it.
    tree().write("/data/boot_acc_on", "1\n");
    key_off(2);
    const Road road = run(300, ack_at(r.ack));
    EXPECT_EQ(road.end, r.end_tick) << r.name;
    // GPIO 45 reads "0" on every road, whether the board reboots or only releases the hold.
    EXPECT_EQ(level(45), "0") << r.name;
    EXPECT_EQ(road.s_to_g, "4") << r.name;
    if (r.pmode_sw == 1) {
      EXPECT_EQ(count(road, "/sbin/reboot"), 1) << r.name;
      EXPECT_FALSE(tree().exists("/data/boot_acc_on")) << r.name;
      EXPECT_EQ(State_Flag.step_key_off, 0) << r.name;
    } else {
      EXPECT_EQ(PwrOff_from_mode, P_FROM_ACC_MODE2) << r.name;
      EXPECT_EQ(State_Flag.step_key_off, 4) << r.name;
      EXPECT_EQ(road.s_to_r, "4") << r.name;
    }
    TearDown();
  }
}

// The ignition returns at tick 10, inside the 40-tick wait. The recorder gets "4" and then "3",
// both flags clear, and no end is reached.
TEST_F(IgnitionTest, IgnitionBackDuringTheWaitKeepsDriving) {
  key_off(1);
  const Road road = run(20, [](int t) {
    if (t == 10) {
      RunState_start.acc_on = 1;
      State_Flag.step_key_onn = 1;
    }
  });
  EXPECT_EQ(road.s_to_r, "43");
  EXPECT_EQ(State_Flag.step_key_off, 0);
  EXPECT_EQ(State_Flag.key_off, 0);
  EXPECT_EQ(State_Flag.step_key_onn, 4);
  EXPECT_TRUE(logged(road, "[v3start] AccOff_to_AccOnn again ok \r"));
  EXPECT_TRUE(road.end == 0);
}

// Starts each test already parked: ignition off, step_key_off at its last step 4, and all three
// record types at 2.
class ParkedTest : public IgnitionTest {
 protected:
  void SetUp() override {
    IgnitionTest::SetUp();
    RunState_start.acc_on = 0;
    State_Flag.step_key_off = 4;
    Record_Type_Def = Record_Type_Acc = RecType_for_EvtLog = 2;
  }
};

TEST_F(ParkedTest, IgnitionBackStopsParkingAndReboots) {
  struct Row {
    const char* name;
    int ack;
    int need_save;
    int a1_delay;
    int acc_drops;  // tick the ignition drops again (0 never)
    int end;        // tick of the reboot (0: back to parking)
    const char* line;
  };
  // end worked out: the acknowledgement at 12 gives 12 + 2 + 20 = 34, and a save answered after 3
  // ticks adds 4. A write that never finishes ends at 61 after the count of 60. An ignition drop
  // at tick 20, before 34, returns to parking with no reboot.
  const Row rows[] = {
      {"acknowledged", 12, 0, 1, 0, 12 + 2 + 20, "[v3start] rec_exit ok, AccOnn_RecExit_Flag=2. Reboot Now "},
      {"with a save", 12, 1, 3, 0, 12 + 2 + 4 + 20, "[v3start] rec_exit ok, AccOnn_RecExit_Flag=2. Reboot Now "},
      {"never finished", 0, 1, -1, 0, 61,
       "[v3start] rec_exit ok, cnt=60 config_save_fail. AccOnn_RecExit_Flag=1. Reboot Now "},
      {"ignition off again", 12, 0, 1, 20, 0, "[v3start] rec_exit ok, AccOnn_RecExit_Flag=2. Reboot Now "},
  };
  for (const Row& r : rows) {
    SetUp();
    Need_Save_Config = r.need_save;
    RunState_start.acc_on = 1;
    State_Flag.step_key_onn = 1;
    bool motion = false;
    const Road road = run(
        80,
        [&](int t) {
          // The hook runs every tick. A row's 0 for ack or acc_drops means the event never
          // happens.
          if (t == r.ack) Wchar_shm_r_to_s(CMD_NUM_EXIT);
          if (t == r.acc_drops) RunState_start.acc_on = 0;
          if (Record_Type_Def == 2) motion = true;
        },
        5000, 12000, r.a1_delay);
    EXPECT_EQ(road.end, r.end) << r.name;
    EXPECT_TRUE(logged(road, r.line)) << r.name;
    // The recorder is told "3" and then "1" on every road before anything else.
    EXPECT_EQ(road.s_to_r.substr(0, 2), "31") << r.name;
    EXPECT_EQ(level(45), "1") << r.name;
    // An ignition drop resets the ignition-on steps to 0; otherwise they finish at 4.
    EXPECT_EQ(State_Flag.step_key_onn, r.acc_drops ? 0 : 4) << r.name;
    if (r.end != 0) {
      // Each reboot end issues the reboot command three times.
      EXPECT_EQ(count(road, "/sbin/reboot"), 3) << r.name;
    }
    if (r.acc_drops != 0) {
      EXPECT_TRUE(script(road, "recff_m1.sh")) << r.name;
    }
    TearDown();
  }
}

// These inputs are position 2 while Acc_Mode_Old is 1. One tick starts the reboot flow with the
// power-cut type and a recorder exit.
TEST_F(ParkedTest, ModeSwitchToTwoWhileParkedStartsThePowerCut) {
  G_acc_mode1_.state = 1;
  G_acc_mode2_.state = 0;
  Acc_Mode_Old = 1;
  const Road road = run(1);
  EXPECT_EQ(State_Flag.reboot, 1);
  EXPECT_EQ(PoffBoot_type_set, 1);
  EXPECT_EQ(PoffBoot_exit_rec, 1);
  EXPECT_TRUE(logged(road, "[v3start]ACC_Mode1_to_Mode2 Change Now.\r"));
  // back to one only logs
  G_acc_mode1_.state = 0;
  G_acc_mode2_.state = 1;
  State_Flag.reboot = 0;
  // With Acc_Mode_Old left at 2 by the first switch, returning to position 1 logs the change and
  // starts no reboot flow.
  const Road back = run(1);
  EXPECT_EQ(State_Flag.reboot, 0);
  EXPECT_TRUE(logged(back, "[v3start]ACC_Mode2_to_Mode1 Change Now.\r"));
}

TEST_F(ParkedTest, CutOffsByTimeAndLowVoltage) {
  struct Row {
    const char* name;
    bool by_time;
    int pmode_sw;
    int ext_power;
    int acc_on;
    int park_poff;   // expected
    int from_mode;   // expected
    bool released;   // GPIO 45 '0'
  };
  // Holding boards only mark park_poff for the exit flow. Other boards release GPIO 45 and record
  // the cause. External power or a present ignition leaves everything unchanged.
  const Row rows[] = {
      {"time, holding board", true, 1, 0, 0, 1, 0, false},
      {"time, other board", true, 0, 0, 0, 0, P_FROM_PARK_TIME, true},
      {"time, external power", true, 0, 1, 0, 0, 0, false},
      {"low voltage, holding board", false, 1, 0, 0, 1, 0, false},
      {"low voltage, other board", false, 0, 0, 0, 0, P_FROM_PARK_LOWVOLT, true},
      {"low voltage, ignition on", false, 0, 0, 1, 0, 0, false},
  };
  for (const Row& r : rows) {
    SetUp();
    Set_PMode_Sw = r.pmode_sw;
    Cfg_T05_AddFun_.parking_ext_power = r.ext_power;
    RunState_start.acc_on = r.acc_on;
    PwrOff_from_mode = 0;
    if (r.by_time) {
      Cfg_T05_AddFun_.off_time_idx = 1;
      // off_tsec is 3600 s: a count of 3599 leaves park_time set, and 3600 triggers the cut-off.
      Cfg_V05_AddFun_.off_tsec = 3600;
      State_Flag.park_time = 1;
      Timer_1sec.park_time = 3599;
      Check_ParkingMode_PowerOff_TimeOut();
      EXPECT_EQ(State_Flag.park_time, 1) << r.name << ": one second early";
      Timer_1sec.park_time = 3600;
      Check_ParkingMode_PowerOff_TimeOut();
    } else {
      State_Flag.low_volt = 1;
      Check_ParkingMode_PowerOff_LowVolt();
      // The low-voltage flag is consumed in every row, even when no cut-off follows.
      EXPECT_EQ(State_Flag.low_volt, 0) << r.name;
    }
    EXPECT_EQ(State_Flag.park_poff, r.park_poff) << r.name;
    EXPECT_EQ(PwrOff_from_mode, r.from_mode) << r.name;
    EXPECT_EQ(level(45) == "0", r.released) << r.name;
    TearDown();
  }
}

TEST_F(ParkedTest, RecorderExitCutOffEndsInTheShutdown) {
  Set_PMode_Sw = 1;
  tree().write("/data/boot_reboot", "1\n");
  State_Flag.park_poff = 1;
  // With no acknowledgement the exit is given up at tick 40. No save is pending, so 2 + 20 more
  // ticks end at 62 after the recorder was told "1" twice.
  const Road road = run(200, ack_at(0));
  // no acknowledgement: given up at 40, no save, 20 ticks
  EXPECT_EQ(road.end, 40 + 2 + 20);
  EXPECT_EQ(road.s_to_r, "11");
  EXPECT_EQ(State_Flag.park_poff, 4);
  EXPECT_EQ(level(45), "0");
  EXPECT_FALSE(tree().exists("/data/boot_reboot"));
}

TEST_F(ParkedTest, LongTermWatchCatchesAWrongRecorder) {
  // ignition on for more than 10 s with parking recording still running
  LongTm_AccOnn_Flag = 1;
  // Ten checks with the ignition back are tolerated. The eleventh reboots three times and writes
  // to the card log.
  LongTm_AccOnn_Count = 0;
  // Stdout is captured only to silence the checks' printing; the captured text is discarded.
  testing::internal::CaptureStdout();
  for (int s = 0; s < 10; s++) Check_LongTerm_Acc__motion_recorder_fail_state();
  EXPECT_TRUE(journal_of("/sbin/reboot").empty());
  Check_LongTerm_Acc__motion_recorder_fail_state();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(journal_of("/sbin/reboot").size(), 3u);
  EXPECT_NE(tree().read("/mnt/extsd/zv_log.txt").find(" Check_LongTerm_Acc on_\r\n"), std::string::npos);

  // ignition off for longer than the parking wait with driving recording
  runner::clear_journal();
  Record_Type_Def = Record_Type_Acc = 1;
  RunState_start.acc_on = 0;
  LongTm_AccOff_Flag = 1;
  LongTm_AccOff_Count = 0;
  testing::internal::CaptureStdout();
  // The allowance is the parking wait plus 10 checks (12 here). The next check starts the motion
  // parking script and sets the flag to 2.
  for (int s = 0; s < kWaitS + 10; s++) Check_LongTerm_Acc__motion_recorder_fail_state();
  EXPECT_TRUE(journal_of("/system/app/").empty());
  Check_LongTerm_Acc__motion_recorder_fail_state();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(journal_of("/system/app/"), std::vector<std::string>{"/system/app/recff_m1.sh"});
  EXPECT_EQ(LongTm_AccOff_Flag, 2);
}

}  // namespace
