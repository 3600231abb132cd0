/*
 * Runs the card's start-up as flag-driven stages shared by the main tick and thread A1. The tick
 * writes 1 to ask for a card check, mount or load, and thread A1 does the slow work and answers
 * with 2 or 4. Phase 0 checks, mounts and loads the card and compares its folder sizes. Phase 1
 * runs the voltage correction and the periodic format check. Each of the four format dialogs goes
 * through dialog_step with its Dialog entry, and a confirmation hands SD_Format_Step_Start to A1,
 * whose step machine formats the card and reboots. A separate check once a second reboots when a
 * card is inserted, and after a removal it announces and finally reboots.
 */
#include "card_flow.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "adc.h"
#include "card.h"
#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_files.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_files.h"
#include "devroot.h"
#include "gpio.h"
#include "gps_module.h"
#include "gps_supervision.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "page_packet.h"
#include "plix_cfg_file.h"
#include "power_flows.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "threads.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "speed_camera.h"
#include "step_records.h"
#include "time_base.h"
#include "util_files.h"
#include "v3start.h"
#include "voice.h"
#include "wifi.h"

std::atomic<int> SdCard_Check_Flag{0};
std::atomic<int> SdCard_Mount_Flag{0};
std::atomic<int> SdCard_Load_Flag{0};
std::atomic<int> SdCard_First_Flag{0};
std::atomic<int> SD_Format_Step_Start{0};
std::atomic<int> SdFormatPeriod_Start{0};
// Start_byAcc_Flag is 1 when /data/boot_acc_on existed at start-up, which skips the first-check
// and folder-size dialogs; SdCard_In_Count counts ticks with a card until the check is asked.
int SdCard_In_Count = 0, Start_byAcc_Flag = 0, SdCard_Mount_Count = 0;
std::atomic<int> SdFormat_from_First_Flag{0};
int SdFormat_from_First_Count = 0;
int SdFormat_from_PlixSize_Flag = 0, SdFormat_from_PlixSize_Count = 0;
int SdFormat_from_Period_Count = 0;
std::atomic<int> SdFormat_from_Wifi_Count{0};
// All four dialogs share these: the tick counter behind the question repeat, reset whenever a
// question opens, repeats or is answered.
int SdFormat_A_Period_Count = 0, SdFormat_A_Period_Flag = 0;
std::atomic<int> SdFormatProc_Step{0};
// SdFormatProc_Timer counts thread A1 passes within one format step and restarts at 0 on each step
// change.
int SdFormatProc_Timer = 0, SdFormatProc_State = 0, SdFormatProc_Flag = 0;
int Voltcorr_Proc_Count = 0;
// After a removal, SdCard_None_Cnt runs 1..7 to pace the no-card notice, and SdCard_Out_Count only
// marks the first tick after the removal.
int SdCard_Out_Flag = 0, SdCard_Out_Count = 0, SdCard_None_Cnt = 0;
int SdCard_Reboot_Flag = 0, SdCard_Reboot_Count = 0;

namespace {

// GPIO numbers for Set_gpio_value_char: 45 goes high on the first tick with a card, and 68 goes
// high when the first-check, folder-size or period question opens.
constexpr int kGpioDcdcHold = 45;
constexpr int kGpioHold68 = 68;
// SdCard_Mount_Flag moves from 2 to 4 on the ninth tick, since the pre-incremented count is
// compared against this.
constexpr int kMountWaitTicks = 9;
// The question is asked again on the 201st unanswered tick, because repeat_question returns while
// ++count <= 200.
constexpr int kQuestionRepeatTicks = 200;
constexpr int kVoiceFormatQuestion = 56, kVoiceFormatQuestionNoLcd = 5;
constexpr int kVoiceFormatStart = 6, kVoiceNoPowerCut = 30, kVoiceFormatEnd = 7, kVoiceCancelled = 39;
constexpr int kVoiceNoCard = 14, kVoiceVoltcorr = 40, kVoiceVoltcorrEnd = 41, kVoicePoweroff = 28;
// Thread A1 passes to wait in steps 11, 23 and 24; each step acts on the pass after its count, so
// step 11 runs fsck on the 61st pass.
constexpr int kFormatStepWait11 = 60, kFormatStepWait23 = 240, kFormatStepWait24 = 140;
constexpr int kForcedFormatPage = 3;
constexpr int kVoltcorrEndCount = 80;
// With one call a second, the no-card notice repeats every 7 ticks, and the reboot comes when the
// round count passes 5, on the sixth round, about 42 ticks in.
constexpr int kNoCardAnnouncePeriod = 6;
constexpr int kNoCardRebootCount = 5;
// Stored format times at or below this value fail the period check, so a stored time of zero never
// makes a format due.
constexpr int kAutoFormatEpochMin = 100000000;

// Resolves the path through devroot::path and returns true when stat succeeds; any stat failure
// counts as absent, not only a missing file.
bool exists(const char* device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

bool lcd() { return Use_LCD_Disp == 1; }

// Clears the latched release slots of the enter and menu keys, so a press made before a question
// opens cannot answer it.
void clear_key_slots() {
  State_Flag.key0_enteH = 0;
  State_Flag.key2_menuH = 0;
}

// Resets the shared confirmation and repeat state: no format pending, no confirmation, repeat
// counter at 0.
void clear_format_wait() {
  SD_Format_Step_Start = 0;
  SdFormatPeriod_Start = 0;
  SdFormat_A_Period_Flag = 0;
  SdFormat_A_Period_Count = 0;
}

// first_check picks the forced-ready screen over the ordinary question; without a display, only a
// voice prompt with its own number is given.
void ask(bool first_check) {
  if (lcd()) {
    if (first_check)
      Image_Order__mSdFormat__forceReady();
    else
      Image_Order__mSdFormat__Question();
    Request_Voice_Out(kVoiceFormatQuestion);
  } else {
    Request_Voice_Out(kVoiceFormatQuestionNoLcd);
  }
}

// Opens the folder-size, period or phone-app question; the dialog's flag must be 1 so that
// dialog_step starts the blink on a following tick.
void open_question() {
  clear_format_wait();
  clear_key_slots();
  ask(false);
  Led_All_Off();
}

// One dialog of the four: its flag and count, and what a cancel does.
struct Dialog {
  // Each flag and count is reached through one of its two pointers: the plain int when it is
  // non-null, otherwise the atomic, which must then be set. kFirst pairs an atomic flag with a
  // plain count, and kWifi uses atomics for both.
  int* flag;
  int* count;
  std::atomic<int>* flag_a;
  std::atomic<int>* count_a;
  // wait and repeat point at the public Wait_Button_ and Check_Voice_ functions, which call back
  // into wait_button and repeat_question with this same entry.
  int (*wait)();
  int (*repeat)();
  const char* cancel_line;
  const char* start_line;
  const char* repeat_line;
  // Passed to ask() on each repeat; only kFirst sets it, so only the first-check dialog shows the
  // forced-ready screen again.
  bool first_check;
  // Runs after the cancel line is logged. kFirst reboots through runner::system, kPlixSize and
  // kPeriod announce the cancel and reboot through the power flow, and kWifi announces the cancel
  // and restores the LEDs.
  void (*on_cancel)();
  int get_flag() const { return flag != nullptr ? *flag : flag_a->load(); }
  void set_flag(int v) const {
    if (flag != nullptr) *flag = v;
    else *flag_a = v;
  }
  int add_count() const { return count != nullptr ? ++*count : ++*count_a; }
  void set_count(int v) const {
    if (count != nullptr) *count = v;
    else *count_a = v;
  }
};

// Returns 0 when nothing decided, 1 after a cancel and 2 after a confirmation. Each slot is
// cleared once read; a slot value of 1 is consumed without effect, and only larger values act. The
// menu key is read first, so a cancel returns before the enter slot is looked at.
int wait_button(const Dialog& d) {
  int result = 0;
  const int menu = State_Flag.key2_menuH;
  if (menu > 0) {
    State_Flag.key2_menuH = 0;
    if (menu != 1) {
      clear_format_wait();
      Log_Line("%s", d.cancel_line);
      d.on_cancel();
      return 1;
    }
  }
  const int enter = State_Flag.key0_enteH;
  if (enter > 0) {
    State_Flag.key0_enteH = 0;
    if (enter != 1) {
      // The step position is set to 0 before SD_Format_Step_Start is raised, so thread A1 starts
      // the format at step 0. SdFormatPeriod_Start = 1 stops the question repeats.
      SdFormatProc_Step = 0;
      SdFormatPeriod_Start = 1;
      SdFormat_A_Period_Flag = 0;
      SdFormat_A_Period_Count = 0;
      Request_Voice_Out(kVoiceFormatStart);
      Log_Line("%s", d.start_line);
      SD_Format_Step_Start = 1;
      result = 2;
    }
  }
  return result;
}

// Counts ticks only while no confirmation is pending and asks again after 200 of them; it returns
// 1 on the tick it asks again, otherwise 0.
int repeat_question(const Dialog& d) {
  if (SdFormatPeriod_Start.load() != 0) return 0;
  if (++SdFormat_A_Period_Count <= kQuestionRepeatTicks) return 0;
  SdFormat_A_Period_Count = 0;
  SdFormat_A_Period_Flag = 0;
  SdFormatPeriod_Start = 0;
  SD_Format_Step_Start = 0;
  ask(d.first_check);
  Log_Line("%s", d.repeat_line);
  return 1;
}

// Flag 1: the blink on the second tick; flag 2: keys and the repeat.
void dialog_step(const Dialog& d) {
  // Values 3 (confirmed) and 4 (cancelled or not needed) are left alone here; a confirmed dialog
  // stays at 3 while thread A1 formats and reboots.
  const int flag = d.get_flag();
  if (flag == 1) {
    if (d.add_count() >= 2) {
      Led_Mode_Set_All_Blink_Normal();
      d.set_flag(2);
      d.set_count(0);
    }
  } else if (flag == 2) {
    const int r = d.wait();
    if (r == 1) d.set_flag(4);
    if (r == 2) d.set_flag(3);
    d.repeat();
  }
}

void cancel_first() {
  clk::sleep_ms(20);
  runner::system("reboot");
}
void cancel_plixsize() {
  Request_Voice_Out(kVoiceCancelled);
  Power_Off_GpioSet_Now_reboot();
}
// Stores the format time before rebooting; the period check compares the current time against this
// stored time.
void cancel_period() {
  Save_data_format_time();
  Request_Voice_Out(kVoiceCancelled);
  Power_Off_GpioSet_Now_reboot();
}
void cancel_wifi() {
  Request_Voice_Out(kVoiceCancelled);
  Manual_Format_Cancel_Check_Led_State();
}

extern const Dialog kFirst, kPlixSize, kPeriod, kWifi;

const Dialog kFirst{nullptr, &SdFormat_from_First_Count, &SdFormat_from_First_Flag, nullptr,
                    Wait_Button_SdFormat_from_First, Check_Voice_Wait_Button_SdFormat_from_First,
                    "[v3start] SDcard First key2_menu Cancel FORMAT, reboot Now \r\n\n",
                    "[v3start] SDcard First key0_enteH PX_V_FORMAT_START\r",
                    "[v3start] SDcard First key2_menu timeout_Fail.  Wait again. Next Step...\r", true, cancel_first};
const Dialog kPlixSize{&SdFormat_from_PlixSize_Flag, &SdFormat_from_PlixSize_Count, nullptr, nullptr,
                       Wait_Button_SdFormat_from_PlixSize, Check_Voice_Wait_Button_SdFormat_from_PlixSize,
                       "[v3start] SDcard PlixSzie key2_menu Cancel FORMAT \r\n\n",
                       "[v3start] SDcard PlixSzie key0_enteH PX_V_FORMAT_START\r",
                       "[v3start] SDcard PlixSzie key0_enter timeout_Fail. Wait again. Next Step...\r", false,
                       cancel_plixsize};
const Dialog kPeriod{&SdFormat_from_Period_Flag, &SdFormat_from_Period_Count, nullptr, nullptr,
                     Wait_Button_SdFormat_from_Period, Check_Voice_Wait_Button_SdFormat_from_Period,
                     "[v3start] SDcard Period key2_menu Cancel FORMAT \r\n\n",
                     "[v3start] SDcard Period key0_enteH PX_V_FORMAT_START\r",
                     "[v3start] SDcard Period key0_enter timeout_Fail. Wait again. Next Step...\r", false,
                     cancel_period};
const Dialog kWifi{nullptr, nullptr, &SdFormat_from_Wifi_Flag, &SdFormat_from_Wifi_Count,
                   Wait_Button_SdFormat_from_WifiConnect, Check_Voice_Wait_Button_SdFormat_from_WifiConnect,
                   "[v3start] WifiConnect key2_menu Cancel FORMAT, reboot Now \r\n\n",
                   "[v3start] WifiConnect key0_enteH PX_V_FORMAT_START\r",
                   "[v3start] SWifiConnect key2_menu timeout_Fail.  Wait again. Next Step...\r", false, cancel_wifi};

// Holds GPIO 68 high, reloads the configuration kept in NAND into v3Cfg_Run_, then opens the
// first-check question at flag 1 with a fresh count.
void open_first_check_dialog() {
  Set_gpio_value_char(kGpioHold68, '1');
  clear_key_slots();
  Load_Config_Nand_for_Sd_First();
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  ask(true);
  Led_All_Off();
  SdFormat_from_First_Flag = 1;
  SdFormat_from_First_Count = 0;
  clear_format_wait();
}

// Every numbered part runs on every tick, so one tick can pass several stages when the flags allow
// it; thread A1 changes the flags between ticks.
void phase0_tick() {
  // 1: the first ticks with a card, then the check or the parking boot.
  if (SdCard_In_State > 0 && SdCard_Check_Flag.load() == 0) {
    // Tick 1 raises GPIO 45, tick 3 powers the rear camera, and tick 5 decides the kind of boot;
    // SdCard_Check_Flag leaves 0 there, which ends this part.
    const int n = ++SdCard_In_Count;
    if (n == 1) Set_gpio_value_char(kGpioDcdcHold, '1');
    if (n == 3) Set_Rear_Camera__Power_Onn();
    if (n >= 5) {
      // Without /data/boot_acc_on, A1 is asked for the full format check. With it, the marker is
      // removed, both card dialogs are closed as not needed, and A1 is asked to mount at once.
      if (!exists("/data/boot_acc_on")) {
        Start_byAcc_Flag = 0;
        Make_data_mileage_start();
        Log_Line("[v3start] /data/boot_acc_on=no SdCard_Check_Flag=1 mileage=0 ");
        SdCard_Check_Flag = 1;
      } else {
        Start_byAcc_Flag = 1;
        runner::system("rm /data/boot_acc_on");
        SdFormat_from_First_Flag = 4;
        SdFormat_from_PlixSize_Flag = 4;
        SdCard_Mount_Count = 0;
        SdCard_Mount_Flag = 1;
        SdCard_Check_Flag = 4;
        Log_Line("[v3start] /data/boot_acc_on=yes SdCard_Mount_Flag=1 ");
        runner::system("cat /data/runs/mileage.txt");
      }
    }
  }
  // 2: a card that needs a format opens the first-check dialog.
  if (Start_byAcc_Flag == 0) {
    // Check flag 2 comes from A1 when the card needs a format; the first-flag test keeps the
    // dialog from opening again on each tick.
    if (SdCard_Check_Flag.load() == 2 && SdFormat_from_First_Flag == 0) open_first_check_dialog();
    // Check flag 4 means no format is needed, so the mount stage and the first dialog are marked
    // done together.
    if (SdCard_Check_Flag.load() == 4) {
      SdCard_Mount_Flag = 4;
      SdFormat_from_First_Flag = 4;
    }
    dialog_step(kFirst);
  }
  // 3: the daemon's mount settles.
  if (SdCard_Mount_Flag.load() == 2 && ++SdCard_Mount_Count >= kMountWaitTicks) {
    SdCard_Mount_Flag = 4;
    Log_Line("[v3start] /data/boot_acc_on=yes SdCard_Mount_Flag=%d SdCard_Load_Flag=%d  \n", SdCard_Mount_Flag.load(),
             SdCard_Load_Flag.load());
  }
  // 4
  if (SdCard_Mount_Flag.load() == 4 && SdCard_Load_Flag.load() == 0) SdCard_Load_Flag = 1;
  // 5: the folder sizes against the configuration.
  if (Start_byAcc_Flag == 0) {
    // Runs once the card's configuration is loaded; a non-zero result from
    // Check_SD_Card_Plix_Szie_Fail opens the folder-size question instead of closing the stage.
    if (SdCard_Load_Flag.load() == 4 && SdFormat_from_PlixSize_Flag == 0) {
      if (Check_SD_Card_Plix_Szie_Fail() == 0) {
        SdFormat_from_PlixSize_Flag = 4;
      } else {
        Set_gpio_value_char(kGpioHold68, '1');
        SdFormat_from_PlixSize_Flag = 1;
        SdFormat_from_PlixSize_Count = 0;
        open_question();
      }
    }
    dialog_step(kPlixSize);
  }
  // 6
  if (SdFormat_from_PlixSize_Flag == 4 && SdCard_Mount_Flag.load() == 4 && SdCard_Load_Flag.load() == 4)
    SdCard_First_Flag = 1;
}

// Voltage_Correction_Flag 0 looks for /mnt/extsd/zvvoltcorr, 1 runs the process each tick, 3
// counts to 80, and 4 means done. Result 1 resumes the count at 70, so the stage closes after 10
// ticks. Result 2 shows the end and closes after 80 ticks. Result 3 shows the error and stays at
// 1.
void voltage_correction_tick() {
  switch (Voltage_Correction_Flag) {
    case 0:
      if (exists("/mnt/extsd/zvvoltcorr")) {
        Log_Line("[v3start] %s exist \r\n", "/mnt/extsd/zvvoltcorr");
        clear_key_slots();
        // The first call is made here; later calls come from case 1, where their result picks the
        // branch.
        Run_Voltage_Correction_Process();
        if (lcd()) Image_Order__VoltCorr__Start(AdcValue.car_mV, AdcValue.cap_mV);
        Request_Voice_Out(kVoiceVoltcorr);
        Voltage_Correction_Flag = 1;
        Voltcorr_Proc_Count = 0;
      } else {
        Voltage_Correction_Flag = 4;
      }
      break;
    case 1:
      switch (Run_Voltage_Correction_Process()) {
        case 1:
          Voltage_Correction_Flag = 3;
          Voltcorr_Proc_Count = 70;
          break;
        case 2:
          Voltage_Correction_Flag = 3;
          Voltcorr_Proc_Count = 0;
          if (lcd()) Image_Order__VoltCorr__End(AdcValue.car_mV, AdcValue.cap_mV);
          Request_Voice_Out(kVoiceVoltcorrEnd);
          break;
        case 3:
          if (lcd()) Image_Order__VoltCorr__Error(AdcValue.car_mV, AdcValue.cap_mV);
          break;
        default:
          Check_Voice_Run_Voltage_Correction_Process();
          break;
      }
      break;
    case 3:
      if (++Voltcorr_Proc_Count >= kVoltcorrEndCount) Voltage_Correction_Flag = 4;
      break;
    default:
      break;
  }
}

// The period check runs once, after the voltage correction ends; SdCard_First_Flag = 4 then stops
// both phases.
void phase1_tick() {
  voltage_correction_tick();
  if (Voltage_Correction_Flag == 4 && SdFormat_from_Period_Flag == 0) {
    if (Check_SD_Format_for_Period_DateTime() == 0) {
      SdFormat_from_Period_Flag = 4;
    } else {
      Set_gpio_value_char(kGpioHold68, '1');
      SdFormat_from_Period_Flag = 1;
      SdFormat_from_Period_Count = 0;
      open_question();
    }
  }
  dialog_step(kPeriod);
  if (Voltage_Correction_Flag == 4 && SdFormat_from_Period_Flag == 4) {
    SdCard_First_Flag = 4;
    // While Start_First_Flag is still 0, key presses made during the checks are dropped.
    if (Start_First_Flag == 0) clear_key_slots();
  }
}

// Shows the forced screen when the start page is kForcedFormatPage and the ordinary screen
// otherwise; without a display it shows nothing.
void format_screen(bool end) {
  if (!lcd()) return;
  const bool forced = PgInfo_Start.page == kForcedFormatPage;
  if (end)
    forced ? Image_Order__mSdFormat__forceEnd() : Image_Order__mSdFormat__End();
  else
    forced ? Image_Order__mSdFormat__forceStart() : Image_Order__mSdFormat__Start();
}

}  // namespace

// Resets the card, dialog, voltage-correction and removal flags and counts to 0; the format step
// state and the shared repeat counters are left as they are.
void Init_Value_Card() {
  SdCard_Check_Flag = SdCard_Mount_Flag = SdCard_Load_Flag = SdCard_First_Flag = 0;
  SdCard_In_Count = Start_byAcc_Flag = SdCard_Mount_Count = 0;
  SdFormat_from_First_Flag = 0;
  SdFormat_from_First_Count = 0;
  SdFormat_from_PlixSize_Flag = SdFormat_from_PlixSize_Count = 0;
  SdFormat_from_Period_Flag = SdFormat_from_Period_Count = 0;
  SdFormat_from_Wifi_Flag = 0;
  SdFormat_from_Wifi_Count = 0;
  Voltage_Correction_Flag = Voltcorr_Proc_Count = 0;
  SdCard_Out_Flag = SdCard_Out_Count = SdCard_None_Cnt = 0;
  SdCard_Reboot_Flag = SdCard_Reboot_Count = 0;
  SdSize_Check_Flag = 0;
}

// Public entry points used through the Dialog table; each one forwards its own dialog's entry.
int Wait_Button_SdFormat_from_First() { return wait_button(kFirst); }
int Wait_Button_SdFormat_from_PlixSize() { return wait_button(kPlixSize); }
int Wait_Button_SdFormat_from_Period() { return wait_button(kPeriod); }
int Wait_Button_SdFormat_from_WifiConnect() { return wait_button(kWifi); }
int Check_Voice_Wait_Button_SdFormat_from_First() { return repeat_question(kFirst); }
int Check_Voice_Wait_Button_SdFormat_from_PlixSize() { return repeat_question(kPlixSize); }
int Check_Voice_Wait_Button_SdFormat_from_Period() { return repeat_question(kPeriod); }
int Check_Voice_Wait_Button_SdFormat_from_WifiConnect() { return repeat_question(kWifi); }

// Main tick entry: phase 0 while SdCard_First_Flag is 0, phase 1 while it is 1, and nothing once
// it is 4.
void SD_Card_First_Check_Process() {
  if (SdCard_First_Flag.load() == 0)
    phase0_tick();
  else if (SdCard_First_Flag.load() == 1)
    phase1_tick();
}

// Thread A1's half of phase 0: each block answers one request flag that the tick set to 1, then
// sets the value the tick waits for.
void SD_Card_First_Check_Action() {
  if (SdCard_First_Flag.load() != 0) return;
  if (SdCard_Check_Flag.load() == 1) {
    // Results 1 and 4 move the configuration to NAND, reload the time settings, and set check flag
    // 2 so the tick opens the first dialog. Result 2 means the card is usable, so the first
    // dialog, the mount and the check all close at 4.
    switch (SdCard_First_Format_Check()) {
      case 1:
      case 4:
        SdCard_Config_move_to_Nand();
        LoadTimeSetConfigFile();
        SdCard_Check_Flag = 2;
        break;
      case 2:
        SdFormat_from_First_Flag = 4;
        SdCard_Mount_Flag = 4;
        SdCard_Check_Flag = 4;
        break;
      default:  // 3: no layout, mounted as FAT only to save the user's files
        Mount_ext_SdCard();
        clk::sleep_ms(10);
        SdCard_Config_move_to_Nand();
        LoadTimeSetConfigFile();
        runner::system("/bin/umount /mnt/extsd");
        clk::sleep_ms(10);
        SdCard_Check_Flag = 2;
        break;
    }
  }
  // Unmounts first so the plix mount starts from an unmounted card; the tick then waits nine ticks
  // before asking for the load.
  if (SdCard_Mount_Flag.load() == 1) {
    runner::system("/bin/umount /mnt/extsd");
    clk::sleep_ms(10);
    SdCard_First_Plix_Mount_Run();
    SdCard_Mount_Flag = 2;
  }
  if (SdCard_Load_Flag.load() == 1) {
    {
      // The card's record replaces the running one and its run tables
      // between two tick passes.
      std::lock_guard<std::mutex> tick(Tick_Words_Lock);
      LoadTimeSetConfigFile();
      SdCard_First_Load_Config_New(1);
    }
    // Runs outside Tick_Words_Lock, so the tick is held only for the configuration swap.
    MoveData_Nand_to_SdCard__Booting();
    if (lcd()) {
      Printf_Info__Gui();
      // The speed-camera alerts run only on display models.
      onGPS_DB_update();
      onGPS_Founction_init();
    }
    // Load flag 4 lets the tick run the folder-size check and, together with mount flag 4, leave
    // phase 0.
    SdCard_Load_Flag = 4;
  }
}

// Thread A1, on each pass: step 0 waits for a confirmation, then steps run 11, 22, 23, 24, 99 and
// back to 0. Waiting steps count passes in SdFormatProc_Timer, and any other step value does
// nothing.
void SD_Card_Format_Step_Process() {
  switch (SdFormatProc_Step.load()) {
    case 0:
      if (SD_Format_Step_Start.load() <= 0) return;
      SD_Format_Step_Start = 0;
      // Recording is stopped before the card is checked and formatted.
      Wchar_shm_s_to_r(CMD_NUM_EXIT);
      Record_Type_Def = 0;
      Set_Security_Led_State_Now();
      Log_Line("[v3start] SD_Format_Step_Start step=0\r");
      if (lcd()) {
        format_screen(false);
        Request_Voice_Out(kVoiceFormatStart);
      }
      Make_Data_plix_cfg_file();
      SdFormatProc_Step = 11;
      SdFormatProc_Timer = 0;
      return;
    case 11:
      if (++SdFormatProc_Timer <= kFormatStepWait11) return;
      Log_Line("[v3start] SD_Format_Step_Start step=11\r");
      runner::system("cat /data/plix.cfg");
      Request_Voice_Out(kVoiceNoPowerCut);
      Log_Line("[v3start] fsck.plix /dev/mmcblk0p1\r");
      runner::system("/system/bin/fsck.plix /dev/mmcblk0p1");
      SdFormatProc_Step = 22;
      SdFormatProc_Timer = 0;
      return;
    case 22:
      Log_Line("[v3start] SD_Format_Step_Start step=22 mkfs Now.\r");
      // Step 11 printed /data/plix.cfg, and mkfs.plix takes it here with no wait; step 23 then
      // waits 240 passes before the fuse mount.
      runner::system("/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving");
      SdFormatProc_Step = 23;
      SdFormatProc_Timer = 0;
      return;
    case 23:
      if (++SdFormatProc_Timer <= kFormatStepWait23) return;
      Log_Line("[v3start] SD_Format_Step_Start step=23 fuse Now.\r");
      runner::system("/system/bin/plix.fuse /mnt/extsd/");
      Request_Voice_Out(kVoiceFormatEnd);
      format_screen(true);
      SdFormatProc_Step = 24;
      SdFormatProc_Timer = 0;
      return;
    case 24:
      if (++SdFormatProc_Timer <= kFormatStepWait24) return;
      Save_data_format_time();
      // All eight LEDs get mode 2 and are switched off before the power-off voice and the reboot.
      for (Gpio_On_Off_struct* l : {&Led_F_Blu, &Led_F_Red, &Led_G_Blu, &Led_G_Red, &Led_W_Blu, &Led_W_Red,
                                    &Led_A_Blu, &Led_A_Red})
        l->mode = 2;
      Led_front_blue_Off();
      Led_front_red_Off();
      Led_gps_blue_Off();
      Led_gps_red_Off();
      Led_wifi_blue_Off();
      Led_wifi_red_Off();
      Led_adas_blue_Off();
      Led_adas_red_Off();
      runner::system("ls -al /mnt/extsd/");
      Request_Voice_Out_Now(kVoicePoweroff);
      Log_Line("[v3start] SD_Format_Step_Start step=24 reboot Now. \r\n\n");
      Power_Off_GpioSet_Now_reboot();
      // Step 99 is taken on the pass after the reboot request: a confirmed format moves
      // SdFormatPeriod_Start from 1 to 2, and the step state is cleared.
      SdFormatProc_Step = 99;
      return;
    case 99:
      if (SdFormatPeriod_Start.load() == 1) SdFormatPeriod_Start = 2;
      SdFormatProc_Step = 0;
      SdFormatProc_Timer = SdFormatProc_State = SdFormatProc_Flag = 0;
      return;
    default:
      return;
  }
}

// Count 0 marks the phone-app question as not yet opened. Setting the count to 1 here means the
// next tick's add_count reaches 2, so the blink and key wait start on that tick.
void Check_from_WifiConnect_Process() {
  if (SdFormat_from_Wifi_Flag.load() == 1 && SdFormat_from_Wifi_Count.load() == 0) {
    SdFormat_from_Wifi_Count = 1;
    open_question();
    return;
  }
  dialog_step(kWifi);
}

// Compares isExist_SdCard with SdCard_In_State: a removal stops recording and starts the no-card
// notices, an insertion after a start without a card reboots at once, and while the removal flag
// is set the notices repeat and the reboot rounds climb.
int Check_SD_Card_In_Out_Function() {
  const int now = isExist_SdCard();
  if (now == 0 && SdCard_In_State > 0) {
    Wchar_shm_s_to_r(CMD_NUM_EXIT);
    // An exit order means nothing records any more: the record-error checks
    // must not take the stopped recording for a stalled one and reboot
    // before the card-fail reboot.
    Record_Type_Def = 0;
    Log_Line("[v3start] Sd Card Removed. recording stop Now! \r");
    if (lcd()) Image_Order_PopUp__No_SdCard(&PgInfo_Start);
    SdCard_None_Cnt = 0;
    SdCard_Out_Flag = 1;
    SdCard_Out_Count = 0;
    Led_All_Off();
  } else if (now == 1 && SdCard_In_State == 0) {
    SdCard_Out_Flag = 0;
    Log_Line("[v3start] Sd Card Insert! reboot Now! \r\n\n");
    if (lcd()) Image_Order_PopUp__SdCard_In(&PgInfo_Start);
    Power_Off_GpioSet_Now_reboot();
  } else if (SdCard_Out_Flag > 0) {
    // Counted from the first tick in this branch: that tick blinks the LEDs and sends the exit
    // order again. None_Cnt 1 announces, and 7 resets it and adds a round. Rounds reach 6 on tick
    // 42, pass the limit of 5, and reboot.
    if (++SdCard_Out_Count == 1) {
      SdCard_Reboot_Flag = 1;
      SdCard_Reboot_Count = 0;
      Led_Mode_Set_All_Blink_Normal();
      Wchar_shm_s_to_r(CMD_NUM_EXIT);
    }
    if (++SdCard_None_Cnt == 1) {
      if (lcd()) Image_Order__No_SdCard();
      Request_Voice_Out(kVoiceNoCard);
    }
    if (SdCard_None_Cnt > kNoCardAnnouncePeriod) {
      SdCard_None_Cnt = 0;
      SdCard_Reboot_Count++;
    }
  }
  if (SdCard_Reboot_Flag > 0 && SdCard_Reboot_Count > kNoCardRebootCount) {
    SdCard_Reboot_Count = 0;
    char when[64] = {};
    GetReal_yearmmdd_hhmmss_usec(when);
    runner::systemf("echo \"%s sd_fail_state\r\" >> /data/runs/nand_zv_log.txt", when);
    Log_Line("[v3start] Sd Card Fail /data/runs/nand_zv_log.txt save. Reboot Now. \r");
    Power_Off_GpioSet_Now_reboot();
  }
  return now;
}

// Returns 0 when /data/runs/format.txt is missing or the period is 0 or less. Otherwise it returns
// 1 when more than the period has passed since the stored time and that time is above
// kAutoFormatEpochMin. Example: period 400, stored 200000000, now 200000500 gives 500 > 400, so 1.
int Check_SD_Format_for_Period_DateTime() {
  if (!exists("/data/runs/format.txt")) {
    Log_Line("[v3start] no format.txt file. \r");
    return 0;
  }
  const int period = Cfg_V11_HmMenu_.autoformat_sec;
  if (period <= 0) return 0;
  const int last = Read_data_format_time();
  const int now = static_cast<int>(clk::now());
  Log_Line("[v3start] format time %d-%d=%d \r\n", now, last, now - last);
  return (period < now - last && last > kAutoFormatEpochMin) ? 1 : 0;
}

// Restores the LEDs after a phone-app cancel. Front blue follows Record_Type_Def (1, or 2 and 4)
// unless ledoff forces mode 2, GPS follows GpsHd.status, wifi follows the power, process and
// connection flags, and front red and both ADAS LEDs get mode 2.
void Manual_Format_Cancel_Check_Led_State() {
  Log_Line("[v3_a3_start] Format Cancel: Led State Check \r");
  const bool ledoff = v3Cfg_Run_.ledoff != 0;
  if (Record_Type_Def == 1)
    Led_F_Blu.mode = ledoff ? 2 : 3;
  else if (Record_Type_Def == 2 || Record_Type_Def == 4)
    Led_F_Blu.mode = ledoff ? 2 : 7;
  else
    Led_F_Blu.mode = 2;
  Led_F_Red.mode = 2;
  Make_Gps_Led_State(GpsHd.status);
  if (Wifi_Pwr_State == 1 && Wifi_Process_On_Flag == 1) {
    Led_W_Blu.mode = Wlan0_Connect_Flag == 1 ? 3 : 2;
    Led_W_Red.mode = Wlan0_Connect_Flag == 1 ? 2 : 3;
  } else {
    Led_W_Blu.mode = 2;
    Led_W_Red.mode = 2;
  }
  Led_A_Blu.mode = 2;
  Led_A_Red.mode = 2;
}
