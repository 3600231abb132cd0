// Touch handlers of the service pages: the hidden development page, the
// voltage-correction page, the card test results, update, Wi-Fi and the
// dark screen.
#include "gui_handler_util.h"
#include "gui_words.h"
#include "run_tables.h"

using namespace guih;

namespace {

// Touch handlers for the service pages. The development page edits its slots through the M5 icon
// grid, wraps each slot into its range and copies them straight into the run tables on every
// touch. The voltage-correction page steps through a small state machine and copies each new step
// into Volt_Corr_Flag. The remaining pages only leave, through frame_to, when the touch class
// matches their rule.
constexpr int kCornerOnTest = 101;
constexpr Rect kBody{16, 464, 16, 304};

// Wraps one step past either end: with hi 5, 6 becomes 0 and -1 becomes 5.
int32_t wrap(int32_t v, int hi) { return v > hi ? 0 : v < 0 ? hi : v; }

// Touches that the rule rejects stay on the page and are reported as corner or none.
int frame_to(_Touch_Get_Data* ts, _PageInfo_d1* pg, bool (*leaves)(int), int to) {
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (leaves(f)) return go(ts, pg, to, f);
  return stay(ts, pg, f, is_corner(f) ? kActionCorner : kActionNone);
}

}  // namespace

// Cells below 111 form the upper, increasing row, and the rest form the lower, decreasing one.
// Cell 112 gives column 1, down, and position 32. Column 4 moves slot 0's item; the other columns
// move slots 1 to 4.
int Ts_Get_PageId_from_990__Setup_RnD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr int kMax[5] = {1, 5, 1, 1, 1};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome || f == kBack) return go_home_save(ts, pg, f);
  int pos = f;
  const int action = is_corner(f) ? kActionCorner : kActionNone;
  if (!is_corner(f) && pg->step == 0) {
    const int cell = Ts_Check__M5_Icon_Array_PM(ts->x, ts->y);
    if (cell != 0) {
      const bool upper = cell < 111;
      const int col = cell - (upper ? 101 : 111);
      const int dir = upper ? 1 : -1;
      pos = (upper ? 21 : 31) + col;
      pg->step = 0;
      if (col == 4) pg->slot[0].item = static_cast<int8_t>(pg->slot[0].item + dir);
      else pg->slot[col + 1].value += dir;
    }
  }
  // Wrapped after every touch, so slot 2 spans 0..5 and the others 0..1. For example, cell 112 on
  // slot 2 at 0 gives -1, which is stored as 5.
  for (int c = 0; c < 4; ++c) pg->slot[c + 1].value = wrap(pg->slot[c + 1].value, kMax[c]);
  pg->slot[0].item = static_cast<int8_t>(wrap(pg->slot[0].item, 1));
  Cfg_T04_DefFun_.no_gps_module = pg->slot[1].value;
  Cfg_T10_NextSt_.t10_menu2 = pg->slot[2].value;
  Cfg_T10_NextSt_.u0_tx_enable = pg->slot[3].value;
  Cfg_T10_NextSt_.u0_power_state = pg->slot[4].value;
  Cfg_T03_TuLcds_.gui_lcd_value = pg->slot[0].item;
  return stay(ts, pg, pos, action);
}

int Ts_Get_PageId_from_190__Test(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kSave{21, 239, 101, 299}, kCancel{241, 459, 101, 299};
  const int f = Ts_Check__Home_Back_Button(ts->x, ts->y);
  if (f == kHome) return go(ts, pg, PID_HomeMenu, f);
  if (f == kBack) return go(ts, pg, PID_SetupMain, f);
  // Corners stay on the page with action 101 instead of the usual corner action.
  if (is_corner(f)) return stay(ts, pg, f, kCornerOnTest);
  const auto answer = [&](int step, int flag, int pos) {
    pg->step = static_cast<int8_t>(step);
    Volt_Corr_Flag = flag;
    return stay(ts, pg, pos, kActionStay);
  };
  // Save leads to step 1 and Cancel to step 4. A body touch moves step 1 to 4 and step 2 to 0.
  // Each answer sets Volt_Corr_Flag to the new step's number. Any other step only acknowledges
  // body touches with position 25.
  switch (pg->step) {
    case 0:
      if (kSave.has(ts)) return answer(1, 1, 22);
      if (kCancel.has(ts)) return answer(4, 4, 21);
      break;
    case 1:
      if (kBody.has(ts)) return answer(4, 4, 23);
      break;
    case 2:
      if (kBody.has(ts)) return answer(0, 0, 24);
      break;
    default:
      if (kBody.has(ts)) return stay(ts, pg, 25, kActionNone);
      break;
  }
  return stay(ts, pg, f, kActionNone);
}

int Ts_Get_PageId_from_991__TestUtil_SD(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_to(ts, pg, [](int f) { return f == kHome || f == kBack || f == kInner; }, PID_HomeMenu);
}
int Ts_Get_PageId_from_992__TestUtil_Etc(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_to(ts, pg, [](int f) { return f == kHome || f == kBack || f == kInner; }, PID_HomeMenu);
}
int Ts_Get_PageId_from_210__Update(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_to(ts, pg, [](int f) { return f == kHome || f == kBack; }, PID_Preview);
}
int Ts_Get_PageId_from_220__WifiSet(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_to(ts, pg, [](int f) { return f == kHome || f == kBack; }, PID_Preview);
}
// Only an inner touch wakes the dark screen and returns to the preview.
int Ts_Get_PageId_from_240__LcdOff(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return frame_to(ts, pg, [](int f) { return f == kInner; }, PID_Preview);
}
