// Steps and globals of controller modules that are not built yet: the card
// module, GPS, Wi-Fi, the clock, the temperature protection, the rear
// camera and the event key. Start-up and the tick call them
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

// The clock lives in rtc_clock.h.
#include "rtc_clock.h"
void Init_System_Timer();

// The card module and its start-up flows live in card.h and card_flow.h.
#include "card_flow.h"

// Recorder control and status live in recorder_control.h and
// recorder_status.h, the parking event log in event_log.h.
#include "event_log.h"
#include "recorder_control.h"
#include "recorder_status.h"

// Wi-Fi and the system-message server live in wifi.h and sys_msg_server.h.
#include "sys_msg_server.h"
#include "wifi.h"

// Rear-camera flows and the event key; the power, reboot, ignition and
// parking flows live in power_flows.h.
#include "power_flows.h"
void Step_Process_RearCam_Inn();
void Step_Process_RearCam_Out();
int Step_Process_M_E_Single_Button_Check();
void Step_Process_E_Single_Button();
