/*
 * Orders popups and timed page changes, and clears them by count. Each order fills PopUp_Info or
 * Page_Change with a popup number or flag, a limit and the page to restore, writes the popup into
 * the stored page packet and orders the image. The two timer checks each add one per call; once
 * the count passes the limit, they zero the record, reset Lcd_Off_Count and redraw the target page
 * at its saved step. A new timed popup overwrites whatever PopUp_Info held. The remaining orders
 * put the format pages and the test page at fixed steps, repeat ADAS warnings on the preview, and
 * show or clear the speed-camera popup.
 */
#include "gui_popup.h"

#include "gui_state.h"
#include "gui_words.h"
#include "log_line.h"
#include "run_tables.h"

_Gui_PopUp_Timer PopUp_Info;
_Gui_PopUp_Timer Page_Change;

namespace {

constexpr int kCardPopupLimit = 65535;
constexpr int kAdasPopupLimit = 29;
constexpr int kBlinkLimit = 10;
constexpr int kBlinkSecondShow = 20;  // the count before the second showing
constexpr int kSpeedCameraPopup = 41;


// A timed popup on the page of pg: the order owns the timer from now on.
void timed_popup(_PageInfo_d1* pg, int popup_no, int popup_bg, int limit) {
  // Old and new page are both pg's page, so the clear check returns that page to step 0 with no
  // popup. A bad page index leaves PopUp_Info untouched.
  const int n = pg->page;
  if (!Gui_Page_Index_Ok(n, "popup order")) return;
  PopUp_Info = {popup_no, 0, limit, n, 0, n, 0, 0, 0, 0, 0};
  Gui_Image_Order_PopUp__with_PopUpInfo_(pg, popup_bg, popup_no);
}

// A popup on a fixed page at step 0, drawn on the next pass.
void fixed_page_popup(_PageInfo_d1* pg, int page, int popup_no, int limit) {
  // Unlike timed_popup, the popup goes onto page rather than pg's page, and that page's stored
  // packet is changed directly. When cleared, it returns there at step 0.
  PopUp_Info = {popup_no, 0, limit, pg->page, 0, page, 0, 0, 0, 0, 0};
  _PageInfo_d1& st = PgInfo_All[page];
  st.step = 0;
  st.popup_bg = 1;
  st.popup_no = static_cast<int8_t>(popup_no);
  Gui_Image_Order__with_PageInfo_memcpy(page, pg);
}

void volt_corr(int a, int b, int step) {
  // The test page shows a and b in slots 1 and 2 at the given step: 0, 1, 2 and 3 for start, end,
  // error and next.
  PgInfo_All[PID_Test].slot[1].value = a;
  PgInfo_All[PID_Test].slot[2].value = b;
  Gui_Image_Order__with_PageID_Step(PID_Test, step);
}

}  // namespace

void Gui_Image_Order_PopUp__with_PopUpInfo_(_PageInfo_d1* pg, int popup_bg, int popup_no) {
  const int n = pg->page;
  if (!Gui_Page_Index_Ok(n, __func__)) return;
  // The popup fields go into the stored packet of pg's page, and pg travels with the order.
  PgInfo_All[n].popup_bg = static_cast<int8_t>(popup_bg);
  PgInfo_All[n].popup_no = static_cast<int8_t>(popup_no);
  Gui_Image_Order__with_PageInfo_memcpy(n, pg);
}

void Image_Order_PopUp__SdCard_In(_PageInfo_d1* pg) { timed_popup(pg, 1, 1, kCardPopupLimit); }
void Image_Order_PopUp__No_SdCard(_PageInfo_d1* pg) { timed_popup(pg, 5, 1, kCardPopupLimit); }
void Image_Order_PopUp__RearCam_Insert(_PageInfo_d1* pg, int limit) { timed_popup(pg, 11, 1, limit); }
void Image_Order_PopUp__RearCam_Removed(_PageInfo_d1* pg, int limit) { timed_popup(pg, 12, 1, limit); }
void Image_Order_PopUp__Adas_Ldws_l(_PageInfo_d1* pg) { timed_popup(pg, 34, 0, kAdasPopupLimit); }
void Image_Order_PopUp__Adas_Ldws_r(_PageInfo_d1* pg) { timed_popup(pg, 35, 0, kAdasPopupLimit); }
void Image_Order_PopUp__Adas_Fcws(_PageInfo_d1* pg) { timed_popup(pg, 36, 0, kAdasPopupLimit); }

void Image_Order_PopUp__Now_motion_recorder(_PageInfo_d1* pg) {
  // Any pending timed page change is cancelled before the popup is ordered.
  Page_Change.no = Page_Change.count = Page_Change.limit = 0;
  timed_popup(pg, 27, 3, kAdasPopupLimit);
}

void Image_Order_PopUp__HighTemp_Start(_PageInfo_d1* pg) { fixed_page_popup(pg, PID_LcdOff, 17, 38); }
void Image_Order_PopUp__HighTemp_Stop(_PageInfo_d1* pg) { fixed_page_popup(pg, PID_Preview, 18, 30); }

void Image_Order__No_SdCard() { Gui_Image_Order__PageId_with_PopUp(PID_Common, 0, 1, 5); }
void Image_Order__mSdFormat__forceReady() { Gui_Image_Order__with_PageID_Step(PID_ForcedFormat, 1); }
void Image_Order__mSdFormat__forceStart() {
  // Slot 2 of the format page starts from 0 each time step 2 is ordered.
  PgInfo_All[PID_ForcedFormat].slot[2].value = 0;
  Gui_Image_Order__with_PageID_Step(PID_ForcedFormat, 2);
}
void Image_Order__mSdFormat__forceEnd() { Gui_Image_Order__with_PageID_Step(PID_ForcedFormat, 3); }
void Image_Order__mSdFormat__Question() { Gui_Image_Order__with_PageID_Step(PID_MenuFormat, 1); }
void Image_Order__mSdFormat__Start() {
  PgInfo_All[PID_MenuFormat].slot[2].value = 0;
  Gui_Image_Order__with_PageID_Step(PID_MenuFormat, 2);
}
void Image_Order__mSdFormat__End() { Gui_Image_Order__with_PageID_Step(PID_MenuFormat, 3); }
void Image_Order__VoltCorr__Start(int a, int b) { volt_corr(a, b, 0); }
void Image_Order__VoltCorr__End(int a, int b) { volt_corr(a, b, 1); }
void Image_Order__VoltCorr__Error(int a, int b) { volt_corr(a, b, 2); }
void Image_Order__VoltCorr__Next(int a, int b) { volt_corr(a, b, 3); }

int Gui_Timer_100ms__PopUp_Info_Clear_Check(_PageInfo_d1* pg) {
  // With no popup (no at or below 0) there is nothing to count. The check returns 0 while counting
  // and the restored page once it clears.
  if (PopUp_Info.no <= 0) return 0;
  if (++PopUp_Info.count <= PopUp_Info.limit) return 0;
  Log_Line("POPUP_clear p_new=%d p_old=%d popup_no=%d limit=%d \n", PopUp_Info.p_new, PopUp_Info.p_old,
           PopUp_Info.no, PopUp_Info.limit);
  PopUp_Info.no = PopUp_Info.count = PopUp_Info.limit = 0;
  Lcd_Off_Count = 0;
  const int n = PopUp_Info.p_new;
  // The record is cleared before the page check, so a bad page index drops the popup without any
  // redraw.
  if (!Gui_Page_Index_Ok(n, __func__)) return 0;
  PgInfo_All[n].step = static_cast<int8_t>(PopUp_Info.s_new);
  PgInfo_All[n].popup_no = PgInfo_All[n].popup_bg = 0;
  Gui_Image_Order__with_PageInfo_memcpy(n, pg);
  return n;
}

int Gui_Timer_100ms__Page_Change_Check(_PageInfo_d1* pg) {
  if (Page_Change.no <= 0) return 0;
  // Counts the same way as the popup check; the record also carries the item, value and popup
  // fields to restore.
  if (++Page_Change.count <= Page_Change.limit) return 0;
  Log_Line("Page_Change_clear p_new=%d p_old=%d popup_no=%d limit=%d \n", Page_Change.p_new, Page_Change.p_old,
           Page_Change.no, Page_Change.limit);
  Page_Change.no = Page_Change.count = Page_Change.limit = 0;
  Lcd_Off_Count = 0;
  const int n = Page_Change.p_new;
  if (!Gui_Page_Index_Ok(n, __func__)) return 0;
  _PageInfo_d1& st = PgInfo_All[n];
  st.step = static_cast<int8_t>(Page_Change.s_new);
  st.item = static_cast<int8_t>(Page_Change.item);
  st.value = static_cast<int8_t>(Page_Change.value);
  st.popup_bg = static_cast<int8_t>(Page_Change.popup_bg);
  st.popup_no = static_cast<int8_t>(Page_Change.popup_no);
  // A change to the preview lands on step 4 with a fresh count of 100, instead of the saved step.
  if (n == PID_Preview) {
    st.step = 4;
    Gtimer_100ms.pid_100 = 100;
    Log_Line("[%s] Gtimer_100ms.pid_100=100 page=PID_100 step=STEP_DEF_PREVIEW_4 \r\n",
             "Gui_Timer_100ms__Page_Change_Check");
  }
  Gui_Image_Order__with_PageInfo_memcpy(n, pg);
  return n;
}

void Blink_PopUp_Process__Adas(_PageInfo_d1* pg) {
  // Blink_PopUp_Adas_flag holds the popup number. While it is set, each call on the preview
  // advances the count.
  if (Blink_PopUp_Adas_flag <= 0) return;
  if (pg->page != PID_Preview) {
    // The count is kept: the next warning continues from it.
    Blink_PopUp_Adas_flag = 0;
    return;
  }
  const int was = Blink_PopUp_Adas_count++;
  // Only counts 0 and 20 show the popup. The first call shows it, the next 19 do nothing, and the
  // 21st shows it again and resets flag and count, which ends the warning.
  if (was != 0 && was != kBlinkSecondShow) return;
  const int popup = Blink_PopUp_Adas_flag;
  if (was == kBlinkSecondShow) Blink_PopUp_Adas_flag = Blink_PopUp_Adas_count = 0;
  // Each showing is a timed popup on the preview that clears after ten counts.
  PopUp_Info = {popup, 0, kBlinkLimit, PID_Preview, 0, PID_Preview, 0, 0, 0, 0, 0};
  Gui_Image_Order_PopUp__with_PopUpInfo_(pg, 0, popup);
}

void Order_PopUp__onGPS_Disp(_PageInfo_d1* pg, int kind, int sub, int speed_limit, int distance, int limit,
                             int now) {
  // The record targets the preview whatever page pg is on. now chooses a system order over the
  // memcpy order.
  PopUp_Info = {kSpeedCameraPopup, 0, limit, PID_Preview, 0, PID_Preview, 0, 0, 0, 0, 0};
  Log_Line("Order_PopUp__onGPS p_new=%d p_old=%d popup_no=%d limit=%d kind=%d sub=%d \n", PopUp_Info.p_new,
           PopUp_Info.p_old, PopUp_Info.no, limit, kind, sub);
  _PageInfo_d1& st = PgInfo_All[PID_Preview];
  st.slot[8].item = static_cast<int8_t>(speed_limit);
  st.step = 0;
  st.popup_bg = 0;
  st.popup_no = kSpeedCameraPopup;
  st.slot[7].item = static_cast<int8_t>(kind);
  st.slot[7].value = sub;
  st.slot[8].value = distance;
  if (now != 0) Gui_Image_Order__with_PageInfo_system(PID_Preview, pg);
  else Gui_Image_Order__with_PageInfo_memcpy(PID_Preview, pg);
  Lcd_Off_Count = 0;
}

void Image_Order_PopUp__onGPS_Off(_PageInfo_d1* pg) {
  // The record is cleared before logging, so the log shows zeros for the number and the limit.
  PopUp_Info.no = PopUp_Info.count = PopUp_Info.limit = 0;
  Log_Line("Clear_PopUp__onGPS p_new=%d p_old=%d popup_no=%d limit=%d \n", PopUp_Info.p_new, PopUp_Info.p_old,
           PopUp_Info.no, PopUp_Info.limit);
  _PageInfo_d1& pv = PgInfo_All[PID_Preview];
  pv.step = pv.popup_bg = pv.popup_no = 0;
  pv.slot[7].item = pv.slot[8].item = 0;
  pv.slot[7].value = pv.slot[8].value = 0;
  pv.slot[0].value = Cfg_T02_Audios_.Language;
  const int n = pg->page;
  // The current page also loses its step and popup, and only that page is redrawn.
  if (Gui_Page_Index_Ok(n, __func__)) {
    _PageInfo_d1& st = PgInfo_All[n];
    st.step = st.popup_bg = st.popup_no = 0;
    Gui_Image_Order__with_PageInfo_memcpy(n, pg);
  }
  // The screen saver starts at the next new second on the preview.
  Lcd_Off_Count = Cfg_V03_TuLcds_.lcds_wait_sec;
}
