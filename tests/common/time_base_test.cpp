/*
 * Checks the time helpers against a faked clock. Each test sets a wall time and a monotonic time
 * through clk::fake, then compares the text and integer forms the helpers produce with exact
 * expected values. The cases cover the ten-second wrap counters, month and weekday names, and the
 * log-line prefix. The fixture pins TZ to UTC so formatted wall times match the values built by
 * utc(). Its teardown calls clk::real so a fake clock set in one test does not reach the next.
 */
#include "time_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "clock.h"
#include "log_line.h"

namespace {

// Builds a time_t from UTC calendar fields with a 1-based month, converted to tm's 0-based month.
// timegm ignores TZ, so the result does not depend on the fixture's setting.
time_t utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

class TimeBase : public ::testing::Test {
 protected:
  // The comma operator runs tzset after setenv, so the library rereads TZ before anything is
  // formatted.
  void SetUp() override { setenv("TZ", "UTC", 1), tzset(); }
  void TearDown() override { clk::real(); }
};

// One wall time together with the exact text each formatter must produce for it; name only labels
// failures.
struct TextCase {
  const char* name;
  timespec wall;
  const char* hhmmss_msec;
  const char* hhmmss_usec;
  const char* ymd_usec;
  const char* yy_com;
  const char* year_com;
  const char* ymd;
};

TEST_F(TimeBase, TextFormsOfTheWallClock) {
  const TextCase cases[] = {
      {"morning", {utc(2024, 3, 7, 8, 5, 9), 42517000}, "08:05:09.042...", "08:05:09.042517",
       "2024.03.07_08:05:09.042517", "240307,080509,042517", "20240307,080509,042517", "20240307_080509"},
      {"midnight", {utc(2025, 1, 1, 0, 0, 0), 0}, "00:00:00.000...", "00:00:00.000000",
       "2025.01.01_00:00:00.000000", "250101,000000,000000", "20250101,000000,000000", "20250101_000000"},
      {"last ms", {utc(2024, 12, 31, 23, 59, 59), 999999999}, "23:59:59.999...", "23:59:59.999999",
       "2024.12.31_23:59:59.999999", "241231,235959,999999", "20241231,235959,999999", "20241231_235959"},
      {"1999", {utc(1999, 12, 31, 12, 0, 0), 1000}, "12:00:00.000...", "12:00:00.000001",
       "1999.12.31_12:00:00.000001", " 01231,120000,000001", "19991231,120000,000001", "19991231_120000"},
  };
  for (const TextCase& c : cases) {
    // clk::fake takes the wall time first and the monotonic time second; only the wall time
    // matters for these formatters.
    clk::fake(c.wall, {1, 0});
    char buf[32];
    EXPECT_STREQ(GetReal_hhmmss_msec(buf), c.hhmmss_msec) << c.name;
    // The msec form keeps three digits and appends "...", always 15 characters. In the "last ms"
    // case, 999999999 ns gives .999 and .999999 with no rounding into the next second.
    EXPECT_EQ(strlen(buf), 15u);
    EXPECT_STREQ(GetReal_hhmmss_usec(buf), c.hhmmss_usec) << c.name;
    EXPECT_STREQ(GetReal_yearmmdd_hhmmss_usec(buf), c.ymd_usec) << c.name;
    EXPECT_STREQ(GetReal_yymmdd_hhmmss_usec_com(buf), c.yy_com) << c.name;
    EXPECT_STREQ(GetReal_yearmmdd_hhmmss_usec_com(buf), c.year_com) << c.name;
    EXPECT_STREQ(GetReal_yearmmdd_hhmmss(buf), c.ymd) << c.name;
    // The integer form is the milliseconds within the second: 42517000 ns / 1000000 = 42 for the
    // morning case.
    EXPECT_EQ(GetReal_hhmmss_msec_int(buf), static_cast<int>(c.wall.tv_nsec / 1000000)) << c.name;
  }
}

TEST_F(TimeBase, TextIsPaddedWithZerosToThirtyTwoBytes) {
  clk::fake({utc(2024, 3, 7, 8, 5, 9), 42517000}, {1, 0});
  char buf[32];
  // Prefill with 'x' so any byte the formatter leaves unwritten after the terminator shows up.
  memset(buf, 'x', sizeof buf);
  GetReal_hhmmss_usec(buf);
  for (size_t i = strlen(buf); i < sizeof buf; ++i) EXPECT_EQ(buf[i], '\0') << i;
}

TEST_F(TimeBase, ClockFailureLeavesTheBufferUnchanged) {
  clk::fake({utc(2024, 3, 7, 8, 5, 9), 0}, {1, 0});
  // With the clock failing, the text helpers return the untouched buffer, the int form returns 0
  // and Str_hhmmss_usec returns -1.
  clk::fake_fail(true);
  char buf[32] = "previous";
  EXPECT_STREQ(GetReal_hhmmss_msec(buf), "previous");
  EXPECT_EQ(GetReal_hhmmss_msec_int(buf), 0);
  EXPECT_STREQ(GetReal_yearmmdd_hhmmss(buf), "previous");
  EXPECT_EQ(Str_hhmmss_usec(buf), -1);
  EXPECT_STREQ(buf, "previous");
}

// tnus is the seconds modulo ten times 1000000 plus the microseconds. For example, 19.999999999 s
// gives 9*1000000+999999 = 9999999, and it wraps to 0 at 20 s. tick keeps the whole seconds, so
// 1234567.500123 s gives 1234567500123.
TEST_F(TimeBase, MonotonicCountersAndTheTenSecondWrap) {
  struct Case {
    timespec mono;
    int tnus, tnms, usec, msec;
    uint64_t tick;
  } cases[] = {
      {{19, 999999999}, 9999999, 9999, 999999, 999, 19999999},
      {{20, 0}, 0, 0, 0, 0, 20000000},
      {{1234567, 500123456}, 7500123, 7500, 500123, 500, 1234567500123ull},
  };
  for (const Case& c : cases) {
    clk::fake({0, 0}, c.mono);
    EXPECT_EQ(sysTime_tnus(), c.tnus);
    EXPECT_EQ(sysTime_tnms(), c.tnms);
    EXPECT_EQ(sysTime_usec(), c.usec);
    EXPECT_EQ(sysTime_msec(), c.msec);
    EXPECT_EQ(sysTime_tick(), c.tick);
  }
  // The real-time counters read the wall clock the same way: 13.25 s past the minute gives
  // 3*1000000+250000 = 3250000.
  clk::fake({utc(2024, 1, 1, 0, 0, 13), 250000000}, {0, 0});
  EXPECT_EQ(realTime_tnus(), 3250000);
  EXPECT_EQ(realTime_tnms(), 3250);
  EXPECT_EQ(realTime_usec(), 250000);
  EXPECT_EQ(realTime_msec(), 250);
  // An elapsed step across the wrap.
  EXPECT_EQ(sysTime_tnus_diff(9999000, 1000), 2000);
  // Across the wrap the step counts the ten-second period: 1000 - 9999000 + 10000000 = 2000.
  // Without a wrap it is the plain difference, 600 - 100 = 500.
  EXPECT_EQ(sysTime_tnus_diff(100, 600), 500);
}

TEST_F(TimeBase, MonotonicTextForms) {
  clk::fake({0, 0}, {3723, 4005000});  // 01:02:03.004005 since boot
  char buf[32];
  EXPECT_STREQ(Getstr_hhmmss_msec(buf), "01:02:03.004...");
  EXPECT_STREQ(Getstr_hhmmss_usec(buf), "01:02:03.004005");
  // The date part is the epoch day, because the 3723 s of monotonic time is formatted counting
  // from zero; the Str_ form fills buf and returns 0.
  EXPECT_STREQ(Getstr_yearmmdd_hhmmss_usec(buf), "1970.01.01_01:02:03.004005");
  EXPECT_EQ(Str_yearmmdd_hhmmss_usec(buf), 0);
  EXPECT_STREQ(buf, "1970.01.01_01:02:03.004005");
}

TEST_F(TimeBase, MonthAndWeekdayNames) {
  const char* months[] = {"Jan.", "Feb.", "Mar.", "Apr.", "May.", "Jun.",
                          "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
  char out[8];
  for (int m = 0; m < 12; ++m) {
    Get_Month_Str(m, out);
    EXPECT_STREQ(out, months[m]);
  }
  // Out-of-range indices leave the output untouched; for weekdays, 7 is tested as the upper bound
  // in place of month 12.
  for (int bad : {-1, 12}) {
    strcpy(out, "keep");
    Get_Month_Str(bad, out);
    EXPECT_STREQ(out, "keep");
    Get_Week_Str(bad == 12 ? 7 : bad, out);
    EXPECT_STREQ(out, "keep");
  }
  Get_Week_Str(0, out);
  EXPECT_STREQ(out, "Sun.");
  Get_Week_Str(6, out);
  EXPECT_STREQ(out, "Sat.");
}

TEST_F(TimeBase, LogLineHasPrefixBlankAndTextAsGiven) {
  clk::fake({utc(2024, 3, 7, 8, 5, 9), 42517000}, {1, 0});
  ::testing::internal::CaptureStdout();
  // Each line gets the msec wall form and one blank in front. The text is formatted printf-style
  // and nothing is appended, so a line without "\r\n" runs into the next.
  Log_Line("[v3_shmem] attach %d\r\n", 13);
  Log_Line("[v3start] no ending");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "08:05:09.042... [v3_shmem] attach 13\r\n08:05:09.042... [v3start] no ending");

  ::testing::internal::CaptureStderr();
  // Errors go to stderr as "Error  (module|function|line): ", with two blanks after Error,
  // followed by the formatted text.
  Log_Error("v3_config", "Load_Config", 42, "bad size %d\n", 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error  (v3_config|Load_Config|42): bad size 7\n");
}

TEST_F(TimeBase, LogPrefixKeepsThePreviousTimeWhenTheClockFails) {
  clk::fake({utc(2024, 3, 7, 8, 5, 9), 42517000}, {1, 0});
  ::testing::internal::CaptureStdout();
  Log_Line("a\n");
  clk::fake_fail(true);
  // After the clock fails, the prefix from the last successful read is printed again.
  Log_Line("b\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "08:05:09.042... a\n08:05:09.042... b\n");
}

}  // namespace
