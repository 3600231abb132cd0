// The GUI services the controller calls, as a recording stand-in: each
// function appends its name and arguments to an in-process call log and
// changes nothing else. The GUI pages replace the bodies.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "config_change.h"
#include "controller_globals.h"
#include "gps_packet.h"
#include "gui_words.h"
#include "page_init.h"
#include "page_packet.h"
#include "png_table.h"

// Set by the controller once its threads run; the touch thread runs while set.
extern std::atomic<int> Start_RunTh_Gui;

void Init_Value_kr220_gui();
void Init_System_kr220_gui();
void Printf_Info__Gui();

void Start_page_kr220_gui__first(_PageInfo_d1* pg);
void Start_page_kr220_gui__rec_always__no_popup(_PageInfo_d1* pg);
void Start_page_kr220_gui__rec_always__EventLog_byAcc(_PageInfo_d1* pg);
void Start_page_kr220_gui__motion_recorder__no_popup(_PageInfo_d1* pg);

int Check_Order_from_shmem(_PageInfo_d1* pg);
int Check_Touch_Down_Up_State(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
int Check_Touch_Order_for__Page_ID(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
int Ts_Get_PageId_from_120__SetupAdd(_PageInfo_d1* pg);
int Ts_Get_PageId_from_080__Player(int x, int y, _PageInfo_d1* pg);

void Gui_Timer_50ms_Function(_PageInfo_d1* pg, Gps_PsData* gps);
void Gui_Timer_100ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
void Gui_Timer_100ms__Page_Change_Check(_PageInfo_d1* pg);
void Gui_Timer_100ms__PopUp_Info_Clear_Check(_PageInfo_d1* pg);
void Gui_Timer_100ms__Check_Preview_Step_Change(_PageInfo_d1* pg);
void Blink_PopUp_Process__Adas(_PageInfo_d1* pg);
void Lcd_Backlight_On_Off_Delay_Timer();
void Check_Lcd_Off_High_Temp_Process(int temp10);

void* Thread_Loop_Gui_Touch(void* arg);

void Image_Order__VoltCorr__Start(int a, int b);
void Image_Order__VoltCorr__End(int a, int b);
void Image_Order__VoltCorr__Error(int a, int b);
void Image_Order__mSdFormat__forceReady();
void Image_Order__mSdFormat__forceStart();
void Image_Order__mSdFormat__forceEnd();
void Image_Order__mSdFormat__Question();
void Image_Order__mSdFormat__Start();
void Image_Order__mSdFormat__End();
void Image_Order_PopUp__No_SdCard(_PageInfo_d1* pg);
void Image_Order_PopUp__SdCard_In(_PageInfo_d1* pg);
void Image_Order__No_SdCard();
void Image_Order_PopUp__Now_motion_recorder(_PageInfo_d1* pg);
void Image_Order_PopUp__RearCam_Removed(_PageInfo_d1* pg, int ticks);
void Order_PopUp__onGPS_Disp(_PageInfo_d1* pg, int kind, int sub, int limit, int dist_m, int disp_limit,
                             int now);
void Image_Order_PopUp__onGPS_Off(_PageInfo_d1* pg);

namespace gui_facade {
// Appends one line ("Name a b c") to the call log.
void record(const std::string& line);
// The call log, oldest first; clear() empties it.
std::vector<std::string> calls();
void clear();
}  // namespace gui_facade
