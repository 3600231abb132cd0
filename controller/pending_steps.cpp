// Stand-ins for the controller modules that are not built yet (see
// pending_steps.h). They do nothing beyond what keeps a running car.
#include "pending_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "devroot.h"
#include "unique_fd.h"
#include "step_records.h"

// ---- clock
int Clock_Alarm_Old = 0;
int Rtc_to_Sys_Flag = 0;
void Check_RTC_with_FW_Date_Time() {}
void Add_Timer_Counter_1sec() {}
void Add_Timer_Counter_500ms() {}
void Check_Clock_On_Time_Alarm_Set() {}
void Init_Value_Timer() {
  State_Flag = Step_Slots{};
  Count_Step = Step_Slots{};
  Timer_1sec = Step_Slots{};
  RunTimer_1sec = Run_Timer_1sec{};
  RunState_start = Run_State_Words{};
}
void Init_System_Timer() {}

// ---- card module: the card is checked at once when present
int SdCard_Out_Flag = 0, SdCard_Out_Count = 0, SdCard_None_Cnt = 0;
int SdCard_Reboot_Flag = 0, SdCard_Reboot_Count = 0;
int SdCard_First_Flag = 0;
float SdSize_fValue = 0;
int SdSize_iValue = 0, SdSize_Check_Flag = 0, SdRatio_Margin = 0;
int isExist_SdCard() {
  struct stat st;
  if (::stat(devroot::path("/dev/mmcblk0p1").c_str(), &st) == 0) return 1;
  if (::stat(devroot::path("/dev/mmcblk0").c_str(), &st) == 0) return 1;
  return 0;
}
float SD_card_Size_Check() { return 0; }
void SD_Card_First_Check_Process() {}
void SD_Card_First_Check_Action() {
  if (SdCard_First_Flag == 0 && isExist_SdCard() != 0) SdCard_First_Flag = 4;
}
int Check_SD_Card_In_Out_Function() { return isExist_SdCard(); }
void Check_from_WifiConnect_Process() {}
int Move_Card_File_Verified(const char* card_path, const char* flash_path) {
  const std::string src = devroot::path(card_path), dst = devroot::path(flash_path), tmp = dst + ".tmp";
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return -1;
  UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.ok()) return -1;
  char buf[65536];
  ssize_t n;
  off_t total = 0;
  while ((n = ::read(in.get(), buf, sizeof buf)) > 0) {
    if (::write(out.get(), buf, static_cast<size_t>(n)) != n) break;
    total += n;
  }
  struct stat a, b;
  const bool good = n == 0 && ::fsync(out.get()) == 0 && ::fstat(in.get(), &a) == 0 && ::fstat(out.get(), &b) == 0 &&
                    a.st_size == b.st_size && b.st_size == total;
  if (!good || ::rename(tmp.c_str(), dst.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  return ::unlink(src.c_str());
}
int SdFormatProc_State = 0, SdFormatProc_Step = 0, SdFormatProc_Timer = 0;
int SD_Format_Step_Start = 0, SdFormatPeriod_Start = 0, SdFormat_A_Period_Flag = 0;
void SD_Card_Format_Step_Process() {}
int SdFormat_from_First_Flag = 0, SdFormat_from_PlixSize_Flag = 0;

// ---- recorder control and status
int Rec_ReStart_Flag = 0;
int Event_Enable_Falg = 0, Event_Enable_Count = 0;
int Event_Now_Flag = 0, Event_Now_Count = 0;
int Event_Led_Flag = 0;
int Adas_Evt_Flag = 0;
int Adas_Cal_Flag = 0;
int RearCam_OnOff_Flag = 0;
void Start_Record_First_Process(int, int) {}
void Change_Recorder_to_Live_Streamming() {}
void Change_Live_Streamming_to_Recorder() {}
void Change_Live_to_Live_Streamming() {}
void Change_Live_Streamming_Stop_State() {}
void Change_Stop_to_Live_Streamming_State() {}
void Change_Recorder_to_Stop_State() {}
void Change_Stop_to_Recorder_State() {}
void Change_Recorder_to_Stop_and_ReStart_Record() {}
void Check_Event_Timer_50msec_Period() {}
void Check_Record_State_for_Led() {}
void Check_Record_Led_Timer_500msec() {}
void Front_Security_Led_Off_State_with_Rec_Now() {}

// ---- Wi-Fi, system messages, phone-app server
void Init_SharedMemory_v3start() {}
void* MsgTask(void*) { return nullptr; }
void Check_Wifi_Connection_TimeOut() {}
void Check_Wifi_Connect_wlan0_Rx_Tx_Data() {}
void Check_Wifi_Button_Server_OnOff() {}
void Step_Process_Wifi_Button() {}
void Check_Format_Reboot_for_Gui(_CONFIG_CHECK_REBOOT*) {}
int Wifi_Pwr_State = 0;
void Init_Value_Wifi() { Wifi_Server_Flag = 0; }
void Init_System_Wifi() {}

// ---- power, reboot, ignition and parking flows; event log
char PoffBoot_save_str[128];
int PoffBoot_exit_rec = 0, PoffBoot_save_cfg = 0, PoffBoot_type_set = 0;
int EvtLog_Start = 0, EvtLog_Button = 0;
void Step_Process_Reboot_Now(int, int) {}
void Step_Process_Power_Off_Now(int, int) {}
void Step_Process_Power_Onn() {}
void Step_Process_ACC_Off() {}
void Step_Process_ACC_Onn() {}
void Check_ACC_Mode1_to_Mode2_Change() {}
void Check_ParkingMode_PowerOff_TimeOut() {}
void Check_ParkingMode_PowerOff_LowVolt() {}
void Check_ParkingMode_PowerOff__step_park_poff() {}
void Step_Process_Record_Error_Reboot() {}
void Check_Event_Log_Start_at_Partking_Mode() {}
void Check_LongTerm_Acc__motion_recorder_fail_state() {}
