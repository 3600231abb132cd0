/*
 * Checks the conversions between the stored run-table settings, held as small indexes in the
 * Cfg_T* globals, and the derived values in the Cfg_V* globals, in both directions. Each case
 * writes one input field, calls the matching v3_Set_ or conversion function and reads the field it
 * fills, so the tests rest on those shared globals and on the order set, convert, read. The
 * fixture rebuilds all run tables for a model before each test. Date rules run against a faked
 * clock, and mixer and backlight changes are checked through the commands recorded in runner's
 * journal.
 */
#include "derived_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backlight_audio.h"
#include "clock.h"
#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_table.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"

namespace {

// Fixes the faked clock at a local wall time: mktime turns the fields into seconds since the
// epoch, and tm_isdst of -1 lets the library decide daylight saving, so the code under test sees
// the hour and date given here.
void set_clock(int year, int month, int day, int hour, int minute) {
  struct tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  clk::fake({mktime(&t), 0}, {1000, 0});
}

class DerivedSettings : public testsupport::DeviceTreeTest {
 protected:
  // The model number and type define are set first because Init_Cfg_Run_Tables_All builds the
  // tables for the current model; the Console object captures what the initialization prints while
  // it lives.
  void use_model(int model) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    cfgtest::Console quiet;
    Init_Cfg_Run_Tables_All();
  }
  void SetUp() override {
    DeviceTreeTest::SetUp();
    use_model(3);
  }
  // Puts the model, Record_Type_Acc (changed by the ADAS flag test) and the type define back to 0
  // before the base tears down the tree, so no later test inherits them.
  void TearDown() override {
    Cfg_Model_Number = 0;
    Record_Type_Acc = 0;
    Set_Use_Model_Type_Define(0);
    DeviceTreeTest::TearDown();
  }
};

TEST_F(DerivedSettings, BitratesByChannelCount) {
  struct Case {
    int model, idx;
    int f_kbps, f_code, r_kbps, r_code;
  };
  // At the same index model 6 gives a front rate 2048 kbps above model 3 (7168 against 5120 at
  // index 0), while the rear rate and both codes stay equal. Indexes outside the table fall back:
  // 7 on model 3 and -1 on model 6 give the index 1 values, and 258 gives the index 2 values.
  const Case cases[] = {
      {3, 0, 5120, 78, 3072, 78},  {3, 1, 7168, 72, 5120, 72}, {3, 2, 9216, 83, 7168, 83},
      {3, 7, 7168, 72, 5120, 72},  {6, 0, 7168, 78, 3072, 78}, {6, 1, 9216, 72, 5120, 72},
      {6, 2, 11264, 83, 7168, 83}, {6, -1, 9216, 72, 5120, 72}, {3, 258, 9216, 83, 7168, 83},
  };
  for (const Case& c : cases) {
    // Switching model rebuilds every table, so each case starts from the defaults of its own
    // model.
    use_model(c.model);
    Cfg_T01_Videos_.vid_enc_bitrate = c.idx;
    Cfg_T01_Videos_.vid_enc_bitrate_R = c.idx;
    v3_Set_Cfg_V01_Videos_f_bitrate();
    v3_Set_Cfg_V01_Videos_r_bitrate();
    EXPECT_EQ(Cfg_V01_Videos_.f_bitrate_kbps, c.f_kbps) << c.model << "/" << c.idx;
    EXPECT_EQ(Cfg_V01_Videos_.f_bitrate_code, c.f_code) << c.model << "/" << c.idx;
    EXPECT_EQ(Cfg_V01_Videos_.r_bitrate_kbps, c.r_kbps) << c.model << "/" << c.idx;
    EXPECT_EQ(Cfg_V01_Videos_.r_bitrate_code, c.r_code) << c.model << "/" << c.idx;
  }
}

// Each case names one index field, its conversion and the derived field it fills, with index and
// expected value pairs; indexes past the end, negative or above 255 show what each table falls
// back to.
TEST_F(DerivedSettings, SmallIndexTables) {
  struct Case {
    const char* what;
    void (*set)(int);
    void (*run)();
    int (*get)();
    std::vector<std::pair<int, int>> pairs;
  };
  // Worked rows: screen-off 4, park-wait 9 and off-time 8 give 0 past their tables; off-time steps
  // by 10800 s, three hours, up to index 4; ADAS speed is the index times ten and wifi-off the
  // index times sixty; auto-format 1 is 2419200 s, 28 days, and each next index doubles it; time
  // zone 256 gives the index 0 offset and -1 gives 32400 like 28 and 34. Brightness compares
  // character codes.
  const Case cases[] = {
      {"brightness", [](int i) { Cfg_T01_Videos_.vid_brightness = i; }, v3_Set_Cfg_V01_Videos_f_brightness,
       [] { return Cfg_V01_Videos_.f_brightness; }, {{0, '1'}, {5, '6'}, {6, '3'}, {-1, '3'}}},
      {"rear lines", [](int i) { Cfg_T01_Videos_.rear_cam_res = i; }, v3_Set_Cfg_V01_Videos__rear_cam_res_type,
       [] { return Cfg_V01_Videos_.rear_res_lines; }, {{2, 1080}, {1, 720}, {0, 720}, {3, 720}}},
      {"screen off", [](int i) { Cfg_T03_TuLcds_.lcd_autopoweroff = i; }, v3_Set_Cfg_T03_TuLcds_wait,
       [] { return Cfg_V03_TuLcds_.lcds_wait_sec; }, {{0, 0}, {1, 15}, {2, 30}, {3, 60}, {4, 0}}},
      {"park wait", [](int i) { Cfg_T04_DefFun_.park_wait_idx = i; }, v3_Set_Cfg_T04_DefFun_park_wait,
       [] { return Cfg_V04_DefFun_.park_wait_sec; },
       {{0, 0}, {1, 10}, {2, 30}, {3, 60}, {4, 120}, {5, 180}, {6, 300}, {7, 420}, {8, 600}, {9, 0}}},
      {"off time", [](int i) { Cfg_T05_AddFun_.off_time_idx = i; }, v3_Set_Cfg_T05_AddFun_off_time_to_tsec,
       [] { return Cfg_V05_AddFun_.off_tsec; },
       {{0, 0}, {1, 10800}, {2, 21600}, {3, 32400}, {4, 43200}, {5, 86400}, {6, 129600}, {7, 172800}, {8, 0}}},
      {"cable drop", [](int i) { Cfg_T05_AddFun_.CableVoltCorr = i; }, v3_Set_Cfg_T05_AddFun_cable_drop,
       [] { return Cfg_V05_AddFun_.cable_drop_mv; }, {{0, 0}, {1, 0}, {2, 100}, {4, 300}, {7, 600}, {8, 0}}},
      {"adas speed", [](int i) { Cfg_T06_AdasDr_.ldws_speed_idx = i; }, v3_Set_Cfg_T06_AdasDr_ldws_speed,
       [] { return Cfg_V06_AdasDr_.ADAS_LDWS_Speed; }, {{0, 0}, {8, 80}, {12, 120}}},
      {"wifi off", [](int i) { Cfg_T10_NextSt_.wifi_off_time = i; }, v3_Set_Cfg_T10_NextSt_wifi_off_time,
       [] { return Cfg_V10_NextSt_.wifi_off_sec; }, {{0, 0}, {3, 180}, {30, 1800}}},
      {"auto format", [](int i) { Cfg_T11_HmMenu_.AutoFormat = i; }, v3_Set_Cfg_T11_HmMenu_AutoFormat,
       [] { return Cfg_V11_HmMenu_.autoformat_sec; },
       {{0, 0}, {1, 2419200}, {2, 4838400}, {3, 9676800}, {4, 19353600}, {5, 0}}},
      {"time zone", [](int i) { Cfg_T11_HmMenu_.time_gmt = i; }, v3_Set_Cfg_T11_HmMenu_,
       [] { return Cfg_V11_HmMenu_.gmt_offset_sec; },
       {{0, -43200}, {7, -18000}, {8, -12600}, {9, -14400}, {10, -9000}, {11, -10800}, {12, -7200}, {14, 0},
        {23, 20700}, {28, 32400}, {33, 46800}, {34, 32400}, {256, -43200}, {-1, 32400}}},
  };
  for (const Case& c : cases) {
    // The pairs of one case run back to back with no reset, so each expected value must come from
    // the index just set and not from the one before.
    for (const auto& [in, out] : c.pairs) {
      c.set(in);
      c.run();
      EXPECT_EQ(c.get(), out) << c.what << " " << in;
    }
  }
  // The save-duration conversion returns its value instead of storing it; 8 and -1 fall back to
  // the index 1 value of 1.
  const std::pair<int, int> durations[] = {{0, 0}, {1, 1}, {2, 3}, {3, 5}, {4, 10}, {5, 15}, {6, 30}, {7, 60}, {8, 1}, {-1, 1}};
  for (const auto& [in, out] : durations) EXPECT_EQ(v3_Set_Cfg_DrvInfo_SaveDuration(in), out) << in;
}

TEST_F(DerivedSettings, GsensorLevelsToPercentsAndCounts) {
  struct Case {
    bool park;
    int level;
    int user[3];
    int pct[3];
    int cnt[3];
  };
  // Levels 1 to 5 use preset per-axis percents, level 6 takes the user percents, level 0 gives
  // percent 0 with a count of 1152 for drive and 2304 for park, and levels past the table give 0
  // for both. The expected counts equal percent × 384 / 100 for drive and percent × 768 / 100 for
  // park, rounded down: 70 gives 268 (268.8), park 11 gives 84 (84.48).
  const Case cases[] = {
      {false, 0, {}, {0, 0, 0}, {1152, 1152, 1152}},  {false, 1, {}, {70, 65, 65}, {268, 249, 249}},
      {false, 3, {}, {50, 45, 45}, {192, 172, 172}},  {false, 5, {}, {30, 25, 25}, {115, 96, 96}},
      {false, 6, {70, 65, 64}, {70, 65, 64}, {268, 249, 245}}, {false, 7, {}, {0, 0, 0}, {0, 0, 0}},
      {true, 0, {}, {0, 0, 0}, {2304, 2304, 2304}},   {true, 2, {}, {20, 20, 20}, {153, 153, 153}},
      {true, 5, {}, {8, 8, 8}, {61, 61, 61}},         {true, 6, {10, 11, 12}, {10, 11, 12}, {76, 84, 92}},
      {true, 9, {}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Drive and park share one V04 struct; only the set the case chooses is written, so the other
    // keeps what an earlier case left.
    CFG_V04_DEFFUN& v = Cfg_V04_DefFun_;
    if (c.park) {
      Cfg_T04_DefFun_.gsen_park_level = c.level;
      v.park_user_x = c.user[0], v.park_user_y = c.user[1], v.park_user_z = c.user[2];
    } else {
      Cfg_T04_DefFun_.gsen_drive_level = c.level;
      v.gsen_user_x = c.user[0], v.gsen_user_y = c.user[1], v.gsen_user_z = c.user[2];
    }
    // The argument picks the set: 1 converts the park level and user percents, 0 the drive ones.
    v3_Set_Cfg_T04_DefFun_gsensor(c.park ? 1 : 0);
    const int got_pct[3] = {c.park ? v.parkmode_x_threshold : v.gsen_x_threshold,
                            c.park ? v.parkmode_y_threshold : v.gsen_y_threshold,
                            c.park ? v.parkmode_z_threshold : v.gsen_z_threshold};
    const int got_cnt[3] = {c.park ? v.gsen_park_x_cnt : v.gsen_drive_x_cnt, c.park ? v.gsen_park_y_cnt : v.gsen_drive_y_cnt,
                            c.park ? v.gsen_park_z_cnt : v.gsen_drive_z_cnt};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got_pct[i], c.pct[i]) << c.park << "/" << c.level << " axis " << i;
      EXPECT_EQ(got_cnt[i], c.cnt[i]) << c.park << "/" << c.level << " axis " << i;
    }
  }
}

// Another program reads the run tables from the published packet and
// derives from them: a word far out of range gives the nearest value the
// derived word holds instead of an overflow.
TEST_F(DerivedSettings, PublishedWordsOutOfRangeSaturateTheDerivedValue) {
  // One word goes into every field at once; 3 shows the plain results (180 s, 30 km/h, count 11
  // from 3 × 384 / 100 = 11.52, and three hours), while INT_MAX and INT_MIN must stop at that same
  // limit of int in each derived field.
  struct Case {
    int word;  // wifi_off_time, the two ADAS speed indexes, a user G-sensor percent, parking_off_time
    int wifi_off_sec, adas_speed, gsen_count, off_tsec;
  };
  const Case cases[] = {
      {3, 180, 30, 11, 10800},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
  };
  for (const Case& c : cases) {
    Cfg_T10_NextSt_.wifi_off_time = c.word;
    Cfg_T06_AdasDr_.ldws_speed_idx = c.word;
    Cfg_T06_AdasDr_.fcws_speed_idx = c.word;
    // Level 6 makes the drive conversion use gsen_user_x, so the test word reaches the count.
    Cfg_T04_DefFun_.gsen_drive_level = 6;
    Cfg_V04_DefFun_.gsen_user_x = c.word;
    // Converts every index field to its value in one call, which covers the wifi time, both ADAS
    // speeds and the drive G-sensor here.
    Change_Set_Cfg_TableIndex_to_Value();
    Cfg_V05_AddFun_.parking_off_time = c.word;  // the hours, back to their index and seconds
    v3_Set_Cfg_V05_to_T05_AddFun_off_time();
    EXPECT_EQ(Cfg_V10_NextSt_.wifi_off_sec, c.wifi_off_sec) << c.word;
    EXPECT_EQ(Cfg_V06_AdasDr_.ADAS_LDWS_Speed, c.adas_speed) << c.word;
    EXPECT_EQ(Cfg_V06_AdasDr_.ADAS_FCWS_Speed, c.adas_speed) << c.word;
    EXPECT_EQ(Cfg_V04_DefFun_.gsen_drive_x_cnt, c.gsen_count) << c.word;
    EXPECT_EQ(Cfg_V05_AddFun_.off_tsec, c.off_tsec) << c.word;
  }
}

TEST_F(DerivedSettings, GsensorThresholdsToLevel) {
  struct Case {
    int x, y, z;
    int drive, park;
  };
  // Drive and park get the same thresholds: an exact match to a preset row gives its level
  // (70,65,65 is drive 1; 25,25,25 is park 1; 8,8,8 is park 5), other positive sets such as
  // 70,65,64 or 260 on every axis give user level 6, and the sets with 261, zeros or negatives
  // here give 0 for both.
  const Case cases[] = {
      {70, 65, 65, 1, 6}, {60, 55, 55, 2, 6}, {30, 25, 25, 5, 6}, {70, 65, 64, 6, 6}, {261, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},    {-1, -5, 0, 0, 0},  {25, 25, 25, 6, 1}, {8, 8, 8, 6, 5},    {260, 260, 260, 6, 6},
  };
  for (const Case& c : cases) {
    CFG_V04_DEFFUN& v = Cfg_V04_DefFun_;
    v.gsen_x_threshold = v.parkmode_x_threshold = c.x;
    v.gsen_y_threshold = v.parkmode_y_threshold = c.y;
    v.gsen_z_threshold = v.parkmode_z_threshold = c.z;
    v3_Set_Cfg_V04_to_T04_DefFun_Gsensor();
    EXPECT_EQ(Cfg_T04_DefFun_.gsen_drive_level, c.drive) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(Cfg_T04_DefFun_.gsen_drive_level2, c.drive);
    EXPECT_EQ(Cfg_T04_DefFun_.gsen_park_level, c.park) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(Cfg_T04_DefFun_.gsen_park_level2, c.park);
  }
}

TEST_F(DerivedSettings, ValuesToIndexes) {
  // Seconds round up to the next park-wait step (11 becomes index 2, 30 s; 45 becomes 3, 60 s); 0
  // or less gives 0 and anything past 420 stops at index 8.
  const std::pair<int, int> waits[] = {{-5, 0}, {0, 0}, {1, 1}, {10, 1}, {11, 2}, {30, 2}, {45, 3}, {60, 3},
                                       {120, 4}, {180, 5}, {300, 6}, {420, 7}, {421, 8}, {5000, 8}};
  for (const auto& [s, idx] : waits) {
    Cfg_V04_DefFun_.park_wait_sec = s;
    v3_Set_Cfg_V04_to_T04_DefFun_park_wait();
    EXPECT_EQ(Cfg_T04_DefFun_.park_wait_idx, idx) << s;
  }
  // Hours also round up to the next step (5 h becomes index 2, 13 h becomes 5), while off_tsec
  // keeps the exact hours times 3600, so 5 h gives 18000 s and not the 21600 s of index 2.
  const std::pair<int, int> hours[] = {{0, 0}, {1, 1}, {3, 1}, {5, 2}, {9, 3}, {12, 4}, {13, 5}, {24, 5}, {36, 6}, {48, 7}};
  for (const auto& [h, idx] : hours) {
    Cfg_V05_AddFun_.parking_off_time = h;
    v3_Set_Cfg_V05_to_T05_AddFun_off_time();
    EXPECT_EQ(Cfg_T05_AddFun_.off_time_idx, idx) << h;
    EXPECT_EQ(Cfg_V05_AddFun_.off_tsec, h * 3600);
  }
  struct Volt {
    int mv, idx, off_mv;
  };
  // Above 11400 mV the value rounds up to the next 100 mV step and keeps its own millivolts (12301
  // becomes index 12 with 12301 kept, 13000 stops at 12); only 10000 exactly reaches index 2, and
  // 10001 to 11400 as well as 0 and 2 fall to index 0 with 9000 mV. None of these rows gives index
  // 1, and winter_rule stays 0.
  const Volt volts[] = {{12400, 12, 12400}, {13000, 12, 13000}, {12301, 12, 12301}, {12300, 11, 12300},
                        {12150, 10, 12150}, {12100, 9, 12100},  {11401, 3, 11401},  {11400, 0, 9000},
                        {10000, 2, 10000},  {10001, 0, 9000},   {0, 0, 9000},       {2, 0, 9000}};
  for (const Volt& v : volts) {
    Cfg_V05_AddFun_.parking_off_volt = v.mv;
    v3_Set_Cfg_V05_to_T05_AddFun_off_volt();
    EXPECT_EQ(Cfg_T05_AddFun_.off_volt_idx, v.idx) << v.mv;
    EXPECT_EQ(Cfg_V05_AddFun_.off_volt_mv, v.off_mv) << v.mv;
    EXPECT_EQ(Cfg_T05_AddFun_.winter_rule, 0);
  }
  // Speeds go back to indexes divided by ten and rounded down in these cases: 85 km/h gives 8 and
  // 9 km/h gives 0.
  Cfg_V06_AdasDr_.ADAS_LDWS_Speed = 85;
  Cfg_V06_AdasDr_.ADAS_FCWS_Speed = 9;
  v3_Set_Cfg_V06_to_T06_AdasDr_ldws_speed();
  EXPECT_EQ(Cfg_T06_AdasDr_.ldws_speed_idx, 8);
  EXPECT_EQ(Cfg_T06_AdasDr_.fcws_speed_idx, 0);
}

TEST_F(DerivedSettings, CutOffVoltageIndexes) {
  // Index 0 is 9000 mV, 2 is 10000 mV and 3 to 12 climb by 100 mV from 11500; 13 and -1 give 0.
  // The parking voltage mirrors the result and winter_volt_mv stays 0; index 1 is left to the
  // seasonal test below.
  const std::pair<int, int> table[] = {{0, 9000},   {2, 10000},  {3, 11500},  {4, 11600}, {5, 11700},
                                       {6, 11800},  {7, 11900},  {8, 12000},  {9, 12100}, {10, 12200},
                                       {11, 12300}, {12, 12400}, {13, 0},     {-1, 0}};
  for (const auto& [idx, mv] : table) {
    Cfg_T05_AddFun_.off_volt_idx = idx;
    v3_Set_Cfg_T05_AddFun_off_volt();
    EXPECT_EQ(Cfg_V05_AddFun_.off_volt_mv, mv) << idx;
    EXPECT_EQ(Cfg_V05_AddFun_.parking_off_volt, mv) << idx;
    EXPECT_EQ(Cfg_V05_AddFun_.winter_volt_mv, 0) << idx;
  }
}

// The automatic choice keeps record value 1 and cuts off at the voltage of
// the season, through a whole conversion and back.
TEST_F(DerivedSettings, AutomaticCutOffFollowsTheSeason) {
  struct Case {
    int month;
    int mv;
  };
  // December to February give the winter cut-off of 12300 mV; March, June and November give 12100
  // mV.
  const Case cases[] = {{12, 12300}, {1, 12300}, {2, 12300}, {3, 12100}, {11, 12100}, {6, 12100}};
  for (const Case& c : cases) {
    set_clock(2024, c.month, 15, 12, 0);
    Cfg_Model_Number = 3;
    // A factory-reset record for model 3 is the start, with only parking_off_volt changed to 1
    // before it becomes run-table values.
    _CONFIG_DATA r;
    {
      cfgtest::Console quiet;
      Load_Factory_Reset_Config__V3_Model(&r);
      r.parking_off_volt = 1;
      Coversion_Config_Bin_to_Run_Table_Value(&r);
    }
    // The automatic choice stays index 1 with winter_rule 2, both millivolt fields take the
    // season's value, and parking_off_volt still holds the record value 1.
    EXPECT_EQ(Cfg_T05_AddFun_.off_volt_idx, 1) << c.month;
    EXPECT_EQ(Cfg_T05_AddFun_.winter_rule, 2) << c.month;
    EXPECT_EQ(Cfg_V05_AddFun_.off_volt_mv, c.mv) << c.month;
    EXPECT_EQ(Cfg_V05_AddFun_.winter_volt_mv, c.mv) << c.month;
    EXPECT_EQ(Cfg_V05_AddFun_.parking_off_volt, 1) << c.month;
    // Converting a copy back must give 1 again and not the seasonal millivolts, so the automatic
    // choice survives a round trip.
    _CONFIG_DATA back = r;
    {
      cfgtest::Console quiet;
      Coversion_Run_Table_Value_to_Config_Run(&back);
    }
    EXPECT_EQ(back.parking_off_volt, 1) << c.month;
  }
  // The once-a-second check follows a change of season.
  set_clock(2024, 2, 29, 23, 0);
  // On the last evening of February the winter value holds; an hour later, on the first of March,
  // the next check switches to 12100 mV and hands back the 77 it was given.
  Check_Auto_parking_off_volt_winter();
  EXPECT_EQ(Cfg_V05_AddFun_.off_volt_mv, 12300);
  set_clock(2024, 3, 1, 0, 0);
  EXPECT_EQ(Check_Auto_parking_off_volt_winter(77), 77u);
  EXPECT_EQ(Cfg_V05_AddFun_.off_volt_mv, 12100);
}

TEST_F(DerivedSettings, MotionThresholds) {
  struct Case {
    int model, front_1ch_only, front, rear;
    int thr_front, thr_rear;
  };
  // Front levels 0 to 4 give 2400, 1600, 1200, 800 and 400, and 6, 7 or 9 give 0. With
  // front_1ch_only set, or on model 6, the rear keeps the -1 put in below, so only two channels on
  // model 3 write a rear threshold here.
  const Case cases[] = {
      {3, 0, 0, 5, 2400, 300}, {3, 0, 3, 1, 800, 1600}, {3, 0, 2, 6, 1200, 1200}, {3, 0, 6, 9, 0, 0},
      {3, 1, 4, 0, 400, -1},   {6, 0, 1, 0, 1600, -1},  {6, 0, 7, 0, 0, -1},
  };
  for (const Case& c : cases) {
    use_model(c.model);
    Cfg_T01_Videos_.front_1ch_only = c.front_1ch_only;
    Cfg_T04_DefFun_.motionCValue_1080P = c.front;
    Cfg_T04_DefFun_.motionCValue_720P = c.rear;
    Cfg_V04_DefFun_.motion_thr_rear = -1;
    v3_Set_Cfg_T04_DefFun__Motion_Level();
    EXPECT_EQ(Cfg_V04_DefFun_.motion_thr_front, c.thr_front) << c.model << " " << c.front << "/" << c.rear;
    EXPECT_EQ(Cfg_V04_DefFun_.motion_thr_rear, c.thr_rear) << c.model << " " << c.front << "/" << c.rear;
  }
}

TEST_F(DerivedSettings, CardLayoutSizes) {
  struct Case {
    int model, front_1ch_only, bitrate;
    int always, other;
  };
  // Model 3 with two channels keeps 384 and 40 whatever the bitrate, and one channel only gives
  // 180 and 32; on model 6 the sizes grow with the bitrate index up to 3, and 9 gives the index 3
  // sizes.
  const Case cases[] = {
      {3, 0, 0, 384, 40}, {3, 0, 2, 384, 40}, {3, 1, 2, 180, 32}, {6, 0, 0, 180, 32},
      {6, 0, 1, 230, 40}, {6, 0, 2, 280, 48}, {6, 0, 3, 300, 52}, {6, 0, 9, 300, 52},
  };
  for (const Case& c : cases) {
    use_model(c.model);
    Cfg_T01_Videos_.front_1ch_only = c.front_1ch_only;
    cfgtest::Console con;
    v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set(c.bitrate);
    EXPECT_EQ(Cfg_V01_Videos_.size_always, c.always);
    EXPECT_EQ(Cfg_V01_Videos_.size_motion, c.other);
    EXPECT_EQ(Cfg_V01_Videos_.size_event, c.other);
    EXPECT_TRUE(con.has("Cfg_V01_Videos_.size_always=" + std::to_string(c.always)));
  }
  // One-channel sizes by argument 4 to 13; 14 falls back to the sizes of 7.
  const int one[][3] = {{4, 110, 20}, {5, 130, 24}, {6, 160, 28}, {7, 180, 32},  {8, 205, 36},
                        {9, 230, 40}, {10, 256, 44}, {11, 280, 48}, {12, 300, 52}, {13, 330, 56}, {14, 180, 32}};
  for (const auto& t : one) {
    cfgtest::Console quiet;
    v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(t[0]);
    EXPECT_EQ(Cfg_V01_Videos_.size_always, t[1]) << t[0];
    EXPECT_EQ(Cfg_V01_Videos_.size_event, t[2]) << t[0];
  }
  // Two-channel sizes match the one-channel table for 6 to 11, then 12 gives 384 and 40, and 5
  // gives the same as 12.
  const int two[][3] = {{6, 160, 28},  {7, 180, 32},  {8, 205, 36},  {9, 230, 40},  {10, 256, 44}, {11, 280, 48},
                        {12, 384, 40}, {13, 330, 56}, {14, 352, 60}, {15, 375, 62}, {16, 400, 64}, {5, 384, 40}};
  for (const auto& t : two) {
    cfgtest::Console quiet;
    v3_Set_Cfg_V01_Videos_Make_plix_value_2CH(t[0]);
    EXPECT_EQ(Cfg_V01_Videos_.size_always, t[1]) << t[0];
    EXPECT_EQ(Cfg_V01_Videos_.size_motion, t[2]) << t[0];
  }
}

TEST_F(DerivedSettings, MixerCommands) {
  struct Case {
    int in, out;
    std::vector<std::string> cmds;
  };
  // Each setting emits four commands in a fixed order, numid 18, 5, 17 and 2, and input 0 turns 18
  // and 17 off; the whole journal is compared, so order and count both matter.
  const Case cases[] = {
      {0, 0, {"amixer -q cset numid=18 0", "amixer -q cset numid=5 0", "amixer -q cset numid=17 0", "amixer -q cset numid=2 0"}},
      {1, 1, {"amixer -q cset numid=18 1", "amixer -q cset numid=5 1", "amixer -q cset numid=17 1", "amixer -q cset numid=2 14"}},
      {2, 2, {"amixer -q cset numid=18 1", "amixer -q cset numid=5 4", "amixer -q cset numid=17 1", "amixer -q cset numid=2 19"}},
      {3, 9, {"amixer -q cset numid=18 1", "amixer -q cset numid=5 7", "amixer -q cset numid=17 1", "amixer -q cset numid=2 26"}},
  };
  for (const Case& c : cases) {
    Cfg_T02_Audios_.aud_input_vol = c.in;
    Cfg_T02_Audios_.aud_output_vol = c.out;
    runner::clear_journal();
    v3_Set_Cfg_T02_Audios_();
    EXPECT_EQ(runner::journal(), c.cmds) << c.in;
  }
  // The GPS output volume issues only numid 17 and 2, with values of its own (1 gives 21, not the
  // 14 above); 0 and 4 issue nothing.
  const std::pair<int, std::vector<std::string>> gps[] = {
      {0, {}},
      {1, {"amixer -q cset numid=17 1", "amixer -q cset numid=2 21"}},
      {3, {"amixer -q cset numid=17 1", "amixer -q cset numid=2 24"}},
      {4, {}},
  };
  for (const auto& [vol, cmds] : gps) {
    Cfg_T02_Audios_.aud_output_vol = vol;
    runner::clear_journal();
    v3_Set_Cfg_T02_Audios_out_vol_for_OnGps();
    EXPECT_EQ(runner::journal(), cmds) << vol;
  }
}

TEST_F(DerivedSettings, BacklightDayNightLevels) {
  struct Case {
    int model, hour, minute, nightmode, brightness;
    const char* cmd;
    int logged;
  };
  // On model 3 with night mode on, the level drops from 114 at 19:59 to 76 at 20:00 and rises from
  // 102 at 5:59 to 183 at 6:00; with night mode off, 23:00 still gets the daytime 242. On model 5
  // the command carries the same levels as model 3 while the logged number differs, 30 against 76.
  const Case cases[] = {
      {3, 19, 59, 1, 0, "/system/bin/lcd_bl set 114", 114}, {3, 20, 0, 1, 0, "/system/bin/lcd_bl set 76", 76},
      {3, 5, 59, 1, 1, "/system/bin/lcd_bl set 102", 102},  {3, 6, 0, 1, 1, "/system/bin/lcd_bl set 183", 183},
      {3, 23, 0, 0, 2, "/system/bin/lcd_bl set 242", 242},  {3, 23, 0, 1, 7, "/system/bin/lcd_bl set 127", 127},
      {5, 21, 0, 1, 0, "/system/bin/lcd_bl set 76", 30},    {5, 12, 0, 1, 1, "/system/bin/lcd_bl set 183", 140},
      {5, 2, 0, 1, 2, "/system/bin/lcd_bl set 127", 120},   {5, 12, 0, 0, 2, "/system/bin/lcd_bl set 242", 240},
  };
  for (const Case& c : cases) {
    set_clock(2024, 3, 7, c.hour, c.minute);
    Cfg_Model_Number = c.model;
    Cfg_T03_TuLcds_.lcd_nightmode = c.nightmode;
    Cfg_T03_TuLcds_.lcd_brightness = c.brightness;
    Cfg_V03_TuLcds_.backlight_on = 0;
    runner::clear_journal();
    cfgtest::Console con;
    Set_Lcd_Backlight_Brightness(1);
    EXPECT_EQ(runner::journal(), std::vector<std::string>{c.cmd}) << c.model << " " << c.hour;
    EXPECT_TRUE(con.has("[v3_config] lcd_bl set=" + std::to_string(c.logged) + " \n")) << con.text();
    EXPECT_EQ(Cfg_V03_TuLcds_.backlight_on, 1);
  }
  // Turning the light off clears backlight_on; together with the forced off, the two calls leave
  // two zero commands in the journal.
  runner::clear_journal();
  cfgtest::Console con;
  Set_Lcd_Backlight_Brightness(0);
  EXPECT_EQ(Cfg_V03_TuLcds_.backlight_on, 0);
  Set_Lcd_Backlight_Off_Force();
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"/system/bin/lcd_bl set 0", "/system/bin/lcd_bl set 0"}));
  EXPECT_TRUE(con.has("[v3_config] lcd_bl set=0 \n"));
}

// Without the gpio node the call must not create it; once the node exists, 1 and 5 write "1" and 0
// and -1 write "0".
TEST_F(DerivedSettings, RearInfraredLedLine) {
  v3_Set_Cfg_T01_Videos_ir_led_R();  // node missing: nothing is created
  EXPECT_FALSE(tree()->exists("/sys/class/gpio/gpio200/value"));
  tree()->write("/sys/class/gpio/gpio200/value", "0");
  for (const auto& [v, want] : {std::pair{1, "1"}, {0, "0"}, {5, "1"}, {-1, "0"}}) {
    Cfg_T01_Videos_.ir_led_R = v;
    v3_Set_Cfg_T01_Videos_ir_led_R();
    EXPECT_EQ(tree()->read("/sys/class/gpio/gpio200/value"), want) << v;
  }
}

TEST_F(DerivedSettings, AutoWifiChannelAndAdasFlag) {
  // Channel 0 is replaced by 5; the other channels here are kept.
  for (const auto& [in, out] : {std::pair{0, 5}, {11, 11}, {5, 5}}) {
    Cfg_T10_NextSt_.wifi_channel = in;
    Make_Auto_Wifi_Channel();
    EXPECT_EQ(Cfg_T10_NextSt_.wifi_channel, out);
  }
  struct Case {
    int rec, ldws, fcws, on;
  };
  // ADAS is on only with Record_Type_Acc 1 and at least one speed above 0; the return value
  // matches adas_on, and t06_reserved3 and adas_notice_done are cleared in every case, which is
  // why they are set to 9 and 1 first.
  const Case cases[] = {{1, 80, 0, 1}, {1, 0, 10, 1}, {1, 0, 0, 0}, {2, 80, 80, 0}, {4, 80, 0, 0}, {0, 80, 0, 0}};
  for (const Case& c : cases) {
    Record_Type_Acc = c.rec;
    Cfg_V06_AdasDr_.ADAS_LDWS_Speed = c.ldws;
    Cfg_V06_AdasDr_.ADAS_FCWS_Speed = c.fcws;
    Cfg_T06_AdasDr_.t06_reserved3 = 9;
    Cfg_T06_AdasDr_.adas_notice_done = 1;
    EXPECT_EQ(Check_Adas_Onn_Flag_Led_Enable(), c.on);
    EXPECT_EQ(Cfg_T06_AdasDr_.adas_on, c.on);
    EXPECT_EQ(Cfg_T06_AdasDr_.t06_reserved3, 0);
    EXPECT_EQ(Cfg_T06_AdasDr_.adas_notice_done, 0);
  }
  EXPECT_EQ(v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(2), 1080);
  EXPECT_EQ(v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(258), 1080);
  EXPECT_EQ(v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(1), 720);
}

}  // namespace
