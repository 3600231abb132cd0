/*
 * Reads the monotonic and real-time clocks through clk and turns them into integer counters and
 * fixed 32-byte text stamps. The counter functions call read_clock and scale its seconds and
 * nanoseconds. The tnus and tnms forms keep only the seconds modulo 10, so they wrap every ten
 * seconds, and sysTime_tnus_diff undoes one such wrap. Every text function goes through
 * format_time, which reads local broken-down time via read_local and writes one of six layouts
 * through put_text, so callers must pass a buffer of at least 32 bytes. A clock or local-time
 * failure writes nothing to the buffer.
 */
#include "time_base.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "clock.h"

namespace {

constexpr int kTextSize = 32;

// The result of gettime is ignored, so a failed read yields the zero-initialised timespec and
// every counter built on it reads 0.
timespec read_clock(clockid_t id) {
  timespec ts{};
  clk::gettime(id, &ts);
  return ts;
}

// Only the last decimal digit of the seconds is kept, so the value wraps every 10 s. Example:
// tv_sec 1234567 and tv_nsec 890123456 give 7 * 1000000 + 890123 = 7890123, within 0..9999999.
int tnus(const timespec& ts) { return static_cast<int>((ts.tv_sec % 10) * 1000000 + ts.tv_nsec / 1000); }
int tnms(const timespec& ts) { return static_cast<int>((ts.tv_sec % 10) * 1000 + ts.tv_nsec / 1000000); }

// Formats into a zeroed scratch and copies all 32 bytes to buf.
__attribute__((format(printf, 2, 3))) void put_text(char* buf, const char* fmt, ...) {
  // The zeroed scratch makes every byte after the text zero in buf, and vsnprintf cuts text at 31
  // characters plus its terminator.
  char scratch[kTextSize] = {};
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(scratch, sizeof scratch, fmt, ap);
  va_end(ap);
  // Always copies 32 bytes whatever the text length, so buf must hold at least kTextSize bytes.
  memcpy(buf, scratch, kTextSize);
}

// Reads a clock and its local broken-down time; false on failure.
bool read_local(clockid_t id, struct tm* t, long* nsec) {
  timespec ts{};
  if (clk::gettime(id, &ts) != 0) return false;
  if (!clk::local(ts.tv_sec, t)) return false;
  *nsec = ts.tv_nsec;
  return true;
}

enum class Form { HmsMsec, HmsUsec, YmdHmsUsec, YyCom, YearCom, YmdHms };

// On a clock or local-time failure it returns false before touching buf or msec.
bool format_time(clockid_t id, Form form, char* buf, int* msec = nullptr) {
  struct tm t{};
  long ns = 0;
  if (!read_local(id, &t, &ns)) return false;
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar numbers here.
  int year = t.tm_year + 1900, mon = t.tm_mon + 1;
  // ms and us are the fraction of the current second only, not totals.
  int ms = static_cast<int>(ns / 1000000), us = static_cast<int>(ns / 1000);
  switch (form) {
    case Form::HmsMsec:
      put_text(buf, "%02d:%02d:%02d.%03d...", t.tm_hour, t.tm_min, t.tm_sec, ms);
      break;
    case Form::HmsUsec:
      put_text(buf, "%02d:%02d:%02d.%06d", t.tm_hour, t.tm_min, t.tm_sec, us);
      break;
    case Form::YmdHmsUsec:
      put_text(buf, "%4d.%02d.%02d_%02d:%02d:%02d.%06d", year, mon, t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_sec, us);
      break;
    case Form::YyCom:
      // Years before 2000 print as 0, so the two-digit year field shows " 0" from the %2d.
      put_text(buf, "%2d%02d%02d,%02d%02d%02d,%06d", year >= 2000 ? year - 2000 : 0, mon, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec, us);
      break;
    case Form::YearCom:
      put_text(buf, "%4d%02d%02d,%02d%02d%02d,%06d", year, mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
               us);
      break;
    case Form::YmdHms:
      put_text(buf, "%4d%02d%02d_%02d%02d%02d", year, mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      break;
  }
  if (msec != nullptr) *msec = ms;
  return true;
}

}  // namespace

uint64_t sysTime_tick() {
  timespec ts = read_clock(CLOCK_MONOTONIC);
  // Widened to 64 bits before scaling so the microsecond total cannot overflow.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
int sysTime_tnus() { return tnus(read_clock(CLOCK_MONOTONIC)); }
int sysTime_tnms() { return tnms(read_clock(CLOCK_MONOTONIC)); }
int sysTime_usec() { return static_cast<int>(read_clock(CLOCK_MONOTONIC).tv_nsec / 1000); }
int sysTime_msec() { return static_cast<int>(read_clock(CLOCK_MONOTONIC).tv_nsec / 1000000); }
int realTime_tnus() { return tnus(read_clock(CLOCK_REALTIME)); }
int realTime_tnms() { return tnms(read_clock(CLOCK_REALTIME)); }
int realTime_usec() { return static_cast<int>(read_clock(CLOCK_REALTIME).tv_nsec / 1000); }
int realTime_msec() { return static_cast<int>(read_clock(CLOCK_REALTIME).tv_nsec / 1000000); }

int sysTime_tnus_diff(int earlier, int later) {
  // Adding 10000000 before the second modulo keeps the result non-negative across a wrap. Example:
  // earlier 9999000 and later 500 give -9998500, then 1500 µs. Gaps of 10 s or more cannot be told
  // apart.
  return ((later - earlier) % 10000000 + 10000000) % 10000000;
}

char* GetReal_hhmmss_msec(char* buf) {
  format_time(CLOCK_REALTIME, Form::HmsMsec, buf);
  return buf;
}
int GetReal_hhmmss_msec_int(char* buf) {
  int ms = 0;
  // A failed read returns 0, the same as a reading whose millisecond part is 0.
  return format_time(CLOCK_REALTIME, Form::HmsMsec, buf, &ms) ? ms : 0;
}
char* GetReal_hhmmss_usec(char* buf) {
  format_time(CLOCK_REALTIME, Form::HmsUsec, buf);
  return buf;
}
char* GetReal_yearmmdd_hhmmss_usec(char* buf) {
  format_time(CLOCK_REALTIME, Form::YmdHmsUsec, buf);
  return buf;
}
char* GetReal_yymmdd_hhmmss_usec_com(char* buf) {
  format_time(CLOCK_REALTIME, Form::YyCom, buf);
  return buf;
}
char* GetReal_yearmmdd_hhmmss_usec_com(char* buf) {
  format_time(CLOCK_REALTIME, Form::YearCom, buf);
  return buf;
}
char* GetReal_yearmmdd_hhmmss(char* buf) {
  format_time(CLOCK_REALTIME, Form::YmdHms, buf);
  return buf;
}
char* Getstr_hhmmss_msec(char* buf) {
  format_time(CLOCK_MONOTONIC, Form::HmsMsec, buf);
  return buf;
}
char* Getstr_hhmmss_usec(char* buf) {
  format_time(CLOCK_MONOTONIC, Form::HmsUsec, buf);
  return buf;
}
char* Getstr_yearmmdd_hhmmss_usec(char* buf) {
  format_time(CLOCK_MONOTONIC, Form::YmdHmsUsec, buf);
  return buf;
}
// 0 when written, -1 when the clock or local-time read failed.
int Str_hhmmss_usec(char* buf) { return format_time(CLOCK_MONOTONIC, Form::HmsUsec, buf) ? 0 : -1; }
int Str_yearmmdd_hhmmss_usec(char* buf) {
  return format_time(CLOCK_MONOTONIC, Form::YmdHmsUsec, buf) ? 0 : -1;
}

void Get_Month_Str(int month, char* out) {
  static const char* kMonths[12] = {"Jan.", "Feb.", "Mar.", "Apr.", "May.", "Jun.",
                                    "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
  if (month < 0 || month > 11) return;
  // Copies 5 bytes, the four characters plus the terminator, so out must hold 5 bytes.
  memcpy(out, kMonths[month], 5);
}

void Get_Week_Str(int weekday, char* out) {
  static const char* kDays[7] = {"Sun.", "Mon.", "Tue.", "Wed.", "Thu.", "Fri.", "Sat."};
  if (weekday < 0 || weekday > 6) return;
  memcpy(out, kDays[weekday], 5);
}
