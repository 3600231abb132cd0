// Power loss, power return, reboot and recording-error flows, stepped tick
// by tick in the order of the controller's tick: which end each road takes,
// at which tick, what the recorder and the GPS program were told, which
// supply outputs were released and which commands ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd_num.h"
#include "config_record.h"
#include "controller_fixture.h"
#include "flow_fixture.h"
#include "event_log.h"
#include "gpio.h"
#include "led.h"
#include "order_cells.h"
#include "controller_globals.h"
#include "wifi.h"
#include "power_flows.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "step_records.h"
#include "v3start.h"
#include "voice.h"

namespace {

using flowtest::FlowTest;
using flowtest::Road;

// Each test starts with supply and ignition gone, no cause recorded, and the power-loss flow at
// step 1 for the first tick.
class PowerLossTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    PwrOff_from_mode = P_FROM_NONE;
    RunState_start.pwr_on = 0;
    RunState_start.acc_on = 0;
    State_Flag.step_pwr_off = 1;
  }
};

TEST_F(PowerLossTest, Roads) {
  struct Row {
    const char* name;
    int ack;         // tick of the acknowledgement (0 never)
    int cap_mV;      // super-capacitor
    int first_flag;  // Record_First_Flag
    int from_mode;
    int end;
    std::string s_to_r;
    bool cut;      // GPIO 45 and 68 released
    int reboots;
  };
  // Acknowledged at 25 ends at 25 + 2 + 20 = 47. A capacitor at 3700 mV ends at tick 6. Before
  // start-up finished (Record_First_Flag 1) the recorder gets only "6", and the outputs are
  // released only when a cause is set. Any cause leaves one reboot command instead of three.
  const Row rows[] = {
      {"ack at 25", 25, 5000, 4, P_FROM_NONE, 47, "61", true, 3},
      {"no ack", 0, 5000, 4, P_FROM_NONE, 82, "6111", true, 3},
      {"capacitor exhausted", 0, 3700, 4, P_FROM_NONE, 6, "61", true, 3},
      {"before start-up finished", 0, 5000, 1, P_FROM_NONE, 20, "6", false, 3},
      {"before start-up, cut by a cause", 0, 5000, 1, P_FROM_PARK_TIME, 20, "6", true, 1},
      {"ack at 25, cut by a cause", 25, 5000, 4, P_FROM_ACC_MODE2, 47, "61", true, 1},
  };
  for (const Row& r : rows) {
    SetUp();
    Record_First_Flag = r.first_flag;
    PwrOff_from_mode = r.from_mode;
    // The third argument is the super-capacitor voltage in mV for every tick.
    const Road road = run(300, ack_at(r.ack), r.cap_mV);
    EXPECT_EQ(road.end, r.end) << r.name;
    EXPECT_EQ(road.s_to_r, r.s_to_r) << r.name;
    EXPECT_EQ(road.s_to_g, "6") << r.name;
    // GPIO 45 and 68 are released together or not at all in every row.
    EXPECT_EQ(level(45) == "0", r.cut) << r.name;
    EXPECT_EQ(level(68) == "0", r.cut) << r.name;
    EXPECT_EQ(count(road, "/sbin/reboot"), r.reboots) << r.name;
    EXPECT_TRUE(logged(road, "[v3start] Power_Off_Now Start=")) << r.name;
    TearDown();
  }
}

TEST_F(PowerLossTest, CommitRemovesTheIgnitionMarkerAndEndsWithThePoweroffPrompt) {
  tree().write("/data/boot_acc_on", "1\n");
  Wifi_Pwr_State = 1;
  const Road road = run(100, ack_at(21));
  EXPECT_FALSE(tree().exists("/data/boot_acc_on"));
  EXPECT_TRUE(ran(road, "rm /data/boot_acc_on"));
  // The power-off prompt counts whether it was played by aplay directly or through the voice
  // program.
  EXPECT_TRUE(ran(road, "/usr/bin/aplay /system/share/Audio/poweroff.wav") ||
              logged(road, "[v3_voice] Start"));
  EXPECT_EQ(Wifi_Server_Flag, 2);
  EXPECT_EQ(State_Flag.step_pwr_off, 3);
}

TEST_F(PowerLossTest, ConfigurationWriteIsAwaitedBeforeTheEnd) {
  Need_Save_Config = 1;
  // thread A1 answers at exit count 25: the wait begins there, not at 19
  const Road late = run(300, ack_at(21), 5000, 12000, 18);
  EXPECT_EQ(late.wait_at_count, 25);
  EXPECT_EQ(late.end, 20 + 25 + 4);
  EXPECT_TRUE(logged(late, "[v3start] Send Config_Write_Flag=1 order "));

  // never answered: the fallback at exit count 160
  SetUp();
  Need_Save_Config = 1;
  // A write that is never answered is given up at exit count 160. Counted from the acknowledgement
  // at 21, that is tick 21 + 159 = 180.
  const Road never = run(300, ack_at(21), 5000, 12000, -1);
  EXPECT_EQ(never.end, 21 + 159);
  EXPECT_TRUE(logged(never, "[v3start] Reboot_RecExit_Count=160, pwr_off Now. P_FROM_NONE "));
}

TEST_F(PowerLossTest, PowerBackBeforeTheCommitCancelsTheFlow) {
  v3Cfg_Run_.wifi_off_time = 5;
  RunTimer_1sec.wifi_onn = 10;
  // The supply returns at tick 10, before any acknowledgement: no end, GPS power back, and the
  // recorder told "6" then "5".
  const Road road = run(300, [](int t) {
    if (t == 10) {
      RunState_start.pwr_on = 1;
      State_Flag.step_pwr_onn = 1;
    }
  });
  EXPECT_EQ(road.end, 0);
  EXPECT_EQ(road.s_to_r, "65");  // told of the loss, then Wi-Fi on again
  EXPECT_EQ(road.s_to_g, "6");
  EXPECT_EQ(State_Flag.pwr_off, 0);
  EXPECT_EQ(State_Flag.step_pwr_onn, 4);
  EXPECT_EQ(Led_G_Red.mode, 3);
  EXPECT_EQ(Wifi_Server_Flag, 1);
  EXPECT_TRUE(logged(road, "[v3start] Step_Process_Power_Onn cnt=1 Gps_Power_On"));

  // Wi-Fi on for longer than its off time less 30 s stays off
  SetUp();
  v3Cfg_Run_.wifi_off_time = 5;
  // A Wi-Fi on-time of 270 is past the limit that 10 was within, so the recorder hears only the
  // loss and Wi-Fi is not restarted.
  RunTimer_1sec.wifi_onn = 270;
  const Road late_wifi = run(30, [](int t) {
    if (t == 10) State_Flag.step_pwr_onn = 1;
  });
  EXPECT_EQ(late_wifi.s_to_r, "6");
  EXPECT_NE(Wifi_Server_Flag, 1);
}

TEST_F(PowerLossTest, PowerBackAfterTheCommitIsIgnored) {
  const Road road = run(300, [](int t) {
    // Committed at 21, the flow keeps going: a return at 22 leaves step_pwr_onn at 2 and the end
    // at 21 + 22 = 43.
    if (t == 21) Wchar_shm_r_to_s(CMD_NUM_EXIT);
    if (t == 22) State_Flag.step_pwr_onn = 1;
  });
  EXPECT_EQ(road.end, 43);
  EXPECT_EQ(State_Flag.step_pwr_onn, 2);
}

class RebootTest : public FlowTest {
 protected:
  // Each test is a reboot flow at count 0 that asks for a recorder exit, with no save and no
  // power-cut type.
  void SetUp() override {
    FlowTest::SetUp();
    State_Flag.reboot = 1;
    Count_Step.reboot = 0;
    PoffBoot_exit_rec = 1;
    PoffBoot_save_cfg = 0;
    PoffBoot_type_set = 0;
  }
};

TEST_F(RebootTest, Roads) {
  struct Row {
    const char* name;
    int ack;
    int type_set;
    int pwr_on, acc_on;
    int end;
    std::string s_to_r;
    bool cut;
    int reboots;
  };
  // Acknowledged at 5 ends at 5 + 22 = 27; with no acknowledgement the recorder is told "D" then
  // "1" three times and the end is at 62. The power-cut type releases GPIO 45 only when the supply
  // is gone, issues one reboot command and removes both markers.
  const Row rows[] = {
      {"ack at 5", 5, 0, 1, 1, 27, "D", false, 3},
      {"no ack", 0, 0, 1, 1, 62, "D111", false, 3},
      {"power cut, supply gone", 5, 1, 0, 0, 27, "D", true, 1},
      {"power cut, supply and ignition present", 5, 1, 1, 1, 27, "D", false, 1},
  };
  for (const Row& r : rows) {
    SetUp();
    PoffBoot_type_set = r.type_set;
    RunState_start.pwr_on = r.pwr_on;
    RunState_start.acc_on = r.acc_on;
    tree().write("/data/boot_acc_on", "1\n");
    const Road road = run(300, ack_at(r.ack));
    EXPECT_EQ(road.end, r.end) << r.name;
    EXPECT_EQ(road.s_to_r, r.s_to_r) << r.name;
    EXPECT_EQ(level(45) == "0", r.cut) << r.name;
    EXPECT_EQ(count(road, "/sbin/reboot"), r.reboots) << r.name;
    EXPECT_TRUE(ran(road, "echo 1 > /data/boot_reboot")) << r.name;
    EXPECT_EQ(tree().exists("/data/boot_reboot"), r.type_set == 0) << r.name;
    EXPECT_EQ(tree().exists("/data/boot_acc_on"), r.type_set == 0) << r.name;
    TearDown();
  }
}

TEST_F(RebootTest, WriteThatNeverCompletesEndsAtTheFallback) {
  PoffBoot_save_cfg = 1;
  // The fallback count of 160, counted from the acknowledgement at 5, ends at 164.
  const Road road = run(300, ack_at(5), 5000, 12000, -1);
  EXPECT_EQ(road.end, 5 + 159);
  EXPECT_TRUE(logged(road, "[v3start] Reboot_RecExit_Count=160, reboot Now. PoffBoot_type_set=0 "));
}

// The last fallback: tick 215 reboots again and tick 220 releases the supply
// outputs, then the controller waits for the end. Only a child may get there.
TEST_F(RebootTest, LastFallbackReleasesTheSupplyAndWaitsInAChild) {
  // Supply present and a reboot ending: nothing releases the outputs before.
  const pid_t pid = fork();
  // Only the child runs the endless loop. The parent polls GPIO 45 and 68 every 50 ms for up to
  // 600 rounds, then kills the child whatever happened.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's output is discarded, and _exit status 2 marks a failed redirect.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
    for (int tick = 1;; tick++) {
      if (tick == 5) Wchar_shm_r_to_s(CMD_NUM_EXIT);
      flows_tick(5000, 12000);
    }
  }
  bool released = false;
  for (int i = 0; i < 600 && !released; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = level(45) == "0" && level(68) == "0";
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(released);
  std::ifstream j(tree().path("/.runner/journal"));
  std::stringstream ss;
  ss << j.rdbuf();
  // three at the end of tick 27, three in each of ticks 210-214, then 215's
  size_t reboots = 0;
  // Counts every occurrence in the raw journal. The minimum of 19 is 3 + 5 × 3 + 1, from the ticks
  // named above.
  for (size_t p = ss.str().find("/sbin/reboot"); p != std::string::npos; p = ss.str().find("/sbin/reboot", p + 1))
    reboots++;
  EXPECT_GE(reboots, 19u);
}

TEST_F(FlowTest, RecordingErrorsRebootThroughTheRebootFlow) {
  struct Row {
    int code;
    bool silent;
    int exit_rec;
    std::string s_to_r;
  };
  const Row rows[] = {{1, true, 1, "D"}, {11, true, 1, "D"}, {16, false, 0, "D"}};
  for (const Row& r : rows) {
    SetUp();
    RecErr_Flag = r.code;
    const std::string what = "code " + std::to_string(r.code);
    int reboot_start = 0;
    // The hook sees the flag set by the previous tick, so t - 1 is the tick that started the
    // reboot flow. The acknowledgement comes 5 ticks after that.
    const Road road = run(400, [&](int t) {
      if (State_Flag.reboot == 1 && reboot_start == 0) {
        reboot_start = t - 1;
        EXPECT_EQ(PoffBoot_exit_rec, r.exit_rec) << what;
      }
      if (reboot_start != 0 && t == reboot_start + 5) Wchar_shm_r_to_s(CMD_NUM_EXIT);
    });
    EXPECT_EQ(reboot_start, 38) << what;
    EXPECT_EQ(RecErr_Flag, 0) << what;
    EXPECT_NE(road.end, 0) << what;
    EXPECT_EQ(road.s_to_r.substr(0, r.s_to_r.size()), r.s_to_r) << what;
    // Codes 1 and 11 are silent: they write the code to rec_err_type.txt, ask for a recorder exit,
    // and play no voice. Code 16 speaks and skips the exit.
    EXPECT_EQ(tree().exists("/data/runs/rec_err_type.txt"), r.silent) << what;
    if (r.silent) {
      EXPECT_EQ(tree().read("/data/runs/rec_err_type.txt"), std::to_string(r.code) + "\r\n") << what;
    }
    EXPECT_EQ(logged(road, "[v3_voice] Start"), !r.silent) << what;
    TearDown();
  }
}

TEST_F(FlowTest, RecordingErrorDuringARebootFlowGoesToTheCardLog) {
  State_Flag.reboot = 1;
  RecErr_Flag = 2;
  testing::internal::CaptureStdout();
  // 159 calls during a running reboot flow do nothing visible. The 160th reboots three times, logs
  // the code to the card and clears it.
  for (int i = 1; i < 160; i++) Step_Process_Record_Error_Reboot();
  EXPECT_TRUE(journal_of("/sbin/reboot").empty());
  Step_Process_Record_Error_Reboot();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(journal_of("/sbin/reboot").size(), 3u);
  const std::string card_log = tree().read("/mnt/extsd/zv_log.txt");
  EXPECT_NE(card_log.find(" record_error=2 \r\n"), std::string::npos) << card_log;
  EXPECT_EQ(RecErr_Flag, 0);
}

TEST_F(FlowTest, BackupRunsOnceInTheLifeOfTheProcess) {
  // A fresh process: this one may have run a power loss already.
  std::string out;
  const int status = [&] {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      // The helper's stderr goes into the pipe; its "backup=" lines are read from there.
      dup2(fds[1], 2);
      close(fds[0]);
      execl(POWER_LOSS_TWICE, POWER_LOSS_TWICE, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[256];
    // Reads until end of file, which comes once the child exits and its write end closes.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
  }();
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("backup=1\nbackup=0\n"), std::string::npos) << out;
}

TEST_F(FlowTest, AfterTheExitTheWaitEndsOnlyOnceTheWriteIsDone) {
  struct Row {
    int n;
    int save_cfg;
    int write_flag;
    int want;
    int write_flag_after;
  };
  // Counts below 6 do nothing. Count 6 asks for the save once. From 19 on, the wait ends when no
  // write is pending (0) or one has finished (2), and holds while it is at 1. Before 19 even a
  // finished write does not end the wait.
  const Row rows[] = {
      {5, 1, 0, 0, 0},    // nothing before count 6
      {6, 1, 0, 0, 1},    // the save is asked once
      {19, 0, 0, 1, 0},   // nothing pending: the end at 19
      {19, 0, 1, 0, 1},   // written meanwhile: wait
      {25, 0, 2, 1, 2},   // written: the end
      {18, 0, 2, 0, 2},
  };
  for (const Row& r : rows) {
    PoffBoot_save_cfg = r.save_cfg;
    Config_Write_Flag = r.write_flag;
    testing::internal::CaptureStdout();
    EXPECT_EQ(PowerOff_and_Reboot_After_Rec_Exit(r.n), r.want) << r.n;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Config_Write_Flag.load(), r.write_flag_after) << r.n;
  }
}

TEST_F(FlowTest, SecondTimersCountTheirSlotsOnly) {
  Init_Value_Timer();
  Add_Timer_Counter_1sec();
  // Timer_1sec is read as consecutive int32 slots. After one add, slots 0–6 and 12–26 hold 1 and
  // the others 0.
  const int32_t* slot = reinterpret_cast<const int32_t*>(&Timer_1sec);
  for (int i = 0; i < 30; i++) {
    const bool counted = i <= 6 || (i >= 12 && i <= 26);
    EXPECT_EQ(slot[i], counted ? 1 : 0) << i;
  }
}

TEST_F(FlowTest, MarkersAreRemovedOnlyWhenPresent) {
  tree().write("/data/boot_reboot", "1\n");
  testing::internal::CaptureStdout();
  Remove_file_boot_reboot();
  testing::internal::GetCapturedStdout();
  // With the marker present, exactly one rm command runs and the file is gone.
  EXPECT_EQ(runner::journal(), std::vector<std::string>{"rm /data/boot_reboot"});
  EXPECT_FALSE(tree().exists("/data/boot_reboot"));
}

}  // namespace
