// The shared ends, the step records' counters and the power-loss, power
// return, reboot and recording-error flows.
#include "power_flows.h"

#include <sys/stat.h>

#include <cstring>

#include "backlight_audio.h"
#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_globals.h"
#include "devroot.h"
#include "event_log.h"
#include "gpio.h"
#include "gps_module.h"
#include "led.h"
#include "log_line.h"
#include "order_cells.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "runner.h"
#include "step_records.h"
#include "threads.h"
#include "time_base.h"
#include "voice.h"
#include "wifi.h"

// 1 while a recorder runs and must still be told to exit. The flows clear it once the exit is
// acknowledged or given up, and Step_Process_Record_Error_Reboot sets it to 0 for code 16.
int PoffBoot_exit_rec = 0;
int PoffBoot_save_cfg = 0;
int PoffBoot_type_set = 0;
// PoffBoot_Wait_Flag takes the result of PowerOff_and_Reboot_After_Rec_Exit. At 1 the flows count
// PoffBoot_Wait_Count up to 5 ticks before their end, and the reboot flow marks that end with 2.
int PoffBoot_Wait_Flag = 0, PoffBoot_Wait_Count = 0;
// Any value other than P_FROM_NONE makes the power-loss end remove the boot markers and cut the
// supply, instead of calling Power_Off_GpioSet_Now.
int PwrOff_from_mode = P_FROM_NONE;
// Set on the first power-loss tick from Record_First_Flag. Below 2 means First_Record_Run has not
// been called, so no recorder needs an exit.
int Check_Volt_PwrOff = 0;
// Poff_RecExit_Flag: 0 waits for the recorder's exit acknowledgement, 1 counts ticks after it in
// Poff_RecExit_Count, and 2 means the end is under way and the count stops.
int Poff_RecExit_Flag = 0, Poff_RecExit_Count = 0;
int Reboot_RecExit_Flag = 0, Reboot_RecExit_Count = 0;
int AccOff_RecExit_Flag = 0, AccOff_RecExit_Count = 0;
int AccOnn_RecExit_Flag = 0, AccOnn_RecExit_Count = 0;

namespace {

constexpr int kGpioDcDcHold = 45;
constexpr int kGpioSupply2 = 68;
constexpr int kVoicePowerOff = 28;

// True when the path, rebased by devroot::path, can be stat'ed; any stat failure reads as absent.
bool exists(const char* device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

// Both supply and ignition are present, meaning the car is powered again; the ends then reboot
// instead of cutting the supply.
bool supply_and_acc() { return RunState_start.pwr_on == 1 && RunState_start.acc_on == 1; }

}  // namespace

// Up to three reboot calls, 100 ms apart. The loop finishes only if every call returns, and the
// caller then goes on with its next line.
void Power_Off_GpioSet_Now_reboot() {
  Led_All_Off();
  clk::sleep_ms(20);
  for (int i = 0; i < 3; i++) {
    if (i > 0) clk::sleep_ms(100);
    runner::system("/sbin/reboot");
  }
}

// With supply and ignition back, only supply 2 is dropped before the reboot. Otherwise the DC/DC
// hold is released too, and the reboot call is reached only if the board is still running 100 ms
// later.
void Power_Off_GpioSet_Now_shutdown() {
  Led_All_Off();
  clk::sleep_ms(20);
  Set_Rear_Camera__Power_Off();
  if (supply_and_acc()) {
    Set_gpio_value_char(kGpioSupply2, '0');
  } else {
    Set_gpio_value_char(kGpioDcDcHold, '0');
    Set_gpio_value_char(kGpioSupply2, '0');
    clk::sleep_ms(100);
  }
  runner::system("/sbin/reboot");
}

// Logs both voltages, then ends like the shutdown end. When the supply stays off, it finishes with
// the three-try reboot instead of a single call.
void Power_Off_GpioSet_Now(int cap_mV, int car_mV) {
  if (supply_and_acc()) {
    Log_Line("[v3_a3_start] PowerOff_Reboot_Now vcap=%05d vcar=%05d \r\n\n\n", cap_mV, car_mV);
    Led_All_Off();
    clk::sleep_ms(20);
    Set_Rear_Camera__Power_Off();
    Set_gpio_value_char(kGpioSupply2, '0');
    clk::sleep_ms(20);
    runner::system("/sbin/reboot");
    return;
  }
  Log_Line("[v3_a3_start] PowerOff_Now vcap=%05d vcar=%05d \n\n", cap_mV, car_mV);
  Led_All_Off();
  clk::sleep_ms(20);
  Log_Line("[v3_a3_start] PowerOff P_OFF Low, cbat < 9.0V \r\n\n");
  clk::sleep_ms(10);
  Set_Rear_Camera__Power_Off();
  Set_gpio_value_char(kGpioDcDcHold, '0');
  Set_gpio_value_char(kGpioSupply2, '0');
  clk::sleep_ms(10);
  Log_Line("[v3_a3_start] PowerOff Reboot again 10ms after 100msec \r\n\n");
  clk::sleep_ms(100);
  Power_Off_GpioSet_Now_reboot();
}

// Clears the key-off slots first, so the ignition flow does not start this end again; mode is only
// logged. The boot markers are removed only on the cut path; a reboot keeps them.
void AccOff_and_PowerOff_Now_or_Reboot(int mode) {
  State_Flag.key_off = Count_Step.key_off = 0;
  State_Flag.step_key_off = 0;
  if (supply_and_acc()) {
    Log_Line("[v3start] %s mode=%d Acc, Power Again On, Reboot Now. \r\n\n\n", "AccOff_and_PowerOff_Now_or_Reboot",
             mode);
    Check_Motion_EventLog_Save_for_Voice();
    v3_voice_out(kVoicePowerOff, 0);
    Power_Off_GpioSet_Now_reboot();
    return;
  }
  Log_Line("[v3start] %s mode=%d rec_exit ok, AccOff, DC/DC Off Now. \r\n\n\n", "AccOff_and_PowerOff_Now_or_Reboot",
           mode);
  Check_Motion_EventLog_Save_for_Voice();
  Remove_file_boot_reboot();
  v3_voice_out(kVoicePowerOff, 0);
  Power_Off_GpioSet_Now_shutdown();
}

// Each marker that stat finds is removed and logged. Missing ones are skipped, so a second call
// does nothing.
void Remove_file_boot_reboot() {
  static const struct {
    const char* path;
    const char* rm;
    const char* line;
  } kMarkers[] = {
      {"/data/boot_acc_on", "rm /data/boot_acc_on", "[v3_a3_start] Remove boot_acc_on "},
      {"/data/boot_reboot", "rm /data/boot_reboot", "[v3_a3_start] Remove_file_boot_reboot now... "},
      {"/mnt/extsd/boot_acc_on", "rm /mnt/extsd/boot_acc_on", "[v3_a3_start] Remove /mnt/extsd/boot_acc_on "},
  };
  for (const auto& m : kMarkers) {
    if (!exists(m.path)) continue;
    runner::system(m.rm);
    Log_Line("%s", m.line);
    clk::sleep_ms(5);
  }
}

// n counts ticks since the exit acknowledgement. Nothing happens up to 5; at 6 a pending
// configuration save is ordered once through Config_Write_Flag. Example: a save ordered at 6 and
// finished by 12 gives 0 up to 18 and 1 at 19, while a save still running at 19 keeps the result
// at 0.
int PowerOff_and_Reboot_After_Rec_Exit(int n) {
  if (n <= 5) return 0;
  if (PoffBoot_save_cfg > 0) {
    PoffBoot_save_cfg = 0;
    Config_Write_Flag = 1;
    Log_Line("[v3start] Send Config_Write_Flag=1 order ");
  }
  // A write still under way is waited for: a reboot now would tear it.
  if (n < 19 || Config_Write_Flag.load() == 1) return 0;
  Log_Line("[v3start] Poff_RecExit_Count=29\twait voice & pwr_off ");
  return 1;
}

// Value-initializes every slot record and the run state, so all requests, counters and timers
// start at zero.
void Init_Value_Timer() {
  State_Flag = Step_Slots{};
  Count_Step = Step_Slots{};
  Timer_1sec = Step_Slots{};
  RunTimer_1sec = Run_Timer_1sec{};
  RunState_start = Run_State_Words{};
}

void Init_System_Timer() {}

// Add_Timer_Counter_1sec walks Timer_1sec as an array of 30 int32_t slots; this assertion keeps
// that layout from changing unseen.
static_assert(sizeof(Step_Slots) == 30 * sizeof(int32_t));

// Advances slots 0 to 6 and 12 to 26 by one; slots 7 to 11 and 27 to 29 are not advanced here.
void Add_Timer_Counter_1sec() {
  int32_t* slot = reinterpret_cast<int32_t*>(&Timer_1sec);
  for (int i = 0; i <= 6; i++) slot[i]++;
  for (int i = 12; i <= 26; i++) slot[i]++;
}

void Add_Timer_Counter_500ms() {}

void Init_Value_Power_Flows() {
  PoffBoot_exit_rec = PoffBoot_save_cfg = PoffBoot_type_set = 0;
  PoffBoot_Wait_Flag = PoffBoot_Wait_Count = 0;
  PwrOff_from_mode = P_FROM_NONE;
  Check_Volt_PwrOff = 0;
  Poff_RecExit_Flag = Poff_RecExit_Count = 0;
  Reboot_RecExit_Flag = Reboot_RecExit_Count = 0;
  AccOff_RecExit_Flag = AccOff_RecExit_Count = 0;
  AccOnn_RecExit_Flag = AccOnn_RecExit_Count = 0;
}

namespace {

constexpr int kVoiceWifiOff = 43;
constexpr int kVoiceWifiOn = 42;
// Super-capacitor voltage in mV below which the power-loss flow cuts without waiting for the
// recorder.
constexpr int kCapExhaustedMv = 3750;
// Power-loss ticks: exit order at 20, resend at 30, give-up at 60, five wait ticks, a fallback 160
// ticks after the acknowledgement, and a last resort at tick 230 (11.5 s at 50 ms a tick).
constexpr int kPoffExitTick = 20;
constexpr int kPoffResendTick = 30;
constexpr int kPoffAckTimeOut = 60;
constexpr int kPoffWaitEnd = 5;
constexpr int kRecExitFallback = 160;
constexpr int kPoffLastResort = 230;
// Reboot ticks: exit order at 3, give-up after 39, the end repeated from 210, a plain reboot from
// 215, and the supply outputs released from 220.
constexpr int kRebootExitTick = 3;
constexpr int kRebootAckTimeOut = 39;
constexpr int kRebootFallback = 209;
constexpr int kRebootAgain = 215;
constexpr int kRebootRelease = 219;
// Record-error counts: the reboot flow starts at 38; the card-log line and a direct reboot come at
// 160.
constexpr int kRecErrRebootStart = 38;
constexpr int kRecErrCardLog = 160;

// Orders the recorder to exit and clears Record_Type_Def, so no recording type is held as running.
void exit_order() {
  Wchar_shm_s_to_r(CMD_NUM_EXIT);
  Record_Type_Def = 0;
}

// Wi-Fi is powered down with its voice only when it was on; the Wi-Fi LEDs go to mode 2 in either
// case.
void wifi_off_for_power_down() {
  if (Wifi_Pwr_State == 1) {
    Wifi_Power_Off();
    Wifi_Server_Flag = 2;
    Wifi_Server_Count = 0;
    Request_Voice_Out(kVoiceWifiOff);
  }
  Led_W_Blu.mode = Led_W_Red.mode = 2;
}

void gps_and_rec_leds_off() { Led_G_Blu.mode = Led_G_Red.mode = Led_R_Blu.mode = Led_R_Red.mode = 2; }

// The recorder's reply cell holding CMD_NUM_EXIT counts as the acknowledgement.
bool rec_acknowledged() { return Rchar_shm_r_to_s() == CMD_NUM_EXIT; }

// "/system/bin/backup.sh" runs once in the process's life.
bool backup_latch = false;

// Power-loss end after the recorder's exit: a cut with a cause ends in the
// shutdown, a plain loss of supply in the power cut.
void power_loss_end(const char* shutdown_line, const char* cut_line, int cap_mV, int car_mV) {
  // Saved before either end, since a successful reboot or cut does not return here.
  Check_Motion_EventLog_Save_for_Voice();
  if (PwrOff_from_mode != P_FROM_NONE) {
    Remove_file_boot_reboot();
    v3_voice_out(kVoicePowerOff, 0);
    Log_Line(shutdown_line, cap_mV, car_mV);
    Power_Off_GpioSet_Now_shutdown();
    return;
  }
  v3_voice_out(kVoicePowerOff, 0);
  Log_Line("%s", cut_line);
  clk::sleep_ms(20);
  Power_Off_GpioSet_Now(cap_mV, car_mV);
}

void power_loss_start() {
  // Step 2 marks the request as taken. Power return is cancelled, and the exit and the
  // configuration save are armed; the save only when Need_Save_Config is set.
  State_Flag.step_pwr_off = 2;
  State_Flag.pwr_off = 1;
  Count_Step.pwr_off = 0;
  State_Flag.pwr_onn = 0;
  Timer_1sec.pwr_off = 0;
  PoffBoot_exit_rec = 1;
  PoffBoot_save_cfg = Need_Save_Config > 0 ? 1 : 0;
  PoffBoot_type_set = 0;
  Log_Line("[v3start] Power_Off_Now Start=%d \r\n", PwrOff_from_mode);
}

// Supply lost before the first recording started: no recorder to wait for.
void power_loss_before_start(int n, int cap_mV, int car_mV) {
  // Waits until tick 20, then ends with a cut for a caused power-down or a plain reboot for a lost
  // supply.
  if (n < kPoffExitTick) return;
  Check_Motion_EventLog_Save_for_Voice();
  if (PwrOff_from_mode != P_FROM_NONE) {
    Remove_file_boot_reboot();
    v3_voice_out(kVoicePowerOff, 0);
    Log_Line("[v3start] Check_Volt_PwrOff=1 Count_Step.pwr_off=%d, shutdown Now. mode != P_FROM_NONE vcap=%05d "
             "vcar=%05d \r\n\n\n",
             n, cap_mV, car_mV);
    Power_Off_GpioSet_Now_shutdown();
    return;
  }
  v3_voice_out(kVoicePowerOff, 0);
  Log_Line("[v3start] Check_Volt_PwrOff=1 Count_Step.pwr_off=%d, reboot Now. P_FROM_NONE vcap=%05d vcar=%05d "
           "\r\n\n\n",
           n, cap_mV, car_mV);
  Power_Off_GpioSet_Now_reboot();
}

void power_loss_exit_wait(int n) {
  // Runs only while an exit is still owed and not yet acknowledged.
  if (PoffBoot_exit_rec < 1 || Poff_RecExit_Flag != 0) return;
  // Tick 30 resends the order given at tick 20.
  if (n == kPoffResendTick) Wchar_shm_s_to_r(CMD_NUM_EXIT);
  // The acknowledgement is read from tick 21 on.
  if (n <= kPoffExitTick) return;
  if (rec_acknowledged()) {
    PoffBoot_exit_rec = 0;
    Poff_RecExit_Flag = 1;
    Poff_RecExit_Count = 0;
    Set_Security_Led_State_Now();
    Log_Line("[v3start] rec_exit ok, Poff_RecExit_Flag=1. ");
  } else if (n >= kPoffAckTimeOut) {
    Wchar_shm_s_to_r(CMD_NUM_EXIT);
    PoffBoot_exit_rec = 0;
    Poff_RecExit_Flag = 1;
    Poff_RecExit_Count = 0;
    Set_Security_Led_State_Now();
    Log_Line("[v3start] Count_Step.pwr_off == 60 && (Poff_RecExit_Flag == 0) change exit state");
  }
}

}  // namespace

// Example: exit order at tick 20 and acknowledgement at 25 give Poff_RecExit_Count 1 on that tick.
// With no save pending, the wait flag comes at tick 43, and the end at tick 47 when
// PoffBoot_Wait_Count reaches 5.
void Step_Process_Power_Off_Now(int cap_mV, int car_mV) {
  if (State_Flag.step_pwr_off == 1) power_loss_start();
  if (State_Flag.pwr_off == 0) return;
  const int n = ++Count_Step.pwr_off;
  if (n == 1) {
    Wchar_shm_s_to_r(CMD_NUM_PWR_OFF);
    Wchar_shm_s_to_g(CMD_NUM_PWR_OFF);
    Set_Lcd_Backlight_Off_Force();
    Poff_RecExit_Flag = Poff_RecExit_Count = PoffBoot_Wait_Flag = PoffBoot_Wait_Count = 0;
    Check_Volt_PwrOff = Record_First_Flag < 2 ? 1 : 0;
    wifi_off_for_power_down();
  }
  if (n == 2) {
    Gps_Power_Off();
    gps_and_rec_leds_off();
    Log_Line("[v3start] order s_to_r CMD_NUM_PWR_OFF ");
  }
  Log_Line("[v3start] PowerOff_Step=%d vcap=%05d vcar=%05d \n", n, cap_mV, car_mV);
  // Before the first recording, only the short path runs; the capacitor and exit steps below are
  // skipped.
  if (Check_Volt_PwrOff == 1) {
    power_loss_before_start(n, cap_mV, car_mV);
    return;
  }
  // The check starts after tick 5. Step 3 keeps Step_Process_Power_Onn from cancelling the cut.
  if (cap_mV < kCapExhaustedMv && n > 5) {
    // The super-capacitor cannot hold the board up: cut at once.
    State_Flag.step_pwr_off = 3;
    // A recorder still owed its exit gets the order, without waiting for the reply.
    if (PoffBoot_exit_rec > 0) {
      PoffBoot_exit_rec = 0;
      exit_order();
    }
    Check_Motion_EventLog_Save_for_Voice();
    Remove_file_boot_reboot();
    v3_voice_out(kVoicePowerOff, 0);
    Power_Off_GpioSet_Now(cap_mV, car_mV);
    return;
  }
  // Tick 20 commits the flow: from step 3 on, a returning supply can no longer cancel it.
  if (n == kPoffExitTick) {
    State_Flag.step_pwr_off = 3;
    if (exists("/data/boot_acc_on")) {
      runner::system("rm /data/boot_acc_on");
      clk::sleep_ms(10);
      Log_Line("[v3start] Remove boot_acc_on ");
    }
    exit_order();
    // Without a recorder, the exit counts as acknowledged at once.
    if (PoffBoot_exit_rec <= 0) {
      Poff_RecExit_Flag = 1;
      Log_Line("[v3start] cnt=20 PoffBoot_exit_rec=0, Poff_RecExit_Flag=1. ");
    } else {
      Poff_RecExit_Flag = 0;
      Log_Line("[v3start] Send rec exit order Poff_RecExit_Flag=0 ");
    }
  }
  power_loss_exit_wait(n);
  // Once acknowledged, each tick advances the count; flag 2 stops it.
  if (Poff_RecExit_Flag == 1) {
    Poff_RecExit_Count++;
    PoffBoot_Wait_Flag = PowerOff_and_Reboot_After_Rec_Exit(Poff_RecExit_Count);
  }
  if (PoffBoot_Wait_Flag == 1) {
    // backup.sh runs at most once per process, however many flows reach this wait.
    if (!backup_latch) {
      backup_latch = true;
      runner::system("/system/bin/backup.sh");
    }
    // Flag 2 freezes Poff_RecExit_Count, while PoffBoot_Wait_Flag keeps its 1 for the remaining
    // wait ticks.
    Poff_RecExit_Flag = 2;
    if (++PoffBoot_Wait_Count == kPoffWaitEnd)
      power_loss_end("[v3start] PoffBoot_Wait_Count=5 shutdown Now. mode != P_FROM_NONE vcap=%05d vcar=%05d \r\n\n\n",
                     "[v3start] PoffBoot_Wait_Count=5 power_off Now. P_FROM_NONE ", cap_mV, car_mV);
  }
  // Reached only while the count keeps running, that is when the configuration write holds
  // PowerOff_and_Reboot_After_Rec_Exit at 0 for 160 ticks.
  if (Poff_RecExit_Count >= kRecExitFallback) {
    Poff_RecExit_Flag = 2;
    power_loss_end(
        "[v3start] Reboot_RecExit_Count=160, shutdown Now. mode != P_FROM_NONE vcap=%05d vcar=%05d \r\n\n\n",
        "[v3start] Reboot_RecExit_Count=160, pwr_off Now. P_FROM_NONE ", cap_mV, car_mV);
  }
  // From tick 230, the end is called again on every tick that returns here.
  if (n >= kPoffLastResort) {
    Poff_RecExit_Flag = 2;
    power_loss_end(
        "[v3start] Count_Step.pwr_off >= 230, shutdown Now. mode != P_FROM_NONE vcap=%05d vcar=%05d \r\n\n\n",
        "[v3start] Count_Step.pwr_off >= 230, pwr_off Now. P_FROM_NONE ", cap_mV, car_mV);
  }
}

// A return requested after step 3 is dropped: step_pwr_onn goes to 2, and the check below returns
// on every later tick. Otherwise the power-loss flow is cancelled, and three ticks restore GPS,
// the LEDs and possibly Wi-Fi, ending in step 4.
void Step_Process_Power_Onn() {
  if (State_Flag.step_pwr_onn == 1) {
    State_Flag.pwr_onn = 1;
    State_Flag.step_pwr_onn = 2;
    Count_Step.pwr_onn = 0;
    // Once the power-loss flow has committed, the return is too late.
    if (State_Flag.step_pwr_off == 3) return;
    State_Flag.pwr_off = 0;
    State_Flag.step_pwr_off = 0;
    State_Flag.step_pwr_onn = 3;
  }
  if (State_Flag.step_pwr_onn != 3 || State_Flag.pwr_onn == 0) return;
  const int n = ++Count_Step.pwr_onn;
  if (n == 1) {
    Log_Line("[v3start] %s cnt=1 Gps_Power_On", "Step_Process_Power_Onn");
    Gps_Power_Onn();
    Led_G_Blu.mode = 2;
    Led_G_Red.mode = 3;
    Led_R_Blu.mode = 2;
    Led_R_Red.mode = 3;
  } else if (n == 2) {
    // Wi-Fi comes back only if it has been idle for less than its off time minus 30 s; with
    // wifi_off_time 5 the limit is 270 s.
    if (Wifi_Idle_Seconds() < v3Cfg_Run_.wifi_off_time * 60 - 30) {
      Log_Line("[v3start] %s wifi_Power_On again?", "Step_Process_Power_Onn");
      Wifi_Server_Flag = 1;
      Wifi_Server_Count = 0;
      Wchar_shm_s_to_r(CMD_NUM_PWR_ONN);
      Request_Voice_Out(kVoiceWifiOn);
    }
  } else if (n == 3) {
    Count_Step.pwr_onn = 0;
    State_Flag.pwr_onn = 0;
    State_Flag.step_pwr_onn = 4;
  }
}

namespace {

// PoffBoot_type_set 1 turns the reboot into a cut with the markers removed. RecErr_NoVoice_Flag
// silences the voice for a recording-error reboot.
void reboot_end(const char* line, int cap_mV, int car_mV) {
  Log_Line(line, PoffBoot_type_set, cap_mV, car_mV);
  Check_Motion_EventLog_Save_for_Voice();
  if (PoffBoot_type_set == 1) {
    Remove_file_boot_reboot();
    if (RecErr_NoVoice_Flag == 0) v3_voice_out(kVoicePowerOff, 0);
    Power_Off_GpioSet_Now_shutdown();
    return;
  }
  if (RecErr_NoVoice_Flag == 0) v3_voice_out(kVoicePowerOff, 0);
  Power_Off_GpioSet_Now_reboot();
}

// Marks the exit done and powers the rear camera down before the wait begins.
void reboot_exit_done(const char* line, const char* rear_line) {
  PoffBoot_exit_rec = 0;
  Reboot_RecExit_Count = 0;
  Reboot_RecExit_Flag = 1;
  Set_Security_Led_State_Now();
  Log_Line("%s", line);
  Set_Rear_Camera__Power_Off();
  Log_Line("%s", rear_line);
}

}  // namespace

// A requester sets State_Flag.reboot to 1 and Count_Step.reboot to 0. Tick 1 turns Wi-Fi off and
// tick 2 GPS, tick 3 writes the reboot marker and the orders, and then come the exit handshake,
// the wait and the ends; no voltage check shortens this flow.
void Step_Process_Reboot_Now(int cap_mV, int car_mV) {
  if (State_Flag.reboot < 1) return;
  const int n = ++Count_Step.reboot;
  if (n == 1) {
    Reboot_RecExit_Flag = Reboot_RecExit_Count = PoffBoot_Wait_Flag = PoffBoot_Wait_Count = 0;
    char now[64];
    Log_Line("[v3start] %s \r\n", GetReal_yearmmdd_hhmmss_usec(now));
    Log_Line("\n");
    wifi_off_for_power_down();
  }
  Log_Line("[v3start] reboot_Step=%d vcap=%05d vcar=%05d \r\n", n, cap_mV, car_mV);
  if (n == 2) {
    Gps_Power_Off();
    gps_and_rec_leds_off();
  }
  if (n == kRebootExitTick) {
    // At the next start, Start_Recording_Voice_Selection reads this marker as a reboot.
    runner::system("echo 1 > /data/boot_reboot");
    clk::sleep_ms(20);
    Wchar_shm_s_to_r(CMD_NUM_REBOOT);
    Record_Type_Def = 0;
    if (PoffBoot_exit_rec < 1) {
      Reboot_RecExit_Flag = 1;
      Log_Line("[v3start] cnt=3 ReBoot_exit_rec=0, Reboot_RecExit_Flag=1. ");
    } else {
      Reboot_RecExit_Flag = 0;
      Log_Line("[v3start] Send rec exit order Reboot_RecExit_Flag=0 ");
    }
  }
  if (PoffBoot_exit_rec > 0 && Reboot_RecExit_Flag == 0) {
    // The exit order is repeated at ticks 12 and 20; the reply is read from tick 4 and given up
    // after tick 39.
    if (n == 12 || n == 20) exit_order();
    if (n > kRebootExitTick && rec_acknowledged()) {
      reboot_exit_done("[v3start] reboot rec_exit ok, Reboot_RecExit_Flag=1. ", "[v3start] RearCam PowerOff_Now 1");
    } else if (n > kRebootAckTimeOut) {
      exit_order();
      reboot_exit_done("[v3start] Make Poff_RecExit_Flag=1  RearCam PowerOff_Now ", "[v3start] RearCam PowerOff_Now 2");
    }
  }
  if (Reboot_RecExit_Flag == 1) {
    Reboot_RecExit_Count++;
    PoffBoot_Wait_Flag = PowerOff_and_Reboot_After_Rec_Exit(Reboot_RecExit_Count);
  }
  if (PoffBoot_Wait_Flag == 1) {
    Reboot_RecExit_Flag = 2;
    if (++PoffBoot_Wait_Count == kPoffWaitEnd) {
      PoffBoot_Wait_Flag = 2;
      reboot_end("[v3start] PoffBoot_Wait_Count == 5 save wait ok, reboot Now. PoffBoot_type_set=%d vcap=%05d "
                 "vcar=%05d \r\n\n\n",
                 cap_mV, car_mV);
    }
  }
  // Fallback when the configuration write holds the wait for 160 ticks.
  if (Reboot_RecExit_Count > kRecExitFallback - 1) {
    Reboot_RecExit_Flag = 2;
    reboot_end("[v3start] Reboot_RecExit_Count=160, reboot Now. PoffBoot_type_set=%d vcap=%05d vcar=%05d \r\n\n\n",
               cap_mV, car_mV);
  }
  // Ticks 210 to 214 call the end, and 215 to 219 a plain reboot with 2 s pauses. From 220 the
  // loop below never returns, blocking the caller.
  if (n > kRebootRelease) {
    // The reboot did not take the system down: release the supply outputs
    // and wait for the end.
    Reboot_RecExit_Flag = 4;
    Set_gpio_value_char(kGpioDcDcHold, '0');
    Set_gpio_value_char(kGpioSupply2, '0');
    for (;;) clk::sleep_ms(100);
  } else if (n >= kRebootAgain) {
    Reboot_RecExit_Flag = 3;
    runner::system("/sbin/reboot");
    clk::sleep_s(2);
  } else if (n > kRebootFallback) {
    Reboot_RecExit_Flag = 2;
    reboot_end("[v3start] Count_Step.reboot >= 210, reboot Now. PoffBoot_type_set=%d vcap=%05d vcar=%05d \r\n\n\n",
               cap_mV, car_mV);
  }
}

// RecErr_Flag holds the error code, and RecErr_Count counts calls while it is set. At count 38 the
// reboot flow starts and the flag is cleared. If a reboot is already running, the count goes on to
// 160, where the code is appended to the card log and the board reboots directly.
void Step_Process_Record_Error_Reboot() {
  if (RecErr_Flag <= 0) return;
  const int code = RecErr_Flag;
  const int count = ++RecErr_Count;
  if (count == 1 && (code == 1 || code == 2 || code == 11 || code == 12)) {
    // Recorder errors reboot silently and leave their code for the next start.
    RecErr_NoVoice_Flag = 1;
    // After the reboot, Start_Recording_Voice_Selection finds this file and removes it instead of
    // playing the start voice.
    runner::systemf("echo \"%d\r\" > /data/runs/rec_err_type.txt", code);
    clk::sleep_ms(1);
  }
  if (count == kRecErrRebootStart) {
    if (State_Flag.reboot != 0) return;
    State_Flag.reboot = 1;
    Count_Step.reboot = 0;
    // Code 16 gets no recorder exit in the reboot flow.
    PoffBoot_exit_rec = code == 16 ? 0 : 1;
    PoffBoot_save_cfg = Need_Save_Config > 0 ? 1 : 0;
    PoffBoot_type_set = 0;
    RecErr_Flag = 0;
    Log_Line("[v3start] Record_Error_Flag reboot Start \r");
    return;
  }
  if (count != kRecErrCardLog) return;
  RecErr_Count = 0;
  Log_Line("[v3start] Record_Error_Flag save zv_log start. \r");
  char now[64];
  runner::systemf("echo \"%s record_error=%d \r\" >> /mnt/extsd/zv_log.txt", GetReal_yearmmdd_hhmmss_usec(now), code);
  RecErr_Flag = 0;
  Log_Line("[v3start] Record_Error_Flag save zv_log ok. \r");
  clk::sleep_ms(10);
  Log_Line("[v3start] Record_Error_Flag reboot Now by count_159 \r");
  Check_Motion_EventLog_Save_for_Voice();
  Power_Off_GpioSet_Now_reboot();
}
