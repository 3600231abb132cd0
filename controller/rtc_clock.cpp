/*
 * Sets the hardware and system clocks from the build date and time, a server time text and a
 * timeset.cfg file on the card, checking each field before use; GPS fields are only turned into a
 * time_t. The parsers fill a Fields record whose err bits name each bad field. set_from_fields
 * turns checked fields into local time with mktime, converts it to UTC and hands it to
 * Set_Time_to_Rtc, which writes the RTC device and runs hwclock to copy the RTC into the system
 * clock. The hourly check plays the chime and, while Record_Type_Def is 2, reloads the system
 * clock once any event has ended.
 */
#include "rtc_clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "config_record.h"
#include "controller_globals.h"
#include "devroot.h"
#include "gps_module.h"
#include "log_line.h"
#include "recorder_status.h"
#include "rtc_dev.h"
#include "runner.h"
#include "step_records.h"
#include "unique_fd.h"
#include "v3start.h"
#include "voice.h"

int Clock_Alarm_Old = 0;
int Rtc_to_Sys_Flag = 0;

namespace {

constexpr const char* kHwclockLine = "/sbin/hwclock -s --hctosys";
constexpr const char* kTimesetPath = "/mnt/extsd/timeset.cfg";
constexpr int kTimesetReadMax = 256;
constexpr int kTimesetMinLen = 19;  // "YYYY-MM-DD hh:mm:ss"
constexpr int kVoiceClock = 15;

// Error bits of a time text, one per field.
constexpr int kErrYear = 1, kErrMonth = 2, kErrDay = 4, kErrHour = 8, kErrMin = 16, kErrSec = 32;

struct Fields {
  int yy, mon, day, hour, min, sec;
  int err;
};

// Two characters as a number; a missing or non-digit character sets *bad
// (only the build date reads a non-digit as 0).
int pair(const char* s, size_t len, int at, bool* bad) {
  int v = 0;
  for (int i = 0; i < 2; i++) {
    const size_t k = static_cast<size_t>(at + i);
    // Positions at or past the text's end read as '\0' and so mark the field bad.
    const char c = k < len ? s[k] : '\0';
    if (c < '0' || c > '9')
      *bad = true;
    else
      v = v * 10 + (c - '0');
  }
  return v;
}

// Longest text a time field is read from.
constexpr size_t kTimeTextMax = 31;

// Fields at the given character positions, with a digit check per field.
Fields parse_checked(const char* s, const int at[6]) {
  Fields f{};
  // Bounded at 31, so a missing terminator never reads beyond that.
  const size_t len = strnlen(s, kTimeTextMax);
  int* out[6] = {&f.yy, &f.mon, &f.day, &f.hour, &f.min, &f.sec};
  const int bits[6] = {kErrYear, kErrMonth, kErrDay, kErrHour, kErrMin, kErrSec};
  for (int i = 0; i < 6; i++) {
    bool bad = false;
    *out[i] = pair(s, len, at[i], &bad);
    if (bad) f.err |= bits[i];
  }
  // Years are two digits, stored as 100 + yy in tm_year; for example yy 24 gives 2024.
  if (f.yy > 99) f.err |= kErrYear;
  if (f.mon < 1 || f.mon > 12) f.err |= kErrMonth;
  if (f.day < 1 || f.day > 31) f.err |= kErrDay;
  if (f.hour > 23) f.err |= kErrHour;
  if (f.min >= 60) f.err |= kErrMin;
  if (f.sec >= 60) f.err |= kErrSec;
  return f;
}

struct tm local_tm(const Fields& f) {
  struct tm t{};
  t.tm_year = 100 + f.yy;
  t.tm_mon = f.mon - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.min;
  t.tm_sec = f.sec;
  t.tm_isdst = -1;
  return t;
}

struct tm now_local() {
  struct tm t{};
  clk::local(clk::now(), &t);
  return t;
}

// Sets the clock from checked fields plus add seconds; the time set, or 0.
time_t set_from_fields(const Fields& f, int add, const char* what) {
  if (f.err != 0) {
    Log_Line("[v3_timer] %sCheck gtErr=%d  Do not sync RTC \r\n", what, f.err);
    return 0;
  }
  struct tm t = local_tm(f);
  // add seconds are put on after mktime reads the fields as local time.
  const time_t set = mktime(&t) + add;
  struct tm utc{};
  gmtime_r(&set, &utc);
  const struct tm old = now_local();
  Set_Time_to_Rtc(&utc);
  struct tm n{};
  localtime_r(&set, &n);
  // An empty what logs as svr_new, anything else as timeset.cfg.
  Log_Line("[v3_timer] gtErr=%d %s=%03d%02d%02d_%02d%02d%02d old_sys=%03d%02d%02d_%02d%02d%02d \r\n", f.err,
           what[0] == '\0' ? "svr_new" : "timeset.cfg", n.tm_year, n.tm_mon + 1, n.tm_mday, n.tm_hour, n.tm_min,
           n.tm_sec, old.tm_year, old.tm_mon + 1, old.tm_mday, old.tm_hour, old.tm_min, old.tm_sec);
  return set;
}

}  // namespace

int Change_Mmm_char_to_month(const char* text) {
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; i++)
    if (strncmp(text, kMonths[i], 3) == 0) return i + 1;
  // Unknown names give 0, which the caller's month check rejects; "Mar" gives 3.
  return 0;
}

void Check_RTC_with_FW_Date_Time() {
  const char* date = kV3start_Build_Date;  // "Mmm dd yyyy"
  const char* time_text = kV3start_Build_Time;  // "hh:mm:ss"
  // The build date pads a one-digit day with a blank: a non-digit counts as 0.
  auto digits = [](const char* s, int at) {
    int v = 0;
    for (int i = 0; i < 2; i++) {
      const char c = s[at + i];
      v = v * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
    }
    return v;
  };
  Fields f{};
  f.mon = Change_Mmm_char_to_month(date);
  f.day = digits(date, 4);
  // Positions 9 and 10 are the last two year digits: "Mar  5 2024" gives day 5 (the blank reads as
  // 0) and yy 24.
  f.yy = digits(date, 9);
  f.hour = digits(time_text, 0);
  f.min = digits(time_text, 3);
  f.sec = digits(time_text, 6);
  Log_Line("[v3_start] %s_%s fw_tm=%02d%02d%02d_%02d%02d%02d \r\n", date, time_text, f.yy, f.mon, f.day, f.hour,
           f.min, f.sec);
  int err = 0;
  // Unlike the text parsers, the year is not checked here.
  if (f.day < 1 || f.day > 31) err |= kErrDay;
  if (f.mon < 1 || f.mon > 12) err |= kErrMonth;
  if (f.hour > 23) err |= kErrHour;
  if (f.min >= 60) err |= kErrMin;
  if (f.sec >= 60) err |= kErrSec;
  if (err != 0) {
    Log_Line("[v3_start] FW Date_Time Check gtErr=%d  Do not sync RTC \r\n", err);
    return;
  }
  struct tm fw = local_tm(f);
  const time_t fw_t = mktime(&fw);
  const time_t now = clk::now();
  // The clock is only moved forward: a system time at or after the build time is kept.
  if (now >= fw_t) return;
  const struct tm old = now_local();
  Set_Time_to_Rtc(&fw);
  Log_Line("[v3_start] fw_tm=%03d%02d%02d_%02d%02d%02d Sys=%03d%02d%02d_%02d%02d%02d \r\n", fw.tm_year, fw.tm_mon + 1,
           fw.tm_mday, fw.tm_hour, fw.tm_min, fw.tm_sec, old.tm_year, old.tm_mon + 1, old.tm_mday, old.tm_hour,
           old.tm_min, old.tm_sec);
}

int Set_Time_to_Rtc(const struct tm* tm) {
  Log_Line("[%s] set time %04d.%02d.%02d_%02d:%02d:%02d\n", __func__, tm->tm_year + 1900, tm->tm_mon + 1,
           tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  board::RtcDevice& rtc = board::rtc();
  const char* node = "/dev/rtc";
  int fd = rtc.open(node);
  // Tries /dev/rtc, then /dev/rtc0; if both fail, hwclock still runs and 0 is returned.
  if (fd <= 0) {
    node = "/dev/rtc0";
    fd = rtc.open(node);
    if (fd < 0) {
      runner::system(kHwclockLine);
      return 0;
    }
  }
  board::RtcTime r;
  r.sec = tm->tm_sec;
  r.min = tm->tm_min;
  r.hour = tm->tm_hour;
  r.mday = tm->tm_mday;
  r.mon = tm->tm_mon;
  r.year = tm->tm_year;
  rtc.set_time(fd, r);
  Log_Line("[v3_timer] %s : sync to %s \n", __func__, node);
  rtc.close(fd);
  runner::system(kHwclockLine);
  return 1;
}

time_t ServerTime_to_Rtc_SetTime(const char* text) {
  // Characters 0 and 1 are skipped; each field takes two digits from position 2 on.
  static const int at[6] = {2, 4, 6, 8, 10, 12};
  return set_from_fields(parse_checked(text, at), 1, "");
}

time_t Set_timeset_cfg_to_Rtc_SetTime(const char* text) {
  // For "2024-03-15 08:30:00" this reads yy 24, month 3, day 15, 08:30:00, then sets the clock 15
  // s later.
  static const int at[6] = {2, 5, 8, 11, 14, 17};
  return set_from_fields(parse_checked(text, at), 15, "timeset.cfg ");
}

int LoadTimeSetConfigFile() {
  Log_Line("[%s] Check timeset.cfg \r\n", __func__);
  const std::string path = devroot::path(kTimesetPath);
  int n = 0;
  // Zeroed, so a short file never reads stale bytes as time fields.
  char buf[kTimesetReadMax + 1] = {};
  {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Returns 1 only when the file cannot be opened; otherwise it returns 0 and deletes the file,
    // even if it was too short to use.
    if (!fd.ok()) return 1;
    n = static_cast<int>(::read(fd.get(), buf, kTimesetReadMax));
  }
  // 19 bytes is the length of "YYYY-MM-DD hh:mm:ss"; a failed read gives -1 and lands in the fail
  // branch.
  if (n >= kTimesetMinLen) {
    Log_Line("[timeset.cfg] read_size_ok=%d\n", n);
    Set_timeset_cfg_to_Rtc_SetTime(buf);
  } else {
    Log_Line("[timeset.cfg] read_size_fail=%d \n", n);
  }
  ::unlink(path.c_str());
  return 0;
}

time_t Make_time_t_value_from_GpsTime__at_TimeSync(const Gps_PsData* gps) {
  // Needs a fix ('A') and at least 4 satellites; 0 means no usable time.
  if (gps->status != 'A' || gps->satUsed <= 3) return 0;
  Fields f{gps->year, gps->month, gps->day, gps->hour, gps->minute, gps->second, 0};
  if (f.yy >= 100) f.err |= kErrYear;
  if (f.mon < 1 || f.mon > 12) f.err |= kErrMonth;
  if (f.day < 1 || f.day > 31) f.err |= kErrDay;
  if (f.hour > 23) f.err |= kErrHour;
  if (f.min >= 60) f.err |= kErrMin;
  if (f.sec >= 60) f.err |= kErrSec;
  if (f.err != 0) {
    Log_Line("[v3_timer] Check gtErr=%d  Do not sync GpsOffset \r\n", f.err);
    return 0;
  }
  struct tm t = local_tm(f);
  return mktime(&t);
}

int Make_GpsOffset_id_from_TimeGap(int gap) {
  // Indexes 0..13: gap below the bound; 14..32: gap at or below it.
  static const int kBelow[14] = {-41400, -37800, -34200, -30600, -27000, -23400, -19800,
                                 -17100, -15300, -13500, -11700, -9000,  -5400,  -1800};
  static const int kAtMost[19] = {1799,  5399,  8999,  11699, 13499, 15299, 17099, 18899, 20249, 21149,
                                  22499, 24299, 26999, 30599, 33299, 35099, 37799, 41399, 44999};
  // Example: a gap of -2000 is first below -1800 and gives 13; a gap of 0 falls to the second
  // table and, being at most 1799, gives 14; anything above 44999 gives 33.
  for (int i = 0; i < 14; i++)
    if (gap < kBelow[i]) return i;
  for (int i = 0; i < 19; i++)
    if (gap <= kAtMost[i]) return 14 + i;
  return 33;
}

void Check_Clock_On_Time_Alarm_Set() {
  const struct tm t = now_local();
  // Fires once per hour, on the first call at minute 0 of an hour not yet seen.
  if (t.tm_hour == Clock_Alarm_Old || t.tm_min != 0) {
    Clock_Alarm_Old = t.tm_hour;
  } else {
    // Only a call within the first two seconds of the hour arms the system-clock reload.
    if (t.tm_sec < 2) Rtc_to_Sys_Flag = 1;
    if (v3Cfg_Run_.alarm_ontime_flag == 1) {
      // The chime hour is 0 to 11: 15:00 gives 3, midnight 0.
      RunState_start.chime_hour = t.tm_hour % 12;
      Request_Voice_Out(kVoiceClock);
    }
    Log_Line("[v3start] clock_on_time. ");
    Clock_Alarm_Old = t.tm_hour;
  }
  // The reload runs only at minute 1; if an event lasts past it, the flag stays set until minute 1
  // of a later hour.
  if (Rtc_to_Sys_Flag != 1 || t.tm_min != 1) return;
  if (Record_Type_Def != 2) {
    // For other record types the reload is dropped without running hwclock.
    Rtc_to_Sys_Flag = 0;
    return;
  }
  // A parking clip must not see the clock jump: wait for the event to end.
  if (Event_Led_Flag != 0 || Event_Now_Flag != 0) return;
  Rtc_to_Sys_Flag = 0;
  runner::system(kHwclockLine);
  Log_Line("[v3start] hwclock -s --hctosys Now. ");
}
