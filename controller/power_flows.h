// Power loss, power return, reboot and recording-error flows, the ignition
// and parking flows, and the shared ends that reboot the board or cut its
// supply. Each flow is a step machine on the slots of step_records.h,
// stepped once per 50 ms tick; requesters set a request slot to 1.
#pragma once

// Cause of a DC/DC cut: decides how the power-loss flow ends.
enum { P_FROM_NONE = 0, P_FROM_ACC_MODE2 = 1, P_FROM_PARK_TIME = 2, P_FROM_PARK_LOWVOLT = 3 };

// Hand-over fields a requester fills before a reboot or power-down flow.
extern int PoffBoot_exit_rec;   // 1: a recorder runs and must be told to exit
extern int PoffBoot_save_cfg;   // 1: the configuration is written before the end
extern int PoffBoot_type_set;   // reboot flow ends in 0 a reboot, 1 a power cut
extern int PoffBoot_Wait_Flag, PoffBoot_Wait_Count;
extern int PwrOff_from_mode;
extern int Check_Volt_PwrOff;   // 1: supply lost before the first recording started

// Exit handshakes of the flows.
extern int Poff_RecExit_Flag, Poff_RecExit_Count;
extern int Reboot_RecExit_Flag, Reboot_RecExit_Count;
extern int AccOff_RecExit_Flag, AccOff_RecExit_Count;
extern int AccOnn_RecExit_Flag, AccOnn_RecExit_Count;

// Shared ends.
void Power_Off_GpioSet_Now_reboot();
void Power_Off_GpioSet_Now_shutdown();
void Power_Off_GpioSet_Now(int cap_mV, int car_mV);
void AccOff_and_PowerOff_Now_or_Reboot(int mode);
void Remove_file_boot_reboot();
// Ticks since the exit acknowledgement -> 1 when the flow may end.
int PowerOff_and_Reboot_After_Rec_Exit(int n);

// Step records and their counters. The timer module opens no device: its
// system hook is empty.
void Init_Value_Timer();
void Init_System_Timer();
void Add_Timer_Counter_1sec();
void Add_Timer_Counter_500ms();

// Power, reboot and recording-error flows.
void Step_Process_Power_Off_Now(int cap_mV, int car_mV);
void Step_Process_Power_Onn();
void Step_Process_Reboot_Now(int cap_mV, int car_mV);
void Step_Process_Record_Error_Reboot();

// Ignition and parking flows.
void Init_Value_after_Key_Off();
void Init_Value_after_Key_Onn();
void Check_Config_Save_Acc_Off();
void AccOff_Rec_Change_to_motion();
void Motion_Again_Acc_Off_State();
void Record_Again_Acc_Onn_State();
void Acc_Onn_Now_reboot__Check_Acc_Off_again();
void Step_Process_ACC_Off();
void Step_Process_ACC_Onn();
void Check_ACC_Mode1_to_Mode2_Change();
void Change_Acc_Mode1_to_Mode2_at_AccOff_state();
void Check_ParkingMode_PowerOff_TimeOut();
void Check_ParkingMode_PowerOff_LowVolt();
void Check_ParkingMode_PowerOff__step_park_poff();
void Check_LongTerm_Acc__motion_recorder_fail_state();

void Init_Value_Power_Flows();
