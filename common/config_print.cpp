/*
 * Formats a record into the log as one line per field: a field number (table x 10 + position), the
 * name padded to a column, and the value. Each table has its own function ending in a rule line,
 * so a caller can print one table or all of them. Text fields are copied with a terminator first,
 * and passphrases show only the mask. The Body functions print no reserved words.
 * Config_Print_Order_Body_num prints the record published in shared memory, not a caller's record.
 */
#include "config_print.h"

#include <cstring>

#include "log_line.h"
#include "run_tables.h"
#include "shm_areas.h"

namespace {

const char kEqualLine[] = "=====================================================\n";
const char kDashLine[] = "--------------------------------------------------\n";
// The mask has the same length for every password, so the printout shows neither content nor
// length.
const char kMasked[] = "********";

// "%03d_cfg->" and the name padded to 22 (or the given) width.
void num(int line, const char* name, long value, int width = 22) {
  Log_Line("%03d_cfg->%-*s=%ld\n", line, width, name, value);
}

void text(int line, const char* name, const char* field, size_t width) {
  // Holds a field of up to 16 characters plus its terminator, so width must not exceed 16; the
  // callers pass 8 and 16.
  char buf[17];
  Cfg_Text_Copy(buf, field, width);
  Log_Line("%03d_cfg->%-22s=%s\n", line, name, buf);
}

void masked(int line, const char* name) { Log_Line("%03d_cfg->%-22s=%s\n", line, name, kMasked); }

}  // namespace

void Config_Print(_CONFIG_DATA* record) { Config_Print_Header(record); }

void Config_Print_Header(_CONFIG_DATA* record) {
  Log_Line("%s", kEqualLine);
  // cfg_ver bytes 0 and 1 show as month.day with two digits each; for example, 3 and 7 print as
  // 03.07.
  Log_Line("%03d_cfg->cfg_ver__mm.dd        =%02d.%02d\n", 1, Cfg_Ver_Month(record), Cfg_Ver_Day(record));
  Log_Line("%03d_cfg->cfg_ver__fwv          =%d\n", 2, Cfg_Ver_Fwv(record));
  Log_Line("%03d_cfg->checksum              =%d\n", 3, static_cast<int>(record->checksum));
  // Writes a terminator into the caller's record so %s stops inside the 12-byte name. The byte
  // lies in the checksummed words, so a record whose byte 11 was set no longer matches its
  // checksum afterwards.
  record->model_name[11] = 0;
  Log_Line("%03d_cfg->model_name            =%s\n", 4, record->model_name);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_01(_CONFIG_DATA* r) {
  num(11, "vid_enc_bitrate", r->vid_enc_bitrate);
  num(12, "vid_enc_bitrate_R", r->vid_enc_bitrate_R);
  num(13, "vid_brightness", r->vid_brightness);
  num(14, "vid_brightness_R", r->vid_brightness_R);
  num(15, "super_night_vision", r->super_night_vision);
  num(16, "flip_video", r->flip_video);
  num(17, "flicker_50Hz", r->flicker_50Hz);
  num(18, "rear_cam_res", r->rear_cam_res);
  num(19, "front_1ch_only", r->front_1ch_only);
  // Each section ends with a dash rule; table 12 and the sizes end with the equals rule instead.
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_02(_CONFIG_DATA* r) {
  num(21, "g_sensor_enable", r->g_sensor_enable);
  num(22, "gsen_x_threshold", r->gsen_x_threshold);
  num(23, "gsen_y_threshold", r->gsen_y_threshold);
  num(24, "gsen_z_threshold", r->gsen_z_threshold);
  num(25, "parkmode_x_threshold", r->parkmode_x_threshold);
  num(26, "parkmode_y_threshold", r->parkmode_y_threshold);
  num(27, "parkmode_z_threshold", r->parkmode_z_threshold);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_03(_CONFIG_DATA* r) {
  num(31, "always_mode_timeout", r->always_mode_timeout);
  num(32, "ledoff", r->ledoff);
  num(33, "ledoff_rear", r->ledoff_rear);
  num(34, "CableVoltCorr", r->CableVoltCorr);
  num(35, "parking_off_volt", r->parking_off_volt);
  num(36, "parking_off_time", r->parking_off_time);
  num(37, "parking_ext_power", r->parking_ext_power);
  // plate8 is 8 wide and may fill the field with no terminator, so text copies it before printing.
  text(38, "plate8", r->plate8, sizeof r->plate8);
  num(39, "ir_led_R", r->ir_led_R);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_04(_CONFIG_DATA* r) {
  num(41, "nodriving_day", r->nodriving_day);
  num(42, "speed_disp_unit", r->speed_disp_unit);
  num(43, "osd_speed_flag", r->osd_speed_flag);
  num(44, "SaveDuration", r->SaveDuration);
  num(45, "NightTime", r->NightTime);
  num(46, "time_gmt", r->time_gmt);
  num(47, "summer_time", r->summer_time);
  num(48, "ongps_flag", r->ongps_flag);
  num(49, "no_gps_module", r->no_gps_module);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_05(_CONFIG_DATA* r) {
  num(51, "sd_mem_always_ratio", r->sd_mem_always_ratio);
  num(52, "sd_mem_event_ratio", r->sd_mem_event_ratio);
  num(53, "sd_mem_motion_ratio", r->sd_mem_motion_ratio);
  num(54, "AutoFormat", r->AutoFormat);
  num(55, "format_free_size", r->format_free_size);
  num(56, "fps_set", r->fps_set);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_06(_CONFIG_DATA* r) {
  num(61, "wifi_on_start", r->wifi_on_start);
  num(62, "wifi_channel", r->wifi_channel);
  text(63, "wifi_ssid", r->wifi_ssid, sizeof r->wifi_ssid);
  // Only the mask is printed; the password field is never read here.
  masked(64, "wifi_password");
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_07(_CONFIG_DATA* r) {
  num(71, "wifi_stmode", r->wifi_stmode);
  num(72, "wifi_off_time", r->wifi_off_time);
  text(73, "stmode_ssid", r->stmode_ssid, sizeof r->stmode_ssid);
  masked(74, "stmode_pass");
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_08(_CONFIG_DATA* r) {
  num(81, "ParkingMode", r->ParkingMode);
  num(82, "motionCValue_1080P", r->motionCValue_1080P);
  num(83, "motionCValue_720P", r->motionCValue_720P);
  num(84, "motionBlock", r->motionBlock);
  num(85, "rear_motionBlock", r->rear_motionBlock);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_09(_CONFIG_DATA* r) {
  num(91, "ADAS_Car", r->ADAS_Car);
  num(92, "ADAS_LDWS_Sens", r->ADAS_LDWS_Sens);
  num(93, "ADAS_LDWS_Speed", r->ADAS_LDWS_Speed);
  num(94, "ADAS_FCWS_Sens", r->ADAS_FCWS_Sens);
  num(95, "ADAS_FCWS_Speed", r->ADAS_FCWS_Speed);
  num(96, "ADAS_FCMD_Enable", r->ADAS_FCMD_Enable);
  num(97, "ADAS_FCMD_Sens", r->ADAS_FCMD_Sens);
  num(98, "vibrator", r->vibrator);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_10(_CONFIG_DATA* r) {
  num(101, "aud_input_vol", r->aud_input_vol);
  num(102, "aud_output_vol", r->aud_output_vol);
  num(103, "Language", r->Language);
  num(104, "alarm_ontime_flag", r->alarm_ontime_flag);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_11(_CONFIG_DATA* r) {
  num(111, "lcd_autopoweroff", r->lcd_autopoweroff);
  num(112, "lcd_brightness", r->lcd_brightness);
  num(113, "lcd_screensaver", r->lcd_screensaver);
  num(114, "lcd_pip_mode", r->lcd_pip_mode);
  num(115, "lcd_nightmode", r->lcd_nightmode);
  num(116, "disp_segment_mode", r->disp_segment_mode);
  num(117, "osd_option", r->osd_option);
  num(118, "osd_plate_flag", r->osd_plate_flag);
  num(119, "safe_temp_mode_on", r->safe_temp_mode_on);
  num(120, "lcd_swap", r->lcd_swap);
  Log_Line("%s", kDashLine);
}

void Config_Print_Body_12(_CONFIG_DATA* r) {
  // Table 12 fields are unsigned 16-bit and widen to long, so they print as 0..65535.
  num(121, "rec_use_bitrate", r->rec_use_bitrate);
  num(122, "rec_f_bitrate", r->rec_f_bitrate);
  num(123, "rec_r_bitrate", r->rec_r_bitrate);
  num(124, "g_table_drive", r->g_table_drive);
  num(125, "g_table_park", r->g_table_park);
  num(126, "debug_mode", r->debug_mode);
  num(127, "test_mode", r->test_mode);
  num(128, "header_period", r->header_period);
  num(129, "dynamic_qp", r->dynamic_qp);
  num(130, "disable_plix", r->disable_plix);
  // Width 21 puts the '=' of these three lines one column left of the others.
  num(131, "adas_f_mode", r->adas_f_mode, 21);
  num(132, "adas_f_fps", r->adas_f_fps, 21);
  num(133, "adas_s_fps", r->adas_s_fps, 21);
  Log_Line("%s", kEqualLine);
}

void Config_Print_Body_size_info(_CONFIG_DATA*) {
  // The sizes are literals that follow no type; the cfg size equals CONFIG_DATA_SIZE. The record
  // argument is not read.
  Log_Line("%04d_packet_size_gps            =%d\n", 1, 253);
  Log_Line("%04d_packet_size_cfg            =%d\n", 2, 500);
  Log_Line("%04d_packet_size_CFG_Table_     =%d\n", 3, 376);
  Log_Line("%04d_packet_size_CFG_Value_     =%d\n", 4, 412);
  Log_Line("%s", kEqualLine);
}

// Prints no header; Config_Print_Order_Body_num adds the header for 0.
void Config_Print_Body(_CONFIG_DATA* r) {
  Config_Print_Body_01(r);
  Config_Print_Body_02(r);
  Config_Print_Body_03(r);
  Config_Print_Body_04(r);
  Config_Print_Body_05(r);
  Config_Print_Body_06(r);
  Config_Print_Body_07(r);
  Config_Print_Body_08(r);
  Config_Print_Body_09(r);
  Config_Print_Body_10(r);
  Config_Print_Body_11(r);
  Config_Print_Body_12(r);
  Config_Print_Body_size_info(r);
}

void Config_Print_Order_Body_num(unsigned char n) {
  using Section = void (*)(_CONFIG_DATA*);
  static const Section kTables[12] = {
      Config_Print_Body_01, Config_Print_Body_02, Config_Print_Body_03, Config_Print_Body_04,
      Config_Print_Body_05, Config_Print_Body_06, Config_Print_Body_07, Config_Print_Body_08,
      Config_Print_Body_09, Config_Print_Body_10, Config_Print_Body_11, Config_Print_Body_12};
  // A local copy, so the header's write into the model name never reaches shared memory.
  _CONFIG_DATA record;
  // Refused when pkt_cfg is not attached: nothing to print.
  if (!Read__shm_packet_cfg(&record, CONFIG_DATA_SIZE)) return;
  if (n == 0) {
    Config_Print_Header(&record);
    Config_Print_Body(&record);
  } else if (n <= 12) {
    // n from 1 to 12 selects kTables[n - 1]; for example, 6 prints the Wi-Fi access point table.
    kTables[n - 1](&record);
  } else if (n == 13) {
    Config_Print_Body_size_info(&record);
  } else if (n == 14) {
    Config_Print_Header(&record);
  }
}
