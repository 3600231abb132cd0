// The controller's globals as a fresh process has them, with those of the
// common library, the GPS module and the GUI that it links.
// Left alone: the mutexes (Tick_Words_Lock, VoiceOut_Lock); start-up's
// threads_started and msg_thread_started (false whenever no thread runs:
// the fixtures stop the threads before this runs); the ADC inputs
// Car_Raw_In and Cap_Raw_In (private; Init_Value_Adc starts them over, as
// at the controller's start); the power flows' backup_latch (private, once
// per process: the case that pins it runs a process of its own); the
// speed-camera module's driven-distance total, which nothing reads.
#include "controller_fixture.h"

#include "accel.h"
#include "adc.h"
#include "card.h"
#include "card_flow.h"
#include "event_log.h"
#include "fresh_process.h"
#include "gpio.h"
#include "gps_supervision.h"
#include "led.h"
#include "power_flows.h"
#include "rear_camera.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "speed_camera.h"
#include "step_records.h"
#include "sys_msg_server.h"
#include "temp_protect.h"
#include "threads.h"
#include "voice.h"
#include "wifi.h"

void fresh_controller_words() {
  using testsupport::zero;
  testsupport::fresh_common_words();
  testsupport::fresh_gps_words();
  testsupport::fresh_gui_words();

  // Start-up, the tick's step records and the threads.
  zero(Start_First_Flag, ZVDBG_vChar, Load_gui_check, State_Flag, Count_Step, Timer_1sec, RunState_start,
       RunTimer_1sec);
  zero(Start_RunTh_Flag, Stop_Threads_Request, th_A1, th_A2, msgThread, th_Gui_Touch, Config_Write_Flag,
       MicOnOff_Change_Flag, MicOnOff_State_Now);
  zero(VoiceOut_Buff);

  // Board inputs: keys and switches, supply and temperature, acceleration.
  zero(G_pwr_detect, G_acc_detect, G_acc_mode1_, G_acc_mode2_, G_rcam_conn_, G_light_righ, G_light_left,
       G_break_inn_, G_key0_enter, G_key1_wifi_, G_key2_menu_);
  zero(Acc_Mode_Old, LongTm_AccOnn_Flag, LongTm_AccOff_Flag, LongTm_AccOnn_Count, LongTm_AccOff_Count);
  zero(Button_M_E_CntM, Button_M_E_CntE, Button_M_E_Flag, Button_M_E_Step, Button_M_E_Count, VIB_Out_State);
  zero(AdcValue, Car_Volt_Flag, Car_Volt_Count, Car_Volt_Value, Adc_Vcar_Low, Pmic_Temp_Count, Pmic_Read_Count,
       Voltage_Correction_Flag, Voltcorr_Voice_Count);
  Car_Volt_Type = 1;
  zero(Pmic_HighTemp_State, Pmic_HighTemp_Count);
  zero(AccelReadX, AccelReadY, AccelReadZ, AccX_start, AccY_start, AccZ_start, Accel_Start_Flag);
  zero(E_MovAs, E_MovMax, E_MovMin, E_Mov_Rv, E_Mov_Accel_Cnt, E_Mov_Accel_Flag, Accel_Test_Count);

  // Recorder control and status, the parking event log.
  zero(RecType_for_EvtLog, Start_Frist_Count, Record_First_Count, V_Delay_Count, Start_byReboot_Flag);
  zero(Rec_to_Stop_Count, Rec_to_Live_Flag, Rec_to_Live_Count, Live_to_Rec_Flag, Live_to_Rec_Count,
       Live_to_Live_Flag, Live_to_Live_Count, Live_to_Stop_Flag, Live_to_Stop_Count, Stop_to_Live_Flag,
       Stop_to_Live_Count, Stop_to_Rec_Count, Rec_ReStart_Flag, Rec_ReStart_Count);
  zero(Rec_Exit_Stop_Flag, Rec_Exit_Stop_Count, Rec_Exit_Live_Flag, Rec_Exit_Live_Count, Live_Exit_Rec_Flag,
       Live_Exit_Rec_Count, Live_Exit_Live_Flag, Live_Exit_Live_Count, Live_Exit_Stop_Flag, Live_Exit_Stop_Count);
  zero(Event_Now_Flag, Event_Now_Count, Event_Enable_Falg, Event_Enable_Count, Event_Led_Flag, Event_Led_Count);
  zero(Adas_Evt_Flag, Adas_Evt_Count, Adas_Cal_Flag, MediaTimeOut_ErrCnt, RecReStart_ErrCnt, PoffBoot_save_str);
  zero(EvtSaveQ, EvtLoadQ, EvtQ, EvtLog_Start, EvtLog_Delay, EvtLog_Shock, EvtLog_Motion, EvtLog_Button,
       EvtLog_Save_Flag);

  // Power flows: their start values are a fresh process's.
  Init_Value_Power_Flows();

  // Card: size, checks, mount, the format dialogs and steps.
  zero(SdSize_fValue, SdSize_iValue, SdSize_Check_Flag, SdRatio_Margin);
  zero(SdCard_Check_Flag, SdCard_Mount_Flag, SdCard_Load_Flag, SdCard_First_Flag, SD_Format_Step_Start,
       SdFormatPeriod_Start, SdCard_In_Count, Start_byAcc_Flag, SdCard_Mount_Count);
  zero(SdFormat_from_First_Flag, SdFormat_from_First_Count, SdFormat_from_PlixSize_Flag,
       SdFormat_from_PlixSize_Count, SdFormat_from_Period_Count, SdFormat_from_Wifi_Count, SdFormat_A_Period_Count,
       SdFormat_A_Period_Flag);
  zero(SdFormatProc_Step, SdFormatProc_Timer, SdFormatProc_State, SdFormatProc_Flag, Voltcorr_Proc_Count);
  zero(SdCard_Out_Flag, SdCard_Out_Count, SdCard_None_Cnt, SdCard_Reboot_Flag, SdCard_Reboot_Count);

  // Clock, Wi-Fi and the phone-app server's queue.
  zero(Clock_Alarm_Old, Rtc_to_Sys_Flag);
  zero(Wifi_Pwr_State, Wifi_Exist_Flag, Wifi_Process_On_Flag, Wlan0_Connect_Flag, WifiOff_from_TxRx_Flag);
  zero(Wlan0_Rx_Old, Wlan0_Rx_Gap, Wlan0_Tx_Old, Wlan0_Tx_Gap, Wlan0_Rx_State, Wlan0_Tx_State, G_Wlan0_Rx,
       G_Wlan0_Tx);
  zero(Wifi_Live_Cmd, Wifi_Vod_Cmd, Wifi_FileDown_Cmd, Wifi_On_Count, Wifi_Wait_Count, Wifi_Connect_Flag,
       Wifi_Login_Flag, Wifi_Last_Cmd, Wlan0_Tx_Cnt, Wlan0_Rx_Cnt);
  startQId = startMId = gSysMsgId = -1;
  zero(Load_config_check);

  // GPS watch and rear camera (with their private debounce counts).
  Init_Value_Gps_Supervision();
  Init_Value_Rear_Camera();
  zero(Rear_Camera_Flag, Rear_Camera_Type, RearCam_OnOff_Flag, RearCam_OnOff_Count);

  // Speed cameras: the module's own start and release, then the found list
  // as zero (its start marks the entries free).
  initialize();
  release();
  zero(m_stFindedCam, OG_KindCode, OG_Sub_Code, OG_R_Speed, OG_Run_Count, OG_Run_Timer);

  // LEDs (their mode is atomic).
  for (Gpio_On_Off_struct* r : {&Led_A_Blu, &Led_A_Red, &Led_G_Blu, &Led_G_Red, &Led_W_Blu, &Led_W_Red, &Led_F_Blu,
                                &Led_F_Red, &Led_R_Red, &Led_R_Blu}) {
    r->id = r->state = r->count = r->phase = 0;
    r->mode = 0;
    zero(r->reserved);
  }
}
