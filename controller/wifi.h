// Wi-Fi module and phone-app server control on models with a USB Wi-Fi
// module: the supply, the device check, the access-point or station script
// and the server script, the phone's presence from the wlan0 traffic, the
// idle time-out, the Wi-Fi key, and the phone app's recorder orders.
#pragma once
#include <atomic>
#include <cstdint>

#include "gpio.h"

extern int Wifi_Pwr_State;        // 1 while the module is powered
extern int Wifi_Exist_Flag;       // 1 once the USB device was found
extern int Wifi_Process_On_Flag;  // 1 while the network and the server run
extern int Wlan0_Connect_Flag;    // 1 while a phone is taken as connected
// 1: the phone app asked to leave; 2: the phone left. Cleared when the stop ends.
extern std::atomic<int> WifiOff_from_TxRx_Flag;
extern int64_t Wlan0_Rx_Old, Wlan0_Rx_Gap, Wlan0_Tx_Old, Wlan0_Tx_Gap;
extern int Wlan0_Rx_State, Wlan0_Tx_State;
extern HighLowStateCheck G_Wlan0_Rx, G_Wlan0_Tx;
// Set by the system-message thread, read by the tick: 1 while the phone app
// runs live view, clip playback or a download.
extern std::atomic<int> Wifi_Live_Cmd, Wifi_Vod_Cmd, Wifi_FileDown_Cmd;
extern int Wifi_On_Count, Wifi_Wait_Count, Wifi_Connect_Flag, Wifi_Login_Flag, Wifi_Last_Cmd;
extern int Wlan0_Tx_Cnt, Wlan0_Rx_Cnt;

// The phone-app activity flag and the idle timer cross from the
// system-message thread to the tick; these keep them single-word atomic.
void Wifi_Set_App_Active(int v);
int Wifi_App_Active();
void Wifi_Reset_Idle_Timer();
// Seconds since the phone app's last request.
int Wifi_Idle_Seconds();

void Wifi_Power_Onn();
void Wifi_Power_Off();
void Wifi_App_Log_deleate();
// Number N of the first "/dev/usbdev1.N" above the root hub, 0 when none.
int Check_Exist_USB_Wifi_Device();
// Received / sent bytes of wlan0 in the tree's /proc/net/dev (0 when missing).
int64_t Read_Wlan0_Rx_Bytes();
int64_t Read_Wlan0_Tx_Bytes();
// 1 when the counter grew since the previous call.
int Get_Wifi_Wlan0_Rx_data_state();
int Get_Wifi_Wlan0_Tx_data_state();
// One debounced sample: 1 on a rise, 2 on a fall, else 0.
int G_Wlan0_Rx_HighLow_State_Check();
int G_Wlan0_Tx_HighLow_State_Check();
void Init_Value_Wifi();
void Init_System_Wifi();
void Init_Wifi_Wlan0_State_Value();

// Once a second, in this order.
void Check_Wifi_Connection_TimeOut();
void Check_Wifi_Connect_wlan0_Rx_Tx_Data();
void Check_Wifi_Button_Server_OnOff();
// Every tick: the Wi-Fi key's release slot.
void Step_Process_Wifi_Button();

// The phone app's recorder orders: set one change flag of the recorder
// control after clearing them all.
void Stop_Order_live_rec_All();
void Start_Rtsp_Order();
