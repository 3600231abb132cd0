// Steps and globals of controller modules that are not built yet: the card
// module, inputs, voltages, G-sensor, GPS, Wi-Fi, the clock, the recorder
// control and the power and ignition flows. Start-up and the tick call them
// under their own names; each module deletes its entries here as it lands.
// Until then they keep a running car: power present, ignition on, a 12 V
// battery, a charged super-capacitor and a card that checks at once.
#pragma once
#include <cstdint>

#include "config_change.h"
#include "controller_globals.h"
#include "gps_packet.h"

// Voltages and temperatures live in adc.h, the high-temperature protection
// in temp_protect.h.
#include "adc.h"
#include "temp_protect.h"

// The G-sensor lives in accel.h.
#include "accel.h"

// GPIO inputs and keys live in gpio.h, the rear camera in rear_camera.h,
// the event key in event_key.h.
#include "event_key.h"
#include "gpio.h"
#include "rear_camera.h"

// GPS supervision and LED state live in gps_supervision.h, the speed-camera
// alerts in speed_camera.h.
#include "gps_supervision.h"
#include "speed_camera.h"

// Clock.
extern int Clock_Alarm_Old;
extern int Rtc_to_Sys_Flag;
void Check_RTC_with_FW_Date_Time();
void Add_Timer_Counter_1sec();
void Add_Timer_Counter_500ms();
void Check_Clock_On_Time_Alarm_Set();
void Init_Value_Timer();
void Init_System_Timer();

// Card module.
extern int SdCard_Out_Flag, SdCard_Out_Count, SdCard_None_Cnt;
extern int SdCard_Reboot_Flag, SdCard_Reboot_Count;
extern int SdCard_First_Flag;
extern float SdSize_fValue;
extern int SdSize_iValue, SdSize_Check_Flag, SdRatio_Margin;
int isExist_SdCard();
float SD_card_Size_Check();
void SD_Card_First_Check_Process();
void SD_Card_First_Check_Action();
int Check_SD_Card_In_Out_Function();
void Check_from_WifiConnect_Process();
// Moves a card file to the flash: the card file is removed only after a
// verified copy (copied natively beside the target, synced, sizes compared,
// renamed over it). 0 when moved.
int Move_Card_File_Verified(const char* card_path, const char* flash_path);
// Card format steps.
extern int SdFormatProc_State, SdFormatProc_Step, SdFormatProc_Timer;
extern int SD_Format_Step_Start, SdFormatPeriod_Start, SdFormat_A_Period_Flag;
void SD_Card_Format_Step_Process();
extern int SdFormat_from_First_Flag, SdFormat_from_PlixSize_Flag;  // format questions: 0 / 4 closed

// Recorder control and status.
extern int Rec_ReStart_Flag;
extern int Event_Enable_Falg, Event_Enable_Count;
extern int Event_Now_Flag, Event_Now_Count;  // 55 while a shock event is held
extern int Event_Led_Flag;
extern int Adas_Evt_Flag;  // an ADAS warning owns the ADAS LEDs
extern int Adas_Cal_Flag;  // calibration to be saved
extern int RearCam_OnOff_Flag;  // 1 until the recorder reports the rear camera working
void Start_Record_First_Process(int cap_mV, int car_mV);
void Change_Recorder_to_Live_Streamming();
void Change_Live_Streamming_to_Recorder();
void Change_Live_to_Live_Streamming();
void Change_Live_Streamming_Stop_State();
void Change_Stop_to_Live_Streamming_State();
void Change_Recorder_to_Stop_State();
void Change_Stop_to_Recorder_State();
void Change_Recorder_to_Stop_and_ReStart_Record();
void Check_Event_Timer_50msec_Period();
void Check_Record_State_for_Led();
void Check_Record_Led_Timer_500msec();
void Front_Security_Led_Off_State_with_Rec_Now();

// Wi-Fi, system messages and the phone-app server.
void Init_SharedMemory_v3start();
void* MsgTask(void* arg);
void Check_Wifi_Connection_TimeOut();
void Check_Wifi_Connect_wlan0_Rx_Tx_Data();
void Check_Wifi_Button_Server_OnOff();
void Step_Process_Wifi_Button();
void Check_Format_Reboot_for_Gui(_CONFIG_CHECK_REBOOT* chk);
void Init_Value_Wifi();
extern int Wifi_Pwr_State;  // 1 while the Wi-Fi module is powered
void Init_System_Wifi();

// Power, reboot, ignition and parking flows; parking event log.
extern char PoffBoot_save_str[128];  // the card-log line of the reboot and restart flows
extern int PoffBoot_exit_rec, PoffBoot_save_cfg, PoffBoot_type_set;
extern int EvtLog_Start, EvtLog_Button;
void Step_Process_Reboot_Now(int cap_mV, int car_mV);
void Step_Process_Power_Off_Now(int cap_mV, int car_mV);
void Step_Process_Power_Onn();
void Step_Process_ACC_Off();
void Step_Process_ACC_Onn();
void Check_ACC_Mode1_to_Mode2_Change();
void Check_ParkingMode_PowerOff_TimeOut();
void Check_ParkingMode_PowerOff_LowVolt();
void Check_ParkingMode_PowerOff__step_park_poff();
void Step_Process_Record_Error_Reboot();
void Check_Event_Log_Start_at_Partking_Mode();
void Check_LongTerm_Acc__motion_recorder_fail_state();
