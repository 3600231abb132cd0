// Small helpers the page handlers share: closed rectangles, the frame
// codes, and leaving or staying on a page with the handler's log line.
#pragma once
#include "gui_dispatch.h"
#include "gui_touch.h"
#include "page_packet.h"

namespace guih {

constexpr int kHome = 5;
constexpr int kBack = 6;
constexpr int kInner = 7;
constexpr int kActionNone = 0;
constexpr int kActionStay = 1;
constexpr int kActionGo = 2;
constexpr int kActionCorner = 11;
constexpr int kModeGo = 2;
constexpr int kStepConfigSave = 5;

struct Rect {
  int x0, x1, y0, y1;  // both ends inclusive
  bool has(const _Touch_Get_Data* ts) const { return ts->x >= x0 && ts->x <= x1 && ts->y >= y0 && ts->y <= y1; }
};

inline bool is_corner(int frame) { return frame >= 1 && frame <= 4; }

// Stays on the page of pg: byte 4 and the log line.
inline int stay(_Touch_Get_Data* ts, _PageInfo_d1* pg, int pos, int action) {
  const int here = pg->page;
  pg->next_page = static_cast<int8_t>(here);
  Ts_Get_PageId_Log(ts, pos, here, here, pg, action);
  return here;
}

// Records the origin (and with mode above 1 clears both steps and popups);
// the stored packet of `to` may then be prepared before it is taken.
inline void leave(_PageInfo_d1* pg, int to, int mode) {
  CommonSet_Change_PID_PgInfo_All_flag2(mode, to, pg->page, pg->step);
}

// Takes the stored packet of `to` into the working copy and logs.
inline int enter(_Touch_Get_Data* ts, _PageInfo_d1* pg, int to, int pos, int action) {
  const int here = pg->page;
  *pg = PgInfo_All[to];
  pg->next_page = static_cast<int8_t>(to);
  Ts_Get_PageId_Log(ts, pos, here, to, pg, action);
  return to;
}

inline int go(_Touch_Get_Data* ts, _PageInfo_d1* pg, int to, int pos, int mode = kModeGo, int action = kActionGo) {
  leave(pg, to, mode);
  return enter(ts, pg, to, pos, action);
}

// Home with the configuration save of the home menu.
int go_home_save(_Touch_Get_Data* ts, _PageInfo_d1* pg, int pos);

}  // namespace guih
