// Stand-ins for the controller modules that are not built yet (see
// pending_steps.h). They do nothing beyond what keeps a running car.
#include "pending_steps.h"

#include <sys/stat.h>

#include <cstring>

#include "devroot.h"
#include "step_records.h"

// ---- high-temperature protection
int Pmic_HighTemp_State = 0;
void Init_Value_for_High_Temperature() {}
void Check_Action_Pmic_High_Temp_Process(int) {}
void Check_Action_Pmic_High_Temp_Process_at_Parking(int) {}

// ---- rear camera
int Rear_Camera_Flag = 0;
int Rear_Camera_Type = 0;
int RearCam_OnOff_Flag = 0, RearCam_OnOff_Count = 0;
void Check_Rear_Camera_cvstd_exist() {}
void Check_Rear_Camera_VideoLoss_Reboot() {}

// ---- GPS
Gps_PsData GpsHd;
Gps_Timer_Counts GpsTimer;
int Gps_Run_Flag = 0;
int Gps_Start_Order = 0;
int Gps_Start_Count = 0;
int Gps_Pwr_State = 0;
void Gps_Power_Onn() {}
void Gps_Power_Off() {}
int Read_Gps_Packet_Data_S(Gps_PsData*) { return 0; }
void Check_Gps_Valid_State_S(Gps_PsData*) {}
void Check_Gps_Fix_Loss_State_Change(Gps_PsData*) {}
void Monitoring_Gps_Uart_Fail_for_Start(int) {}
void Monitoring_Gps_Packet_Read_Fail_for_gps_daemon(int, int) {}
void Make_Gps_Led_State(int) {}
void Init_Value_Gps() {
  memset(&GpsHd, 0, sizeof GpsHd);
  GpsTimer = Gps_Timer_Counts{};
  Gps_Run_Flag = 0;
  Gps_Start_Count = 0;
  Gps_Pwr_State = 0;
}
void Init_System_Gps() {}
void onGPS_funtion() {}

// ---- clock
int Clock_Alarm_Old = 0;
int Rtc_to_Sys_Flag = 0;
void Check_RTC_with_FW_Date_Time() {}
void Check_Clock_On_Time_Alarm_Set() {}
void Init_System_Timer() {}

// ---- card module: the card is checked at once when present
int SdCard_Out_Flag = 0, SdCard_Out_Count = 0, SdCard_None_Cnt = 0;
int SdCard_Reboot_Flag = 0, SdCard_Reboot_Count = 0;
int SdCard_First_Flag = 0;
int Start_byAcc_Flag = 0;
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
int SdFormatProc_State = 0, SdFormatProc_Step = 0, SdFormatProc_Timer = 0;
int SD_Format_Step_Start = 0, SdFormatPeriod_Start = 0, SdFormat_A_Period_Flag = 0;
void SD_Card_Format_Step_Process() {}

// ---- Wi-Fi, system messages, phone-app server
void Init_SharedMemory_v3start() {}
void* MsgTask(void*) { return nullptr; }
void Check_Wifi_Connection_TimeOut() {}
void Check_Wifi_Connect_wlan0_Rx_Tx_Data() {}
void Check_Wifi_Button_Server_OnOff() {}
void Step_Process_Wifi_Button() {}
void Check_Format_Reboot_for_Gui(_CONFIG_CHECK_REBOOT*) {}
int Wifi_Pwr_State = 0;
int Wifi_Process_On_Flag = 0;
void Wifi_Power_Off() { Wifi_Pwr_State = 0; }
void Init_Value_Wifi() { Wifi_Server_Flag = 0; }
void Init_System_Wifi() {}

// ---- rear-camera flows and the event key
void Step_Process_RearCam_Inn() {}
void Step_Process_RearCam_Out() {}
int Step_Process_M_E_Single_Button_Check() { return 0; }
void Step_Process_E_Single_Button() {}
