// The shared ends, the step records' counters and the power-loss, power
// return, reboot and recording-error flows.
#include "power_flows.h"

#include <sys/stat.h>

#include <cstring>

#include "backlight_audio.h"
#include "clock.h"
#include "cmd_num.h"
#include "controller_globals.h"
#include "devroot.h"
#include "event_log.h"
#include "gpio.h"
#include "led.h"
#include "log_line.h"
#include "order_cells.h"
#include "pending_steps.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "runner.h"
#include "step_records.h"
#include "time_base.h"
#include "v3start.h"
#include "voice.h"

int PoffBoot_exit_rec = 0;
int PoffBoot_save_cfg = 0;
int PoffBoot_type_set = 0;
int PoffBoot_Wait_Flag = 0, PoffBoot_Wait_Count = 0;
int PwrOff_from_mode = P_FROM_NONE;
int Check_Volt_PwrOff = 0;
int Poff_RecExit_Flag = 0, Poff_RecExit_Count = 0;
int Reboot_RecExit_Flag = 0, Reboot_RecExit_Count = 0;
int AccOff_RecExit_Flag = 0, AccOff_RecExit_Count = 0;
int AccOnn_RecExit_Flag = 0, AccOnn_RecExit_Count = 0;

namespace {

constexpr int kGpioDcDcHold = 45;
constexpr int kGpioSupply2 = 68;
constexpr int kVoicePowerOff = 28;

bool exists(const char* device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

bool supply_and_acc() { return RunState_start.pwr_on == 1 && RunState_start.acc_on == 1; }

}  // namespace

void Power_Off_GpioSet_Now_reboot() {
  Led_All_Off();
  clk::sleep_ms(20);
  for (int i = 0; i < 3; i++) {
    if (i > 0) clk::sleep_ms(100);
    runner::system("/sbin/reboot");
  }
}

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

void Init_Value_Timer() {
  State_Flag = Step_Slots{};
  Count_Step = Step_Slots{};
  Timer_1sec = Step_Slots{};
  RunTimer_1sec = Run_Timer_1sec{};
  RunState_start = Run_State_Words{};
}

static_assert(sizeof(Step_Slots) == 30 * sizeof(int32_t));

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
