// The touch calibration page and the three clock setting pages.
#pragma once
#include <cstdint>
#include <ctime>

#include "page_packet.h"

struct _Touch_Get_Data;

// One calibration round: the five raw targets, the clamped distances from
// the raw centre (240, 160) and the factors they give.
struct _Touch_Cal {
  int32_t p1x, p1y, p2x, p2y, p3x, p3y, p4x, p4y, p5x, p5y;
  int32_t dx1, dy1, dx2, dy2, dx3, dy3, dx4, dy4;
  int32_t xc, yc;
  int32_t sx, sy;
  float ax, ay;
  float fx, fy;
};
static_assert(sizeof(_Touch_Cal) == 104);

extern _Touch_Cal TsCal_v1;
extern _Touch_Cal TsCal_v2;
extern _Touch_Cal TsCal_vs;  // result: xc, yc, fx, fy

// Button code of a calibrated position on the clock pages: 41..43 the tabs,
// 44 plus, 45 minus, 46 set, 0 none.
int Ts_Check_TimeSet_Button(int x, int y);

// Writes the local time tm into the hardware clock ("/dev/rtc", else
// "/dev/rtc0") and reloads the system clock from it; 1, or 0 when no RTC
// device opened.
int Set_GmtTime_to_Rtc(const struct tm* tm);
