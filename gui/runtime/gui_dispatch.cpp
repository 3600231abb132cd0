/*
 * Turns touch coordinates into codes and passes a released touch to the handler of the page on
 * screen. Ts_Get_PageId_from_All__Change runs that handler on a copy of the current packet and
 * compares the result to decide whether the touch moved to another page, changed the same page, or
 * did nothing. Handlers come from a table indexed by page, and a second table of overrides can
 * shadow entries for tests. The hit helpers give frame codes 1..7, debug strip codes 121/122, and
 * grid codes 101.. and 111.. for two icon rows.
 */
#include "gui_dispatch.h"

#include "gui_touch.h"
#include "log_line.h"

// Change flags raised by the settings pages; Init_Value_kr220_gui_get_pageid clears them.
int Lcd_Br_Change = 0;
int Audio_Out_Change = 0;
int Mic_Input_Change = 0;

namespace {

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Icon grids: cells between strict borders, upper row 101.., lower row 111...
constexpr int kUpperTop = 80, kUpperBottom = 210;
constexpr int kLowerTop = 215, kLowerBottom = 280;

// The row comes from y with strict borders: 80<y<210 is the upper row, 215<y<280 the lower. The
// column is the first pair of borders that strictly contains x. Example with kM3: (200,100) falls
// between 180 and 300, so i=1 and the code is 102. A touch on a border, or with y from 210 to 215,
// gives 0.
template <int N>
int grid(int x, int y, const int (&borders)[N]) {
  int base;
  if (y > kUpperTop && y < kUpperBottom) base = 101;
  else if (y > kLowerTop && y < kLowerBottom) base = 111;
  else return 0;
  for (int i = 0; i + 1 < N; ++i)
    if (x > borders[i] && x < borders[i + 1]) return base + i;
  return 0;
}

// N borders make N-1 columns; these give grids of 2, 3, 4 and 5 icons per row.
constexpr int kM2[] = {60, 240, 420};
constexpr int kM3[] = {60, 180, 300, 420};
constexpr int kM4[] = {30, 135, 240, 345, 450};
constexpr int kM45[] = {28, 134, 240, 346, 452};
constexpr int kM5[] = {20, 108, 196, 284, 372, 460};

// Index 0 is unused; a nullptr entry falls back to kHandlers.
Ts_Page_Handler override_handlers[kPageCount + 1] = {};

// Entry i is the handler of page index i, and index 0 has none.
const Ts_Page_Handler kHandlers[kPageCount + 1] = {
    nullptr,
    Ts_Get_PageId_from_000__Start,
    Ts_Get_PageId_from_010__Common,
    Ts_Get_PageId_from_020__ForcedFormat,
    Ts_Get_PageId_from_030__HomeMenu,
    Ts_Get_PageId_from_040__Manual,
    Ts_Get_PageId_from_050__MenuFormat,
    Ts_Get_PageId_from_051__MenuFormat_SD,
    Ts_Get_PageId_from_060__OBD,
    Ts_Get_PageId_from_061__OBD_RPM,
    Ts_Get_PageId_from_062__OBD_SPD,
    Ts_Get_PageId_from_070__PlayList,
    Ts_Get_PageId_from_080__Player,
    Ts_Get_PageId_from_090__Popup,
    Ts_Get_PageId_from_100__Preview,
    Ts_Get_PageId_from_101__Preview_EventLog,
    Ts_Get_PageId_from_110__Screensaver,
    Ts_Get_PageId_from_120__SetupAdd,
    Ts_Get_PageId_from_121__SetupAddVoltage,
    Ts_Get_PageId_from_130__SetupAudio,
    Ts_Get_PageId_from_140__SetupFunc,
    Ts_Get_PageId_from_141__SetupFunc_Gsens,
    Ts_Get_PageId_from_142__SetupFunc_SD,
    Ts_Get_PageId_from_143__SetupFunc_Motion,
    Ts_Get_PageId_from_150__SetupLCD,
    Ts_Get_PageId_from_151__SetupLCD_Cal,
    Ts_Get_PageId_from_160__SetupMain,
    Ts_Get_PageId_from_170__SetupOBD,
    Ts_Get_PageId_from_180__SetupVideo,
    Ts_Get_PageId_from_190__Test,
    Ts_Get_PageId_from_200__TimeSetting,
    Ts_Get_PageId_from_201__TimeSetting_T,
    Ts_Get_PageId_from_202__TimeSetting_G,
    Ts_Get_PageId_from_210__Update,
    Ts_Get_PageId_from_220__WifiSet,
    Ts_Get_PageId_from_230__SetupAdas,
    Ts_Get_PageId_from_240__LcdOff,
    Ts_Get_PageId_from_990__Setup_RnD,
    Ts_Get_PageId_from_991__TestUtil_SD,
    Ts_Get_PageId_from_992__TestUtil_Etc,
};

// Only step, item, value, the popup fields and the slots' items and values are compared. A handler
// that changes only the page bytes or the origin fields is reported as unchanged.
bool same_contents(const _PageInfo_d1& a, const _PageInfo_d1& b) {
  if (a.step != b.step || a.item != b.item || a.value != b.value || a.popup_bg != b.popup_bg ||
      a.popup_no != b.popup_no)
    return false;
  for (int i = 0; i < kPacketSlots; ++i)
    if (a.slot[i].item != b.slot[i].item || a.slot[i].value != b.slot[i].value) return false;
  return true;
}

bool page_ok(int index) { return index >= 1 && index <= kPageCount; }

}  // namespace

// Corner boxes of 6x6 pixels: 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right.
int Ts_Check__Left_Right_Top_Bottom(int x, int y) {
  if (in(x, 4, 9) && in(y, 4, 9)) return 1;
  if (in(x, 471, 476) && in(y, 4, 9)) return 2;
  if (in(x, 4, 9) && in(y, 311, 316)) return 3;
  if (in(x, 471, 476) && in(y, 311, 316)) return 4;
  return 0;
}

int Ts_Check__Top_Bottom_String_Debug(int x, int y) {
  if (in(x, 261, 459) && in(y, 1, 19)) return 121;
  if (in(x, 31, 229) && in(y, 301, 319)) return 122;
  return 0;
}

// Home and Back lie inside the inner box, so they must be tested first. The debug strips answer
// only where they extend past the inner box, for example y 1..10 for the top strip.
int Ts_Check__Home_Back_Button(int x, int y) {
  if (in(x, 21, 77) && in(y, 16, 64)) return 5;
  if (in(x, 79, 135) && in(y, 16, 64)) return 6;
  if (in(x, 11, 469) && in(y, 11, 309)) return 7;
  if (const int c = Ts_Check__Left_Right_Top_Bottom(x, y)) return c;
  return Ts_Check__Top_Bottom_String_Debug(x, y);
}

int Ts_Check__M2_Icon_Array_PM(int x, int y) { return grid(x, y, kM2); }
int Ts_Check__M3_Icon_Array_PM(int x, int y) { return grid(x, y, kM3); }
// Uses the same three-column borders as M3.
int Ts_Check__M34_Icon_Array_PM(int x, int y) { return grid(x, y, kM3); }
int Ts_Check__M4_Icon_Array_PM(int x, int y) { return grid(x, y, kM4); }
int Ts_Check__M45_Icon_Array_PM(int x, int y) { return grid(x, y, kM45); }
int Ts_Check__M5_Icon_Array_PM(int x, int y) { return grid(x, y, kM5); }

// An out-of-range target does nothing; an out-of-range origin only skips clearing the origin.
// Modes 0 and 1 record the origin only.
void CommonSet_Change_PID_PgInfo_All_flag2(int mode, int to_page, int from_page, int from_step) {
  if (!page_ok(to_page)) return;
  _PageInfo_d1& to = PgInfo_All[to_page];
  to.from_page = static_cast<int8_t>(from_page);
  to.from_step = static_cast<int8_t>(from_step);
  if (mode <= 1) return;
  to.step = to.popup_bg = to.popup_no = 0;
  if (page_ok(from_page)) {
    _PageInfo_d1& from = PgInfo_All[from_page];
    from.step = from.popup_bg = from.popup_no = 0;
  }
}

Ts_Page_Handler Ts_Get_Page_Handler(int index) {
  if (!page_ok(index)) return nullptr;
  // An installed override takes precedence over the built-in handler.
  return override_handlers[index] != nullptr ? override_handlers[index] : kHandlers[index];
}

// Returns the handler in effect before the call, whether override or built-in; passing nullptr
// brings the built-in back.
Ts_Page_Handler Ts_Set_Page_Handler(int index, Ts_Page_Handler h) {
  if (!page_ok(index)) return nullptr;
  const Ts_Page_Handler old = Ts_Get_Page_Handler(index);
  override_handlers[index] = h;
  return old;
}

// The handler edits a copy, so *cur never changes. If a valid page has no handler, next is 0,
// which counts as another page and returns 2 with an unchanged copy. An invalid page 0 returns 0.
int Ts_Get_PageId_from_All__Change(_Touch_Get_Data* ts, const _PageInfo_d1* cur, _PageInfo_d1* out) {
  const _PageInfo_d1 ref = *cur;
  _PageInfo_d1 work = *cur;
  const int here = cur->page;
  const Ts_Page_Handler h = Ts_Get_Page_Handler(here);
  const int next = h != nullptr ? h(ts, &work) : 0;
  if (next != here) {
    *out = work;
    return 2;
  }
  if (same_contents(work, ref)) return 0;
  *out = work;
  return 1;
}

void Ts_Get_PageId_Log(const _Touch_Get_Data* ts, int pos_no, int pg_here, int page_id, const _PageInfo_d1* pg,
                       int flag) {
  Log_Line("[get_pid] x_y=%03d_%03d pos_no=%03d pg_here=%02d page_id=%02d step=%02d,%02d,%02d_%02d,%02d flag=%d \r\n",
           ts->x, ts->y, pos_no, pg_here, page_id, pg->step, pg->item, pg->value, pg->popup_bg, pg->popup_no, flag);
}

void Init_Value_kr220_gui_get_pageid() {
  // Resets all four change flags, including Volt_Corr_Flag.
  Lcd_Br_Change = Audio_Out_Change = Mic_Input_Change = Volt_Corr_Flag = 0;
}
void Init_System_kr220_gui_get_pageid() {}
