/*
 * Runs the GUI's touch-driven and periodic work on shared counters and page packets.
 * Check_Touch_Down_Up_State hands a released touch to the page dispatcher; when the packet
 * changes, it stores the packet everywhere it is kept and restarts the idle counters.
 * Gui_Timer_50ms_Function redraws the home menu, player, preview, screen saver or test page on
 * counts kept in GetTime_count. The heat check only sets a backlight order and timer, which
 * Lcd_Backlight_On_Off_Delay_Timer carries out once the timer runs out. The start-page functions
 * order the first pages and reset popup state, and Init_Value_kr220_gui zeroes all of this state.
 */
#include "gui_runtime.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "backlight_audio.h"
#include "clock.h"
#include "controller_globals.h"
#include "gui_cliplist.h"
#include "gui_dispatch.h"
#include "gui_orders.h"
#include "gui_popup.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "log_line.h"
#include "run_tables.h"

namespace {

constexpr int kHeatOnTemp = 849;   // tenths of a degree: above this counts towards switching off
constexpr int kHeatOffTemp = 829;  // at or below this counts towards switching on again
constexpr int kHeatSeconds = 120;  // the count must exceed this
// The number of delay-timer calls before a heat order reaches the backlight.
constexpr int kHeatBacklightDelay = 34;
// Countdowns loaded into Gtimer_100ms: pid_100 for the transient preview step, and home_out and
// vodp_out after each accepted touch.
constexpr int kPreviewCountdown = 100;
constexpr int kIdleCountdown = 1800;


int32_t reboot_test_flag() { return Cfg_T03_TuLcds_.gui_lcd_value; }  // word 9
int32_t saver_wait() { return Cfg_V03_TuLcds_.lcds_wait_sec; }
bool backlight_on() { return Cfg_V03_TuLcds_.backlight_on != 0; }

bool local_now(struct tm* out) { return clk::local(clk::now(), out); }

// Preview (14) every 50 ms.
void preview_tick(_PageInfo_d1* pg, const Gps_PsData* gps) {
  // GetTime_flag is cleared on every call and set only on the call that starts the screen saver.
  GetTime_flag = 0;
  ++GetTime_count;
  // Checks run every fifth call and only below step 5. Within the same second, the preview is
  // redrawn only if the shown speed changed.
  if (GetTime_count >= 5 && pg->step < 5) {
    GetTime_count = 0;
    const int now = static_cast<int>(clk::now());
    const float speed = gps != nullptr ? gps->dispSpeed : 0.0f;
    if (now == GetTime_sec_old) {
      if (speed != Disp_fspeed_Old) {
        Disp_fspeed_Old = speed;
        Gui_Preview_Refresh_Slots();
        Gui_Image_Order__with_PageInfo_memcpy(PID_Preview, pg);
      }
    } else {
      GetTime_sec_old = now;
      // Each new second adds one to Lcd_Off_Count while auto power-off is on. When the count
      // passes lcds_wait_sec, the screen-saver page is ordered with the reboot-test flag, the
      // saver kind and the OSD option, and the count restarts.
      if (Cfg_T03_TuLcds_.lcd_autopoweroff > 0) ++Lcd_Off_Count;
      Disp_fspeed_Old = speed;
      if (Cfg_T03_TuLcds_.lcd_autopoweroff > 0 && Lcd_Off_Count > saver_wait()) {
        GetTime_flag = 1;
        Lcd_Off_Count = 0;
        Log_Line("[kr220_gui] screen saver GetTime_flag=1 PID_100_to_PID_110 \r");
        _PageInfo_d1& ss = PgInfo_All[PID_Screensaver];
        ss.slot[0].item = static_cast<int8_t>(reboot_test_flag());
        ss.slot[1].value = Cfg_T03_TuLcds_.lcd_screensaver;
        ss.slot[2].value = Cfg_T03_TuLcds_.osd_option;
        Gui_Image_Order__with_PageInfo_memcpy(PID_Screensaver, pg);
      } else {
        Gui_Preview_Refresh_Slots();
        Gui_Image_Order__with_PageInfo_memcpy(PID_Preview, pg);
      }
    }
  }
  // The backlight is switched back on here unless the heat state holds it off.
  if (!backlight_on() && Cfg_V03_TuLcds_.temp_state == 0) Set_Lcd_Backlight_Brightness(1);
}

void screensaver_tick(_PageInfo_d1* pg, const Gps_PsData* gps) {
  const int osd = Cfg_T03_TuLcds_.osd_option;
  // With osd_option 0 the only action is switching the backlight off; nothing is redrawn.
  if (osd == 0) {
    if (backlight_on()) Set_Lcd_Backlight_Brightness(0);
    return;
  }
  ++GetTime_count;
  const float speed = gps != nullptr ? gps->dispSpeed : 0.0f;
  // Options 1..3 redraw every fifth call when the second or the speed changed. Higher options
  // redraw every twentieth call when the minute changed and refresh slot 0's item first.
  if (osd <= 3) {
    if (GetTime_count < 5) return;
    GetTime_count = 0;
    const int now = static_cast<int>(clk::now());
    if (now != GetTime_sec_old || speed != Disp_fspeed_Old) {
      GetTime_sec_old = now;
      Disp_fspeed_Old = speed;
      Gui_Image_Order__with_PageInfo_memcpy(PID_Screensaver, pg);
    }
    return;
  }
  if (GetTime_count < 20) return;
  GetTime_count = 0;
  struct tm t{};
  if (!local_now(&t) || t.tm_min == GetTime_min_old) return;
  GetTime_min_old = t.tm_min;
  PgInfo_All[PID_Screensaver].slot[0].item = static_cast<int8_t>(reboot_test_flag());
  Gui_Image_Order__with_PageInfo_memcpy(PID_Screensaver, pg);
}

}  // namespace

int Init_Value_kr220_gui() {
  Start_RunTh_Gui = 0;
  Run_Flag_Gui0 = Run_Flag_Gui1 = 0;
  Thread_Gui_Flag0 = Thread_Gui_Flag1 = 0;
  Th_A2_GuiImage = 0;
  // Gtimer_100ms is zeroed here, so pid_100 has to be set again further down.
  Gtimer_100ms = {};
  GetTime_count = GetTime_sec_old = GetTime_min_old = GetTime_flag = 0;
  Disp_fspeed_Old = 0;
  Lcd_Off_Count = Lcd_Off_Flag = 0;
  Lcd_HighTemp_State = Lcd_HighTemp_Count = 0;
  Vod_Play_Flag = 0;
  Vod_Play_State = V_Play_Run_State = V_Play_Count = 0;
  E_TsCal_Start = Touch_Cal_Flag = 0;
  Gui_RecLed_Off_Flag = 0;
  Blink_PopUp_Adas_flag = Blink_PopUp_Adas_count = 0;
  PopUp_Info = {};
  Page_Change = {};
  Gui_Time_Count = Lcd_On_Flag = Lcd_On_Count = Vod_Icon_State = 0;
  Lcd_HighTemp_Flag = Touch_Cal_Count = Disp_speed_Old = 0;
  // Vod_Play_Number and Flag_onGps_Init start at -1 rather than 0, and Lcd_BkPwr_Timer starts at
  // 1.
  Vod_Play_Number = -1;
  Lcd_BkPwr_Order = 0;
  Lcd_BkPwr_Timer = 1;
  Flag_onGps_Init = -1;
  Gtimer_100ms.pid_100 = kPreviewCountdown;
  Init_Value_kr220_gui_get_pageid();
  return 0;
}

void Init_System_kr220_gui() {}

void Printf_Info__Gui() {
  static const char kRule[] = "=====================================================";
  static_assert(sizeof kRule - 1 == 53);
  Log_Line("%s\n", kRule);
  Log_Line("%04d_packet_size__PageInfo_d1     =%d\n", 1, static_cast<int>(sizeof(_PageInfo_d1)));
  Log_Line("%04d_packet_size__Touch_Cal       =%d\n", 2, 104);
  Log_Line("%04d_packet_size__Touch_Get_Data\t=%d\n", 3, 96);
  Log_Line("%04d_packet_size__Gui_PopUp_Noti\t=%d\n", 4, 84);
  Log_Line("%s\n", kRule);
}

void Init_Thread_Loop_Gui0_Value() { Thread_Gui_Flag0 = 0; }

void* Thread_Loop_Gui0(void*) {
  Init_Thread_Loop_Gui0_Value();
  // Polls every millisecond until Start_RunTh_Gui becomes 1, returning early if Stop_RunTh_Gui is
  // set. After setting Run_Flag_Gui0, it sleeps in 49.9 ms steps until Start_RunTh_Gui goes back
  // to 0.
  while (Start_RunTh_Gui.load() != 1) {
    if (Stop_RunTh_Gui.load()) return nullptr;
    clk::sleep_ms(1);
  }
  Run_Flag_Gui0 = 1;
  while (Start_RunTh_Gui.load() != 0) clk::sleep_us(49900);
  return nullptr;
}

// ---- start pages ----

void Start_page_kr220_gui__first(_PageInfo_d1*) { Gui_Image_Order__Stored_system(PID_Start); }

void Start_page_kr220_gui__common(_PageInfo_d1*) { Gui_Image_Order__Stored_system(PID_Common); }

void Start_page_kr220_gui__start_preview(_PageInfo_d1*) { Gui_Image_Order__Stored_system(PID_Preview); }

void Start_page_kr220_gui__Preview__no_popup(_PageInfo_d1* pg) {
  _PageInfo_d1& st = PgInfo_All[PID_Preview];
  st.step = 0;
  st.popup_bg = st.popup_no = 0;
  Gui_Image_Order__with_PageInfo_memcpy(PID_Preview, pg);
  Lcd_Off_Flag = 1;
  Lcd_Off_Count = 0;
}

void Start_page_kr220_gui__motion_recorder__no_popup(_PageInfo_d1* pg) {
  // Both timer records are cleared around the order, the common page is shown and the backlight is
  // switched off.
  PopUp_Info.no = PopUp_Info.count = PopUp_Info.limit = 0;
  Log_Line("p_page=PID_010, PopUp=%d motion_recorder Start \r\n", 0);
  Gui_Image_Order__with_PageInfo_system(PID_Common, pg);
  Set_Lcd_Backlight_Brightness(0);
  Page_Change.no = Page_Change.count = Page_Change.limit = 0;
}

void Start_page_kr220_gui__rec_always__no_popup(_PageInfo_d1* pg) {
  PopUp_Info.no = PopUp_Info.count = PopUp_Info.limit = 0;
  Log_Line("p_page=PID_100, PopUp=%d rec_always no_event_log Start. \r\n", 0);
  _PageInfo_d1& st = PgInfo_All[PID_Preview];
  st.step = 4;
  st.popup_bg = st.popup_no = 0;
  // Step 4 is the transient preview step; its countdown restarts with it.
  Gtimer_100ms.pid_100 = kPreviewCountdown;
  Lcd_Off_Count = 0;
  Gui_Image_Order__with_PageInfo_system(PID_Preview, pg);
  if (!backlight_on()) Set_Lcd_Backlight_Brightness(1);
}

void Start_page_kr220_gui__rec_always__EventLog_byAcc(_PageInfo_d1* pg) {
  // Returns to the preview after 1801 timer checks; the page-change check then puts the preview at
  // step 4.
  Page_Change = {1, 0, 1800, PID_Preview_EventLog, pg != nullptr ? pg->step : 0, PID_Preview, 0, 0, 0, 0, 0};
  Log_Line("p_page=PID_101, PopUp=%d rec_always acc_event_log Start. new_page=PID_100 \r\n", 0);
  Gui_Image_Order__with_PageInfo_system(PID_Preview_EventLog, pg);
  Lcd_Off_Flag = 1;
  Lcd_Off_Count = 0;
}

void Start_page_kr220_gui_preview(_PageInfo_d1* pg) {
  // The order matters: first the start page, then the stored preview, then the preview with its
  // popup cleared.
  Start_page_kr220_gui__first(pg);
  Start_page_kr220_gui__start_preview(pg);
  Start_page_kr220_gui__Preview__no_popup(pg);
}

// ---- periodic entry points ----

int Check_Touch_Down_Up_State(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk) {
  _Touch_Get_Data ts;
  // Without a released touch, the page stays as it is.
  if (!Gui_Touch_Take_Release(pg->page, &ts)) return pg->page;

  _PageInfo_d1 result{};
  const int r = Ts_Get_PageId_from_All__Change(&ts, &TsExt_pgInfo, &result);
  // A result of 1 or 2 from the dispatcher puts the new packet into Last__pgInfo, TsExt_pgInfo,
  // the stored table (pages 1..kPageCount only) and pg.
  if (r == 1 || r == 2) {
    Last__pgInfo = result;
    TsExt_pgInfo = result;
    if (result.page >= 1 && result.page <= kPageCount) PgInfo_All[result.page] = result;
    *pg = result;
    const auto& v = result.slot;
    Log_Line("[kr220_gui] up_PID=%d_%d  %d,%d,%d,%d,%d,\t%d,%d,%d,%d,%d \r\n", result.page, result.step, v[0].value,
             v[1].value, v[2].value, v[3].value, v[4].value, v[5].value, v[6].value, v[7].value, v[8].value,
             v[9].value);
    // Any accepted touch restarts the saver count, GetTime_count and both idle countdowns.
    Lcd_Off_Count = 0;
    GetTime_count = 0;
    Gtimer_100ms.home_out = kIdleCountdown;
    Gtimer_100ms.vodp_out = kIdleCountdown;
    if (Lcd_HighTemp_State == 0) {
      Check_Touch_Order_for__Page_ID(pg, chk);
    } else if (Lcd_HighTemp_State == 1) {
      // A touch wakes a display switched off for heat instead of acting.
      Lcd_HighTemp_State = 0;
      Lcd_HighTemp_Count = 0;
      Lcd_BkPwr_Order = 1;
      Lcd_BkPwr_Timer = 3;
      Image_Order_PopUp__HighTemp_Stop(pg);
    }
  } else if (pg->page == PID_Preview) {
    Lcd_Off_Count = 0;
  }
  return pg->page;
}

int Gui_Timer_50ms_Function(_PageInfo_d1* pg, Gps_PsData* gps) {
  switch (pg->page) {
    case PID_HomeMenu: {
      // The home menu redraws at most every twentieth call, only at step 0, and only when the
      // minute changed.
      if (++GetTime_count < 20 || pg->step != 0) break;
      GetTime_count = 0;
      struct tm t{};
      if (local_now(&t) && t.tm_min != GetTime_min_old) {
        GetTime_min_old = t.tm_min;
        Gui_Image_Order__with_PageInfo_memcpy(PID_HomeMenu, pg);
      }
      break;
    }
    case PID_Player:
      Gui_Player_Position_Tick(pg);
      break;
    case PID_Preview:
      preview_tick(pg, gps);
      break;
    case PID_Screensaver:
      screensaver_tick(pg, gps);
      break;
    case PID_Test:
      if (++GetTime_count >= 20) {
        GetTime_count = 0;
        Gui_Image_Order__with_PageInfo_memcpy(PID_Test, pg);
      }
      break;
    default:
      break;
  }
  return pg->page;
}

int Gui_Timer_100ms__Check_Preview_Step_Change(_PageInfo_d1* pg) {
  // Only the preview at step 4 counts pid_100 down. At 0 the stored preview returns to step 0 and
  // is redrawn; pg is not changed, so its step is returned as it came in.
  if (pg->page != PID_Preview || pg->step != 4) return pg->step;
  if (Gtimer_100ms.pid_100 > 0) --Gtimer_100ms.pid_100;
  if (Gtimer_100ms.pid_100 == 0) {
    PgInfo_All[PID_Preview].step = 0;
    Log_Line("Gui_Timer_100ms__Check_Preview_Step_Change \r");
    Gui_Image_Order__with_PageInfo_memcpy(PID_Preview, pg);
  }
  return pg->step;
}

void Check_Lcd_Off_High_Temp_Process(int temp10) {
  if (Lcd_HighTemp_State == 0) {
    // State 0 counts readings above 849 and resets on any reading at or below it. For example, 121
    // consecutive readings of 850 switch to state 1, order the backlight off after 34 timer calls
    // and show the heat popup.
    if (temp10 <= kHeatOnTemp) {
      Lcd_HighTemp_Count = 0;
      return;
    }
    if (++Lcd_HighTemp_Count <= kHeatSeconds) return;
    Lcd_HighTemp_Count = 0;
    Lcd_HighTemp_State = 1;
    Log_Line("Lcd HighTemp State Low=>High \r");
    Cfg_V03_TuLcds_.temp_state = 1;
    Lcd_BkPwr_Order = 2;
    Lcd_BkPwr_Timer = kHeatBacklightDelay;
    Image_Order_PopUp__HighTemp_Start(&PgInfo_Start);
    return;
  }
  if (Lcd_HighTemp_State != 1) return;
  // In state 1, any reading above 829 resets the count. 121 consecutive readings at or below 829
  // switch back and order the backlight on.
  if (temp10 > kHeatOffTemp) {
    Lcd_HighTemp_Count = 0;
    return;
  }
  if (++Lcd_HighTemp_Count <= kHeatSeconds) return;
  Lcd_HighTemp_State = 0;
  Lcd_HighTemp_Count = 0;
  Log_Line("Lcd HighTemp State High=>Low \r");
  Cfg_V03_TuLcds_.temp_state = 0;
  Lcd_BkPwr_Order = 1;
  Lcd_BkPwr_Timer = kHeatBacklightDelay;
  Image_Order_PopUp__HighTemp_Stop(&PgInfo_Start);
}

void Lcd_Backlight_On_Off_Delay_Timer() {
  // Only order 1 (on) and order 2 (off) count down. The timer is decremented before the test, so
  // timer 3 acts on the third call and a timer already at 0 acts on the first call; the order is
  // cleared before the backlight is switched.
  if (Lcd_BkPwr_Order != 1 && Lcd_BkPwr_Order != 2) return;
  if (Lcd_BkPwr_Timer > 0) --Lcd_BkPwr_Timer;
  if (Lcd_BkPwr_Timer != 0) return;
  const int order = Lcd_BkPwr_Order;
  Lcd_BkPwr_Order = 0;
  if (order == 1) {
    Log_Line("Lcd_BkPwr_Order == 1 \r");
    if (!backlight_on()) Set_Lcd_Backlight_Brightness(1);
  } else {
    Log_Line("Lcd_BkPwr_Order == 2 \r");
    if (backlight_on()) Set_Lcd_Backlight_Brightness(0);
  }
}

// These timer entry points do nothing and return the current page.
int Gui_Timer_500ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) { return pg->page; }
int Gui_Timer_1sec_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) { return pg->page; }
void Gui_Timer_50ms__period() {}
void Gui_Timer_100ms__period() {}
void Gui_Timer_500ms__period() {}
void Gui_Timer_1sec__period() {}
