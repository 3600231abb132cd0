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

// ---- step-record counters
void Add_Timer_Counter_1sec() {}
void Add_Timer_Counter_500ms() {}
void Init_Value_Timer() {
  State_Flag = Step_Slots{};
  Count_Step = Step_Slots{};
  Timer_1sec = Step_Slots{};
  RunTimer_1sec = Run_Timer_1sec{};
  RunState_start = Run_State_Words{};
}
void Init_System_Timer() {}

// ---- recorder control and status
std::atomic<int> Rec_ReStart_Flag{0}, Rec_ReStart_Count{0};
std::atomic<int> Live_to_Rec_Flag{0}, Live_to_Rec_Count{0}, Rec_to_Live_Flag{0}, Rec_to_Live_Count{0};
std::atomic<int> Live_to_Live_Flag{0}, Live_to_Live_Count{0}, Live_to_Stop_Flag{0}, Live_to_Stop_Count{0};
std::atomic<int> Stop_to_Live_Flag{0}, Stop_to_Live_Count{0}, Rec_to_Stop_Count{0}, Stop_to_Rec_Count{0};
void Set_Security_Led_State_Now() {}
int Event_Enable_Falg = 0, Event_Enable_Count = 0;
int Event_Now_Flag = 0, Event_Now_Count = 0;
int Event_Led_Flag = 0;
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

// ---- power, reboot, ignition and parking flows; event key; event log
int PoffBoot_exit_rec = 0, PoffBoot_save_cfg = 0, PoffBoot_type_set = 0;
void Record_Again_Acc_Onn_State() {}
void Power_Off_GpioSet_Now_reboot() { runner::system("/sbin/reboot"); }
void Step_Process_Reboot_Now(int, int) {}
void Step_Process_Power_Off_Now(int, int) {}
void Step_Process_Power_Onn() {}
void Step_Process_ACC_Off() {}
void Step_Process_ACC_Onn() {}
void Check_ACC_Mode1_to_Mode2_Change() {}
void Step_Process_RearCam_Inn() {}
void Step_Process_RearCam_Out() {}
void Check_ParkingMode_PowerOff_TimeOut() {}
void Check_ParkingMode_PowerOff_LowVolt() {}
void Check_ParkingMode_PowerOff__step_park_poff() {}
void Step_Process_Record_Error_Reboot() {}
int Step_Process_M_E_Single_Button_Check() { return 0; }
void Step_Process_E_Single_Button() {}
void Check_Event_Log_Start_at_Partking_Mode() {}
void Check_LongTerm_Acc__motion_recorder_fail_state() {}
