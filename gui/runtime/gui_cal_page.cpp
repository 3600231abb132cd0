/*
 * Runs the touch calibration page. After a start touch on the left half, ten raw touches fill two
 * rounds of five targets, four outer ones and the centre, in TsCal_v1 and TsCal_v2. Each round
 * turns its targets into clamped distances from the raw centre and into scale factors, and the two
 * rounds are compared. Their averages go to TsCal_vs and then, limited, to TsPos_Last under
 * TsPos_Lock and to the saved calibration. Every clamp or limit hit counts one error, and a faulty
 * result sets Touch_Cal_Flag for up to two retries; pg->step carries the progress between touches.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "clock.h"
#include "controller_globals.h"
#include "gui_cal_clock.h"
#include "gui_dispatch.h"
#include "gui_state.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "log_line.h"
#include "runner.h"
#include "time_base.h"

// TsCal_vs receives only xc, yc, fx and fy from this file.
_Touch_Cal TsCal_v1;
_Touch_Cal TsCal_v2;
_Touch_Cal TsCal_vs;

namespace {

// Raw centre of the panel and the target distances from it on screen.
constexpr int kRawCx = 240, kRawCy = 160;
// Each factor is the target distance over the measured mean distance; a mean x distance of 165
// gives fx = 210 / 165 ≈ 1.273.
constexpr float kTargetDx = 210.0f, kTargetDy = 130.0f;
// Plausible distance ranges of one round.
constexpr int kDistXMin = 140, kDistXMax = 190;
// Every distance is clamped into these ranges before averaging, so the means are at least 140 and
// 56 and the factor divisions never divide by zero.
constexpr int kDistYMin = 56, kDistYMax = 96;
constexpr int kCentreXMin = -16, kCentreXMax = 20;
constexpr int kCentreYMin = -10, kCentreYMax = 22;
// Largest accepted difference of a distance between the two rounds.
constexpr int kRoundDiffMax = 20;
// Limits of the saved values (thousandths for the factors).
constexpr int kSaveXMin = 1150, kSaveXMax = 1420;
constexpr int kSaveYMin = 1450, kSaveYMax = 2000;
constexpr int kSaveDxMin = -16, kSaveDxMax = 20;
constexpr int kSaveDyMin = -10, kSaveDyMax = 22;
// Failed calibrations that are offered again before one is kept.
constexpr int kCalRetries = 2;

// Cfg_Model_Number value that selects the other set of distance signs in compute_round.
constexpr int kPortraitModel = 5;

// Only points strictly inside the 480x320 raw panel count; a touch on an edge row or column leaves
// the step unchanged.
bool inside(int x, int y) { return x >= 1 && x <= 479 && y >= 1 && y <= 319; }

// Clamps v to lo..hi; each clamp counts one error and prints its numbered line.
void clamp_counted(int* v, int raw, int lo, int hi, int number, const char* raw_name, const char* dist_name,
                   int* errors) {
  // The low clamp logs as number and the high clamp as number + 1, so each field owns two log
  // numbers.
  if (*v < lo) {
    *v = lo;
    ++*errors;
    Log_Line("[Touch_Cal] %02d %s=%04d %s=%04d \r\n", number, raw_name, raw, dist_name, *v);
  }
  if (*v > hi) {
    *v = hi;
    ++*errors;
    Log_Line("[Touch_Cal] %02d %s=%04d %s=%04d \r\n", number + 1, raw_name, raw, dist_name, *v);
  }
}

// The signs are chosen per model so that each distance is positive when its target lies where
// expected; on other models p1x = 70 gives dx1 = 240 - 70 = 170.
void compute_round(_Touch_Cal* c, int round, int* errors) {
  if (Cfg_Model_Number == kPortraitModel) {
    c->dx1 = c->p1x - kRawCx;
    c->dy1 = kRawCy - c->p1y;
    c->dx2 = c->p2x - kRawCx;
    c->dy2 = c->p2y - kRawCy;
    c->dx3 = kRawCx - c->p3x;
    c->dy3 = c->p3y - kRawCy;
    c->dx4 = kRawCx - c->p4x;
    c->dy4 = kRawCy - c->p4y;
  } else {
    c->dx1 = kRawCx - c->p1x;
    c->dy1 = kRawCy - c->p1y;
    c->dx2 = c->p2x - kRawCx;
    c->dy2 = kRawCy - c->p2y;
    c->dx3 = c->p3x - kRawCx;
    c->dy3 = c->p3y - kRawCy;
    c->dx4 = kRawCx - c->p4x;
    c->dy4 = c->p4y - kRawCy;
  }
  // The centre offsets may be negative and are kept within -16..20 and -10..22.
  c->xc = c->p5x - kRawCx;
  c->yc = c->p5y - kRawCy;

  struct Field {
    int32_t* v;
    int raw, lo, hi;
    const char *raw_name, *dist_name;
  };
  const Field fields[] = {
      {&c->dx1, c->p1x, kDistXMin, kDistXMax, "vx1", "dx1"},
      {&c->dx2, c->p2x, kDistXMin, kDistXMax, "vx2", "dx2"},
      {&c->dx3, c->p3x, kDistXMin, kDistXMax, "vx3", "dx3"},
      {&c->dx4, c->p4x, kDistXMin, kDistXMax, "vx4", "dx4"},
      {&c->dy1, c->p1y, kDistYMin, kDistYMax, "vy1", "dy1"},
      {&c->dy2, c->p2y, kDistYMin, kDistYMax, "vy2", "dy2"},
      {&c->dy3, c->p3y, kDistYMin, kDistYMax, "vy3", "dy3"},
      {&c->dy4, c->p4y, kDistYMin, kDistYMax, "vy4", "dy4"},
      {&c->xc, c->p5x, kCentreXMin, kCentreXMax, "xc1", "dxc"},
      {&c->yc, c->p5y, kCentreYMin, kCentreYMax, "yc1", "dyc"},
  };
  // Round 1 logs numbers 1..20 and round 2 logs 21..40, two per field; compare_rounds continues at
  // 41..48.
  int number = round == 1 ? 1 : 21;
  for (const Field& f : fields) {
    clamp_counted(f.v, f.raw, f.lo, f.hi, number, f.raw_name, f.dist_name, errors);
    number += 2;
  }
  c->sx = c->dx1 + c->dx2 + c->dx3 + c->dx4;
  c->sy = c->dy1 + c->dy2 + c->dy3 + c->dy4;
  c->ax = static_cast<float>(c->sx) * 0.25f;
  c->ay = static_cast<float>(c->sy) * 0.25f;
  c->fx = kTargetDx / c->ax;
  c->fy = kTargetDy / c->ay;
  Log_Line("[Touch_Cal] Cal_Value%d fx=%5.3f fy=%5.3f dx=%03d dy=%03d cal_err_flag=%d \r\n\r\n", round, c->fx, c->fy,
           c->xc, c->yc, *errors);
}

void compare_rounds(int* errors) {
  // Pointers to members let one loop read the same distance from both rounds.
  const int32_t _Touch_Cal::*dist[] = {&_Touch_Cal::dx1, &_Touch_Cal::dx2, &_Touch_Cal::dx3, &_Touch_Cal::dx4,
                                       &_Touch_Cal::dy1, &_Touch_Cal::dy2, &_Touch_Cal::dy3, &_Touch_Cal::dy4};
  const char* names[] = {"dtx1", "dtx2", "dtx3", "dtx4", "dty1", "dty2", "dty3", "dty4"};
  for (int i = 0; i < 8; ++i) {
    // dx1 values of 170 and 195 differ by 25, which is over 20, so this adds one error logged as
    // 41.
    const int d = std::abs(TsCal_v1.*dist[i] - TsCal_v2.*dist[i]);
    if (d > kRoundDiffMax) {
      ++*errors;
      Log_Line("[Touch_Cal] %d compare %s=%03d \r\n", 41 + i, names[i], d);
    }
  }
}

// A factor limited to lo..hi thousandths; returns the saved number. The
// thousandths are taken in single precision, as the touch thread reads them.
int limit_factor(float* f, int lo, int hi, float dflt, int dflt_saved, int* errors) {
  // Truncates to thousandths, so 1.2727 gives 1272.
  const int v = static_cast<int>(*f * 1000.0f);
  // A factor below 0.001 is taken as unset: the default is used and no error is counted.
  if (v == 0) {
    *f = dflt;
    return dflt_saved;
  }
  if (v < lo) {
    ++*errors;
    *f = static_cast<float>(lo) / 1000.0f;
    return lo;
  }
  if (v > hi) {
    ++*errors;
    *f = static_cast<float>(hi) / 1000.0f;
    return hi;
  }
  *f = static_cast<float>(v) / 1000.0f;
  // The result is taken again from the stored float, so it matches what a reader gets by
  // multiplying that float by 1000 in single precision.
  return static_cast<int>(*f * 1000.0f);
}

int limit_offset(int v, int lo, int hi, int dflt, int* errors) {
  // An offset of exactly 0 is treated as unset and replaced by dflt without an error.
  if (v == 0) return dflt;
  if (v < lo) {
    ++*errors;
    return lo;
  }
  if (v > hi) {
    ++*errors;
    return hi;
  }
  return v;
}

// Errors accumulate from the clamps of both rounds, from the comparison and from the save limits,
// and this total decides the retry.
void compute_and_save() {
  int errors = 0;
  compute_round(&TsCal_v1, 1, &errors);
  compute_round(&TsCal_v2, 2, &errors);
  compare_rounds(&errors);

  float fx = (TsCal_v1.fx + TsCal_v2.fx) * 0.5f;
  float fy = (TsCal_v1.fy + TsCal_v2.fy) * 0.5f;
  // Integer division truncates toward zero, so centre offsets of 5 and -2 average to 1.
  int dx = (TsCal_v1.xc + TsCal_v2.xc) / 2;
  int dy = (TsCal_v1.yc + TsCal_v2.yc) / 2;
  // TsCal_vs gets the averages before the save limits are applied.
  TsCal_vs.fx = fx;
  TsCal_vs.fy = fy;
  TsCal_vs.xc = dx;
  TsCal_vs.yc = dy;
  Log_Line("[Touch_Cal] Cal_Value  fx=%5.3f fy=%5.3f dx=%03d dy=%03d cal_err_flag=%d \r\n\r\n", fx, fy, dx, dy,
           errors);

  const int saved_x = limit_factor(&fx, kSaveXMin, kSaveXMax, kTsCalFxDefault, 1270, &errors);
  dx = limit_offset(dx, kSaveDxMin, kSaveDxMax, kTsCalDxDefault, &errors);
  const int saved_y = limit_factor(&fy, kSaveYMin, kSaveYMax, kTsCalFyDefault, 1701, &errors);
  dy = limit_offset(dy, kSaveDyMin, kSaveDyMax, kTsCalDyDefault, &errors);
  {
    // All four values are written under one lock, so a reader taking TsPos_Lock sees them from a
    // single calibration.
    std::lock_guard<std::mutex> g(TsPos_Lock);
    TsPos_Last.fx = fx;
    TsPos_Last.fy = fy;
    TsPos_Last.dx = dx;
    TsPos_Last.dy = dy;
  }

  // The limited values are saved even when errors were counted.
  Gui_Touch_Save_Calibration(saved_x, saved_y, dx, dy);
  Log_Line("[Touch_Cal] TsPos_Last fx=%04d fy=%04d dx=%03d dy=%03d cal_err_flag=%d \r\n\r\n", saved_x, saved_y, dx,
           dy, errors);

  if (errors == 0) {
    Touch_Cal_Flag = Touch_Cal_Count = 0;
    return;
  }
  // The first and second faulty results set Touch_Cal_Flag. The third resets the count and
  // returns, leaving the flag as it was, so that result stays.
  if (++Touch_Cal_Count > kCalRetries) {
    Touch_Cal_Count = 0;
    return;
  }
  Touch_Cal_Flag = 1;
  char now[32] = {};
  GetReal_yearmmdd_hhmmss_usec(now);
  // Appends the time, the error count and the limited values to the log file on the external card.
  runner::systemf("echo \"%s touch_save_cal_err=%d x=%6.3f_%03d y=%6.3f_%03d \r\" >> /mnt/extsd/zv_log.txt", now,
                  errors, fx, dx, fy, dy);
}

// This relies on p1x..p5y being consecutive int32 fields. Step 6 maps to TsCal_v2.p1x and step 5
// maps to TsCal_v1.p5x.
void store_target(int step, int x, int y) {
  _Touch_Cal& c = step <= 5 ? TsCal_v1 : TsCal_v2;
  int32_t* p = &c.p1x + 2 * ((step - 1) % 5);
  p[0] = x;
  p[1] = y;
}

// The log gets the raw coordinates in place of x and y, since calibration works on uncalibrated
// touches.
void log_raw(const _Touch_Get_Data* ts, int pos, int here, int next, const _PageInfo_d1* pg, int flag) {
  _Touch_Get_Data raw = *ts;
  raw.x = ts->raw_x;
  raw.y = ts->raw_y;
  Ts_Get_PageId_Log(&raw, pos, here, next, pg, flag);
}

}  // namespace

// Step 0 waits for start or back. Steps 1..10 store one target each, and step 10 computes, saves
// and returns to PID_SetupLCD.
int Ts_Get_PageId_from_151__SetupLCD_Cal(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  const int here = PID_SetupLCD_Cal;
  const int x = ts->raw_x, y = ts->raw_y;
  const int step = pg->step;
  int pos = -1;
  bool back = false;
  if (step == 0) {
    // x = 240 belongs to neither half, so a touch there stays on the page with pos -1.
    if (x >= 1 && x <= 239 && y >= 1 && y <= 319) {
      pg->step = 1;
      pos = 41;
    } else if (x >= 241 && x <= 479 && y >= 1 && y <= 319) {
      back = true;
      pos = 42;
    }
  } else if (step >= 1 && step <= 10 && inside(x, y)) {
    store_target(step, x, y);
    pos = 20 + step;
    if (step < 10) {
      pg->step = static_cast<int8_t>(step + 1);
    } else {
      pg->step = 0;
      // The step is reset before computing, so the next visit starts at the choice.
      compute_and_save();
      back = true;
    }
  }
  if (!back) {
    pg->next_page = here;
    log_raw(ts, pos, here, here, pg, 0);
    return here;
  }
  // pg is copied from PgInfo_All after this call, so it holds the SetupLCD entry as the call
  // leaves it.
  CommonSet_Change_PID_PgInfo_All_flag2(2, PID_SetupLCD, here, step);
  *pg = PgInfo_All[PID_SetupLCD];
  pg->next_page = PID_SetupLCD;
  log_raw(ts, pos, here, PID_SetupLCD, pg, 2);
  return PID_SetupLCD;
}
