/*
 * Repairs a configuration record in place and returns how many fields it replaced. The common
 * check walks kRules over 32-bit fields by byte offset. It then checks the three table-12 bitrate
 * words by hand, because their range depends on rec_use_bitrate, and walks kRules16 over 16-bit
 * fields. Each out-of-range field gets its replacement, one log line and one count.
 * isValid_config_data runs the common check, then the check picked by the low byte of
 * Cfg_Model_Number, and only then stores the checksum, so the checksum covers the repaired values.
 */
#include "config_validate.h"

#include <cstddef>
#include <cstdint>

#include "controller_globals.h"
#include "log_line.h"

namespace {

// One 32-bit field's rule: tt and kk only name it in the log line, offset locates it in
// _CONFIG_DATA, a value inside lo..hi inclusive is kept, and any other value is overwritten with
// replacement.
struct Rule {
  int tt, kk;
  size_t offset;
  uint32_t lo, hi;
  int32_t replacement;
};

// offsetof ties each rule to the field itself, so moving a field inside _CONFIG_DATA moves its
// rule with it; the field must stay a 32-bit word, because word_at reads every entry as int32_t.
#define RULE(tt, kk, field, lo, hi, repl) {tt, kk, offsetof(_CONFIG_DATA, field), lo, hi, repl}

// 32-bit fields of tables 1 to 11 in offset order, except the ones with
// special rules (parking_off_volt, Language).
const Rule kRules[] = {
    RULE(1, 1, vid_enc_bitrate, 0, 2, 1),        RULE(1, 2, vid_enc_bitrate_R, 0, 2, 1),
    RULE(1, 3, vid_brightness, 0, 5, 2),         RULE(1, 4, vid_brightness_R, 0, 5, 2),
    RULE(1, 5, super_night_vision, 0, 1, 0),     RULE(1, 6, flip_video, 0, 1, 0),
    RULE(1, 7, flicker_50Hz, 0, 1, 0),           RULE(1, 8, rear_cam_res, 0, 2, 0),
    RULE(1, 9, front_1ch_only, 0, 1, 0),         RULE(2, 1, g_sensor_enable, 0, 1, 1),
    RULE(2, 2, gsen_x_threshold, 0, 255, 55),    RULE(2, 3, gsen_y_threshold, 0, 255, 70),
    RULE(2, 4, gsen_z_threshold, 0, 255, 50),    RULE(2, 5, parkmode_x_threshold, 0, 255, 15),
    RULE(2, 6, parkmode_y_threshold, 0, 255, 15), RULE(2, 7, parkmode_z_threshold, 0, 255, 15),
    RULE(3, 1, always_mode_timeout, 0, 1000, 10), RULE(3, 2, ledoff, 0, 1, 0),
    RULE(3, 3, ledoff_rear, 0, 1, 0),            RULE(3, 4, CableVoltCorr, 1, 7, 4),
    RULE(3, 5, parking_off_volt, 10000, 12400, 12100),  // 0 and 1 also accepted
    RULE(3, 6, parking_off_time, 0, 48, 0),      RULE(3, 7, parking_ext_power, 0, 1, 0),
    RULE(3, 9, ir_led_R, 0, 1, 1),               RULE(4, 1, nodriving_day, 0, 100, 0),
    RULE(4, 2, speed_disp_unit, 0, 10, 0),       RULE(4, 3, osd_speed_flag, 0, 1, 1),
    RULE(4, 4, SaveDuration, 0, 20, 20),         RULE(4, 5, NightTime, 0, 1, 0),
    RULE(4, 6, time_gmt, 0, 100, 28),            RULE(4, 7, summer_time, 0, 1, 0),
    RULE(4, 8, ongps_flag, 0, 2, 0),             RULE(4, 9, no_gps_module, 0, 1, 0),
    RULE(5, 1, sd_mem_always_ratio, 0, 100, 80), RULE(5, 2, sd_mem_event_ratio, 0, 100, 10),
    RULE(5, 3, sd_mem_motion_ratio, 0, 100, 10), RULE(5, 4, AutoFormat, 0, 4, 2),
    RULE(5, 6, fps_set, 0, 60, 0),               RULE(6, 1, wifi_on_start, 0, 1, 0),
    RULE(6, 2, wifi_channel, 0, 15, 5),          RULE(7, 1, wifi_stmode, 0, 1, 0),
    RULE(7, 2, wifi_off_time, 0, 30, 3),         RULE(8, 1, ParkingMode, 0, 1, 0),
    RULE(8, 2, motionCValue_1080P, 0, 5, 3),     RULE(8, 3, motionCValue_720P, 0, 5, 3),
    RULE(8, 4, motionBlock, 0, 255, 96),         RULE(8, 5, rear_motionBlock, 0, 255, 96),
    RULE(9, 1, ADAS_Car, 0, 2, 0),               RULE(9, 2, ADAS_LDWS_Sens, 0, 3, 1),
    RULE(9, 3, ADAS_LDWS_Speed, 0, 120, 0),      RULE(9, 4, ADAS_FCWS_Sens, 0, 3, 1),
    RULE(9, 5, ADAS_FCWS_Speed, 0, 120, 0),      RULE(9, 6, ADAS_FCMD_Enable, 0, 1, 0),
    RULE(9, 7, ADAS_FCMD_Sens, 0, 3, 1),         RULE(9, 8, vibrator, 0, 3, 0),
    RULE(10, 1, aud_input_vol, 0, 3, 3),         RULE(10, 2, aud_output_vol, 0, 3, 2),
    RULE(10, 3, Language, 0, 20, -1),  // replacement depends on the model
    RULE(10, 4, alarm_ontime_flag, 0, 1, 1),     RULE(11, 1, lcd_autopoweroff, 0, 3, 2),
    RULE(11, 2, lcd_brightness, 0, 2, 1),        RULE(11, 3, lcd_screensaver, 0, 1, 0),
    RULE(11, 4, lcd_pip_mode, 0, 3, 0),          RULE(11, 5, lcd_nightmode, 0, 1, 1),
    RULE(11, 6, disp_segment_mode, 0, 3, 1),     RULE(11, 7, osd_option, 0, 4, 1),
    RULE(11, 8, osd_plate_flag, 0, 1, 0),        RULE(11, 9, safe_temp_mode_on, 0, 1, 1),
    RULE(11, 10, lcd_swap, 0, 7, 0),
};

// Same as Rule for 16-bit fields; the table number is always 12 in the log, so only kk is stored.
struct Rule16 {
  int kk;
  size_t offset;
  uint16_t lo, hi, replacement;
};

#define RULE16(kk, field, lo, hi, repl) {kk, offsetof(_CONFIG_DATA, field), lo, hi, repl}

// Table 12 after the two bitrates.
const Rule16 kRules16[] = {
    RULE16(4, g_table_drive, 0, 6, 2), RULE16(5, g_table_park, 0, 6, 2),   RULE16(6, debug_mode, 0, 99, 0),
    RULE16(7, test_mode, 0, 99, 0),    RULE16(8, header_period, 0, 600, 2), RULE16(9, dynamic_qp, 0, 1, 0),
    RULE16(10, disable_plix, 0, 1, 0), RULE16(11, adas_f_mode, 0, 2, 0),    RULE16(12, adas_f_fps, 3, 15, 15),
    RULE16(13, adas_s_fps, 2, 7, 2),
};

// Prints both numbers as two digits, e.g. table 3, key 5 gives err=id_03_05.
void log_err(int tt, int kk) { Log_Line("err=id_%02d_%02d\r", tt, kk); }

// off is a byte offset from the record's start as produced by offsetof; the field there must be
// 32-bit here and 16-bit for half_at.
int32_t* word_at(_CONFIG_DATA* r, size_t off) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(r) + off);
}
uint16_t* half_at(_CONFIG_DATA* r, size_t off) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(r) + off);
}

// Replacement for an out-of-range Language: 0 for models 3, 4, 5, 9, 10 and 11, and 1 for every
// other model number, including 0.
int language_replacement() {
  switch (Cfg_Model_Number) {
    case 3: case 4: case 5: case 9: case 10: case 11: return 0;
    default: return 1;
  }
}

}  // namespace

int Check_Valild_Config__V3_Model_Default(_CONFIG_DATA* r) {
  // A null record is logged and counts as zero repairs.
  if (r == nullptr) {
    LOG_ERROR("v3_config", "argument null\n");
    return 0;
  }
  int count = 0;
  for (const Rule& rule : kRules) {
    int32_t* field = word_at(r, rule.offset);
    // Read as unsigned, so a negative word fails every range: -1 becomes 4294967295, which is
    // above any hi in the table.
    const auto v = static_cast<uint32_t>(*field);
    // Matched by offset rather than by table position, so this exception holds wherever the
    // parking_off_volt rule sits in kRules.
    if (rule.offset == offsetof(_CONFIG_DATA, parking_off_volt) && (v == 0 || v == 1)) continue;
    if (v >= rule.lo && v <= rule.hi) continue;
    *field = rule.offset == offsetof(_CONFIG_DATA, Language) ? language_replacement() : rule.replacement;
    log_err(rule.tt, rule.kk);
    ++count;
  }

  // rec_use_bitrate is repaired first because it picks the ranges below: 1 allows 1024..9216 with
  // 1024 as replacement, and any other value allows 4096..20480 with 7168 for the front and 5120
  // for the rear.
  if (r->rec_use_bitrate > 1) {
    r->rec_use_bitrate = 0;
    log_err(12, 1);
    ++count;
  }
  const bool own = r->rec_use_bitrate == 1;
  const uint16_t lo = own ? 1024 : 4096;
  const uint16_t hi = own ? 9216 : 20480;
  // Example: rec_use_bitrate 0 and rec_f_bitrate 2048 is below 4096, so the front bitrate becomes
  // 7168 and the count grows by one.
  if (r->rec_f_bitrate < lo || r->rec_f_bitrate > hi) {
    r->rec_f_bitrate = own ? 1024 : 7168;
    log_err(12, 2);
    ++count;
  }
  if (r->rec_r_bitrate < lo || r->rec_r_bitrate > hi) {
    r->rec_r_bitrate = own ? 1024 : 5120;
    log_err(12, 3);
    ++count;
  }
  // Compared as unsigned 16-bit values, so e.g. adas_f_fps 2 is below its lo of 3 and is set to
  // 15, logged as 12/12.
  for (const Rule16& rule : kRules16) {
    uint16_t* field = half_at(r, rule.offset);
    if (*field >= rule.lo && *field <= rule.hi) continue;
    *field = rule.replacement;
    log_err(12, rule.kk);
    ++count;
  }
  return count;
}

namespace {
// Turns a zero frame rate into 60 without logging it or adding to the count.
int fps_zero_to_60(_CONFIG_DATA* r) {
  if (r->fps_set == 0) r->fps_set = 60;
  return 0;
}
// An adas_f_mode above 2 becomes 1, is logged as 12/11 and counts once.
int adas_mode_check(_CONFIG_DATA* r) {
  if (r->adas_f_mode > 2) {
    r->adas_f_mode = 1;
    log_err(12, 11);
    return 1;
  }
  return 0;
}
}  // namespace

int Check_Valild_Config__1_K410(_CONFIG_DATA*) { return 0; }
int Check_Valild_Config__2_KT410(_CONFIG_DATA* r) { return fps_zero_to_60(r); }
int Check_Valild_Config__3_KR220(_CONFIG_DATA*) { return 0; }
int Check_Valild_Config__4_KR220X3(_CONFIG_DATA*) { return 0; }
// This model requires lcd_swap 4: any other value, even one the common 0..7 range accepted, is
// overwritten, logged as 11/10 and counted.
int Check_Valild_Config__5_K600(_CONFIG_DATA* r) {
  if (r->lcd_swap != 4) {
    r->lcd_swap = 4;
    log_err(11, 10);
    return 1;
  }
  return 0;
}
int Check_Valild_Config__6_EK9900(_CONFIG_DATA* r) { return fps_zero_to_60(r) + adas_mode_check(r); }
int Check_Valild_Config__7_TW9900K(_CONFIG_DATA* r) { return fps_zero_to_60(r) + adas_mode_check(r); }
int Check_Valild_Config__8_Y8EVB(_CONFIG_DATA* r) { return adas_mode_check(r); }
int Check_Valild_Config__9_K330(_CONFIG_DATA*) { return 0; }
int Check_Valild_Config__10_K330T(_CONFIG_DATA*) { return 0; }
int Check_Valild_Config__11_K330B(_CONFIG_DATA*) { return 0; }

int isValid_config_data(_CONFIG_DATA* r) {
  Log_Line("[v3_config] %s \r\n", __func__);
  int count = Check_Valild_Config__V3_Model_Default(r);
  // The common check has already logged a null record; returning here skips the model check and
  // the checksum write.
  if (r == nullptr) return count;
  // Only the low byte selects the model, and numbers outside 1..11 get no extra check.
  switch (Cfg_Model_Number & 0xFF) {
    case 1: count += Check_Valild_Config__1_K410(r); break;
    case 2: count += Check_Valild_Config__2_KT410(r); break;
    case 3: count += Check_Valild_Config__3_KR220(r); break;
    case 4: count += Check_Valild_Config__4_KR220X3(r); break;
    case 5: count += Check_Valild_Config__5_K600(r); break;
    case 6: count += Check_Valild_Config__6_EK9900(r); break;
    case 7: count += Check_Valild_Config__7_TW9900K(r); break;
    case 8: count += Check_Valild_Config__8_Y8EVB(r); break;
    case 9: count += Check_Valild_Config__9_K330(r); break;
    case 10: count += Check_Valild_Config__10_K330T(r); break;
    case 11: count += Check_Valild_Config__11_K330B(r); break;
    default: break;
  }
  // Stored after every repair, so the checksum matches the record as it is returned.
  r->checksum = getCheckSum(r);
  return count;
}
