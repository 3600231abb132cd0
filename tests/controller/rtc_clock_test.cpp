// The clock: texts from the phone, the card file and the GPS to the
// battery-backed clock's nine fields, the zone index of a time gap, the
// build-time check and the hourly chime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_defaults.h"
#include "config_record.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "gps_module.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "step_records.h"
#include "voice.h"

namespace {

// Fills the clock's fields in tm style: years counted from 1900 and months from 0.
board::RtcTime rtc_time(int y, int mo, int d, int h, int mi, int s) {
  board::RtcTime t;
  t.year = y - 1900;
  t.mon = mo - 1;
  t.mday = d;
  t.hour = h;
  t.min = mi;
  t.sec = s;
  return t;
}

// tm_isdst -1 lets mktime decide daylight time from the local zone, so the result matches what the
// code under test computes for local wall time.
time_t local_time(int y, int mo, int d, int h, int mi, int s) {
  struct tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Each test starts from the factory settings in v3Cfg_Run_ and from a fake RTC with no recorded
// writes or calls.
class ClockTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Load_Factory_Reset_Config__V3_Model(&v3Cfg_Run_);
    rtc().times.clear();
    rtc().calls.clear();
  }
  board::FakeRtc& rtc() { return tree().rtc; }
  // Returns what fn printed to stdout, captured through gtest's internal capture.
  static std::string logged(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
  static std::vector<unsigned> voices() {
    std::vector<unsigned> out;
    for (unsigned v; (v = Take_Voice_Out_Next()) != 0;) out.push_back(v);
    return out;
  }
  // Sets the fake real-time clock to the given local time on 2024-03-07.
  void at(int h, int mi, int s) {
    clk::fake_set(CLOCK_REALTIME, {local_time(2024, 3, 7, h, mi, s), 0});
  }
};

TEST_F(ClockTest, PhoneTextsToClockOrErrorBits) {
  struct Row {
    const char* text;
    int err;  // 0: set
  };
  // The texts have the form YYYYMMDDhhmmss. Each bad field sets its own bit: 1 for the year, 2
  // month, 4 day, 8 hour, 16 minute, 32 second. "2021" alone fails every bit except the year. A
  // letter in the minutes sets 16 and a space in the hour sets 8. On any error the function
  // returns 0, writes nothing to the RTC and logs gtErr.
  const Row rows[] = {
      {"20210419164623", 0},  {"20211319164623", 2},  {"20210400164623", 4},   {"20210419244623", 8},
      {"20210419236023", 16}, {"20210419164660", 32}, {"2021041916a623", 16},  {"20-10419164623", 1},
      {"2021", 2 | 4 | 8 | 16 | 32}, {"20210419 64623", 8}, {"20210419235959", 0},
  };
  for (const Row& r : rows) {
    rtc().times.clear();
    time_t set = 0;
    const std::string log = logged([&] { set = ServerTime_to_Rtc_SetTime(r.text); });
    if (r.err == 0) {
      EXPECT_GT(set, 0) << r.text;
      EXPECT_EQ(rtc().times.size(), 1u) << r.text;
    } else {
      EXPECT_EQ(set, 0) << r.text;
      EXPECT_TRUE(rtc().times.empty()) << r.text;
      EXPECT_NE(log.find("[v3_timer] Check gtErr=" + std::to_string(r.err) + "  Do not sync RTC"), std::string::npos)
          << r.text << log;
    }
  }
  rtc().times.clear();
  // Both the returned time and the time written to the RTC are one second past the text (16:46:23
  // becomes 16:46:24).
  EXPECT_EQ(ServerTime_to_Rtc_SetTime("20210419164623"), local_time(2021, 4, 19, 16, 46, 24));
  ASSERT_EQ(rtc().times.size(), 1u);
  EXPECT_EQ(rtc().times[0], rtc_time(2021, 4, 19, 16, 46, 24));
}

TEST_F(ClockTest, CardFileSetsTheClockFifteenSecondsOnAndGoes) {
  // The card text "YYYY-MM-DD hh:mm:ss" is written to the RTC 15 seconds later (23 becomes 38).
  // The file is deleted and "hwclock -s --hctosys" runs once.
  tree().write("/mnt/extsd/timeset.cfg", "2021-04-19 16:46:23\n");
  EXPECT_EQ(LoadTimeSetConfigFile(), 0);
  ASSERT_EQ(rtc().times.size(), 1u);
  EXPECT_EQ(rtc().times[0], rtc_time(2021, 4, 19, 16, 46, 38));
  EXPECT_FALSE(tree().exists("/mnt/extsd/timeset.cfg"));
  EXPECT_EQ(journal_of("/sbin/hwclock"), (std::vector<std::string>{"/sbin/hwclock -s --hctosys"}));

  struct Row {
    std::string text;
    const char* log;
  };
  // A text shorter than the full form logs its length (10 and 18). A bad hour logs gtErr=8. The
  // text with other separators is reported only for hour 24. Every case deletes the file and
  // returns 0. A call with no file returns 1.
  const Row rows[] = {
      {"2021-04-19", "[timeset.cfg] read_size_fail=10 \n"},
      {"2021-04-19 16:46:2", "[timeset.cfg] read_size_fail=18 \n"},
      {"2021-04-19 1x:46:23", "[v3_timer] timeset.cfg Check gtErr=8  Do not sync RTC"},
      {"2021/04/19_24.46.23", "[v3_timer] timeset.cfg Check gtErr=8  Do not sync RTC"},
  };
  for (const Row& r : rows) {
    rtc().times.clear();
    tree().write("/mnt/extsd/timeset.cfg", r.text);
    const std::string log = logged([] { EXPECT_EQ(LoadTimeSetConfigFile(), 0); });
    EXPECT_NE(log.find(r.log), std::string::npos) << r.text << log;
    EXPECT_TRUE(rtc().times.empty()) << r.text;
    EXPECT_FALSE(tree().exists("/mnt/extsd/timeset.cfg")) << r.text;
  }
  EXPECT_EQ(LoadTimeSetConfigFile(), 1);
}

TEST_F(ClockTest, GpsTimeOnlyFromAGoodFix) {
  // A time is returned only with status 'A' and at least 4 satellites in use. Year 21 means 2021.
  // Three satellites or status 'V' give 0, and hour 24 gives 0 plus a gtErr=8 log line.
  Gps_PsData g{};
  g.status = 'A';
  g.satUsed = 4;
  g.year = 21;
  g.month = 4;
  g.day = 19;
  g.hour = 16;
  g.minute = 46;
  g.second = 23;
  EXPECT_EQ(Make_time_t_value_from_GpsTime__at_TimeSync(&g), local_time(2021, 4, 19, 16, 46, 23));
  Gps_PsData bad = g;
  bad.satUsed = 3;
  EXPECT_EQ(Make_time_t_value_from_GpsTime__at_TimeSync(&bad), 0);
  bad = g;
  bad.status = 'V';
  EXPECT_EQ(Make_time_t_value_from_GpsTime__at_TimeSync(&bad), 0);
  bad = g;
  bad.hour = 24;
  std::string log = logged([&] { EXPECT_EQ(Make_time_t_value_from_GpsTime__at_TimeSync(&bad), 0); });
  EXPECT_NE(log.find("gtErr=8  Do not sync GpsOffset"), std::string::npos);
}

TEST_F(ClockTest, ZoneIndexBoundaries) {
  // Each pair is a gap in seconds and its index. The edges shown are -41400 (index 1, one second
  // less gives 0), the span -1800 to 1799 (index 14), 1800 (15), 32400 (28) and 45000 (33, one
  // second less gives 32).
  const std::pair<int, int> rows[] = {{-41401, 0}, {-41400, 1}, {-1801, 13}, {-1800, 14}, {0, 14},
                                      {1799, 14},  {1800, 15},  {32400, 28}, {44999, 32}, {45000, 33}};
  for (auto [gap, id] : rows) EXPECT_EQ(Make_GpsOffset_id_from_TimeGap(gap), id) << gap;
}

TEST_F(ClockTest, BuildTimeNeverMovesALaterClockBack) {
  // The build time is 2021-04-19 16:46:23. A clock already later, as in 2024, is not written. A
  // clock set to 2020 is moved forward to the build time. An unknown month name gives 0.
  Check_RTC_with_FW_Date_Time();  // the fixture's clock is in 2024
  EXPECT_TRUE(rtc().times.empty());
  clk::fake_set(CLOCK_REALTIME, {local_time(2020, 1, 1, 0, 0, 0), 0});
  Check_RTC_with_FW_Date_Time();
  ASSERT_EQ(rtc().times.size(), 1u);
  EXPECT_EQ(rtc().times[0], rtc_time(2021, 4, 19, 16, 46, 23));
  EXPECT_EQ(Change_Mmm_char_to_month("Dec 1 2021"), 12);
  EXPECT_EQ(Change_Mmm_char_to_month("Xyz"), 0);
}

TEST_F(ClockTest, NoClockNodeOnlyReloadsTheSystemClock) {
  // Both device nodes are tried in turn. The call returns 0 without writing a time, and hwclock
  // still runs once to reload the system clock.
  rtc().fail("open", ENOENT);
  struct tm t{};
  t.tm_year = 121;
  t.tm_mday = 1;
  EXPECT_EQ(Set_Time_to_Rtc(&t), 0);
  EXPECT_EQ(rtc().calls, (std::vector<std::string>{"open /dev/rtc", "open /dev/rtc0"}));
  EXPECT_EQ(journal_of("/sbin/hwclock").size(), 1u);
}

// Clock_Alarm_Old is 13. At 13:59:59 nothing is said. At 14:00:00 voice 15 is queued, chime_hour
// is stored as 2 and Rtc_to_Sys_Flag is set. A second call within the same hour says nothing.
TEST_F(ClockTest, HourlyChimeOncePerHour) {
  v3Cfg_Run_.alarm_ontime_flag = 1;
  voices();
  Clock_Alarm_Old = 13;
  at(13, 59, 59);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_TRUE(voices().empty());
  at(14, 0, 0);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_EQ(voices(), (std::vector<unsigned>{15}));
  EXPECT_EQ(RunState_start.chime_hour, 2);
  EXPECT_EQ(Rtc_to_Sys_Flag, 1);
  at(14, 0, 1);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_TRUE(voices().empty());
  // Midnight announces hour 0; without the setting nothing is announced.
  at(0, 0, 5);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_EQ(RunState_start.chime_hour, 0);
  EXPECT_EQ(voices(), (std::vector<unsigned>{15}));
  v3Cfg_Run_.alarm_ontime_flag = 0;
  at(1, 0, 0);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_TRUE(voices().empty());
}

// In parking with an event active, the clock reload due at minute 1 is held back and only
// Rtc_to_Sys_Flag is left set. The first call after the event ends runs hwclock once and clears
// the flag. Record_Type_Def is reset because it is a global.
TEST_F(ClockTest, ParkingReloadsTheClockAtMinuteOneAfterTheEvent) {
  Clock_Alarm_Old = 13;
  Record_Type_Def = 2;
  Event_Now_Flag = 1;
  at(14, 0, 0);
  Check_Clock_On_Time_Alarm_Set();
  at(14, 1, 0);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_TRUE(journal_of("/sbin/hwclock").empty());
  EXPECT_EQ(Rtc_to_Sys_Flag, 1);
  Event_Now_Flag = 0;
  at(14, 1, 1);
  Check_Clock_On_Time_Alarm_Set();
  EXPECT_EQ(journal_of("/sbin/hwclock").size(), 1u);
  EXPECT_EQ(Rtc_to_Sys_Flag, 0);
  Record_Type_Def = 0;
}

}  // namespace
