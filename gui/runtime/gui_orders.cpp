/*
 * Carries out what a touch or a timer decided: it publishes page packets to shared memory, applies
 * settings, and drives the clip player and popups. Check_Order_from_shmem takes an order packet
 * marked by bytes 1..4 from offset 0 of Shm_addr_s_to_u and makes its page current.
 * Check_Touch_Order_for__Page_ID does each page's side work after a touch.
 * Gui_Timer_100ms_Function counts the Gtimer_100ms fields down each tick; when one reaches zero it
 * hides the player bar, kills the player, or returns to home or preview. The running record is
 * read and written under v3Cfg_Run_Lock.
 */
#include "gui_orders.h"

#include <cstring>
#include <mutex>
#include <string>

#include "backlight_audio.h"
#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "gui_dispatch.h"
#include "gui_popup.h"
#include "gui_state.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "log_line.h"
#include "order_cells.h"
#include "page_init.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

// The first four bytes of a valid order packet; a packet without them is ignored.
constexpr int8_t kOrderMarks[4] = {1, 2, 3, 4};
// 100 ticks of 100 ms: a 10 second preview countdown.
constexpr int kPreviewCountdown = 100;
constexpr int kSettingsPopupLimit = 14;
constexpr int kRecStartPopupLimit = 9;
constexpr int kPopupRecStart = 13;
constexpr int kPopupRecStop = 14;
constexpr int kPopupReboot = 22;
constexpr int kPopupConfigSaved = 25;
// Pause between ordering the saved popup and changing the configuration.
constexpr int kSaveDrawWaitMs = 40;
constexpr int kPlayerWaitMs = 10;
constexpr int kAudioApplyWaitMs = 10;
constexpr int kStepSettingsIn = 9;
constexpr int kStepConfigSave = 5;
constexpr int kStepPreview = 4;
constexpr int kStepBarHidden = 2;
constexpr int kPeriodicFormatAsked = 2;
constexpr int kPeriodicFormatDropped = 4;
// Ends the clip player process by name; it is used both right away and when the stop countdown
// runs out.
constexpr const char* kKillPlayer = "killall clip_player";


// Slot 0 of each packet published here carries the configured language.
int32_t language() { return Cfg_T02_Audios_.Language; }
bool page_ok(int p) { return p >= 1 && p <= kPageCount; }

// Writes the stored packet over offset 0 of the shared area and raises Th_A2_GuiImage.
void publish_stored(int index) {
  Write_to_ShmAddr_Point(Shm_addr_s_to_u, 0, &PgInfo_All[index], kPacketSize);
  Th_A2_GuiImage = 1;
}

void set_popup(int index, int bg, int no) {
  PgInfo_All[index].popup_bg = static_cast<int8_t>(bg);
  PgInfo_All[index].popup_no = static_cast<int8_t>(no);
}

// Stops the clip player as the list page does: its order, then the kill
// after the stop countdown.
void stop_player_from_list() {
  // The kill itself comes later, from Gui_Timer_100ms_Function when vod_stop reaches 0.
  PgInfo_All[PID_Player].slot[5].item = 0;
  Wchar_shm_s_to_r(CMD_NUM_EXIT);
  Gtimer_100ms.vod_stop = kPlayerStopTicks;
}

// A page becomes the page on screen and the dispatcher's start.
void make_current(int index, _PageInfo_d1* pg) {
  Last__pgInfo = PgInfo_All[index];
  TsExt_pgInfo = PgInfo_All[index];
  *pg = PgInfo_All[index];
}

void format_screen(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk, int gui_type, bool menu) {
  // A slot 2 value of 1 chooses to format: only the format request and the screen type are set.
  // Any other value clears the request and any Wi-Fi format request. From the menu screen it also
  // moves a periodic request from asked (2) to dropped (4).
  if (pg->slot[2].value == 1) {
    chk->format = 1;
    Sd_Format_Gui_Type = gui_type;
    return;
  }
  chk->format = 0;
  Sd_Format_Gui_Type = gui_type;
  if (SdFormat_from_Wifi_Flag > 0) SdFormat_from_Wifi_Flag = 0;
  if (menu && SdFormat_from_Period_Flag == kPeriodicFormatAsked) SdFormat_from_Period_Flag = kPeriodicFormatDropped;
}

// The order is fixed: table indexes become values, the values go into v3Cfg_Temp, the page packets
// are reset, and then the records are compared under the lock. Any difference shows popup 25 on
// the home menu before the change is applied. A format request takes precedence and opens the
// format screen. Otherwise the home menu is redrawn, with popup 22 if a reboot is pending.
void configuration_save(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk) {
  Log_Line("p_page=PID_030, p_step=STEP_CONFIG_SAVE_5 Check Config Start \r");
  Change_Set_Cfg_TableIndex_to_Value();
  Coversion_Run_Table_Value_to_Config_Run(&v3Cfg_Temp);
  Init_Value_PgInfo_All_struct();
  int differences;
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    differences = Compare_Config_Data_for_Reboot(&v3Cfg_Run_, &v3Cfg_Temp, chk);
  }
  if (differences > 0) {
    // The touch thread ends before the reboot takes the display away.
    if (chk->reboot > 0) Start_RunTh_Gui = 0;
    set_popup(PID_HomeMenu, 1, kPopupConfigSaved);
    PopUp_Info = {kPopupConfigSaved, 0, kSettingsPopupLimit, PID_HomeMenu, 0, PID_HomeMenu, 0, 0, 0, 0, 0};
    Gui_Image_Order__with_PageInfo_system(PID_HomeMenu, pg);
    clk::sleep_ms(kSaveDrawWaitMs);
  }
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    Change_Config_from_Gui_Server(&v3Cfg_Run_, &v3Cfg_Temp, chk, differences);
  }
  if (chk->format > 0) {
    Log_Line("p_page=PID_030, p_step=5 format Start \r");
    PopUp_Info = {0, 0, 0, PID_HomeMenu, 0, PID_MenuFormat, 0, 0, 0, 0, 0};
    Image_Order__mSdFormat__Start();
    return;
  }
  if (chk->reboot > 0) {
    set_popup(PID_HomeMenu, 1, kPopupReboot);
    Log_Line("p_page=PID_030, p_step=5 reboot Start \r");
  }
  Gui_Image_Order__with_PageInfo_memcpy(PID_HomeMenu, pg);
}

void player_touched(_PageInfo_d1* pg) {
  // At step 2 the bar stays hidden. The rest runs only while the player reports a state above 0.
  Gtimer_100ms.vod_bar = pg->step == kStepBarHidden ? 0 : kPlayerBarTicks;
  if (Vod_Play_State <= 0) return;
  clk::sleep_ms(kPlayerWaitMs);
  runner::system(kKillPlayer);
  clk::sleep_ms(kPlayerWaitMs);
  // Asks for the slot 5 entry to play again. Slot 5's item and positions 1..3 are cleared in both
  // the working and stored packets so the old play state is not shown.
  Vod_Play_Flag = 1;
  Vod_Play_Number = pg->slot[5].value;
  for (_PageInfo_d1* p : {pg, &PgInfo_All[PID_Player]}) {
    p->slot[5].item = 0;
    p->slot[1].value = p->slot[2].value = p->slot[3].value = 0;
  }
  Gtimer_100ms.vod_bar = kPlayerBarTicks;
  Vod_Play_State = 0;
  V_Play_Run_State = 1;
  GetTime_count = 0;
  Gui_Image_Order__with_PageInfo_system(PID_Player, pg);
}

void preview_touched(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk) {
  // A pending page change is brought to its limit at once.
  if (Page_Change.no > 0) Page_Change.count = Page_Change.limit;
  Gui_Preview_Refresh_Slots();
  _PageInfo_d1& pv = PgInfo_All[PID_Preview];
  pv.slot[7].item = pv.slot[8].item = 0;
  pv.slot[7].value = pv.slot[8].value = 0;
  const int step = pg->step;
  // Step 9 asks recording to start behind popup 13, unless Stop_to_Rec_Flag is set, in which case
  // nothing more happens.
  if (step == kStepSettingsIn) {
    if (Stop_to_Rec_Flag != 0) return;
    chk->rec_stop_req = 0;
    chk->rec_start_req = 1;
    set_popup(PID_Preview, 1, kPopupRecStart);
    PopUp_Info = {kPopupRecStart, 0, kRecStartPopupLimit, PID_Preview, 0, PID_Preview, 0, 0, 0, 0, 0};
    Log_Line("p_page=PID_100, p_step=9 PopUp=%d Start \r\n", kPopupRecStart);
    Gui_Image_Order__with_PageInfo_system(PID_Preview, pg);
    return;
  }
  // Any other touch returns the preview to step 4 and restarts the 10 second countdown.
  pv.step = kStepPreview;
  Gtimer_100ms.pid_100 = kPreviewCountdown;
  Gui_Image_Order__with_PageInfo_memcpy(PID_Preview, pg);
  Log_Line("[kr220_gui] %s set Gtimer_100ms.pid_100=100 p_step=%d step=%d\r\n", "Check_Touch_Order_for__Page_ID",
           step, kStepPreview);
}

void calibration_start(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk) {
  const int request = E_TsCal_Start;
  E_TsCal_Start = 0;
  Log_Line("E_Button LonkKey Touch Cal Start \r");
  Set_touch_cal_Init_value_save();
  // Request 2 starts calibration at step 1; any other request starts at step 0.
  const int cal_step = request == 2 ? 1 : 0;
  // With Record_Type_Def 0 the calibration page opens at once. Otherwise recording is stopped
  // behind popup 14 on the home menu, and Page_Change moves to the calibration page later.
  if (Record_Type_Def == 0) {
    _PageInfo_d1& cal = PgInfo_All[PID_SetupLCD_Cal];
    cal.step = static_cast<int8_t>(cal_step);
    cal.popup_bg = cal.popup_no = 0;
    Gui_Image_Order__with_PageInfo_memcpy(PID_SetupLCD_Cal, pg);
    return;
  }
  const int step_on_screen = pg->step;
  Gui_Settings_Start(chk);
  PgInfo_All[PID_HomeMenu].step = 0;
  set_popup(PID_HomeMenu, 1, kPopupRecStop);
  Gui_Image_Order__with_PageInfo_memcpy(PID_HomeMenu, pg);
  Page_Change = {1, 0, kSettingsPopupLimit, PID_SetupLCD, step_on_screen, PID_SetupLCD_Cal, cal_step, 0, 0, 0, 0};
}

}  // namespace

// The settings pages edit a working copy taken from the running record under the lock; the request
// then asks recording to stop.
void Gui_Settings_Start(_CONFIG_CHECK_REBOOT* chk) {
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    memcpy(&v3Cfg_Temp, &v3Cfg_Run_, sizeof v3Cfg_Temp);
  }
  chk->rec_start_req = 0;
  chk->rec_stop_req = 1;
  Gui_RecLed_Off_Flag = 1;
}

int Check_Order_from_shmem(_PageInfo_d1* pg) {
  unsigned char buf[kPacketSize] = {};
  // Only the order packet's size is read, into a zeroed buffer.
  Read_from_ShmAddr_Point(Shm_addr_s_to_u, 0, buf, sizeof(Lcd_Order_Packet));
  Lcd_Order_Packet o;
  memcpy(&o, buf, sizeof o);
  if (memcmp(o.mark, kOrderMarks, sizeof kOrderMarks) != 0) return pg->page;
  // The page indexes the packet table and the step the ten slots.
  if (!page_ok(o.page) || o.step < 0 || o.step >= kPacketSlots) {
    Log_Line("[kr220_gui] order page=%d step=%d refused \r\n", o.page, o.step);
    const unsigned char zero[sizeof(Lcd_Order_Packet)] = {};
    Write_to_ShmAddr_Point(Shm_addr_s_to_u, 0, zero, sizeof zero);
    return pg->page;
  }
  const int page = o.page;
  // Clears the first 8 bytes of the stored packet before the order's fields are filled in.
  memset(&PgInfo_All[page], 0, 8);
  // A popup order shows popup o.value over the preview, with o.item as its limit. The returned
  // page is kOrderPopupPage, and pg is left unchanged.
  if (page == kOrderPopupPage) {
    _PageInfo_d1& pv = PgInfo_All[PID_Preview];
    pv.popup_bg = 0;
    pv.popup_no = o.value;
    PopUp_Info = {o.value, 0, o.item, PID_Preview, 0, PID_Preview, 0, 0, 0, 0, 0};
    pv.slot[0].value = language();
    publish_stored(PID_Preview);
    return page;
  }
  _PageInfo_d1& st = PgInfo_All[page];
  st.page = static_cast<uint8_t>(page);
  st.step = o.step;
  st.item = o.item;
  st.value = o.value;
  // The order's step picks the slot that receives its item and value.
  st.slot[o.step].item = o.item;
  st.slot[o.step].value = o.value;
  st.slot[0].value = language();
  // The touch dispatcher starts from these copies: they take the whole
  // stored packet, so the page's handler edits what the screen shows.
  make_current(page, pg);
  publish_stored(page);
  return page;
}

int Check_Touch_Order_for__Page_ID(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk) {
  const int p = pg->page;
  const int s = pg->step;
  // An invalid page returns unchanged, without publishing anything.
  if (!page_ok(p)) return p;
  if (p != PID_Player && p != PID_Preview) {
    PgInfo_All[p].slot[0].value = language();
    publish_stored(p);
  }
  switch (p) {
    case PID_ForcedFormat:
      format_screen(pg, chk, 3, false);
      break;
    case PID_MenuFormat:
      format_screen(pg, chk, 6, true);
      break;
    case PID_HomeMenu:
      if (s == kStepSettingsIn) {
        PopUp_Info = {pg->popup_no, 0, kSettingsPopupLimit, PID_HomeMenu, 0, PID_HomeMenu, 0, 0, 0, 0, 0};
        Log_Line("p_page=PID_030, p_step=9 PopUp=%d Start \r\n", pg->popup_no);
        Gui_Settings_Start(chk);
      } else if (s == kStepConfigSave) {
        configuration_save(pg, chk);
      }
      break;
    case PID_PlayList:
      // A playing clip (slot 5 item above 0) is stopped the same way as stop_player_from_list, and
      // the working copy is cleared as well.
      if (pg->slot[5].item > 0) {
        pg->slot[5].item = 0;
        PgInfo_All[PID_PlayList].slot[5].item = 0;
        Wchar_shm_s_to_r(CMD_NUM_EXIT);
        Gtimer_100ms.vod_stop = kPlayerStopTicks;
      }
      Gtimer_100ms.vod_bar = 0;
      break;
    case PID_Player:
      player_touched(pg);
      break;
    case PID_Preview:
      preview_touched(pg, chk);
      break;
    case PID_SetupAudio:
      // Each flag is cleared before its volume is applied, so one touch applies the change once.
      if (Audio_Out_Change > 0) {
        Audio_Out_Change = 0;
        clk::sleep_ms(kAudioApplyWaitMs);
        v3_Set_Cfg_T02_Audios_out_vol();
      }
      if (Mic_Input_Change > 0) {
        Mic_Input_Change = 0;
        clk::sleep_ms(kAudioApplyWaitMs);
        v3_Set_Cfg_T02_Audios_mic_vol();
      }
      break;
    case PID_SetupLCD:
      if (Lcd_Br_Change > 0) {
        Lcd_Br_Change = 0;
        Set_Lcd_Backlight_Brightness(1);
      }
      break;
    case PID_SetupAdas:
      // The same as step 9 of the home menu, except that the popup record names PID_Preview and
      // PID_SetupAdas.
      if (s == kStepSettingsIn) {
        PopUp_Info = {pg->popup_no, 0, kSettingsPopupLimit, PID_Preview, 0, PID_SetupAdas, 0, 0, 0, 0, 0};
        Log_Line("p_page=PID_230, p_step=9 PopUp=%d Start \r\n", pg->popup_no);
        Gui_Settings_Start(chk);
      }
      break;
    default:
      break;
  }
  return pg->page;
}

int Gui_Timer_100ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk) {
  // Each counter is decremented only while positive, and its action runs on the tick it reaches 0.
  // The bar is hidden only while V_Play_Run_State is 2, by setting step 2 on the stored packet of
  // the page on screen.
  if (Gtimer_100ms.vod_bar > 0 && --Gtimer_100ms.vod_bar == 0 && V_Play_Run_State == 2) {
    Log_Line("p_page=pid_080, play control bar removed \r");
    if (page_ok(pg->page)) {
      PgInfo_All[pg->page].step = kStepBarHidden;
      Gui_Image_Order__with_PageInfo_memcpy(pg->page, pg);
    }
  }
  if (Gtimer_100ms.vod_stop > 0 && --Gtimer_100ms.vod_stop == 0) {
    runner::system(kKillPlayer);
    V_Play_Run_State = 0;
  }
  const int p = pg->page;
  const bool idle_page =
      p != PID_HomeMenu && p != PID_Preview && p != PID_Preview_EventLog && p != PID_Screensaver;
  // Because of the && order, vodp_out counts down only off the home, preview, event log and
  // screensaver pages, with Record_Type_Def 0 and no clip playing; otherwise the count pauses.
  if (idle_page && Record_Type_Def == 0 && V_Play_Run_State != 2 && Gtimer_100ms.vodp_out > 0 &&
      --Gtimer_100ms.vodp_out == 0) {
    Log_Line("p_page=_to_030, Gtimer_100ms.vodp_out 180sec p_step=%d PopUp=0 Start \r\n", 0);
    _PageInfo_d1& home = PgInfo_All[PID_HomeMenu];
    home.step = home.popup_bg = home.popup_no = 0;
    make_current(PID_HomeMenu, pg);
    Check_Touch_Order_for__Page_ID(pg, chk);
    if (V_Play_Run_State != 0) stop_player_from_list();
  }
  // home_out counts only on the home menu. At 0 the preview opens at step 9, and
  // Check_Touch_Order_for__Page_ID then asks recording to start through preview_touched.
  if (pg->page == PID_HomeMenu && Gtimer_100ms.home_out > 0 && --Gtimer_100ms.home_out == 0) {
    Log_Line("p_page=PID_030_to_100, Gtimer_100ms.home_out 180sec p_step=STEP_DEF_RECORD PopUp=0 Start \r");
    _PageInfo_d1& pv = PgInfo_All[PID_Preview];
    pv.step = kStepSettingsIn;
    pv.popup_bg = pv.popup_no = 0;
    make_current(PID_Preview, pg);
    Check_Touch_Order_for__Page_ID(pg, chk);
  }
  // A pending calibration request is handled after the timers, on the same tick.
  if (E_TsCal_Start > 0) calibration_start(pg, chk);
  return pg->page;
}
