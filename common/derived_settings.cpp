/*
 * Converts the menu indices of the T tables into the working values of the V tables and back, and
 * holds helpers for card sizes, time-zone offsets, the parking cut-off voltage and a few flags.
 * Change_Set_Cfg_TableIndex_to_Value runs one setter per table in table order. Each setter reads
 * only the low byte of an index and falls back to a fixed value when it is outside its lookup
 * table. Change_Set_Cfg_Value_to_TableIndex maps a subset back, mostly rounding a value up to the
 * next step. The automatic cut-off voltage is shared between both directions through winter_rule
 * and Check_Auto_parking_off_volt_winter.
 */
#include "derived_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "backlight_audio.h"
#include "clock.h"
#include "controller_globals.h"
#include "devroot.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"

namespace {

// Only the low byte of an index counts, so e.g. 0x102 reads as 2.
int low(int v) { return v & 0xFF; }

// Table words can come from another program's published packet: a word
// scaled to its unit is held to the 32-bit range instead of overflowing.
int scaled(int v, int mul, int div = 1) {
  // The product is formed in 64 bits before dividing: 300000000 times 10 is 3000000000, above
  // INT32_MAX, so it is held at 2147483647.
  const int64_t r = static_cast<int64_t>(v) * mul / div;
  return static_cast<int>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

struct Triple {
  int x, y, z;
};
// The row number is the g-sensor level; row 0 is never matched by level_of, and the setter uses
// its zeros for level 0.
const Triple kDriveLevels[6] = {{0, 0, 0}, {70, 65, 65}, {60, 55, 55}, {50, 45, 45}, {40, 35, 35}, {30, 25, 25}};
const Triple kParkLevels[6] = {{0, 0, 0}, {25, 25, 25}, {20, 20, 20}, {15, 15, 15}, {12, 12, 12}, {8, 8, 8}};

// Indexed by motion sensitivity 0..5; a higher index gives a lower threshold.
const int kMotionThresholds[6] = {2400, 1600, 1200, 800, 400, 300};
// Millivolts by cut-off index 0..12; entry 1 is not read, because index 1 is handled before the
// lookup.
const int kOffVolt[13] = {9000, 0, 10000, 11500, 11600, 11700, 11800, 11900, 12000, 12100, 12200, 12300, 12400};
// Seconds from UTC by the time_gmt menu index 0..33; index 14 is 0.
const int kTimeZones[34] = {-43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -12600,
                            -14400, -9000,  -10800, -7200,  -3600,  0,      3600,   7200,   10800,
                            12600,  14400,  16200,  18000,  19800,  20700,  21600,  23400,  25200,
                            28800,  32400,  34200,  36000,  39600,  43200,  46800};

// tm_mon counts from 0, so December, January and February give 12300 mV and every other month
// gives 12100 mV.
int seasonal_cutoff_mv() {
  struct tm t{};
  clk::local(clk::now(), &t);
  return (t.tm_mon == 11 || t.tm_mon == 0 || t.tm_mon == 1) ? 12300 : 12100;
}

// Any axis over 260, or all three at zero or below, gives 0; an exact match of rows 1..5 gives
// that row; anything else gives 6, the user level. Example: drive 60, 55, 55 gives 2, while 60,
// 55, 54 gives 6.
int level_of(int x, int y, int z, const Triple* levels) {
  if (x > 260 || y > 260 || z > 260) return 0;
  if (x <= 0 && y <= 0 && z <= 0) return 0;
  for (int lv = 1; lv <= 5; ++lv)
    if (levels[lv].x == x && levels[lv].y == y && levels[lv].z == z) return lv;
  return 6;
}

void write_sysfs_char(const char* device_path, char c) {
  // The node must exist: no O_CREAT.
  const int fd = open(devroot::path(device_path).c_str(), O_WRONLY);
  if (fd < 0) return;
  if (write(fd, &c, 1) != 1) {
    // nothing more to do; the line keeps its state
  }
  close(fd);
}

}  // namespace

// ---- index to value ----

void v3_Set_Cfg_V01_Videos_f_bitrate() {
  // Bitrates depend on whether the rear camera is on: index 0 gives 5120 with it and 7168 without
  // it, 2 gives 9216 or 11264, and any other index gives 7168 or 9216. The code follows the index
  // alone.
  const int idx = low(Cfg_T01_Videos_.vid_enc_bitrate);
  int kbps, code;
  if (Set_Rear_2Ch == 1) {
    kbps = idx == 0 ? 5120 : idx == 2 ? 9216 : 7168;
  } else {
    kbps = idx == 0 ? 7168 : idx == 2 ? 11264 : 9216;
  }
  code = idx == 0 ? 78 : idx == 2 ? 83 : 72;
  Cfg_V01_Videos_.f_bitrate_kbps = kbps;
  Cfg_V01_Videos_.f_bitrate_code = code;
}

void v3_Set_Cfg_V01_Videos_r_bitrate() {
  const int idx = low(Cfg_T01_Videos_.vid_enc_bitrate_R);
  Cfg_V01_Videos_.r_bitrate_kbps = idx == 0 ? 3072 : idx == 2 ? 7168 : 5120;
  Cfg_V01_Videos_.r_bitrate_code = idx == 0 ? 78 : idx == 2 ? 83 : 72;
}

void v3_Set_Cfg_V01_Videos_f_brightness() {
  const int idx = low(Cfg_T01_Videos_.vid_brightness);
  // Stored as an ASCII digit: index 2 gives '3', and any index above 5 also gives '3'.
  Cfg_V01_Videos_.f_brightness = idx <= 5 ? '1' + idx : '3';
}

void v3_Set_Cfg_V01_Videos_r_brightness() {
  const int idx = low(Cfg_T01_Videos_.vid_brightness_R);
  Cfg_V01_Videos_.r_brightness = idx <= 5 ? '1' + idx : '3';
}

// Fixed ratios, whatever the T01 table holds; v3_Set_Cfg_V01_to_T01_Videos_Ratio writes the
// matching fixed indices back.
void v3_Set_Cfg_T01_to_V01_Videos_Ratio() {
  Cfg_V01_Videos_.ratio_always = 94;
  Cfg_V01_Videos_.ratio_event = 3;
  Cfg_V01_Videos_.ratio_motion = 3;
}

void v3_Set_Cfg_V01_Videos__rear_cam_res_type() {
  Cfg_V01_Videos_.rear_res_lines = low(Cfg_T01_Videos_.rear_cam_res) == 2 ? 1080 : 720;
}

void v3_Set_Cfg_T01_Videos_() {
  v3_Set_Cfg_V01_Videos_f_bitrate();
  v3_Set_Cfg_V01_Videos_r_bitrate();
  v3_Set_Cfg_V01_Videos_f_brightness();
  v3_Set_Cfg_V01_Videos_r_brightness();
  v3_Set_Cfg_T01_to_V01_Videos_Ratio();
  v3_Set_Cfg_V01_Videos__rear_cam_res_type();
}

void v3_Set_Cfg_T02_Audios_() {
  v3_Set_Cfg_T02_Audios_mic_vol();
  v3_Set_Cfg_T02_Audios_out_vol();
}

void v3_Set_Cfg_T03_TuLcds_wait() {
  switch (low(Cfg_T03_TuLcds_.lcd_autopoweroff)) {
    case 1: Cfg_V03_TuLcds_.lcds_wait_sec = 15; break;
    case 2: Cfg_V03_TuLcds_.lcds_wait_sec = 30; break;
    case 3: Cfg_V03_TuLcds_.lcds_wait_sec = 60; break;
    default: Cfg_V03_TuLcds_.lcds_wait_sec = 0; break;
  }
}

void v3_Set_Cfg_T03_TuLcds_() {
  v3_Set_Cfg_T03_TuLcds_wait();
  // The backlight is only touched when an LCD is in use and already on.
  if (Use_LCD_Disp == 1 && Cfg_V03_TuLcds_.backlight_on == 1) Set_Lcd_Backlight_Brightness(1);
}

void v3_Set_Cfg_T04_DefFun_gsensor(int park) {
  CFG_V04_DEFFUN& v = Cfg_V04_DefFun_;
  const int level = low(park ? Cfg_T04_DefFun_.gsen_park_level : Cfg_T04_DefFun_.gsen_drive_level);
  // Counts are percent times scale divided by 100. Drive level 2 gives 60, 55, 55 percent and
  // counts 230, 211, 211 on scale 384. Level 0 gives zero percent and counts of 3 times the scale
  // (1152 for drive), level 6 takes the user percentages, and levels above 6 leave everything at
  // zero.
  const int scale = park ? 768 : 384;
  Triple pct{0, 0, 0};
  Triple cnt{0, 0, 0};
  if (level <= 5) {
    pct = (park ? kParkLevels : kDriveLevels)[level];
    if (level == 0) cnt = {3 * scale, 3 * scale, 3 * scale};
  } else if (level == 6) {
    pct = park ? Triple{v.park_user_x, v.park_user_y, v.park_user_z}
               : Triple{v.gsen_user_x, v.gsen_user_y, v.gsen_user_z};
  }
  if (level >= 1 && level <= 6) cnt = {scaled(pct.x, scale, 100), scaled(pct.y, scale, 100), scaled(pct.z, scale, 100)};
  if (park) {
    v.parkmode_x_threshold = pct.x;
    v.parkmode_y_threshold = pct.y;
    v.parkmode_z_threshold = pct.z;
    v.gsen_park_x_cnt = cnt.x;
    v.gsen_park_y_cnt = cnt.y;
    v.gsen_park_z_cnt = cnt.z;
  } else {
    v.gsen_x_threshold = pct.x;
    v.gsen_y_threshold = pct.y;
    v.gsen_z_threshold = pct.z;
    v.gsen_drive_x_cnt = cnt.x;
    v.gsen_drive_y_cnt = cnt.y;
    v.gsen_drive_z_cnt = cnt.z;
  }
}

void v3_Set_Cfg_T04_DefFun_park_wait() {
  static const int kWait[9] = {0, 10, 30, 60, 120, 180, 300, 420, 600};
  const int idx = low(Cfg_T04_DefFun_.park_wait_idx);
  // Indices 0..8 map to 0..600 seconds; anything above 8 gives 0.
  Cfg_V04_DefFun_.park_wait_sec = idx <= 8 ? kWait[idx] : 0;
}

void v3_Set_Cfg_T04_DefFun__Motion_Level() {
  const int front = low(Cfg_T04_DefFun_.motionCValue_1080P);
  const int front_thr = front <= 5 ? kMotionThresholds[front] : 0;
  Cfg_V04_DefFun_.motion_thr_front = front_thr;
  // The rear threshold is only written when the rear camera is on and not front-only, so otherwise
  // it keeps its previous value.
  if (Set_Rear_2Ch != 1 || Cfg_T01_Videos_.front_1ch_only == 1) return;
  const int rear = low(Cfg_T04_DefFun_.motionCValue_720P);
  // An out-of-range rear index falls back to the front threshold.
  Cfg_V04_DefFun_.motion_thr_rear = rear <= 5 ? kMotionThresholds[rear] : front_thr;
}

void v3_Set_Cfg_T04_DefFun_() {
  v3_Set_Cfg_T04_DefFun_gsensor(0);
  v3_Set_Cfg_T04_DefFun_gsensor(1);
  v3_Set_Cfg_T04_DefFun_park_wait();
  v3_Set_Cfg_T04_DefFun__Motion_Level();
}

void v3_Set_Cfg_T05_AddFun_off_volt() {
  const int idx = low(Cfg_T05_AddFun_.off_volt_idx);
  CFG_V05_ADDFUN& v = Cfg_V05_AddFun_;
  // winter_volt_mv stays 0 unless the automatic choice is in force.
  v.winter_volt_mv = 0;
  if (idx == 1) {
    // The automatic choice stays 1 in the record and cuts off at the
    // voltage of the season.
    v.winter_volt_mv = seasonal_cutoff_mv();
    v.off_volt_mv = v.winter_volt_mv;
    v.parking_off_volt = 1;
    return;
  }
  // Example: index 9 gives 12100 mV for both fields, and an index above 12 gives 0.
  const int mv = idx <= 12 ? kOffVolt[idx] : 0;
  v.off_volt_mv = mv;
  v.parking_off_volt = mv;
}

void v3_Set_Cfg_T05_AddFun_off_time_to_tsec() {
  static const int kHours[8] = {0, 3, 6, 9, 12, 24, 36, 48};
  const int idx = low(Cfg_T05_AddFun_.off_time_idx);
  // Index 5 gives 24 hours, i.e. off_tsec 86400; index 0, or anything above 7, gives 0.
  const int h = (idx >= 1 && idx <= 7) ? kHours[idx] : 0;
  Cfg_V05_AddFun_.parking_off_time = h;
  Cfg_V05_AddFun_.off_tsec = h * 3600;
}

void v3_Set_Cfg_T05_AddFun_cable_drop() {
  const int idx = low(Cfg_T05_AddFun_.CableVoltCorr);
  // Indices 2..7 give 100..600 mV, e.g. 4 gives 300; index 1 and any index out of range give no
  // drop.
  Cfg_V05_AddFun_.cable_drop_mv = (idx >= 2 && idx <= 7) ? (idx - 1) * 100 : 0;
}

void v3_Set_Cfg_T05_AddFun_() {
  v3_Set_Cfg_T05_AddFun_off_volt();
  v3_Set_Cfg_T05_AddFun_off_time_to_tsec();
  v3_Set_Cfg_T05_AddFun_cable_drop();
}

// A speed index counts tens of units: index 5 becomes 50.
void v3_Set_Cfg_T06_AdasDr_ldws_speed() { Cfg_V06_AdasDr_.ADAS_LDWS_Speed = scaled(Cfg_T06_AdasDr_.ldws_speed_idx, 10); }
void v3_Set_Cfg_T06_AdasDr_fcws_speed() { Cfg_V06_AdasDr_.ADAS_FCWS_Speed = scaled(Cfg_T06_AdasDr_.fcws_speed_idx, 10); }
void v3_Set_Cfg_T06_AdasDr_() {
  v3_Set_Cfg_T06_AdasDr_ldws_speed();
  v3_Set_Cfg_T06_AdasDr_fcws_speed();
}

void v3_Set_Cfg_T07_VerSet_() {}
void v3_Set_Cfg_T08_ObdInf_() {}
void v3_Set_Cfg_T09_On_Gps_() {}

// Minutes to seconds, held to the 32-bit range by scaled.
void v3_Set_Cfg_T10_NextSt_wifi_off_time() { Cfg_V10_NextSt_.wifi_off_sec = scaled(Cfg_T10_NextSt_.wifi_off_time, 60); }
void v3_Set_Cfg_T10_NextSt_() { v3_Set_Cfg_T10_NextSt_wifi_off_time(); }

void v3_Set_Cfg_T11_HmMenu_AutoFormat() {
  // Periods of 28, 56, 112 and 224 days in seconds; index 0, and any index above 4, gives 0.
  static const int kSec[5] = {0, 2419200, 4838400, 9676800, 19353600};
  const int idx = low(Cfg_T11_HmMenu_.AutoFormat);
  Cfg_V11_HmMenu_.autoformat_sec = idx <= 4 ? kSec[idx] : 0;
}

void v3_Set_Cfg_T11_HmMenu_() {
  v3_Set_Cfg_T11_HmMenu_AutoFormat();
  Cfg_V11_HmMenu_.gmt_offset_sec = v3_Set_Cfg_time_gmt(Cfg_T11_HmMenu_.time_gmt);
}

// Runs each table's setter once, in table order, so every V table is rebuilt from its T table.
void Change_Set_Cfg_TableIndex_to_Value() {
  v3_Set_Cfg_T01_Videos_();
  v3_Set_Cfg_T02_Audios_();
  v3_Set_Cfg_T03_TuLcds_();
  v3_Set_Cfg_T04_DefFun_();
  v3_Set_Cfg_T05_AddFun_();
  v3_Set_Cfg_T06_AdasDr_();
  v3_Set_Cfg_T07_VerSet_();
  v3_Set_Cfg_T08_ObdInf_();
  v3_Set_Cfg_T09_On_Gps_();
  v3_Set_Cfg_T10_NextSt_();
  v3_Set_Cfg_T11_HmMenu_();
}

// ---- value to index ----

void v3_Set_Cfg_V01_to_T01_Videos_Ratio() {
  // Fixed indices matching the fixed ratios set by v3_Set_Cfg_T01_to_V01_Videos_Ratio.
  Cfg_T01_Videos_.ratio_always_idx = 8;
  Cfg_T01_Videos_.ratio_event_idx = 1;
  Cfg_T01_Videos_.ratio_motion_idx = 1;
}

// Each level is stored into both of its fields.
void v3_Set_Cfg_V04_to_T04_DefFun_Gsensor() {
  const CFG_V04_DEFFUN& v = Cfg_V04_DefFun_;
  const int drive = level_of(v.gsen_x_threshold, v.gsen_y_threshold, v.gsen_z_threshold, kDriveLevels);
  Cfg_T04_DefFun_.gsen_drive_level = drive;
  Cfg_T04_DefFun_.gsen_drive_level2 = drive;
  const int park = level_of(v.parkmode_x_threshold, v.parkmode_y_threshold, v.parkmode_z_threshold, kParkLevels);
  Cfg_T04_DefFun_.gsen_park_level = park;
  Cfg_T04_DefFun_.gsen_park_level2 = park;
}

void v3_Set_Cfg_V04_to_T04_DefFun_park_wait() {
  const int s = Cfg_V04_DefFun_.park_wait_sec;
  // Upper bounds for indices 1..7 in seconds, so a wait rounds up to the next step: 45 s gives
  // index 3 (60 s), and anything above 420 s gives 8.
  static const int kUpper[8] = {10, 30, 60, 120, 180, 300, 420};
  int idx;
  if (s <= 0) {
    idx = 0;
  } else {
    idx = 8;
    for (int i = 0; i < 7; ++i)
      if (s <= kUpper[i]) {
        idx = i + 1;
        break;
      }
  }
  Cfg_T04_DefFun_.park_wait_idx = idx;
}

void v3_Set_Cfg_V05_to_T05_AddFun_off_volt() {
  CFG_V05_ADDFUN& v = Cfg_V05_AddFun_;
  const int mv = v.parking_off_volt;
  v.off_volt_mv = mv;
  // 1 marks the automatic choice. winter_rule 1 lets Check_Auto_parking_off_volt_winter promote it
  // to 2 and store the seasonal voltage in winter_volt_mv, while off_volt_mv is set to 12100
  // whatever the season.
  if (mv == 1) {
    Cfg_T05_AddFun_.winter_rule = 1;
    Check_Auto_parking_off_volt_winter(0);
    v.off_volt_mv = 12100;
    Cfg_T05_AddFun_.off_volt_idx = 1;
    return;
  }
  Cfg_T05_AddFun_.winter_rule = 0;
  int idx;
  // Values round up to the next step: 11450 gives index 3, 12050 gives 9; only exactly 10000 gives
  // index 2, and anything else at or below 11400 gives index 0 with off_volt_mv 9000.
  if (mv > 12300) idx = 12;
  else if (mv > 12200) idx = 11;
  else if (mv > 12100) idx = 10;
  else if (mv > 12000) idx = 9;
  else if (mv > 11900) idx = 8;
  else if (mv > 11800) idx = 7;
  else if (mv > 11700) idx = 6;
  else if (mv > 11600) idx = 5;
  else if (mv > 11500) idx = 4;
  else if (mv > 11400) idx = 3;
  else if (mv == 10000) idx = 2;
  else {
    idx = 0;
    v.off_volt_mv = 9000;
  }
  Cfg_T05_AddFun_.off_volt_idx = idx;
}

void v3_Set_Cfg_V05_to_T05_AddFun_off_time() {
  const int h = Cfg_V05_AddFun_.parking_off_time;
  int idx;
  // Hours round up to the next step: 4 gives index 2 (6 hours), and anything above 36 gives 7.
  if (h <= 0) idx = 0;
  else if (h <= 3) idx = 1;
  else if (h <= 6) idx = 2;
  else if (h <= 9) idx = 3;
  else if (h <= 12) idx = 4;
  else if (h <= 24) idx = 5;
  else if (h <= 36) idx = 6;
  else idx = 7;
  Cfg_T05_AddFun_.off_time_idx = idx;
  // off_tsec uses the hours as given, not the rounded step: 4 hours gives 14400.
  Cfg_V05_AddFun_.off_tsec = scaled(h, 3600);
}

void v3_Set_Cfg_V06_to_T06_AdasDr_ldws_speed() {
  // Integer division drops the units: 55 gives index 5.
  Cfg_T06_AdasDr_.ldws_speed_idx = Cfg_V06_AdasDr_.ADAS_LDWS_Speed / 10;
  Cfg_T06_AdasDr_.fcws_speed_idx = Cfg_V06_AdasDr_.ADAS_FCWS_Speed / 10;
}

void Change_Set_Cfg_Value_to_TableIndex() {
  v3_Set_Cfg_V01_to_T01_Videos_Ratio();
  v3_Set_Cfg_V04_to_T04_DefFun_Gsensor();
  v3_Set_Cfg_V04_to_T04_DefFun_park_wait();
  v3_Set_Cfg_V05_to_T05_AddFun_off_volt();
  v3_Set_Cfg_V05_to_T05_AddFun_off_time();
  v3_Set_Cfg_V06_to_T06_AdasDr_ldws_speed();
}

// ---- other entry points ----

namespace {

// Card-layout sizes of one type: motion and event folders get the same size.
void set_card_sizes(int type, int always, int other) {
  // The same size goes to the motion and event folders; the line is logged each time.
  Cfg_V01_Videos_.size_always = always;
  Cfg_V01_Videos_.size_motion = other;
  Cfg_V01_Videos_.size_event = other;
  Log_Line("[v3_config] type=%d Cfg_V01_Videos_.size_always=%d motion=%d event=%d \n", type, always, other, other);
}

}  // namespace

void v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(int type) {
  int always, other;
  switch (type) {
    case 4: always = 110, other = 20; break;
    case 5: always = 130, other = 24; break;
    case 6: always = 160, other = 28; break;
    case 8: always = 205, other = 36; break;
    case 9: always = 230, other = 40; break;
    case 10: always = 256, other = 44; break;
    case 11: always = 280, other = 48; break;
    case 12: always = 300, other = 52; break;
    case 13: always = 330, other = 56; break;
    // Types with no case of their own, such as 7, the one
    // v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set passes, get 180 and 32.
    default: always = 180, other = 32; break;
  }
  set_card_sizes(type, always, other);
}

void v3_Set_Cfg_V01_Videos_Make_plix_value_2CH(int type) {
  int always, other;
  switch (type) {
    case 6: always = 160, other = 28; break;
    case 7: always = 180, other = 32; break;
    case 8: always = 205, other = 36; break;
    case 9: always = 230, other = 40; break;
    case 10: always = 256, other = 44; break;
    case 11: always = 280, other = 48; break;
    case 13: always = 330, other = 56; break;
    case 14: always = 352, other = 60; break;
    case 15: always = 375, other = 62; break;
    case 16: always = 400, other = 64; break;
    // Types with no case of their own, such as 12, the one
    // v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set passes, get 384 and 40.
    default: always = 384, other = 40; break;
  }
  set_card_sizes(type, always, other);
}

void v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set(int bitrate_index) {
  // With the rear camera on, the bitrate index is not used: front-only gives 1CH type 7 (180/32),
  // otherwise 2CH type 12 (384/40).
  if (Set_Rear_2Ch == 1) {
    if (Cfg_T01_Videos_.front_1ch_only == 1) v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(7);
    else v3_Set_Cfg_V01_Videos_Make_plix_value_2CH(12);
    return;
  }
  // Without a rear camera: 0 gives 180/32, 1 gives 230/40, 2 gives 280/48, and any other index
  // gives 300/52.
  switch (bitrate_index) {
    case 0: v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(7); break;
    case 1: v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(9); break;
    case 2: v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(11); break;
    default: v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(12); break;
  }
}

int v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(int type) {
  // Only a low byte of 2 gives 1080; every other value gives 720.
  Cfg_V01_Videos_.rear_type_res = low(type) == 2 ? 1080 : 720;
  return Cfg_V01_Videos_.rear_type_res;
}

void v3_Set_Cfg_T01_Videos_ir_led_R() {
  // Writes '1' for any positive ir_led_R and '0' for zero or negative values.
  write_sysfs_char("/sys/class/gpio/gpio200/value", Cfg_T01_Videos_.ir_led_R > 0 ? '1' : '0');
}

int v3_Set_Cfg_time_gmt(int index) {
  const int idx = low(index);
  // An index above 33 gives 32400 seconds.
  return idx <= 33 ? kTimeZones[idx] : 32400;
}

unsigned Check_Auto_parking_off_volt_winter(unsigned pass) {
  // While the automatic choice is in force (index 1, rule 2), each call refreshes the cut-off to
  // the current season.
  if (Cfg_T05_AddFun_.off_volt_idx == 1 && Cfg_T05_AddFun_.winter_rule == 2) {
    // Automatic choice in force: follow the season.
    Cfg_V05_AddFun_.winter_volt_mv = seasonal_cutoff_mv();
    Cfg_V05_AddFun_.off_volt_mv = Cfg_V05_AddFun_.winter_volt_mv;
  }
  // Rule 1 is promoted to 2 once, and the seasonal voltage is returned; in every other case pass
  // is returned unchanged.
  if (Cfg_T05_AddFun_.winter_rule != 1) return pass;
  Cfg_T05_AddFun_.winter_rule = 2;
  Cfg_V05_AddFun_.winter_volt_mv = seasonal_cutoff_mv();
  return static_cast<unsigned>(Cfg_V05_AddFun_.winter_volt_mv);
}

int v3_Set_Cfg_DrvInfo_SaveDuration(int index) {
  static const int kMinutes[8] = {0, 1, 3, 5, 10, 15, 30, 60};
  // Indices 0..7 give 0..60 minutes; anything else gives 1.
  return (index >= 0 && index <= 7) ? kMinutes[index] : 1;
}

void Make_Auto_Wifi_Channel() {
  // Channel 0 becomes 5; any other channel is kept.
  if (Cfg_T10_NextSt_.wifi_channel == 0) Cfg_T10_NextSt_.wifi_channel = 5;
}

int Check_Adas_Onn_Flag_Led_Enable() {
  // ADAS counts as on only while recording in drive mode with either speed above 0; the two other
  // fields are reset on every call.
  const bool on = Record_Type_Acc == 1 && (Cfg_V06_AdasDr_.ADAS_LDWS_Speed > 0 || Cfg_V06_AdasDr_.ADAS_FCWS_Speed > 0);
  Cfg_T06_AdasDr_.adas_on = on ? 1 : 0;
  Cfg_T06_AdasDr_.t06_reserved3 = 0;
  Cfg_T06_AdasDr_.adas_notice_done = 0;
  return Cfg_T06_AdasDr_.adas_on;
}
