// The GUI run time: the start pages and the periodic entry points the
// controller's loops call, over the shared state and drawing requests of
// gui_state.h (included for the callers). It calls down into the touch
// input, the dispatcher, the orders, the popups and the clip list; none of
// them calls back up.
#pragma once
#include "config_change.h"
#include "gps_packet.h"
#include "gui_state.h"
#include "page_packet.h"

int Init_Value_kr220_gui();
void Init_System_kr220_gui();
void Printf_Info__Gui();
void Init_Thread_Loop_Gui0_Value();
void* Thread_Loop_Gui0(void* arg);

// Start pages.
void Start_page_kr220_gui__first(_PageInfo_d1* pg);
void Start_page_kr220_gui__common(_PageInfo_d1* pg);
void Start_page_kr220_gui__start_preview(_PageInfo_d1* pg);
void Start_page_kr220_gui__Preview__no_popup(_PageInfo_d1* pg);
void Start_page_kr220_gui__motion_recorder__no_popup(_PageInfo_d1* pg);
void Start_page_kr220_gui__rec_always__no_popup(_PageInfo_d1* pg);
void Start_page_kr220_gui__rec_always__EventLog_byAcc(_PageInfo_d1* pg);
void Start_page_kr220_gui_preview(_PageInfo_d1* pg);

// Periodic entry points.
// The release check the main loop runs every 50 ms: a released touch goes
// to the handler of the page on screen, then to the after-touch actions.
int Check_Touch_Down_Up_State(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
int Gui_Timer_50ms_Function(_PageInfo_d1* pg, Gps_PsData* gps);
int Gui_Timer_100ms__Check_Preview_Step_Change(_PageInfo_d1* pg);
void Check_Lcd_Off_High_Temp_Process(int temp10);
void Lcd_Backlight_On_Off_Delay_Timer();
int Gui_Timer_500ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
int Gui_Timer_1sec_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
void Gui_Timer_50ms__period();
void Gui_Timer_100ms__period();
void Gui_Timer_500ms__period();
void Gui_Timer_1sec__period();

