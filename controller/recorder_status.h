// Recorder status handling: the report the recorder leaves in r_to_s is
// taken every 500 ms and turned into LEDs, prompts, popups, event counts,
// restart or reboot requests; the LED timers, the event hold and lock-out
// of the 50 ms tick and the front security LED rules.
#pragma once

// Event state: the character of the event held (55 shock, 56 button, 58
// motion), shocks accepted (1), waiting after a start (0) or locked out (2),
// and the event indication (1 running, 2 end it).
extern int Event_Now_Flag, Event_Now_Count;
extern int Event_Enable_Falg, Event_Enable_Count;
extern int Event_Led_Flag, Event_Led_Count;

// Driver-assistance warning shown (62, 63, 64) and the calibration report.
extern int Adas_Evt_Flag, Adas_Evt_Count;
extern int Adas_Cal_Flag;

extern int MediaTimeOut_ErrCnt;
extern int RecReStart_ErrCnt;
// The line the restart and reboot flows append to the card log.
constexpr int kPoffBootSaveStrSize = 128;
extern char PoffBoot_save_str[kPoffBootSaveStrSize];

void Check_Record_State_for_Led();
void Check_Record_Led_Timer_500msec();
void Check_Event_Timer_50msec_Period();
void Set_Security_Led_State_Now();
void Check_Security_Led_with_rec_state();
void Front_Security_Led_Off_State_with_Rec_Now();

void Init_Value_Rec_Status();
