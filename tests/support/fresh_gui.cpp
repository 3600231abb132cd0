// The GUI's globals as a fresh process has them.
// Left alone: TsPos_Lock (a mutex); the clip list's "list full" log latch
// full_logged (Make_Vod_FileList_ starts it over) and its read_buffer
// (filled before each use).
#include "fresh_process.h"
#include "gui_cal_clock.h"
#include "gui_dispatch.h"
#include "gui_popup.h"
#include "gui_state.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "page_packet.h"
#include "png_table.h"
#include "vod_info.h"

namespace testsupport {

void fresh_gui_words() {
  // Page model: the page packets, the clip list and the image table.
  zero(PgInfo_All, PgInfo_Start, VOD_Info, iPng);

  // Words the controller and the GUI share.
  zero(Th_A2_GuiImage, Vod_Play_Flag, Vod_Play_State, V_Play_Run_State, V_Play_Count, Touch_Cal_Flag,
       E_TsCal_Start, Volt_Corr_Flag, Blink_PopUp_Adas_flag, Blink_PopUp_Adas_count, Gui_RecLed_Off_Flag);
  Vod_Play_Number = -1;

  // Run time: pages on screen, threads' flags, timers, LCD power.
  zero(Last__pgInfo, TsExt_pgInfo, Start_RunTh_Gui, Stop_RunTh_Gui, Run_Flag_Gui0, Run_Flag_Gui1, Thread_Gui_Flag0,
       Thread_Gui_Flag1, Gtimer_100ms);
  zero(GetTime_count, GetTime_sec_old, GetTime_min_old, GetTime_flag, Disp_fspeed_Old, Disp_speed_Old);
  zero(Lcd_Off_Count, Lcd_Off_Flag, Lcd_BkPwr_Order, Lcd_HighTemp_State, Lcd_HighTemp_Count, Lcd_HighTemp_Flag,
       Gui_Time_Count, Lcd_On_Flag, Lcd_On_Count, Vod_Icon_State, Touch_Cal_Count);
  Lcd_BkPwr_Timer = 1;
  zero(PopUp_Info, Page_Change);

  // Touch: the last sample, the release check, calibration, the handlers.
  zero(TsPos_Last, TsPos_Last_Mono, Tsb_Start_Flag, Tsb_cnt, Tsb_in, Tsb_last, Tsb_Flag_Down, Tsb_Flag_Up);
  zero(TsCal_v1, TsCal_v2, TsCal_vs);
  zero(Lcd_Br_Change, Audio_Out_Change, Mic_Input_Change);
  for (int i = 1; i <= kPageCount; ++i) Ts_Set_Page_Handler(i, nullptr);
}

}  // namespace testsupport
