// Steps and globals of controller modules that are not built yet: the card
// module, GPS, Wi-Fi, the clock, the temperature protection, the rear
// camera and the event key. Start-up and the tick call them
// under their own names; each module deletes its entries here as it lands.
// Until then they keep a running car: power present, ignition on, a 12 V
// battery, a charged super-capacitor and a card that checks at once.
#pragma once
#include <cstdint>

#include "config_change.h"
#include "controller_globals.h"
#include "gps_packet.h"

// Voltages and temperatures live in adc.h; the high-temperature protection:
#include "adc.h"
extern int Pmic_HighTemp_State;  // 4: recording stopped for heat
void Init_Value_for_High_Temperature();
void Check_Action_Pmic_High_Temp_Process(int pmic_temp10);
void Check_Action_Pmic_High_Temp_Process_at_Parking(int pmic_temp10);

// The G-sensor lives in accel.h.
#include "accel.h"

// GPIO inputs and keys live in gpio.h; the rear camera:
#include "gpio.h"
extern int Rear_Camera_Flag;
extern int Rear_Camera_Type;
extern int RearCam_OnOff_Flag, RearCam_OnOff_Count;  // rear-camera watch
void Check_Rear_Camera_cvstd_exist();
void Check_Rear_Camera_VideoLoss_Reboot();

// GPS.
extern Gps_PsData GpsHd;
struct Gps_Timer_Counts {
  int32_t pkt_missing;
  int32_t uart_silent;
  int32_t restart_wait;
  int32_t spare[5];
};
extern Gps_Timer_Counts GpsTimer;
extern int Gps_Run_Flag;
extern int Gps_Start_Order;
extern int Gps_Start_Count;
extern int Gps_Pwr_State;  // 1 while the receiver is powered
void Gps_Power_Onn();
void Gps_Power_Off();
int Read_Gps_Packet_Data_S(Gps_PsData* gps);
void Check_Gps_Valid_State_S(Gps_PsData* gps);
void Check_Gps_Fix_Loss_State_Change(Gps_PsData* gps);
void Monitoring_Gps_Uart_Fail_for_Start(int read_result);
void Monitoring_Gps_Packet_Read_Fail_for_gps_daemon(int mark1, int mark2);
void Make_Gps_Led_State(int status);
void Init_Value_Gps();
void Init_System_Gps();
void onGPS_funtion();

// Clock.
extern int Clock_Alarm_Old;
extern int Rtc_to_Sys_Flag;
void Check_RTC_with_FW_Date_Time();
void Check_Clock_On_Time_Alarm_Set();
void Init_System_Timer();

// Card module.
extern int SdCard_Out_Flag, SdCard_Out_Count, SdCard_None_Cnt;
extern int SdCard_Reboot_Flag, SdCard_Reboot_Count;
extern int SdCard_First_Flag;
extern int Start_byAcc_Flag;  // 1 when the ignition's return caused this boot
extern float SdSize_fValue;
extern int SdSize_iValue, SdSize_Check_Flag, SdRatio_Margin;
int isExist_SdCard();
float SD_card_Size_Check();
void SD_Card_First_Check_Process();
void SD_Card_First_Check_Action();
int Check_SD_Card_In_Out_Function();
void Check_from_WifiConnect_Process();
// Card format steps.
extern int SdFormatProc_State, SdFormatProc_Step, SdFormatProc_Timer;
extern int SD_Format_Step_Start, SdFormatPeriod_Start, SdFormat_A_Period_Flag;
void SD_Card_Format_Step_Process();

// Recorder control and status live in recorder_control.h and
// recorder_status.h, the parking event log in event_log.h.
#include "event_log.h"
#include "recorder_control.h"
#include "recorder_status.h"

// Wi-Fi, system messages and the phone-app server.
void Init_SharedMemory_v3start();
void* MsgTask(void* arg);
void Check_Wifi_Connection_TimeOut();
void Check_Wifi_Connect_wlan0_Rx_Tx_Data();
void Check_Wifi_Button_Server_OnOff();
void Step_Process_Wifi_Button();
void Check_Format_Reboot_for_Gui(_CONFIG_CHECK_REBOOT* chk);
extern int Wifi_Pwr_State;        // 1 while the Wi-Fi module is powered
extern int Wifi_Process_On_Flag;
void Wifi_Power_Off();
void Init_Value_Wifi();
void Init_System_Wifi();

// Rear-camera flows and the event key; the power, reboot, ignition and
// parking flows live in power_flows.h.
#include "power_flows.h"
void Step_Process_RearCam_Inn();
void Step_Process_RearCam_Out();
int Step_Process_M_E_Single_Button_Check();
void Step_Process_E_Single_Button();
