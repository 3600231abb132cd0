/*
 * Keeps the GUI's shared words and turns a stored page packet into a drawing request. Each order
 * checks the index, then writes the current language into slot 0 of the packet in PgInfo_All. It
 * copies that one snapshot into Last__pgInfo, TsExt_pgInfo and the caller's packet when one is
 * given, and writes it to s_to_u. The memcpy, step and popup forms then set Th_A2_GuiImage, which
 * Gui_Worker_Paint_Step clears before running the painter. The system forms run the painter
 * themselves.
 */
#include "gui_state.h"

#include "controller_globals.h"
#include "gui_words.h"
#include "log_line.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

_PageInfo_d1 Last__pgInfo;
_PageInfo_d1 TsExt_pgInfo;

std::atomic<int> Start_RunTh_Gui{0};
std::atomic<bool> Stop_RunTh_Gui{false};
int Run_Flag_Gui0 = 0;
std::atomic<int> Run_Flag_Gui1{0};
int Thread_Gui_Flag0 = 0;
std::atomic<int> Thread_Gui_Flag1{0};
Gui_Timer_100ms_t Gtimer_100ms;
int GetTime_count = 0;
int GetTime_sec_old = 0;
int GetTime_min_old = 0;
int GetTime_flag = 0;
float Disp_fspeed_Old = 0;
int Lcd_Off_Count = 0;
int Lcd_Off_Flag = 0;
int Lcd_BkPwr_Order = 0;
int Lcd_BkPwr_Timer = 1;
int Lcd_HighTemp_State = 0;
int Lcd_HighTemp_Count = 0;
int Gui_Time_Count = 0;
int Lcd_On_Flag = 0;
int Lcd_On_Count = 0;
int Vod_Icon_State = 0;
int Lcd_HighTemp_Flag = 0;
int Touch_Cal_Count = 0;
int Disp_speed_Old = 0;

namespace {

int32_t language() { return Cfg_T02_Audios_.Language; }
int32_t reboot_test_flag() { return Cfg_T03_TuLcds_.gui_lcd_value; }  // word 9

// The stored packet with the language refreshed, then s_to_u.
_PageInfo_d1& refreshed(int index) {
  _PageInfo_d1& st = PgInfo_All[index];
  st.slot[0].value = language();
  return st;
}
void to_s_to_u(const _PageInfo_d1& pg) { Write_to_ShmAddr_Point(Shm_addr_s_to_u, 0, &pg, kPacketSize); }

void copy_out(int index, _PageInfo_d1* caller) {
  // One copy is taken so that the page copies, the caller's packet and s_to_u all get the same
  // bytes.
  const _PageInfo_d1 st = refreshed(index);
  Last__pgInfo = st;
  TsExt_pgInfo = st;
  // A null caller is allowed: then only the two page copies and s_to_u are written.
  if (caller != nullptr) *caller = st;
  to_s_to_u(st);
}

}  // namespace

bool Gui_Page_Index_Ok(int index, const char* who) {
  // Index 0 is rejected along with anything past kPageCount, so PgInfo_All is never read outside
  // 1..kPageCount.
  if (index >= 1 && index <= kPageCount) return true;
  Log_Line("[kr220_gui] %s page index %d out of range, not drawn \r\n", who, index);
  return false;
}

void Gui_Image_Order__with_PageInfo_memcpy(int index, _PageInfo_d1* pg) {
  if (!Gui_Page_Index_Ok(index, __func__)) return;
  copy_out(index, pg);
  // The flag is raised only after the packet is in s_to_u, so the worker's painter reads the new
  // packet.
  Th_A2_GuiImage = 1;
}

int Gui_Image_Order__with_PageInfo_system(int index, _PageInfo_d1* pg) {
  if (!Gui_Page_Index_Ok(index, __func__)) return -1;
  copy_out(index, pg);
  // Returns the painter command's result, or -1 when the index was rejected.
  return runner::system(kPainterCommand);
}

void Gui_Image_Order__with_PageID_Step(int index, int step) {
  if (!Gui_Page_Index_Ok(index, __func__)) return;
  // The step is kept in the stored packet, so later orders for this page start from it.
  PgInfo_All[index].step = static_cast<int8_t>(step);
  copy_out(index, &PgInfo_Start);
  Th_A2_GuiImage = 1;
}

void Gui_Image_Order__PageId_with_PopUp(int index, int step, int popup_bg, int popup_no) {
  if (!Gui_Page_Index_Ok(index, __func__)) return;
  _PageInfo_d1& st = PgInfo_All[index];
  st.step = static_cast<int8_t>(step);
  st.popup_bg = static_cast<int8_t>(popup_bg);
  st.popup_no = static_cast<int8_t>(popup_no);
  copy_out(index, &PgInfo_Start);
  Th_A2_GuiImage = 1;
}

void Gui_Image_Order__Stored_system(int index) {
  if (!Gui_Page_Index_Ok(index, __func__)) return;
  to_s_to_u(refreshed(index));
  runner::system(kPainterCommand);
}

int Gui_Worker_Paint_Step(const char* painter) {
  // exchange reads and clears the request in one step. A request made while the painter runs is
  // kept for the next call instead of being wiped.
  if (Th_A2_GuiImage.exchange(0) <= 0) return 0;
  runner::system(painter);
  return 1;
}

void Gui_Preview_Refresh_Slots() {
  _PageInfo_d1& p = PgInfo_All[PID_Preview];
  p.slot[0].item = static_cast<int8_t>(reboot_test_flag());
  p.slot[0].value = language();
  p.slot[1].value = Cfg_T02_Audios_.aud_input_vol;
  p.slot[2].value = Cfg_T04_DefFun_.wifi_state;
  p.slot[3].value = Cfg_T06_AdasDr_.adas_on;
  // A negative Flag_onGps_Init gives -1. Otherwise language 0 takes ongps_flag and any other
  // language gives 3.
  p.slot[4].value = Flag_onGps_Init < 0 ? -1 : language() == 0 ? Cfg_T09_On_Gps_.ongps_flag : 3;
  p.slot[5].value = Cfg_T03_TuLcds_.lcd_swap;
  p.slot[6].value = Cfg_V01_Videos_.lcd_rearcam_check;
  p.slot[9].item = static_cast<int8_t>(Cfg_T06_AdasDr_.ldws_speed_idx);
  p.slot[9].value = Cfg_T06_AdasDr_.fcws_speed_idx;
}
