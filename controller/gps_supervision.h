// The controller's side of GPS: the 200 ms read of the GPS packet, its
// checks, the two watchdogs that restart gps_daemon, and the GPS and ADAS
// LED state. The packet copy (GpsHd), GpsTimer, Gps_Run_Flag and the power
// switch are the GPS module's.
#pragma once
#include "gps_module.h"

extern int Gps_Start_Order;       // 1 while gps_daemon is meant to run and be watched
extern int Gps_Reset_State;       // 1 from an exit order or restart until a live packet
extern int Gps_Start_Count;       // starts since the count was last cleared
extern int Gps_Valid_First_Flag;  // 1 after the first valid fix since power-on
extern int GpsV_reset_state;      // 1 while gps_daemon reports a reset (nothing sets it)

// The tick's 200 ms GPS step: the packet read into GpsHd, its checks and,
// unless a power-off or reboot runs, the two watchdogs.
void Gps_Packet_Step_200ms();
// Copies pkt_gps into gps and clears its alive marks; the copied status.
int Read_Gps_Packet_Data_S(Gps_PsData* gps);
// 'F' when failed, otherwise anything but 'V' and 'A' becomes 'V'; the
// hemispheres default to 'N' / 'E'. Returns the status.
int Check_Gps_Valid_State_S(Gps_PsData* gps);
// Debounced fix: 1 on the switch to fixed, 2 on the switch to lost, else 0.
int Check_Gps_Fix_Loss_State_Change(Gps_PsData* gps);
void Monitoring_Gps_Packet_Read_Fail_for_gps_daemon(int mark1, int mark2);
void Monitoring_Gps_Uart_Fail_for_Start(int status);
// The GPS and ADAS LED records from the packet's status.
void Make_Gps_Led_State(int status);
// Resets the supervision state (start-up).
void Init_Value_Gps_Supervision();
