// Steps and globals of controller modules that are not built yet: the card
// module, inputs, voltages, G-sensor, GPS, Wi-Fi, the clock, the recorder
// control and the power and ignition flows. Start-up and the tick call them
// under their own names; each module deletes its entries here as it lands.
// Until then they keep a running car: power present, ignition on, a 12 V
// battery, a charged super-capacitor and a card that checks at once.
#pragma once
#include <atomic>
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
int Read_Gps_Packet_Data_S(Gps_PsData* gps);
void Check_Gps_Valid_State_S(Gps_PsData* gps);
void Check_Gps_Fix_Loss_State_Change(Gps_PsData* gps);
void Monitoring_Gps_Uart_Fail_for_Start(int read_result);
void Monitoring_Gps_Packet_Read_Fail_for_gps_daemon(int mark1, int mark2);
void Make_Gps_Led_State(int status);
void Init_Value_Gps();
void Init_System_Gps();
void onGPS_funtion();

// The clock lives in rtc_clock.h; the step records' counters:
#include "rtc_clock.h"
void Add_Timer_Counter_1sec();
void Add_Timer_Counter_500ms();
void Init_Value_Timer();
void Init_System_Timer();

// The card module and its start-up flows live in card.h and card_flow.h.
#include "card_flow.h"

// Recorder control and status. The change flags are also set by the
// system-message thread (the phone app's orders), hence atomic.
#include <atomic>
extern std::atomic<int> Rec_ReStart_Flag, Rec_ReStart_Count;
extern std::atomic<int> Live_to_Rec_Flag, Live_to_Rec_Count, Rec_to_Live_Flag, Rec_to_Live_Count;
extern std::atomic<int> Live_to_Live_Flag, Live_to_Live_Count, Live_to_Stop_Flag, Live_to_Stop_Count;
extern std::atomic<int> Stop_to_Live_Flag, Stop_to_Live_Count, Rec_to_Stop_Count, Stop_to_Rec_Count;
void Set_Security_Led_State_Now();
extern int Event_Enable_Falg, Event_Enable_Count;
extern int Event_Now_Flag, Event_Now_Count;  // 55 while a shock event is held
extern int Event_Led_Flag;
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

// Wi-Fi and the system-message server live in wifi.h and sys_msg_server.h.
#include "sys_msg_server.h"
#include "wifi.h"

// Power, reboot, ignition and parking flows; event key; parking event log.
// The reboot flow's hand-over fields (set with State_Flag.reboot = 1).
extern int PoffBoot_exit_rec, PoffBoot_save_cfg, PoffBoot_type_set;
void Record_Again_Acc_Onn_State();
// The reboot end: here only the reboot command.
void Power_Off_GpioSet_Now_reboot();
void Step_Process_Reboot_Now(int cap_mV, int car_mV);
void Step_Process_Power_Off_Now(int cap_mV, int car_mV);
void Step_Process_Power_Onn();
void Step_Process_ACC_Off();
void Step_Process_ACC_Onn();
void Check_ACC_Mode1_to_Mode2_Change();
void Step_Process_RearCam_Inn();
void Step_Process_RearCam_Out();
void Check_ParkingMode_PowerOff_TimeOut();
void Check_ParkingMode_PowerOff_LowVolt();
void Check_ParkingMode_PowerOff__step_park_poff();
void Step_Process_Record_Error_Reboot();
int Step_Process_M_E_Single_Button_Check();
void Step_Process_E_Single_Button();
void Check_Event_Log_Start_at_Partking_Mode();
void Check_LongTerm_Acc__motion_recorder_fail_state();
