// The card's start-up phases, the four format dialogs, the format steps in
// thread A1, and the card presence check once a second.
#pragma once
#include <atomic>

#include "card.h"

// Handed between the main tick and thread A1, one writer per direction.
extern std::atomic<int> SdCard_Check_Flag;  // 1 check asked, 2 needs a format, 4 usable or skipped
extern std::atomic<int> SdCard_Mount_Flag;  // 1 asked, 2 done (then 9 ticks), 4 finished
extern std::atomic<int> SdCard_Load_Flag;   // 1 asked, 4 done
extern std::atomic<int> SdCard_First_Flag;  // 0 checks, 1 voltage correction and period, 4 finished
extern std::atomic<int> SD_Format_Step_Start;
extern std::atomic<int> SdFormatPeriod_Start;  // 0 waiting for a key, 1 confirmed, 2 steps ended
extern int SdCard_In_Count, Start_byAcc_Flag, SdCard_Mount_Count;
// Set by the tick, and to 4 by thread A1's check of a usable card.
extern std::atomic<int> SdFormat_from_First_Flag;
extern int SdFormat_from_First_Count;
extern int SdFormat_from_PlixSize_Flag, SdFormat_from_PlixSize_Count;
extern int SdFormat_from_Period_Count;
extern std::atomic<int> SdFormat_from_Wifi_Count;
extern int SdFormat_A_Period_Count, SdFormat_A_Period_Flag;
// The format steps' position: set to 0 by the tick when a format is
// confirmed, moved on by thread A1. Timer, state and flag are A1's alone.
extern std::atomic<int> SdFormatProc_Step;
extern int SdFormatProc_Timer, SdFormatProc_State, SdFormatProc_Flag;
extern int Voltcorr_Proc_Count;  // Voltage_Correction_Flag lives in adc.h
extern int SdCard_Out_Flag, SdCard_Out_Count, SdCard_None_Cnt;
extern int SdCard_Reboot_Flag, SdCard_Reboot_Count;

void Init_Value_Card();
// Main tick: phase 0 and phase 1 of the start-up and their dialogs.
void SD_Card_First_Check_Process();
// Thread A1, every pass while the start-up runs.
void SD_Card_First_Check_Action();
// Thread A1, every pass: the format steps.
void SD_Card_Format_Step_Process();
// Main tick: the phone app's format dialog.
void Check_from_WifiConnect_Process();
// Once a second: 1 card present, 0 absent.
int Check_SD_Card_In_Out_Function();

int Wait_Button_SdFormat_from_First();
int Wait_Button_SdFormat_from_PlixSize();
int Wait_Button_SdFormat_from_Period();
int Wait_Button_SdFormat_from_WifiConnect();
int Check_Voice_Wait_Button_SdFormat_from_First();
int Check_Voice_Wait_Button_SdFormat_from_PlixSize();
int Check_Voice_Wait_Button_SdFormat_from_Period();
int Check_Voice_Wait_Button_SdFormat_from_WifiConnect();
// 1 when the automatic format is due.
int Check_SD_Format_for_Period_DateTime();
void Manual_Format_Cancel_Check_Led_State();
