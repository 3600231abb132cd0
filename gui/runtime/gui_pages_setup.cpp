// Touch handlers of the setup menu and the setting pages: each page edits
// levels in its packet and writes them into the run tables; the save
// happens when the menu is left through Home.
#include <mutex>

#include "config_defaults.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "gui_handler_util.h"
#include "log_line.h"
#include "page_init.h"
#include "run_conversion.h"
#include "run_tables.h"

using namespace guih;

namespace {

// Action codes, modes, popup numbers and page steps handed to stay/enter or stored in the page
// packet. The step values mark which popup is open: 7 on the video page for the brightness popup
// set up by the setup menu, 8 for the factory-reset question, and 7 on the add page for its own
// dialog.
constexpr int kActionBrightness = 3;
constexpr int kActionPopup = 8;
constexpr int kModeVideo = 9;
constexpr int kModeRnD = 99;
constexpr int kPopupBrightness = 23;
constexpr int kPopupFactory = 37;
constexpr int kStepVideoPopup = 7;
constexpr int kStepFactory = 8;
constexpr int kStepAddState = 7;
constexpr int kAdasSpeedTop = 10;
constexpr int kAdasSpeedLowest = 5;  // levels 1..4 are skipped

constexpr Rect kVideoPopupOk{111, 369, 145, 233};
constexpr Rect kDialogButton{111, 369, 175, 233};
constexpr Rect kYes{111, 239, 175, 233};
constexpr Rect kNo{241, 369, 175, 233};

// How a grid column reacts at step 0. None ignores the touch but still reports its position, Level
// and AdasSpeed step a level, Link opens a page, and Factory opens the factory-reset question.
enum class Kind { None, Level, AdasSpeed, Link, Factory };

// One grid column of a setting page. slot indexes pg->slot, which holds the shown level; word is
// the run-table entry the level is written to; lo and hi bound the level; a rear_only column
// changes only while LCD_RearCam_check is positive; change, when set, receives 1 on each step;
// link is the target page of a Link column; action is passed to stay.
struct Column {
  Kind kind = Kind::None;
  int slot = 0;
  int32_t* word = nullptr;
  int lo = 0, hi = 0;
  bool rear_only = false;
  int* change = nullptr;
  int link = 0;
  int action = kActionNone;
};

// parent is where Back leads and grid maps a touch to a cell. col holds the five columns that
// cells 101..105 (upper row) and 111..115 (lower row) address.
struct PageDef {
  int parent;
  int (*grid)(int, int);
  Column col[5];
};

bool rear_ok() { return LCD_RearCam_check > 0; }

// Wraps by a single step: any value above hi becomes lo and any value below lo becomes hi. For the
// range 0..3, stepping up from 3 gives 4 and then 0, and stepping down from 0 gives -1 and then 3.
int32_t wrap(int32_t v, int lo, int hi) {
  if (v > hi) return lo;
  if (v < lo) return hi;
  return v;
}

// Runs after the ±1 step so the level stays at 0 or 5..10. Up: 0 becomes 1 and then 5, and 10
// becomes 11 and then 0. Down: 5 becomes 4 and then 0, and 0 becomes -1 and then 10. The cycle is
// therefore 0, 5, 6, …, 10, 0.
int32_t adas_speed(int32_t v, int dir) {
  if (v > kAdasSpeedTop) v = 0;
  if (dir > 0 && v >= 1 && v < kAdasSpeedLowest) v = kAdasSpeedLowest;
  if (v < 0) v = kAdasSpeedTop;
  if (dir < 0 && v >= 1 && v < kAdasSpeedLowest) v = 0;
  return v;
}

// Every level of the page wrapped and written to its run-table word.
void write_levels(_PageInfo_d1* pg, const PageDef& d) {
  // Runs on every pass of setting_page, not only after a grid touch, so a level set elsewhere in
  // the packet is also clamped and written here. Only Level and AdasSpeed columns carry a word.
  for (const Column& c : d.col) {
    if (c.kind != Kind::Level && c.kind != Kind::AdasSpeed) continue;
    int32_t& v = pg->slot[c.slot].value;
    v = wrap(v, c.lo, c.hi);
    *c.word = v;
  }
}

// The common scheme: Home saves, Back returns to the parent, a grid icon
// edits its level at step 0, and every touch that stays writes the levels.
// `step_zones` handles a page's own zones at other steps (true: handled).
int setting_page(_Touch_Get_Data* ts, _PageInfo_d1* pg, const PageDef& d,
                 bool (*step_zones)(_Touch_Get_Data*, _PageInfo_d1*, int*, int*) = nullptr,
                 void (*after)(_PageInfo_d1*) = nullptr) {
  // Home and Back leave before any level is written. Every other touch ends in write_levels, the
  // after hook and stay.
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go_home_save(ts, pg, f);
  if (f == kBack) return go(ts, pg, d.parent, f);
  int pos = f;
  int action = is_corner(f) ? kActionCorner : kActionNone;
  // The step is read before step_zones runs, so a dialog button that clears the step to 0 does not
  // also act as a grid touch in the same call.
  const int step = pg->step;
  // step_zones may overwrite pos and action; its return value is not used here.
  if (!is_corner(f) && step != 0 && step_zones != nullptr) step_zones(ts, pg, &pos, &action);
  if (!is_corner(f) && step == 0) {
    const int cell = d.grid(ts->x, ts->y);
    if (cell != 0) {
      // The cell number picks row and column. Cell 113 is lower row, column 2, position 33,
      // direction -1; cell 102 is upper row, column 1, position 22, direction +1.
      const bool upper = cell < 111;
      const int col = cell - (upper ? 101 : 111);
      const Column& c = d.col[col];
      pos = (upper ? 21 : 31) + col;
      const int dir = upper ? 1 : -1;
      switch (c.kind) {
        case Kind::Link:
          return go(ts, pg, c.link, pos);
        case Kind::Factory:
          pg->step = kStepFactory;
          pg->popup_bg = 1;
          pg->popup_no = kPopupFactory;
          action = kActionPopup;
          break;
        case Kind::Level:
        case Kind::AdasSpeed:
          pg->step = 0;
          action = c.action;
          // Without a rear camera, a rear-only column still reports its action, but its level
          // stays as it is.
          if (c.rear_only && !rear_ok()) break;
          pg->slot[c.slot].value += dir;
          // The fix-up needs the direction to decide between jumping up to 5 and dropping to 0, so
          // it runs after the step.
          if (c.kind == Kind::AdasSpeed) pg->slot[c.slot].value = adas_speed(pg->slot[c.slot].value, dir);
          if (c.change != nullptr) *c.change = 1;
          break;
        case Kind::None:
          break;
      }
    }
  }
  write_levels(pg, d);
  if (after != nullptr) after(pg);
  return stay(ts, pg, pos, action);
}

// The column builders compose: acted(rear(level(4, word, 0, 4)), action) yields a rear-only column
// with its own action.
Column level(int slot, int32_t* word, int lo, int hi) {
  Column c;
  c.kind = Kind::Level;
  c.slot = slot;
  c.word = word;
  c.lo = lo;
  c.hi = hi;
  return c;
}
Column link(int page) {
  Column c;
  c.kind = Kind::Link;
  c.link = page;
  return c;
}
Column with_change(Column c, int* flag) {
  c.change = flag;
  return c;
}
Column rear(Column c) {
  c.rear_only = true;
  return c;
}
Column acted(Column c, int action) {
  c.action = action;
  return c;
}
Column adas(int slot, int32_t* word) {
  Column c = level(slot, word, 0, kAdasSpeedTop);
  c.kind = Kind::AdasSpeed;
  return c;
}

// Clears the step and popup on the dialog's button.
bool dialog_zone(const Rect& zone, _Touch_Get_Data* ts, _PageInfo_d1* pg, int* pos, int* action) {
  // Only a touch inside zone counts. It closes the dialog by clearing step, popup background and
  // popup number, and reports position 78 with the stay action.
  if (!zone.has(ts)) return false;
  pg->step = pg->popup_bg = pg->popup_no = 0;
  *pos = 78;
  *action = kActionStay;
  return true;
}

// The model's factory settings into the working record, the run tables and
// every page; the page then shows the reset levels, with its state word as
// toggled.
void factory_reset(_PageInfo_d1* pg) {
  // t05_menu3 is saved before the factory load and put back after it, so the value the caller has
  // just toggled survives the reset instead of the factory value.
  const int32_t state = Cfg_T05_AddFun_.t05_menu3;
  Load_Factory_Reset_Config__V3_Model(&v3Cfg_Temp);
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Temp);
  Change_Set_Cfg_TableIndex_to_Value();
  Cfg_T05_AddFun_.t05_menu3 = state;
  // Init_Value_PageID_All rebuilds every page packet. pg is then replaced by the fresh add-page
  // packet, keeping only from_page and from_step.
  Init_Value_PageID_All();
  const _PageInfo_d1 was = *pg;
  *pg = PgInfo_All[PID_SetupAdd];
  pg->from_page = was.from_page;
  pg->from_step = was.from_step;
  pg->step = pg->popup_bg = pg->popup_no = 0;
  pg->slot[5].value = state;
}

// A state word that toggles 0, 1, 0 in its slot and run-table word.
void toggle(_PageInfo_d1* pg, int slot, int32_t* word) {
  int32_t& v = pg->slot[slot].value;
  // Any value of 1 or more becomes 0, and 0 becomes 1.
  v = v + 1 > 1 ? 0 : v + 1;
  *word = v;
}

}  // namespace

int Ts_Get_PageId_from_180__SetupVideo(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static const PageDef d{PID_SetupMain,
                         Ts_Check__M4_Icon_Array_PM,
                         {acted(level(3, &Cfg_T01_Videos_.vid_brightness, 0, 4), kActionBrightness),
                          acted(rear(level(4, &Cfg_T01_Videos_.vid_brightness_R, 0, 4)), kActionBrightness),
                          level(7, &Cfg_T01_Videos_.super_night_vision, 0, 1),
                          level(5, &Cfg_T01_Videos_.ir_led_R, 0, 1), Column{}}};
  // The cell is read before setting_page, because that call can change the step, and only at step
  // 0, where grid touches count. Cells 104 and 114 are the fourth column, ir_led_R.
  const int cell = pg->step == 0 ? Ts_Check__M4_Icon_Array_PM(ts->x, ts->y) : 0;
  const int next = setting_page(
      ts, pg, d, [](_Touch_Get_Data* t, _PageInfo_d1* p, int* pos, int* action) {
        // At step 7, which the setup menu sets on entry together with the brightness popup, only
        // the OK zone closes the popup. Other touches only write levels.
        return p->step == kStepVideoPopup && dialog_zone(kVideoPopupOk, t, p, pos, action);
      });
  // The rear infrared LED follows its level at once.
  if (next == PID_SetupVideo && (cell == 104 || cell == 114)) v3_Set_Cfg_T01_Videos_ir_led_R();
  return next;
}

int Ts_Get_PageId_from_130__SetupAudio(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static const PageDef d{PID_SetupMain,
                         Ts_Check__M4_Icon_Array_PM,
                         {with_change(level(1, &Cfg_T02_Audios_.aud_input_vol, 0, 3), &Mic_Input_Change),
                          with_change(level(2, &Cfg_T02_Audios_.aud_output_vol, 0, 3), &Audio_Out_Change),
                          level(3, &Cfg_T02_Audios_.alarm_ontime_flag, 0, 1), level(4, &Cfg_T02_Audios_.Language, 0, 3),
                          Column{}}};
  return setting_page(ts, pg, d);
}

int Ts_Get_PageId_from_150__SetupLCD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static const PageDef d{PID_SetupMain,
                         Ts_Check__M5_Icon_Array_PM,
                         {level(1, &Cfg_T03_TuLcds_.lcd_autopoweroff, 0, 3), level(2, &Cfg_T03_TuLcds_.osd_option, 0, 2),
                          with_change(level(3, &Cfg_T03_TuLcds_.lcd_brightness, 0, 2), &Lcd_Br_Change),
                          with_change(level(4, &Cfg_T03_TuLcds_.lcd_nightmode, 0, 1), &Lcd_Br_Change),
                          link(PID_SetupLCD_Cal)}};
  // The hook runs after write_levels has wrapped slot 2 into 0..2, so the lookup index is in range
  // whenever it runs. osd_option 0, 1 and 2 give lcd_screensaver 1, 2 and 0.
  return setting_page(ts, pg, d, nullptr, [](_PageInfo_d1* p) {
    static constexpr int32_t kSaverOf[3] = {1, 2, 0};
    Cfg_T03_TuLcds_.lcd_screensaver = kSaverOf[p->slot[2].value];
  });
}

int Ts_Get_PageId_from_140__SetupFunc(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static const PageDef d{PID_SetupMain,
                         Ts_Check__M5_Icon_Array_PM,
                         {link(PID_SetupFunc_Gsens), level(2, &Cfg_T04_DefFun_.park_wait_idx, 0, 8), Column{},
                          link(PID_SetupFunc_Motion), rear(level(5, &Cfg_T04_DefFun_.lcd_pip_mode, 0, 3))}};
  return setting_page(ts, pg, d);
}

int Ts_Get_PageId_from_120__SetupAdd(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  // factory is read only once, when the static table is first built.
  Column factory;
  factory.kind = Kind::Factory;
  static const PageDef d{PID_SetupMain,
                         Ts_Check__M3_Icon_Array_PM,
                         {link(PID_SetupAddVoltage), level(2, &Cfg_T05_AddFun_.ledoff, 0, 1), factory, Column{},
                          Column{}}};
  return setting_page(
      ts, pg, d,
      [](_Touch_Get_Data* t, _PageInfo_d1* p, int* pos, int* action) {
        // Runs at every nonzero step. Slot 1 mirrors whether off_volt_idx is set, and ledoff is
        // clamped to 0..1 and written before the popup zones are checked.
        p->slot[1].value = Cfg_T05_AddFun_.off_volt_idx > 0 ? 1 : 0;
        p->slot[2].value = wrap(p->slot[2].value, 0, 1);
        Cfg_T05_AddFun_.ledoff = p->slot[2].value;
        // Yes on the factory question toggles slot 5 first, so factory_reset carries the toggled
        // t05_menu3 through the reset. Yes reports position 86; No reports 87.
        if (p->step == kStepFactory && kYes.has(t)) {
          p->step = p->popup_bg = p->popup_no = 0;
          toggle(p, 5, &Cfg_T05_AddFun_.t05_menu3);
          factory_reset(p);
          *pos = 86;
          *action = kActionStay;
        } else if (p->step == kStepFactory && kNo.has(t)) {
          p->step = p->popup_bg = p->popup_no = 0;
          *pos = 87;
          *action = kActionStay;
        } else if (p->step == kStepAddState && dialog_zone(kDialogButton, t, p, pos, action)) {
          toggle(p, 4, &Cfg_T05_AddFun_.t05_menu2);
        }
        return true;
      },
      [](_PageInfo_d1* p) { p->slot[1].value = Cfg_T05_AddFun_.off_volt_idx > 0 ? 1 : 0; });
}

int Ts_Get_PageId_from_121__SetupAddVoltage(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static const PageDef d{PID_SetupAdd,
                         Ts_Check__M34_Icon_Array_PM,
                         {level(1, &Cfg_T05_AddFun_.off_volt_idx, 0, 12), level(2, &Cfg_T05_AddFun_.off_time_idx, 0, 7),
                          level(4, &Cfg_T05_AddFun_.CableVoltCorr, 1, 7), Column{}, Column{}}};
  return setting_page(ts, pg, d);
}

int Ts_Get_PageId_from_230__SetupAdas(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static const PageDef d{PID_SetupMain,
                         Ts_Check__M4_Icon_Array_PM,
                         {level(1, &Cfg_T06_AdasDr_.ADAS_LDWS_Sens, 0, 2), adas(2, &Cfg_T06_AdasDr_.ldws_speed_idx),
                          level(3, &Cfg_T06_AdasDr_.ADAS_FCWS_Sens, 0, 2), adas(4, &Cfg_T06_AdasDr_.fcws_speed_idx),
                          Column{}}};
  return setting_page(ts, pg, d);
}

int Ts_Get_PageId_from_141__SetupFunc_Gsens(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kEnable{41, 99, 76, 194}, kDrive{101, 183, 76, 215}, kPark{318, 406, 76, 215};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go_home_save(ts, pg, f);
  if (f == kBack) return go(ts, pg, PID_SetupFunc, f);
  int pos = f;
  const int action = is_corner(f) ? kActionCorner : kActionNone;
  if (!is_corner(f) && pg->step == 0) {
    // Taps only add one: enable goes 0, 1, 0, and a drive or park level at 6 goes to 7 and wraps
    // to 1.
    if (kEnable.has(ts)) {
      ++pg->slot[1].value;
      pos = 21;
    } else if (kDrive.has(ts)) {
      ++pg->slot[2].value;
      pos = 22;
    } else if (kPark.has(ts)) {
      ++pg->slot[3].value;
      pos = 23;
    }
  }
  // Wrapping and writing happen on every touch that stays, so stored slot values are clamped even
  // without a zone tap.
  pg->slot[1].value = wrap(pg->slot[1].value, 0, 1);
  // Level 0 (the record's own thresholds) shows as 6; upward only.
  for (int s : {2, 3}) pg->slot[s].value = wrap(pg->slot[s].value, 1, 6);
  Cfg_T04_DefFun_.g_sensor_enable = pg->slot[1].value;
  Cfg_T04_DefFun_.gsen_drive_level = pg->slot[2].value;
  Cfg_T04_DefFun_.gsen_park_level = pg->slot[3].value;
  return stay(ts, pg, pos, action);
}

int Ts_Get_PageId_from_143__SetupFunc_Motion(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kFrontUp{171, 291, 81, 209}, kFrontDown{171, 291, 216, 279}, kRearUp{321, 441, 81, 209},
      kRearDown{321, 441, 216, 279};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go_home_save(ts, pg, f);
  if (f == kBack) return go(ts, pg, PID_SetupFunc, f);
  int pos = f;
  const int action = is_corner(f) ? kActionCorner : kActionNone;
  // ParkingMode and slot 4 are cleared on every touch that gets this far, whether or not a zone
  // was hit.
  Cfg_T04_DefFun_.ParkingMode = 0;
  pg->slot[4].value = 0;
  if (!is_corner(f) && pg->step == 0) {
    if (kFrontUp.has(ts) || kFrontDown.has(ts)) {
      // kFrontUp is tested again to pick the direction and the position: 22 for up, 32 for down.
      pg->slot[2].value += kFrontUp.has(ts) ? 1 : -1;
      pos = kFrontUp.has(ts) ? 22 : 32;
    } else if (kRearUp.has(ts) || kRearDown.has(ts)) {
      pg->step = 0;
      // Rear levels change only with a rear camera, but the position is reported either way.
      if (rear_ok()) pg->slot[3].value += kRearUp.has(ts) ? 1 : -1;
      pos = kRearUp.has(ts) ? 23 : 33;
    }
  }
  pg->slot[2].value = wrap(pg->slot[2].value, 0, 5);
  pg->slot[3].value = wrap(pg->slot[3].value, 0, 5);
  // Slot 1 is only ever cleared here, and only when both levels are 0; it is never set.
  if (pg->slot[2].value == 0 && pg->slot[3].value == 0) pg->slot[1].value = 0;
  Cfg_T04_DefFun_.motionCValue_1080P = pg->slot[2].value;
  Cfg_T04_DefFun_.motionCValue_720P = pg->slot[3].value;
  return stay(ts, pg, pos, action);
}

int Ts_Get_PageId_from_142__SetupFunc_SD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kAlways{11, 238, 71, 308}, kMotion{241, 468, 71, 308};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go_home_save(ts, pg, f);
  if (f == kBack) return go(ts, pg, PID_SetupFunc, f);
  int pos = f;
  int action = is_corner(f) ? kActionCorner : kActionNone;
  // a, e and m are the always, event and motion shares, and they keep summing to 10. a runs from 2
  // to 9-m, m runs from 1 to 9-a, and e takes the rest, which is at least 1.
  int32_t& a = pg->slot[1].value;
  int32_t& e = pg->slot[2].value;
  int32_t& m = pg->slot[3].value;
  // At step 7 only the dialog button acts, and the shares are written back unchanged.
  if (!is_corner(f) && pg->step == 7) {
    dialog_zone(kDialogButton, ts, pg, &pos, &action);
  } else if (!is_corner(f) && pg->step == 0 && (kAlways.has(ts) || kMotion.has(ts))) {
    if (kAlways.has(ts)) {
      // Example with a=8 and m=1: the upper bound is 8, so a+1=9 wraps to 2 and e becomes 7. From
      // a=2 the next tap gives 3, and e becomes 6.
      a = wrap(a + 1, 2, 9 - m);
      pos = 21;
    } else {
      m = wrap(m + 1, 1, 9 - a);
      pos = 22;
    }
    e = 10 - a - m;
  }
  // The shares are written on every touch that stays, even when no zone was hit.
  Cfg_T01_Videos_.ratio_always_idx = a;
  Cfg_T01_Videos_.ratio_event_idx = e;
  Cfg_T01_Videos_.ratio_motion_idx = m;
  return stay(ts, pg, pos, action);
}

int Ts_Get_PageId_from_160__SetupMain(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr struct {
    Rect zone;
    int page;
  } kTargets[] = {
      {{31, 162, 81, 178}, PID_SetupVideo}, {{174, 305, 81, 178}, PID_SetupAudio}, {{317, 448, 81, 178}, PID_SetupLCD},
      {{31, 162, 182, 279}, PID_SetupFunc}, {{174, 305, 182, 279}, PID_SetupAdd}, {{317, 448, 182, 279}, PID_SetupAdas},
      {{6, 34, 291, 314}, PID_Setup_RnD},
  };
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  // On the menu, Back saves and goes home exactly like Home.
  if (f == kHome || f == kBack) return go_home_save(ts, pg, f);
  if (is_corner(f)) return stay(ts, pg, f, kActionCorner);
  // While the menu is at a step other than 0, zone touches are ignored.
  if (pg->step != 0) return stay(ts, pg, f, kActionNone);
  for (int i = 0; i < 7; ++i) {
    if (!kTargets[i].zone.has(ts)) continue;
    const int to = kTargets[i].page;
    // The video and RnD pages enter with their own mode codes, which also serve as the action. All
    // other pages use kModeGo with kActionGo.
    const int mode = to == PID_SetupVideo ? kModeVideo : to == PID_Setup_RnD ? kModeRnD : kModeGo;
    CommonSet_Change_PID_PgInfo_All_flag2(mode, to, pg->page, 0);
    _PageInfo_d1& st = PgInfo_All[to];
    // Before they are shown, the add and RnD pages get Flag_onGps_Init and the OG_Ver year, month
    // and day in slots 6..9.
    if (to == PID_SetupAdd || to == PID_Setup_RnD) {
      st.slot[6].value = Flag_onGps_Init;
      st.slot[7].value = OG_Ver_year;
      st.slot[8].value = OG_Ver_month;
      st.slot[9].value = OG_Ver_day;
    }
    // The video page opens at step 7 with popup 23 over background 1, which the video page's OK
    // zone later closes.
    if (to == PID_SetupVideo) {
      st.step = kStepVideoPopup;
      st.popup_bg = 1;
      st.popup_no = kPopupBrightness;
    }
    // The position is 21 plus the index into kTargets, from 21 for video up to 27 for RnD.
    return enter(ts, pg, to, 21 + i, mode == kModeGo ? kActionGo : mode);
  }
  return stay(ts, pg, f, kActionNone);
}

int Ts_Get_PageId_from_170__SetupOBD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  constexpr int kCornerOnObd = 101;
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go_home_save(ts, pg, f);
  if (f == kBack) return go(ts, pg, PID_SetupMain, f);
  // Only Home, Back and corners act here. Corners report action 101 instead of kActionCorner.
  return stay(ts, pg, f, is_corner(f) ? kCornerOnObd : kActionNone);
}
