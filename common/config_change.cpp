/*
 * Measures what a configuration change costs by comparing two records field by field. kFields maps
 * each compared field to a group/item id pair, its byte range and a cost class.
 * Compare_Config_Data_for_Reboot walks the table and counts the differing fields per class.
 * Compare_v3Cfg_Card_Nand_for_reboot applies it to the card and flash records, and
 * Change_Config_from_Gui_Server installs a new record and turns the counts into the action needed.
 */
#include "config_change.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cfg_file_util.h"
#include "config_files.h"
#include "config_print.h"
#include "log_line.h"
#include "plix_cfg_file.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "shm_areas.h"

namespace {

// NOTUSE through FORMAT are indices 0 to 4 of the five counters. RATIO is 5, so it must never
// index them, which is why the comparison handles it apart.
enum Class { NOTUSE, CHANGE, RECORD, REBOOT, FORMAT, RATIO };

struct Field {
  // tt and kk are the group and item numbers shown in the log as id_TT_KK.
  int tt, kk;
  size_t offset, size;
  Class cls;
  const char* ratio_name;
};

// Offset and size are taken from _CONFIG_DATA itself, so entries follow the record layout.
#define F(tt, kk, field, cls) {tt, kk, offsetof(_CONFIG_DATA, field), sizeof(_CONFIG_DATA::field), cls, nullptr}
// Ratio fields are fixed at 4 bytes and keep their stringised name for the printout; word_at reads
// them as int32_t.
#define R(tt, kk, field) {tt, kk, offsetof(_CONFIG_DATA, field), 4, RATIO, #field}

// Only listed fields are compared. A record that differs only in unlisted fields, such as
// checksum, cfg_ver or model_name, counts as unchanged.
const Field kFields[] = {
    F(1, 1, vid_enc_bitrate, FORMAT),       F(1, 2, vid_enc_bitrate_R, FORMAT),    F(1, 3, vid_brightness, REBOOT),
    F(1, 4, vid_brightness_R, REBOOT),      F(1, 5, super_night_vision, REBOOT),   F(1, 6, flip_video, CHANGE),
    F(1, 7, flicker_50Hz, REBOOT),          F(1, 8, rear_cam_res, NOTUSE),         F(1, 9, front_1ch_only, FORMAT),
    F(2, 1, g_sensor_enable, CHANGE),       F(2, 2, gsen_x_threshold, CHANGE),     F(2, 3, gsen_y_threshold, CHANGE),
    F(2, 4, gsen_z_threshold, CHANGE),      F(2, 5, parkmode_x_threshold, CHANGE), F(2, 6, parkmode_y_threshold, CHANGE),
    F(2, 7, parkmode_z_threshold, CHANGE),  F(3, 1, always_mode_timeout, CHANGE),  F(3, 2, ledoff, CHANGE),
    F(3, 3, ledoff_rear, CHANGE),           F(3, 4, CableVoltCorr, CHANGE),        F(3, 5, parking_off_volt, CHANGE),
    F(3, 6, parking_off_time, CHANGE),      F(3, 7, parking_ext_power, CHANGE),    F(3, 8, plate8, RECORD),
    F(3, 9, ir_led_R, CHANGE),              F(4, 1, nodriving_day, CHANGE),        F(4, 2, speed_disp_unit, REBOOT),
    F(4, 3, osd_speed_flag, CHANGE),        F(4, 4, SaveDuration, CHANGE),         F(4, 5, NightTime, CHANGE),
    F(4, 6, time_gmt, REBOOT),              F(4, 7, summer_time, REBOOT),          F(4, 8, ongps_flag, CHANGE),
    F(4, 9, no_gps_module, CHANGE),         R(5, 1, sd_mem_always_ratio),          R(5, 2, sd_mem_event_ratio),
    R(5, 3, sd_mem_motion_ratio),           F(5, 4, AutoFormat, CHANGE),           F(5, 5, format_free_size, NOTUSE),
    F(5, 6, fps_set, REBOOT),               F(6, 1, wifi_on_start, CHANGE),        F(6, 2, wifi_channel, CHANGE),
    F(6, 3, wifi_ssid, CHANGE),             F(6, 4, wifi_password, CHANGE),        F(7, 1, wifi_stmode, REBOOT),
    F(7, 2, wifi_off_time, CHANGE),         F(7, 3, stmode_ssid, CHANGE),          F(7, 4, stmode_pass, CHANGE),
    F(8, 1, ParkingMode, RECORD),           F(8, 2, motionCValue_1080P, RECORD),   F(8, 3, motionCValue_720P, RECORD),
    F(8, 4, motionBlock, RECORD),           F(8, 5, rear_motionBlock, RECORD),     F(9, 1, ADAS_Car, CHANGE),
    F(9, 2, ADAS_LDWS_Sens, RECORD),        F(9, 3, ADAS_LDWS_Speed, CHANGE),      F(9, 4, ADAS_FCWS_Sens, RECORD),
    F(9, 5, ADAS_FCWS_Speed, CHANGE),       F(9, 6, ADAS_FCMD_Enable, CHANGE),     F(9, 7, ADAS_FCMD_Sens, CHANGE),
    F(9, 8, vibrator, CHANGE),              F(10, 1, aud_input_vol, CHANGE),       F(10, 2, aud_output_vol, CHANGE),
    F(10, 3, Language, CHANGE),             F(10, 4, alarm_ontime_flag, CHANGE),   F(11, 1, lcd_autopoweroff, CHANGE),
    F(11, 2, lcd_brightness, CHANGE),       F(11, 3, lcd_screensaver, CHANGE),     F(11, 4, lcd_pip_mode, CHANGE),
    F(11, 5, lcd_nightmode, CHANGE),        F(11, 6, disp_segment_mode, CHANGE),   F(11, 7, osd_option, CHANGE),
    F(11, 8, osd_plate_flag, CHANGE),       F(11, 9, safe_temp_mode_on, CHANGE),   F(11, 10, lcd_swap, CHANGE),
    F(12, 1, rec_use_bitrate, CHANGE),      F(12, 2, rec_f_bitrate, CHANGE),       F(12, 3, rec_r_bitrate, CHANGE),
    F(12, 4, g_table_drive, CHANGE),        F(12, 5, g_table_park, CHANGE),        F(12, 6, debug_mode, CHANGE),
    F(12, 7, test_mode, NOTUSE),            F(12, 8, header_period, CHANGE),       F(12, 9, dynamic_qp, CHANGE),
    F(12, 10, disable_plix, CHANGE),        F(12, 11, adas_f_mode, CHANGE),        F(12, 12, adas_f_fps, CHANGE),
    F(12, 13, adas_s_fps, CHANGE),
};

// memcpy reads the word without assuming alignment of the field inside the record.
int32_t word_at(const _CONFIG_DATA* r, size_t off) {
  int32_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(r) + off, sizeof v);
  return v;
}

}  // namespace

int Compare_Config_Data_for_Reboot(const _CONFIG_DATA* cfg, const _CONFIG_DATA* cld, _CONFIG_CHECK_REBOOT* result) {
  Log_Line("[v3_config] %s \r\n", __func__);
  int counts[5] = {};
  const auto* a = reinterpret_cast<const uint8_t*>(cfg);
  const auto* b = reinterpret_cast<const uint8_t*>(cld);
  for (const Field& f : kFields) {
    if (memcmp(a + f.offset, b + f.offset, f.size) == 0) continue;
    // A changed ratio is printed and logged but counted in no class, so it never raises the return
    // value.
    if (f.cls == RATIO) {
      printf("cfg->%s=%d, cld->%s=%d", f.ratio_name, word_at(cfg, f.offset), f.ratio_name, word_at(cld, f.offset));
      fflush(stdout);
    } else {
      ++counts[f.cls];
    }
    Log_Line("chk=id_%02d_%02d\r", f.tt, f.kk);
  }
  result->notuse = counts[NOTUSE];
  result->change = counts[CHANGE];
  result->record = counts[RECORD];
  result->reboot = counts[REBOOT];
  result->format = counts[FORMAT];
  // NOTUSE changes are counted but excluded. Example: if only rear_cam_res differs, notuse is 1
  // and the return is 0.
  return result->change + result->record + result->reboot + result->format;
}

int Compare_v3Cfg_Card_Nand_for_reboot() {
  _CONFIG_CHECK_REBOOT c{};
  const int n = Compare_Config_Data_for_Reboot(&v3Cfg_Card, &v3Cfg_Nand, &c);
  Log_Line("[v3_config] Compare nRet=%d notuse=%d change=%d record=%d reboot=%d format=%d \r\n\n", n, c.notuse,
           c.change, c.record, c.reboot, c.format);
  // Both conditions are needed. Example: a difference only in a CHANGE-class field gives n = 1 and
  // reboot = 0, so the result is 0.
  return (n > 0 && c.reboot > 0) ? 1 : 0;
}

// The old record is not read. nRet and the counters come from the caller's earlier comparison, and
// nothing is done when nRet <= 0.
int Change_Config_from_Gui_Server(_CONFIG_DATA*, _CONFIG_DATA* rec, _CONFIG_CHECK_REBOOT* c, int nRet) {
  Log_Line("[v3_config] cfgCheck Compare nRet=%d notuse=%d change=%d record=%d reboot=%d format=%d \r\n", nRet,
           c->notuse, c->change, c->record, c->reboot, c->format);
  if (nRet <= 0) return 0;
  const uint32_t sum = getCheckSum(rec);
  // The checksum is refreshed in the caller's record before it is copied, so the running record
  // and every file carry a matching sum.
  if (sum != rec->checksum) rec->checksum = sum;
  memcpy(&v3Cfg_Run_, rec, sizeof v3Cfg_Run_);
  // The run tables are derived before the record is published and saved, so shared memory and the
  // derived files follow the new values.
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  Write_shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&v3Cfg_Run_);
  ZV_Write_Config_to_tmp(bytes, CONFIG_DATA_SIZE);
  // Without a card this write is refused, while the tmp and flash files are still written.
  ZV_Write_Config_to_Card(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Nand(bytes, CONFIG_DATA_SIZE);
  After_Coversion_save_file(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  Make_Data_plix_cfg_file();
  Config_Print(&v3Cfg_Run_);
  // Format outranks reboot. Example: format 1 and reboot 2 return 1; only CHANGE or RECORD
  // differences return 3.
  if (c->format > 0) {
    Log_Line("[v3_config] cfgCheck->format > 0 , need format here...\r");
    return 1;
  }
  if (c->reboot > 0) {
    Log_Line("[v3_config] cfgCheck->reboot > 0 , need reboot here...\r");
    return 2;
  }
  return 3;
}

int Compare_v3Cfg_Front_Brightness_for_reboot(const _CONFIG_DATA* record) {
  const int digit = Cfg_Read_First_Digit("/data/runs/brightness_f");
  // A negative digit means the file could not be read, which counts as needing a reboot.
  if (digit < 0) {
    Log_Line("[v3_config] nand brightness_f not found  need_reBoot \r");
    return 1;
  }
  if (digit == record->vid_brightness) return 0;
  Log_Line("[v3_config] nand brightness_f=%d != vid_brightness=%d need_reBoot \r\n\n", digit, record->vid_brightness);
  return 1;
}
