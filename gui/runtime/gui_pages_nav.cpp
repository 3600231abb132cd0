// Touch handlers of the navigation, preview and card-format pages.
#include <ctime>
#include <mutex>

#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_globals.h"
#include "gui_cliplist.h"
#include "gui_handler_util.h"
#include "log_line.h"
#include "order_cells.h"
#include "run_tables.h"
#include "shm_areas.h"

using namespace guih;

namespace {

// Handles touches on the start, common, manual, OBD, home-menu, card-format, card-share and
// preview pages. Each handler classifies the touch with Ts_Check__Home_Back_Button. It then either
// stays on the page with a position code and an action, or changes page through go, go_home_save
// or the leave-then-enter pair, which lets the target page's step and popup be set in between.
// Settings entered from the preview show popup 14 at step 9 on the target, and the home menu
// clears it on the next touch. Edits go straight into the Cfg_T* run tables and, for Wi-Fi, speed
// camera and layout, also into v3Cfg_Run_ under v3Cfg_Run_Lock.
constexpr int kStepSettingsIn = 9;
constexpr int kStepPreview = 4;
constexpr int kPopupRecStop = 14;
constexpr int kModeSettings = 9;
constexpr int kModeRnD = 99;
constexpr int kWifiStates = 4;
constexpr int kWifiOn = 2;
constexpr int kWifiOff = 1;
constexpr int kSpeedCameraModes = 2;
constexpr int kLayouts = 7;
constexpr int kAutoFormatMax = 4;

constexpr Rect kFormatYes{111, 234, 241, 279};
constexpr Rect kFormatNo{246, 369, 241, 279};
constexpr Rect kDialog{111, 369, 87, 233};
constexpr Rect kFormatConfirm{1, 479, 61, 319};
constexpr Rect kDialogButton{111, 369, 175, 233};
constexpr Rect kRnDSpot{6, 34, 291, 314};

void clear_popup(_PageInfo_d1* pg) { pg->popup_bg = pg->popup_no = 0; }

// Page body only: corner spots do nothing, Home and Back as given.
int frame_page(_Touch_Get_Data* ts, _PageInfo_d1* pg, int (*on)(_Touch_Get_Data*, _PageInfo_d1*, int)) {
  // Corner hits are answered here, so the page callbacks only receive the remaining touch codes.
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (is_corner(f)) return stay(ts, pg, f, kActionCorner);
  return on(ts, pg, f);
}

// Page 4 with its step set after the origin was recorded.
int go_home_step(_Touch_Get_Data* ts, _PageInfo_d1* pg, int pos, int step, int bg, int popup, int mode,
                 int action) {
  // The home page's step and popup are written after leave and before enter, in the same order
  // that go_settings and the preview's Home key use.
  leave(pg, PID_HomeMenu, mode);
  _PageInfo_d1& home = PgInfo_All[PID_HomeMenu];
  home.step = static_cast<int8_t>(step);
  home.popup_bg = static_cast<int8_t>(bg);
  home.popup_no = static_cast<int8_t>(popup);
  return enter(ts, pg, PID_HomeMenu, pos, action);
}

// The working copy's slot 4 into 0..4 and into the run table.
void auto_format_setting(_PageInfo_d1* pg) {
  // Wraps rather than clamps: 5 becomes 0 and -1 becomes 4, so the up and down icons cycle through
  // the five settings.
  int32_t& v = pg->slot[4].value;
  if (v > kAutoFormatMax) v = 0;
  if (v < 0) v = kAutoFormatMax;
  Cfg_T11_HmMenu_.AutoFormat = v;
}

// Card shares: the A table, and the E and M rules over the free tenths.
struct Shares {
  // These are tenths of the card given to A, E and M. While a stays within 2..8, each edit below
  // keeps their sum at kShareTotal.
  int32_t a, e, m;
};
constexpr int kShareTotal = 10;
// Indexed by a minus 2, and each pair completes A to 10: A 2 takes 6 and 2, A 6 takes 3 and 1, and
// A 8 takes 1 and 1.
constexpr int8_t kShareE[] = {6, 5, 4, 3, 3, 2, 1};  // A 2..8
constexpr int8_t kShareM[] = {2, 2, 2, 2, 1, 1, 1};

void share_a(Shares& s) {
  // A wraps from 9 to 2 and from 1 to 8 before indexing, so the tables are only read at 0..6.
  if (s.a >= 9) s.a = 2;
  if (s.a <= 1) s.a = 8;
  s.e = kShareE[s.a - 2];
  s.m = kShareM[s.a - 2];
}
// `mine` is the edited share, `other` the one that follows it.
void share_rule(int32_t a, int32_t& mine, int32_t& other) {
  // The two follower shares split what A leaves, and each stays at least 1. With A 4 the free part
  // is 6. Raising E from 5 to 6 passes 5, so E wraps to 1 and M becomes 5. Lowering E from 1 to 0
  // gives E 5 and M 1.
  const int32_t free = kShareTotal - a;
  if (mine > free - 1) {
    mine = 1;
    other = free - 1;
  } else if (mine < 1) {
    mine = free - 1;
    other = 1;
  } else {
    other = free - mine;
  }
}

void shares_to_table(const _PageInfo_d1* pg) {
  Cfg_T01_Videos_.ratio_always_idx = pg->slot[1].value;
  Cfg_T01_Videos_.ratio_event_idx = pg->slot[2].value;
  Cfg_T01_Videos_.ratio_motion_idx = pg->slot[3].value;
}

// The time pages filled from the local time and the configuration.
void fill_time_pages() {
  // tm_year counts from 1900 and tm_mon from 0, which explains the offsets below. The clock page
  // stores a PM flag and the hour modulo 12, so 12:30 becomes 1, 0, 30.
  struct tm t{};
  clk::local(clk::now(), &t);
  _PageInfo_d1& date = PgInfo_All[PID_TimeSetting];
  date.slot[1].value = t.tm_year + 1900;
  date.slot[2].value = t.tm_mon + 1;
  date.slot[3].value = t.tm_mday;
  _PageInfo_d1& clock = PgInfo_All[PID_TimeSetting_T];
  clock.slot[1].value = t.tm_hour >= 12 ? 1 : 0;
  clock.slot[2].value = t.tm_hour % 12;
  clock.slot[3].value = t.tm_min;
  _PageInfo_d1& zone = PgInfo_All[PID_TimeSetting_G];
  zone.slot[1].value = Cfg_T11_HmMenu_.time_gmt;
  zone.slot[2].value = Cfg_T11_HmMenu_.summer_time;
  // Each page is copied into the GUI packet area at its own offset, the page index times
  // kPacketSize, so the shared packet already holds the filled values when the time page is
  // entered.
  for (int p : {PID_TimeSetting, PID_TimeSetting_T, PID_TimeSetting_G})
    Write_to_ShmAddr_Point(Shm_addr_pkt_gui, p * kPacketSize, &PgInfo_All[p], kPacketSize);
}

void wifi_key(_PageInfo_d1* pg) {
  int32_t& v = pg->slot[2].value;
  // The key cycles through 1..4 even while a server request is still pending; only the request
  // itself is skipped then. State 2 asks for the server on (flag 1) and state 1 for off (flag 2).
  // States 3 and 4 send nothing.
  if (++v > kWifiStates) v = 1;
  if (Wifi_Server_Flag != 0) return;
  if (v == kWifiOn) {
    Wifi_Server_Flag = 1;
    Wifi_Server_Count = 0;
    Log_Line("[get_pid] pos_no=22, Wifi_Server_Flag=1 onn order \r");
    Cfg_T04_DefFun_.wifi_state = kWifiOn;
  } else if (v == kWifiOff) {
    Wifi_Server_Flag = 2;
    Wifi_Server_Count = 0;
    Log_Line("[get_pid] pos_no=22, Wifi_Server_Flag=2 off order \r");
    Cfg_T04_DefFun_.wifi_state = kWifiOff;
  }
}

void speed_camera_key(_PageInfo_d1* pg) {
  // Acts only when Language is 0. Slot 4 then cycles 0, 1, 2, and the value goes both to the table
  // and to the running record, whose write is guarded by v3Cfg_Run_Lock.
  if (Cfg_T02_Audios_.Language != 0) return;
  int32_t& v = pg->slot[4].value;
  if (++v > kSpeedCameraModes) v = 0;
  Cfg_T09_On_Gps_.ongps_flag = v;
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    v3Cfg_Run_.ongps_flag = v;
  }
  ++Need_Save_Config;
}

void layout_key(_PageInfo_d1* pg) {
  pg->step = kStepPreview;
  int32_t& v = pg->slot[5].value;
  ++v;
  // Without a rear camera the layout is pinned to 0, and no command or save is issued.
  if (LCD_RearCam_check <= 0) {
    v = 0;
    return;
  }
  Wchar_shm_s_to_r(CMD_NUM_WRAP_CAM);
  ++Need_Save_Config;
  // There are eight layouts, 0..7, so the value 8 wraps to 0.
  if (v > kLayouts) v = 0;
  Cfg_T03_TuLcds_.lcd_swap = v;
  Log_Line("[get_pid] flag=3, CMD_NUM_WRAP_CAM order now \r");
  // The lock stays held through Write_shm_packet_cfg, so the running record is published in one
  // piece while v3Cfg_Run_Lock is taken.
  std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
  v3Cfg_Run_.lcd_swap = v;
  Write_shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
}

// Settings entered from the preview: the target page shows popup 14 at step 9.
int go_settings(_Touch_Get_Data* ts, _PageInfo_d1* pg, int to, int pos) {
  // Uses the same leave, set, enter order as go_home_step. kModeSettings is passed both as the
  // leave mode and as enter's action.
  leave(pg, to, kModeSettings);
  _PageInfo_d1& st = PgInfo_All[to];
  st.step = kStepSettingsIn;
  st.popup_bg = 1;
  st.popup_no = kPopupRecStop;
  return enter(ts, pg, to, pos, kModeSettings);
}

}  // namespace

// Returns to the home menu with step kStepConfigSave and no popup. The Home keys of the OBD,
// format and development pages come through here.
int guih::go_home_save(_Touch_Get_Data* ts, _PageInfo_d1* pg, int pos) {
  Log_Line("[get_pid] pg_here=%02d page_id=%02d STEP_CONFIG_SAVE_5 test \r\n", pg->page, PID_HomeMenu);
  return go_home_step(ts, pg, pos, kStepConfigSave, 0, 0, kModeGo, kActionGo);
}

int Ts_Get_PageId_from_000__Start(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_page(ts, pg, [](_Touch_Get_Data* t, _PageInfo_d1* p, int f) {
    // Only an inner touch is taken. It resets the step and closes any popup without leaving the
    // page.
    if (f != kInner) return stay(t, p, f, kActionNone);
    p->step = 0;
    clear_popup(p);
    return stay(t, p, f, kActionStay);
  });
}

int Ts_Get_PageId_from_010__Common(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_page(ts, pg, [](_Touch_Get_Data* t, _PageInfo_d1* p, int f) {
    // Home and Back do not leave this page. Like an inner touch, they only reset the step and the
    // popup.
    if (f != kHome && f != kBack && f != kInner) return stay(t, p, f, kActionNone);
    p->step = 0;
    clear_popup(p);
    return stay(t, p, f, kActionStay);
  });
}

int Ts_Get_PageId_from_040__Manual(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_page(ts, pg, [](_Touch_Get_Data* t, _PageInfo_d1* p, int f) {
    if (f == kHome || f == kBack) return go(t, p, PID_HomeMenu, f);
    return stay(t, p, f, kActionNone);
  });
}

int Ts_Get_PageId_from_060__OBD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_page(ts, pg, [](_Touch_Get_Data* t, _PageInfo_d1* p, int f) {
    // The OBD pages return home through the config-save step. Back climbs one level: from the
    // sub-pages to the OBD page, and from the OBD page to setup.
    if (f == kHome) return go_home_save(t, p, f);
    if (f == kBack) return go(t, p, PID_SetupMain, f);
    return stay(t, p, f, kActionNone);
  });
}

static int obd_sub_page(_Touch_Get_Data* t, _PageInfo_d1* p, int f) {
  if (f == kHome) return go_home_save(t, p, f);
  if (f == kBack) return go(t, p, PID_OBD, f);
  return stay(t, p, f, kActionNone);
}
int Ts_Get_PageId_from_061__OBD_RPM(_Touch_Get_Data* ts, _PageInfo_d1* pg) { return frame_page(ts, pg, obd_sub_page); }
int Ts_Get_PageId_from_062__OBD_SPD(_Touch_Get_Data* ts, _PageInfo_d1* pg) { return frame_page(ts, pg, obd_sub_page); }

static int back_to_preview(_Touch_Get_Data* t, _PageInfo_d1* p, int f) {
  if (f == kInner) return go(t, p, PID_Preview, f);
  return stay(t, p, f, kActionNone);
}
int Ts_Get_PageId_from_101__Preview_EventLog(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_page(ts, pg, back_to_preview);
}
int Ts_Get_PageId_from_110__Screensaver(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_page(ts, pg, back_to_preview);
}

int Ts_Get_PageId_from_090__Popup(_Touch_Get_Data* ts, _PageInfo_d1* pg) { return stay(ts, pg, -1, kActionNone); }

// Step 9 is the popup shown after entering settings from the preview, and any touch in the page
// area closes it. Steps 0..8 test the tiles, and the lower-left development spot is tested only
// after every tile.
int Ts_Get_PageId_from_030__HomeMenu(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kPreview{11, 169, 11, 269}, kList{177, 335, 11, 134}, kSetup{177, 335, 140, 263},
      kFormat{355, 473, 11, 134}, kTime{355, 473, 140, 263}, kWhole{6, 474, 6, 314};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (is_corner(f)) return stay(ts, pg, f, kActionCorner);
  const int s = pg->step;
  if (s == kStepSettingsIn) {
    if (!kWhole.has(ts)) return stay(ts, pg, f, kActionNone);
    pg->step = 0;
    clear_popup(pg);
    return stay(ts, pg, 38, kActionStay);
  }
  if (s < 0 || s > 8) return stay(ts, pg, f, kActionNone);
  if (kPreview.has(ts)) {
    // The preview is entered at step 9 with no popup. The preview handler has no branch for step
    // 9, so its touches are ignored until the step changes.
    leave(pg, PID_Preview, kModeSettings);
    _PageInfo_d1& pv = PgInfo_All[PID_Preview];
    pv.step = kStepSettingsIn;
    pv.popup_bg = pv.popup_no = 0;
    return enter(ts, pg, PID_Preview, 21, kModeSettings);
  }
  if (kList.has(ts)) {
    // The clip list is rebuilt before the list page opens. That page starts on folder 0 and its
    // first screen, with slot 1's order at 1 and the other two tab orders at 0.
    const int bytes = Make_Vod_FileList_();
    const struct VOD_Info& v = VOD_Info;
    Log_Line("[vod_info] files=%d_%d_%d, a=%d_%d, e=%d_%d m=%d_%d \r\n", v.entries, bytes, kVodInfoBytes,
             v.folder_entries[0], v.folder_screens[0], v.folder_entries[1], v.folder_screens[1], v.folder_entries[2],
             v.folder_screens[2]);
    _PageInfo_d1& list = PgInfo_All[PID_PlayList];
    list.slot[1].item = 0;
    list.slot[1].value = 1;
    list.slot[2].value = list.slot[3].value = list.slot[4].value = 0;
    return go(ts, pg, PID_PlayList, 22);
  }
  if (kSetup.has(ts)) return go(ts, pg, PID_SetupMain, 23);
  if (kFormat.has(ts)) return go(ts, pg, PID_MenuFormat, 24);
  if (kTime.has(ts)) {
    fill_time_pages();
    return go(ts, pg, PID_TimeSetting, 26);
  }
  if (kRnDSpot.has(ts)) {
    _PageInfo_d1& rnd = PgInfo_All[PID_Setup_RnD];
    // The development page receives the GPS init flag and the version parts in slots 6 to 9 before
    // it opens.
    rnd.slot[6].value = Flag_onGps_Init;
    rnd.slot[7].value = OG_Ver_year;
    rnd.slot[8].value = OG_Ver_month;
    rnd.slot[9].value = OG_Ver_day;
    return go(ts, pg, PID_Setup_RnD, 27, kModeRnD, kModeRnD);
  }
  return stay(ts, pg, f, kActionNone);
}

// Two parallel tracks share this page: steps 0, 1, 2 and steps 5, 6, 7. Yes moves 0 to 1 or 5 to
// 6, and the confirming touch moves 1 to 2 or 6 to 7 and marks slot 2. No, from 0 or 5, goes home.
// The result dialogs at steps 3, 8 and at 4, 9 leave for the home menu with positions 55 and 65;
// at 2 and 7 the dialog only answers 45.
int Ts_Get_PageId_from_020__ForcedFormat(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (is_corner(f)) return stay(ts, pg, f, kActionCorner);
  if (f == kHome || f == kBack) return go(ts, pg, PID_HomeMenu, f);
  const int s = pg->step;
  const auto set_step = [&](int step, int pos, bool confirmed) {
    pg->step = static_cast<int8_t>(step);
    if (confirmed) pg->slot[2].value = 1;
    return stay(ts, pg, pos, kActionStay);
  };
  if (s == 0 && kFormatYes.has(ts)) return set_step(1, 21, false);
  if ((s == 0 || s == 5) && kFormatNo.has(ts)) return go(ts, pg, PID_HomeMenu, 22);
  // The confirming touch may land anywhere below the title, but not on the frame.
  if ((s == 1 || s == 6) && kFormatConfirm.has(ts) && f != kHome && f != kBack && !is_corner(f))
    return set_step(s == 1 ? 2 : 7, 33, true);
  if ((s == 3 || s == 8) && kDialog.has(ts)) return go(ts, pg, PID_HomeMenu, 55);
  if ((s == 4 || s == 9) && kDialog.has(ts)) return go(ts, pg, PID_HomeMenu, 65);
  if (s == 5 && kFormatYes.has(ts)) return set_step(6, 21, false);
  if ((s == 2 || s == 7) && kDialog.has(ts)) return stay(ts, pg, 45, kActionNone);
  return stay(ts, pg, f, kActionNone);
}

// Icons 101 and 111 open the confirm step 1, and 102 and 112 move the auto-format setting in slot
// 4. Yes sets step 2 and slot 2 to 1. No returns to step 0 and clears slot 2. A dialog touch at
// step 2 or above returns to 0.
int Ts_Get_PageId_from_050__MenuFormat(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome || f == kBack) return go_home_save(ts, pg, f);
  int pos = f;
  int action = is_corner(f) ? kActionCorner : kActionNone;
  const int s = pg->step;
  if (s == 0 && !is_corner(f)) {
    switch (Ts_Check__M2_Icon_Array_PM(ts->x, ts->y)) {
      case 101: pos = 21; pg->step = 1; action = kActionStay; break;
      case 111: pos = 31; pg->step = 1; action = kActionStay; break;
      case 102: pos = 22; ++pg->slot[4].value; action = kActionStay; break;
      case 112: pos = 32; --pg->slot[4].value; action = kActionStay; break;
      default: break;
    }
  } else if (s == 1 && kFormatYes.has(ts)) {
    pos = 36;
    pg->step = 2;
    pg->slot[2].value = 1;
    action = kActionStay;
  } else if (s == 1 && kFormatNo.has(ts)) {
    pos = 37;
    pg->step = 0;
    pg->slot[2].value = 0;
    action = kActionStay;
  } else if (s >= 2 && kDialog.has(ts)) {
    pos = 45;
    pg->step = 0;
    action = kActionStay;
  }
  // Runs after every touch, so an out-of-range slot 4 is wrapped and the table is updated even
  // when nothing was hit.
  auto_format_setting(pg);
  return stay(ts, pg, pos, action);
}

int Ts_Get_PageId_from_051__MenuFormat_SD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr int kCols[3][2] = {{61, 179}, {181, 299}, {301, 419}};
  static constexpr int kUpRow[2] = {71, 169}, kDownRow[2] = {171, 269};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go_home_save(ts, pg, f);
  if (f == kBack) return go(ts, pg, PID_MenuFormat, f);
  int pos = f;
  int action = is_corner(f) ? kActionCorner : kActionNone;
  const int s = pg->step;
  // Step 7 shows a dialog, and its button closes the dialog with position 78.
  if (s == 7 && !is_corner(f) && kDialogButton.has(ts)) {
    pg->step = 0;
    clear_popup(pg);
    pos = 78;
    action = kActionStay;
  } else if (s == 0 && !is_corner(f)) {
    int col = -1, dir = 0;
    // Columns are A, E and M from left to right. Touches in the one-pixel gaps or outside both
    // rows leave col or dir unset, and nothing changes.
    for (int c = 0; c < 3; ++c)
      if (ts->x >= kCols[c][0] && ts->x <= kCols[c][1]) col = c;
    if (ts->y >= kUpRow[0] && ts->y <= kUpRow[1]) dir = 1;
    else if (ts->y >= kDownRow[0] && ts->y <= kDownRow[1]) dir = -1;
    if (col >= 0 && dir != 0) {
      // Only the touched column is moved. A sets both others from the tables, while a change to E
      // or M pulls the other follower along. For example, with A 5, E 3 and M 2, tapping A up
      // gives A 6, E 3 and M 1.
      Shares sh{pg->slot[1].value, pg->slot[2].value, pg->slot[3].value};
      if (col == 0) {
        sh.a += dir;
        share_a(sh);
      } else if (col == 1) {
        sh.e += dir;
        share_rule(sh.a, sh.e, sh.m);
      } else {
        sh.m += dir;
        share_rule(sh.a, sh.m, sh.e);
      }
      pg->slot[1].value = sh.a;
      pg->slot[2].value = sh.e;
      pg->slot[3].value = sh.m;
      // Up keys get odd positions and down keys even ones: A 21/22, E 23/24, M 25/26.
      pos = 21 + 2 * col + (dir > 0 ? 0 : 1);
      action = kActionStay;
    }
  }
  // Written on every touch, even one that hit nothing.
  shares_to_table(pg);
  return stay(ts, pg, pos, action);
}

// The page is fully controllable only at step 4. Steps 5 to 8 are dialogs; a touch returns to step
// 4 with the popup cleared and a position specific to each dialog. Steps below 4 return to 4 on a
// body touch but keep the popup. Other steps take no touch.
int Ts_Get_PageId_from_100__Preview(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kHomeKey{16, 88, 26, 80}, kWifiKey{387, 459, 26, 80}, kAdasKey{16, 88, 101, 205},
      kSpeedKey{16, 88, 226, 280}, kBody{16, 464, 16, 304}, kDialogLeft{111, 239, 175, 233},
      kDialogRight{241, 369, 175, 233};
  const int s = pg->step;
  const auto back_to_step4 = [&](int pos) {
    pg->step = kStepPreview;
    clear_popup(pg);
    return stay(ts, pg, pos, kActionStay);
  };
  if (s == kStepPreview) {
    // The keys lie inside kBody, so they are tested first, and the body test treats whatever touch
    // is left as a layout change.
    if (kHomeKey.has(ts)) {
      // Same as go_settings, but aimed at the home menu with position 21.
      leave(pg, PID_HomeMenu, kModeSettings);
      _PageInfo_d1& home = PgInfo_All[PID_HomeMenu];
      home.step = kStepSettingsIn;
      home.popup_bg = 1;
      home.popup_no = kPopupRecStop;
      return enter(ts, pg, PID_HomeMenu, 21, kModeSettings);
    }
    if (kWifiKey.has(ts)) {
      wifi_key(pg);
      return stay(ts, pg, 22, kActionStay);
    }
    if (kAdasKey.has(ts)) return go_settings(ts, pg, PID_SetupAdas, 23);
    if (kSpeedKey.has(ts)) {
      speed_camera_key(pg);
      return stay(ts, pg, 24, kActionStay);
    }
    if (kBody.has(ts)) {
      layout_key(pg);
      return stay(ts, pg, 29, kActionStay);
    }
    return stay(ts, pg, -1, kActionNone);
  }
  if (s == 5 && kBody.has(ts)) return back_to_step4(59);
  if (s == 6 && kDialog.has(ts)) return back_to_step4(65);
  if (s == 7 && kDialogButton.has(ts)) return back_to_step4(78);
  if (s == 8 && kDialogLeft.has(ts)) return back_to_step4(86);
  if (s == 8 && kDialogRight.has(ts)) return back_to_step4(87);
  if (s < 4 && kBody.has(ts)) {
    pg->step = kStepPreview;
    return stay(ts, pg, 39, kActionStay);
  }
  return stay(ts, pg, -1, kActionNone);
}
