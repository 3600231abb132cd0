// The controller's 200 ms GPS step and its watchdogs, driven by writing
// pkt_gps as gps_daemon would, and the GPS and ADAS LED state.
#include <cstring>

#include "controller_fixture.h"
#include "gps_module.h"
#include "gps_packet.h"
#include "gps_supervision.h"
#include "led.h"
#include "order_cells.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "step_records.h"

namespace {

// Every test starts with the GPS ordered started and running, the ignition on, no failure, a
// module present and the s_to_g cell at '0', so both watchdogs are armed from the first step.
class GpsSupervisionTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Gps_Start_Order = 1;
    Gps_Run_Flag = 1;
    RunState_start.acc_on = 1;
    Cfg_V04_DefFun_.gps_fail_flag = 0;
    Cfg_T04_DefFun_.no_gps_module = 0;
    Wchar_shm_s_to_g('0');
  }

  // gps_daemon's publication: the status with or without fresh marks.
  static void Publish(char status, char mark1 = '1', char mark2 = '2') {
    // The packet is zeroed so that every field except the marks and the status reads as 0.
    Gps_PsData p;
    memset(&p, 0, sizeof p);
    p.aliveMark1 = mark1;
    p.aliveMark2 = mark2;
    p.status = status;
    Write_shm_packet_gps(&p, kGpsPacketSize);
  }
  // Counts the journal's gps_daemon start commands, one for each restart.
  static int Restarts() { return static_cast<int>(journal_of("/system/bin/gps_daemon &").size()); }
};

TEST_F(GpsSupervisionTest, StepTakesThePacketAndNormalisesItsCopy) {
  struct Case {
    char status;
    int failed;
    char want;
  };
  // 'A' and 'V' copy through, and any other status, including 0 and 'F', becomes 'V'. With the
  // failure flag set, 'A' becomes 'F'. Hemispheres N and E appear in the copy although the
  // published packet had zero there.
  const Case cases[] = {{'A', 0, 'A'}, {'V', 0, 'V'}, {'X', 0, 'V'}, {0, 0, 'V'}, {'F', 0, 'V'}, {'A', 1, 'F'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Cfg_V04_DefFun_.gps_fail_flag = c.failed;
    Publish(c.status);
    Gps_Packet_Step_200ms();
    EXPECT_EQ(GpsHd.status, c.want);
    EXPECT_EQ(GpsHd.gpsFailed, c.failed);
    EXPECT_EQ(GpsHd.latHemi, 'N');
    EXPECT_EQ(GpsHd.lonHemi, 'E');
    EXPECT_EQ(GpsHd.aliveMark1, '1') << "the copy keeps the marks it read";
    uint8_t head[4];
    Read_from_ShmAddr_Point(Shm_addr_pkt_gps, 0, head, 4);
    // After the step, the first four bytes of pkt_gps are zero.
    EXPECT_EQ(head[0] | head[1] | head[2] | head[3], 0) << "pkt_gps marked as taken";
  }
}

TEST_F(GpsSupervisionTest, PacketWatchdogRestartsAfterFiveStaleSeconds) {
  struct Case {
    char mark1, mark2;
    bool alive;
  };
  // Either mark alone counts as alive. Both marks zero, or the marks swapped to '2' and '1', count
  // as stale.
  const Case marks[] = {{'1', '2', true}, {'1', 0, true}, {0, '2', true}, {0, 0, false}, {'2', '1', false}};
  for (const Case& m : marks) {
    SCOPED_TRACE(std::string(1, m.mark1 ? m.mark1 : '0') + (m.mark2 ? m.mark2 : '0'));
    // The timers, run flag, journal and cell are reset for each case because the cases share one
    // fixture.
    GpsTimer = Gps_Timer_Counts{};
    Gps_Run_Flag = 1;
    runner::clear_journal();
    Wchar_shm_s_to_g('0');
    // 24 steps of 200 ms (4.8 s) leave the cell at '0'. The 25th is the 5 s mark, where a stale
    // packet writes the order '1'.
    for (int call = 1; call <= 24; call++) {
      Publish('A', m.mark1, m.mark2);
      Gps_Packet_Step_200ms();
    }
    EXPECT_EQ(Rchar_shm_s_to_g(), '0');
    Publish('A', m.mark1, m.mark2);
    Gps_Packet_Step_200ms();  // the 25th
    EXPECT_EQ(Rchar_shm_s_to_g(), m.alive ? '0' : '1');
    for (int call = 0; call < 3; call++) {
      Publish('A', m.mark1, m.mark2);
      Gps_Packet_Step_200ms();
    }
    EXPECT_EQ(Restarts(), 0);
    Publish('A', m.mark1, m.mark2);
    Gps_Packet_Step_200ms();  // four ticks after the order
    if (m.alive) {
      EXPECT_EQ(Restarts(), 0);
      continue;
    }
    // After the restart, the cell reads '3', the journal holds kill then start, and the run flag
    // is still 1.
    EXPECT_EQ(Rchar_shm_s_to_g(), '3');
    EXPECT_EQ(runner::journal(),
              (std::vector<std::string>{"/usr/bin/killall -9 gps_daemon", "/system/bin/gps_daemon &"}));
    EXPECT_EQ(Gps_Run_Flag.load(), 1);
  }
}

TEST_F(GpsSupervisionTest, RestartOrdersTheIgnitionState) {
  // With the ignition off, the same 29 steps (25 to the order, four to the restart) leave '4' in
  // the cell instead of '3'.
  RunState_start.acc_on = 0;
  for (int call = 0; call < 29; call++) {
    Publish('A', 0, 0);
    Gps_Packet_Step_200ms();
  }
  EXPECT_EQ(Rchar_shm_s_to_g(), '4');
  EXPECT_EQ(Restarts(), 1);
}

TEST_F(GpsSupervisionTest, FourthPacketRestartMarksTheGpsFailed) {
  // 'X': the receiver watchdog sees a talking receiver but, unlike 'V' or
  // 'A', it does not end a failure.
  testing::internal::CaptureStdout();
  int calls = 0;
  // The loop stops at the step that sets the failure flag, and 1000 caps it. 4 * 29 steps means
  // four order-and-restart cycles of 29 steps, with the fourth restart setting the flag.
  while (Cfg_V04_DefFun_.gps_fail_flag == 0 && calls < 1000) {
    Publish('X', 0, 0);
    Gps_Packet_Step_200ms();
    calls++;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Restarts(), 4);
  EXPECT_EQ(calls, 4 * 29);
  EXPECT_NE(out.find("[v3start] runFail_Cnt=25 restart gps_daemon\r\n"), std::string::npos);
  EXPECT_NE(out.find("[v3start]  restart gps_daemon=4\r\n"), std::string::npos);
  // Failed: the packet watchdog is off; the copy says 'F'.
  for (int call = 0; call < 60; call++) {
    Publish('X', 0, 0);
    Gps_Packet_Step_200ms();
  }
  EXPECT_EQ(Restarts(), 4);
  EXPECT_EQ(GpsHd.status, 'F');
  // A stale 'A' ends the failure and the watch goes on.
  Publish('A', 0, 0);
  Gps_Packet_Step_200ms();
  EXPECT_EQ(Cfg_V04_DefFun_.gps_fail_flag, 0);
}

TEST_F(GpsSupervisionTest, EachRestartWaitsFourTicksAfterItsExitOrder) {
  // Stale packets with a fix: the packet watchdog orders the exit twice;
  // the receiver watchdog, which also waits while gps_daemon is stopped,
  // never kills it early with a wait left from the first stop.
  std::vector<int> orders, restarts;
  // Each order is cleared by hand so that the next one can be seen. The first order comes at 25
  // and its restart at 29. The stale count then starts over, giving the second order at 54 (29 +
  // 25) and its restart at 58.
  for (int call = 1; call <= 60; call++) {
    Publish('A', 0, 0);
    const int before = Restarts();
    Gps_Packet_Step_200ms();
    if (Rchar_shm_s_to_g() == '1') {
      orders.push_back(call);
      Wchar_shm_s_to_g('0');
    }
    if (Restarts() != before) restarts.push_back(call);
  }
  EXPECT_EQ(orders, (std::vector<int>{25, 54}));
  EXPECT_EQ(restarts, (std::vector<int>{29, 58}));
}

TEST_F(GpsSupervisionTest, StatusXKeepsTheReceiverWatchdogQuiet) {
  // 'X' with fresh marks: over 40 steps (8 s) nothing restarts, and the copy reads 'V'.
  for (int call = 0; call < 40; call++) {
    Publish('X');
    Gps_Packet_Step_200ms();
  }
  EXPECT_EQ(Restarts(), 0);
  EXPECT_EQ(GpsHd.status, 'V');
}

TEST_F(GpsSupervisionTest, NoGpsModuleStopsOnlyThePacketWatchdog) {
  // With no_gps_module set, 60 stale steps restart nothing. A zero status then restarts after 19
  // steps, the same 15 silent steps plus four as the receiver watchdog below.
  Cfg_T04_DefFun_.no_gps_module = 1;
  for (int call = 0; call < 60; call++) {
    Publish('A', 0, 0);
    Gps_Packet_Step_200ms();
  }
  EXPECT_EQ(Restarts(), 0);
  for (int call = 0; call < 19; call++) {
    Publish(0, 0, 0);
    Gps_Packet_Step_200ms();
  }
  EXPECT_EQ(Restarts(), 1);
}

TEST_F(GpsSupervisionTest, AllZeroPacketRestartsAfterThreeAndFiveSeconds) {
  testing::internal::CaptureStdout();
  int receiver_restart = 0, packet_order = 0;
  // Stdout is captured per step so that the first step logging each restart can be found. The
  // capture is reopened after each read, and the last one is closed after the loop.
  for (int call = 1; call <= 40; call++) {
    Gps_Packet_Step_200ms();  // pkt_gps never written
    const std::string out = testing::internal::GetCapturedStdout();
    if (receiver_restart == 0 && out.find("[kr220_start]  restart") != std::string::npos) receiver_restart = call;
    if (packet_order == 0 && out.find("runFail_Cnt=25") != std::string::npos) packet_order = call;
    testing::internal::CaptureStdout();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(receiver_restart, 15 + 4) << "3 s silent, then four ticks";
  EXPECT_EQ(packet_order, 25 + 4) << "5 s stale, counted while gps_daemon is believed to run";
}

TEST_F(GpsSupervisionTest, NothingIsWatchedBeforeTheFirstStartOrDuringPowerOff) {
  // For 40 steps each, neither an unstarted GPS nor the power-off state restarts anything.
  Gps_Start_Order = 0;
  for (int call = 0; call < 40; call++) Gps_Packet_Step_200ms();
  EXPECT_EQ(Restarts(), 0);
  Gps_Start_Order = 1;
  State_Flag.pwr_off = 1;
  for (int call = 0; call < 40; call++) Gps_Packet_Step_200ms();
  EXPECT_EQ(Restarts(), 0);
}

TEST_F(GpsSupervisionTest, FixStateSwitchesAfterFiveCalls) {
  Gps_PsData p;
  memset(&p, 0, sizeof p);
  // 1 is returned on the fifth 'A' in a row and 2 on the fifth non-'A' in a row. The lone 'A' at
  // index 9 breaks the first V run and returns 0 because the fix state is already A, so the second
  // V run reports at index 14.
  const char seq[] = "AAAAAVVVVAVVVVVA";
  const int want[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0};
  for (int i = 0; seq[i] != 0; i++) {
    p.status = seq[i];
    EXPECT_EQ(Check_Gps_Fix_Loss_State_Change(&p), want[i]) << i;
  }
}

TEST_F(GpsSupervisionTest, StepRunsInTheTickEvery200ms) {
  Tick_State st;
  Init_Tick_State(&st);
  Publish('A');
  // Tick_v3start runs the step only on the fourth tick. After the fourth, both the copy and the
  // start packet read back carry the status and mark.
  for (int i = 0; i < 3; i++) Tick_v3start(&st);
  EXPECT_EQ(GpsHd.aliveMark1, 0) << "not read before the fourth tick";
  Tick_v3start(&st);
  EXPECT_EQ(GpsHd.status, 'A');
  Gps_PsData str;
  Read__shm_packet_start(&str, kGpsPacketSize);
  EXPECT_EQ(str.status, 'A');
  EXPECT_EQ(str.aliveMark1, '1');
}

// ---- LED state

TEST_F(GpsSupervisionTest, LedRules) {
  struct Case {
    int step_key_off, power, reset;
    char status;
    int first_fix, adas_on, adas_evt, notice_done;
    int g_blu, g_red, a_blu, a_red;  // 9: unchanged (starts at 9)
    int cal, notice_after;
  };
  // The table shows the following. A step_key_off of 2 is handled first. The first fix with ADAS
  // on sets the calibration and notice flags. An ADAS event leaves the A LEDs alone. A failure
  // blinks red only after a fix. 'V' changes nothing. Without power, the G LEDs get 2, or red 3
  // during a reset.
  const Case cases[] = {
      {2, 1, 0, 'A', 0, 1, 0, 0, 6, 2, 2, 2, 0, 0},   // ignition-off wait first
      {0, 1, 0, 'A', 0, 1, 0, 0, 3, 2, 3, 2, 1, 1},   // first fix arms the calibration
      {0, 1, 0, 'A', 1, 1, 0, 1, 3, 2, 3, 2, 0, 1},   // later fixes leave it
      {0, 1, 0, 'A', 1, 1, 1, 1, 3, 2, 9, 9, 0, 1},   // an ADAS warning owns its LEDs
      {0, 1, 0, 'A', 0, 0, 0, 0, 3, 2, 9, 9, 0, 0},   // no driver assistance
      {0, 1, 0, 'F', 1, 1, 0, 1, 2, 6, 2, 2, 0, 1},   // failure after a fix blinks
      {0, 1, 0, 'F', 0, 1, 1, 1, 2, 3, 9, 9, 0, 1},   // before any fix: steady
      {0, 1, 0, 'V', 1, 1, 0, 1, 9, 9, 9, 9, 0, 1},   // other status: no change
      {0, 0, 0, 'A', 1, 1, 0, 1, 2, 2, 2, 2, 0, 1},   // not powered
      {0, 0, 1, 'A', 1, 1, 0, 1, 2, 3, 2, 3, 0, 1},   // not powered during a reset
      {0, 0, 1, 'A', 1, 1, 1, 1, 2, 3, 9, 9, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step_key_off << " pwr " << c.power << " reset " << c.reset
                                    << " " << c.status << " fix " << c.first_fix << " adas " << c.adas_on
                                    << " evt " << c.adas_evt);
    State_Flag.step_key_off = c.step_key_off;
    Gps_Pwr_State = c.power;
    GpsV_reset_state = c.reset;
    Gps_Valid_First_Flag = c.first_fix;
    Cfg_T06_AdasDr_.adas_on = c.adas_on;
    Adas_Evt_Flag = c.adas_evt;
    Cfg_T06_AdasDr_.adas_notice_done = c.notice_done;
    // The calibration flag and all four modes are preset for each case, so a 0 or 9 afterwards
    // means the call did not write them.
    Adas_Cal_Flag = 0;
    Led_G_Blu.mode = Led_G_Red.mode = Led_A_Blu.mode = Led_A_Red.mode = 9;
    Make_Gps_Led_State(c.status);
    EXPECT_EQ(Led_G_Blu.mode, c.g_blu);
    EXPECT_EQ(Led_G_Red.mode, c.g_red);
    EXPECT_EQ(Led_A_Blu.mode, c.a_blu);
    EXPECT_EQ(Led_A_Red.mode, c.a_red);
    EXPECT_EQ(Adas_Cal_Flag, c.cal);
    EXPECT_EQ(Cfg_T06_AdasDr_.adas_notice_done, c.notice_after);
  }
}

// With power on, 'V' leaves the failure set. 'A' clears it, zeroes the start count and records the
// first fix.
TEST_F(GpsSupervisionTest, FixWithPowerClearsTheFailure) {
  Gps_Pwr_State = 1;
  Cfg_V04_DefFun_.gps_fail_flag = 1;
  Gps_Start_Count = 3;
  Make_Gps_Led_State('V');
  EXPECT_EQ(Cfg_V04_DefFun_.gps_fail_flag, 1);
  Make_Gps_Led_State('A');
  EXPECT_EQ(Cfg_V04_DefFun_.gps_fail_flag, 0);
  EXPECT_EQ(Gps_Start_Count, 0);
  EXPECT_EQ(Gps_Valid_First_Flag, 1);
}

}  // namespace
