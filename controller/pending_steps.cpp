// Stand-ins for the controller modules that are not built yet (see
// pending_steps.h). They do nothing beyond what keeps a running car.
#include "pending_steps.h"


#include <cstring>

#include "runner.h"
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

void Init_System_Timer() {}

// ---- rear-camera flows and the event key
void Step_Process_RearCam_Inn() {}
void Step_Process_RearCam_Out() {}
int Step_Process_M_E_Single_Button_Check() { return 0; }
void Step_Process_E_Single_Button() {}
