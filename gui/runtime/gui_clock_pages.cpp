/*
 * Handles touches on the three clock pages (date, time and time zone), which share one handler,
 * clock_page, and differ only in where Back goes. A touch is first tested against the frame
 * (corners, Home, Back). Below the confirm step it is then tested against the page's tab, up, down
 * and Set buttons, or its field zones, which choose the step whose slot up and down change.
 * normalise keeps each slot in its range by wrapping. Set opens a confirm popup, and Yes runs
 * apply, which sets the system clock and the hardware clock, or for the zone page moves the RTC
 * and saves the configuration. Each touch ends with the "[get_pid]" log line.
 */
#include <cerrno>
#include <cstring>
#include <mutex>

#include "board_node.h"
#include "clock.h"
#include "config_files.h"
#include "config_record.h"
#include "derived_settings.h"
#include "gui_cal_clock.h"
#include "gui_dispatch.h"
#include "gui_touch.h"
#include "log_line.h"
#include "rtc_dev.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

// Closed range test: lo and hi both count as inside.
bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Step of the confirmation popup; while the step is below it, the step names the slot that the up
// and down buttons change.
constexpr int kStepConfirm = 8;
constexpr int kPopupConfirm = 40;
constexpr int kPopupBgConfirm = 1;

// Codes printed for the confirmation answers and the field choices.
constexpr int kPosYes = 66, kPosNo = 67, kPosFieldBase = 20;
// Action codes of the log line.
constexpr int kActNone = 0, kActAnswer = 1, kActPage = 2, kActSet = 8, kActCorner = 11;

// One hour in seconds, added or taken off when the summer flag changes.
constexpr int kSummerShiftSec = 3600;

// A field's touch box (both ends inclusive) and the step that a touch inside it selects.
struct Zone {
  int step, x0, x1, y0, y1;
};
// Field zones of each page, by step.
constexpr Zone kDateFields[] = {{1, 142, 260, 78, 112}, {2, 142, 200, 137, 171}, {3, 239, 297, 137, 171}};
constexpr Zone kTimeFields[] = {{1, 142, 260, 114, 148}, {2, 142, 200, 172, 206}, {3, 239, 297, 172, 206}};
constexpr Zone kZoneFields[] = {{1, 142, 260, 172, 206}, {2, 142, 260, 222, 256}};

// Wraps v into lo..hi: above hi gives lo, below lo gives hi.
int wrap(int v, int lo, int hi) {
  // Example: month 13 gives 1 and month 0 gives 12, so up and down cycle through the range instead
  // of stopping at an end.
  if (v > hi) return lo;
  if (v < lo) return hi;
  return v;
}

// Date slots 1..3 are year 2000..2099, month 1..12 and day 1..31. Time slots are the half-day flag
// 0/1, hour 0..11 and minute 0..59. Zone slots are the gmt index 0..33 and the summer flag 0/1.
// Other pages are left alone.
void normalise(_PageInfo_d1* pg) {
  auto& s = pg->slot;
  switch (pg->page) {
    case PID_TimeSetting:
      s[1].value = wrap(s[1].value, 2000, 2099);
      s[2].value = wrap(s[2].value, 1, 12);
      s[3].value = wrap(s[3].value, 1, 31);
      break;
    case PID_TimeSetting_T:
      s[1].value = wrap(s[1].value, 0, 1);
      s[2].value = wrap(s[2].value, 0, 11);
      s[3].value = wrap(s[3].value, 0, 59);
      break;
    case PID_TimeSetting_G:
      s[1].value = wrap(s[1].value, 0, 33);
      s[2].value = wrap(s[2].value, 0, 1);
      break;
    default:
      break;
  }
}

// Keeps the current local time of day and replaces only the date, then copies the system clock
// into the hardware clock.
void apply_date(const _PageInfo_d1* pg) {
  struct tm now = {};
  clk::local(clk::now(), &now);
  runner::systemf("date -s %04d%02d%02d%02d%02d.%02d", pg->slot[1].value, pg->slot[2].value, pg->slot[3].value,
                  now.tm_hour, now.tm_min, now.tm_sec);
  runner::system("hwclock -w --systohc");
}

void apply_time(const _PageInfo_d1* pg) {
  // The half-day flag adds 12 hours. Example: slots 1, 3, 7 give hour 15 and "date -s 1507.00", so
  // seconds always restart at 0.
  const int hour = pg->slot[2].value + (pg->slot[1].value > 0 ? 12 : 0);
  runner::systemf("date -s %02d%02d.%02d", hour, pg->slot[3].value, 0);
  runner::system("hwclock -w --systohc");
}

// Stores the recomputed checksum only when it differs from the stored one.
void refresh_checksum(_CONFIG_DATA* r) {
  const uint32_t sum = getCheckSum(r);
  if (r->checksum != sum) r->checksum = sum;
}

// The menu copy takes the new values before the lock, so it is updated even when the early return
// below is taken.
void apply_zone(const _PageInfo_d1* pg) {
  const int gmt = pg->slot[1].value, summer = pg->slot[2].value;
  Cfg_T11_HmMenu_.time_gmt = gmt;
  Cfg_T11_HmMenu_.summer_time = summer;

  std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
  // Same zone and same summer flag: neither the RTC nor the saved configuration is touched.
  if (gmt == v3Cfg_Run_.time_gmt && summer == v3Cfg_Run_.summer_time) return;
  const int offset = v3_Set_Cfg_time_gmt(gmt);
  // The clock moves by the difference of the two offsets. Example: if the new index gives 32400 s
  // and the old one 0 s, the RTC is set 9 hours ahead; turning summer on adds a further 3600 s.
  time_t t = clk::now() + offset - v3_Set_Cfg_time_gmt(v3Cfg_Run_.time_gmt);
  if (summer != v3Cfg_Run_.summer_time) t += summer == 1 ? kSummerShiftSec : -kSummerShiftSec;
  struct tm local = {};
  clk::local(t, &local);
  Set_GmtTime_to_Rtc(&local);

  // Running and working records get the same values, and both checksums are refreshed before any
  // copy is written out.
  v3Cfg_Run_.time_gmt = v3Cfg_Temp.time_gmt = gmt;
  v3Cfg_Run_.summer_time = v3Cfg_Temp.summer_time = summer;
  Cfg_V11_HmMenu_.gmt_offset_sec = offset;
  refresh_checksum(&v3Cfg_Run_);
  refresh_checksum(&v3Cfg_Temp);
  // The running record is what the files get, so shared memory carries the
  // same record: the working copy may be stale after boot.
  Write_shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Card(reinterpret_cast<const unsigned char*>(&v3Cfg_Run_), CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Nand(reinterpret_cast<const unsigned char*>(&v3Cfg_Run_), CONFIG_DATA_SIZE);
}

void apply(const _PageInfo_d1* pg) {
  switch (pg->page) {
    case PID_TimeSetting: apply_date(pg); break;
    case PID_TimeSetting_T: apply_time(pg); break;
    case PID_TimeSetting_G: apply_zone(pg); break;
    default: break;
  }
}

// Mode 2 records the origin and clears the step and popups of both stored packets; the target's
// stored packet then becomes the working copy.
int go_to(_PageInfo_d1* pg, int to, int step_before) {
  const int here = pg->page;
  CommonSet_Change_PID_PgInfo_All_flag2(2, to, here, step_before);
  *pg = PgInfo_All[to];
  pg->next_page = static_cast<int8_t>(to);
  return to;
}

// The first zone that contains the point wins; 0 means no field was touched.
template <size_t N>
int field_at(const Zone (&zones)[N], int x, int y) {
  for (const Zone& z : zones)
    if (in(x, z.x0, z.x1) && in(y, z.y0, z.y1)) return z.step;
  return 0;
}

int field_of(int page, int x, int y) {
  switch (page) {
    case PID_TimeSetting: return field_at(kDateFields, x, y);
    case PID_TimeSetting_T: return field_at(kTimeFields, x, y);
    case PID_TimeSetting_G: return field_at(kZoneFields, x, y);
    default: return 0;
  }
}

// Buttons 41..43 index this table: 41 date, 42 time, 43 zone.
constexpr int kTabPage[] = {PID_TimeSetting, PID_TimeSetting_T, PID_TimeSetting_G};

// The handling the three pages share; back_to is the Back button's page.
int clock_page(_Touch_Get_Data* ts, _PageInfo_d1* pg, int back_to) {
  const int here = pg->page;
  const int step = pg->step;
  const int x = ts->x, y = ts->y;
  int next = here;
  int pos;
  int act = kActNone;
  // Frame codes: 1..4 corners, 5 Home, 6 Back, 7 the inner area. Code 7 falls through to the
  // page's own buttons below.
  const int frame = Ts_Check__Home_Back_Button(x, y);
  pos = frame;
  if (frame >= 1 && frame <= 4) {
    act = kActCorner;
  } else if (frame == 5 || frame == 6) {
    next = go_to(pg, frame == 5 ? PID_HomeMenu : back_to, step);
    act = kActPage;
  } else if (step >= 0 && step < kStepConfirm) {
    const int button = Ts_Check_TimeSet_Button(x, y);
    if (button != 0) pos = button;
    // A tab for the page already on screen only wraps its slots again.
    if (button >= 41 && button <= 43) {
      const int to = kTabPage[button - 41];
      act = kActPage;
      if (to != here) next = go_to(pg, to, step);
      else normalise(pg);
    } else if (button == 44 || button == 45) {
      // 44 adds one and 45 takes one away; normalise then wraps the result, for example month 12 +
      // 1 becomes 1.
      pg->slot[step].value += button == 44 ? 1 : -1;
      normalise(pg);
    } else if (button == 46) {
      // Set only opens the popup; the values are applied on Yes.
      pg->step = kStepConfirm;
      pg->popup_no = kPopupConfirm;
      pg->popup_bg = kPopupBgConfirm;
      act = kActSet;
    } else if (const int field = field_of(here, x, y)) {
      pg->step = static_cast<int8_t>(field);
      pos = kPosFieldBase + field;
      // The summer field toggles as soon as it is touched: 0 + 1 gives 1, and 1 + 1 wraps to 0.
      if (here == PID_TimeSetting_G && field == 2) {
        pg->slot[2].value += 1;
        normalise(pg);
      }
    }
  } else if (step == kStepConfirm) {
    // Touches outside both halves leave the popup open and log action 0.
    const bool yes = in(x, 111, 239) && in(y, 175, 233);
    const bool no = in(x, 241, 369) && in(y, 175, 233);
    if (yes || no) {
      // Either answer closes the popup and returns to step 0.
      pg->step = pg->popup_no = pg->popup_bg = 0;
      pos = yes ? kPosYes : kPosNo;
      act = kActAnswer;
      if (yes) apply(pg);
    }
  }
  // Staying on the page still sets the next-page byte to this page.
  if (next == here) pg->next_page = static_cast<int8_t>(here);
  Ts_Get_PageId_Log(ts, pos, here, next, pg, act);
  return next;
}

}  // namespace

// Left column: the tabs 41..43. Right column: 44 up, 45 down, 46 Set. Gaps between boxes give 0.
int Ts_Check_TimeSet_Button(int x, int y) {
  if (in(x, 31, 104)) {
    if (in(y, 70, 128)) return 41;
    if (in(y, 131, 189)) return 42;
    if (in(y, 192, 250)) return 43;
  }
  if (in(x, 356, 434)) {
    if (in(y, 76, 129)) return 44;
    if (in(y, 134, 187)) return 45;
    if (in(y, 192, 245)) return 46;
  }
  return 0;
}

// Tries /dev/rtc, then /dev/rtc0; a descriptor of 0 or below counts as failure. Fields are copied
// unchanged (month from 0, year from 1900). hwclock -s then reloads the system clock from the RTC
// on every path. Returns 1 only when set_time returned 0.
int Set_GmtTime_to_Rtc(const struct tm* tm) {
  Log_Line("[%s] set time %04d.%02d.%02d_%02d:%02d:%02d\n", "Set_GmtTime_to_Rtc", tm->tm_year + 1900, tm->tm_mon + 1,
           tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  board::RtcDevice& rtc = board::rtc();
  const char* which = "RTC";
  int fd = rtc.open("/dev/rtc");
  if (fd <= 0) {
    fd = rtc.open("/dev/rtc0");
    which = "RTC0";
  }
  if (fd <= 0) {
    runner::system("/sbin/hwclock -s --hctosys");
    return 0;
  }
  board::RtcTime t;
  t.sec = tm->tm_sec;
  t.min = tm->tm_min;
  t.hour = tm->tm_hour;
  t.mday = tm->tm_mday;
  t.mon = tm->tm_mon;
  t.year = tm->tm_year;
  const bool written = rtc.set_time(fd, t) == 0;
  if (written) Log_Line("[%s] Time sync to %s\n", "Set_GmtTime_to_Rtc", which);
  else Log_Line("[%s] %s set time refused (errno %d) \n", "Set_GmtTime_to_Rtc", which, errno);
  rtc.close(fd);
  runner::system("/sbin/hwclock -s --hctosys");
  return written ? 1 : 0;
}

int Ts_Get_PageId_from_200__TimeSetting(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return clock_page(ts, pg, PID_HomeMenu);
}
// Back on the time and zone pages goes to the date page; Back on the date page goes to the home
// menu.
int Ts_Get_PageId_from_201__TimeSetting_T(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return clock_page(ts, pg, PID_TimeSetting);
}
int Ts_Get_PageId_from_202__TimeSetting_G(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  return clock_page(ts, pg, PID_TimeSetting);
}
