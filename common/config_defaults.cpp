/*
 * Builds factory configuration records. The default loader zeroes the record and fills the common
 * values. It stamps cfg_ver from today's month and day and the firmware version, and sets the
 * model name. Each model's function then changes a few fields and calls a plate/SSID initialiser
 * that depends on the model or on Sub_Model_Number. The checksum is always computed last, because
 * any later field change would leave it stale. Results depend on the globals Cfg_Model_Number and
 * Sub_Model_Number being set beforehand.
 */
#include "config_defaults.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "controller_globals.h"
#include "log_line.h"
#include "model_files.h"
#include "model_table.h"
#include "run_tables.h"

const char Factory_AP_Passphrase[] = "40827395";
const char Factory_Station_SSID[] = "VivlLZ55";
const char Factory_Station_Passphrase[] = "hurlbe72";
const char Factory_NoWifi_SSID[] = "AteecP-5712";

namespace {

struct tm local_now() {
  struct tm t{};
  clk::local(clk::now(), &t);
  return t;
}

// Copies at most width bytes and zero-fills the rest. Example: width 8 and a 6-byte text leave 2
// zero bytes, while a text of 8 or more bytes fills the field with no terminator.
void put_text(char* field, size_t width, const char* text) {
  memset(field, 0, width);
  memcpy(field, text, strnlen(text, width));
}

// Zeroes plate, SSID and passphrase, then writes them.
void plate_ssid(_CONFIG_DATA* r, const char* plate, const char* ssid) {
  put_text(r->plate8, sizeof r->plate8, plate);
  put_text(r->wifi_ssid, sizeof r->wifi_ssid, ssid);
  // The passphrase is always reset to the factory value together with the SSID.
  put_text(r->wifi_password, sizeof r->wifi_password, Factory_AP_Passphrase);
}

}  // namespace

int Load_Factory_Reset_Config__V3_Model_Default(_CONFIG_DATA* r) {
  // A null record returns 0 untouched, which lets Load_Factory_Reset_Config__V3_Model call this
  // before its own null check.
  if (r == nullptr) return 0;
  memset(r, 0, sizeof *r);
  const struct tm t = local_now();
  // Called before Cfg_V07_VerSet_.fw_version_num is read, as the firmware check in the file loader
  // also does.
  FW_Version_Info_Define_Function(Cfg_Model_Number);
  // Low byte is the month (1–12), next byte the day, high 16 bits fw_version_num × 10. Example: 5
  // March with fw_version_num × 10 = 120 gives 0x00780503. Check_config_bin__fw_version__Change
  // compares only the high half.
  r->cfg_ver = static_cast<uint32_t>((t.tm_mon + 1) & 0xFF) | static_cast<uint32_t>(t.tm_mday & 0xFF) << 8 |
               static_cast<uint32_t>((Cfg_V07_VerSet_.fw_version_num * 10) & 0xFFFF) << 16;
  Make_Model_Name_from_Model_Number(Cfg_Model_Number, r->model_name);

  r->vid_enc_bitrate = 2;
  r->vid_enc_bitrate_R = 0;
  r->vid_brightness = 2;
  r->vid_brightness_R = 2;
  r->rear_cam_res = 1;
  r->g_sensor_enable = 1;
  r->gsen_x_threshold = 50;
  r->gsen_y_threshold = 45;
  r->gsen_z_threshold = 45;
  r->parkmode_x_threshold = r->parkmode_y_threshold = r->parkmode_z_threshold = 8;
  r->always_mode_timeout = 30;
  r->CableVoltCorr = 4;
  r->parking_off_volt = 12100;
  put_text(r->plate8, sizeof r->plate8, "Tavor");
  r->osd_speed_flag = 1;
  r->SaveDuration = 1;
  r->time_gmt = 28;
  r->ongps_flag = 1;
  r->sd_mem_always_ratio = 94;
  r->sd_mem_event_ratio = 3;
  r->sd_mem_motion_ratio = 3;
  r->format_free_size = 12;
  r->fps_set = 30;
  char ssid[32];
  // The access-point name ends in the minute and second of creation. Example: minute 42, second 9
  // gives the suffix 4209.
  snprintf(ssid, sizeof ssid, "TavorV-%02d%02d", t.tm_min, t.tm_sec);
  put_text(r->wifi_ssid, sizeof r->wifi_ssid, ssid);
  put_text(r->wifi_password, sizeof r->wifi_password, Factory_AP_Passphrase);
  r->wifi_off_time = 3;
  put_text(r->stmode_ssid, sizeof r->stmode_ssid, Factory_Station_SSID);
  put_text(r->stmode_pass, sizeof r->stmode_pass, Factory_Station_Passphrase);
  r->motionCValue_1080P = r->motionCValue_720P = 3;
  r->motionBlock = r->rear_motionBlock = 96;
  r->ADAS_FCMD_Enable = 1;
  r->ADAS_FCMD_Sens = 1;
  r->vibrator = 2;
  r->aud_output_vol = 2;
  r->Language = 1;
  r->alarm_ontime_flag = 1;
  r->lcd_autopoweroff = 2;
  r->lcd_brightness = 2;
  r->lcd_screensaver = r->lcd_pip_mode = r->lcd_nightmode = 1;
  r->disp_segment_mode = 1;
  r->safe_temp_mode_on = 1;
  r->rec_f_bitrate = 7168;
  r->rec_r_bitrate = 5120;
  r->g_table_drive = r->g_table_park = 2;
  r->header_period = 2;
  r->adas_f_fps = 15;
  r->adas_s_fps = 2;
  // Computed after every field is set; model functions that change fields later need the checksum
  // redone by their caller.
  r->checksum = getCheckSum(r);
  return 0;
}

int Factory_Init__Plate_SSID__MURVEN(_CONFIG_DATA* r) {
  const struct tm t = local_now();
  char ssid[40];
  const char* plate = "Tavor";
  // Sub-models 3 and 4 also change the plate. Sub-model 1 builds the SSID from at most 10
  // characters of Sub_ModelName_Char, and any other value keeps the default plate and name
  // pattern.
  switch (Sub_Model_Number) {
    case 3:
      plate = "MURVEN";
      snprintf(ssid, sizeof ssid, "MURVEN_W6_%02d%02d", t.tm_min, t.tm_sec);
      break;
    case 4:
      plate = "MURVEN";
      snprintf(ssid, sizeof ssid, "MURVEN_T3X_%02d%02d", t.tm_min, t.tm_sec);
      break;
    case 1:
      snprintf(ssid, sizeof ssid, "%.10s-%02d%02d", Sub_ModelName_Char, t.tm_min, t.tm_sec);
      break;
    default:
      snprintf(ssid, sizeof ssid, "TavorV-%02d%02d", t.tm_min, t.tm_sec);
      break;
  }
  plate_ssid(r, plate, ssid);
  return 0;
}

int Factory_Init__Plate_SSID__TAVOR(_CONFIG_DATA* r) {
  const struct tm t = local_now();
  char ssid[32];
  snprintf(ssid, sizeof ssid, "TavorV-%02d%02d", t.tm_min, t.tm_sec);
  plate_ssid(r, "Tavor", ssid);
  return 0;
}

// A fixed SSID, so every unit initialised this way gets the same access-point name.
int Factory_Init__Plate_SSID__NO_WIFI(_CONFIG_DATA* r) {
  plate_ssid(r, "Tavor", Factory_NoWifi_SSID);
  return 0;
}

// The model functions change only a few fields over the common defaults and end in an initialiser,
// which does not compute a checksum.
int Load_Factory_Reset_Config__1_K410(_CONFIG_DATA* r) {
  r->Language = 1;
  return Factory_Init__Plate_SSID__MURVEN(r);
}
int Load_Factory_Reset_Config__2_KT410(_CONFIG_DATA* r) {
  r->format_free_size = 7;
  r->fps_set = 60;
  r->rear_cam_res = 0;
  r->front_1ch_only = 1;
  r->Language = 1;
  return Factory_Init__Plate_SSID__MURVEN(r);
}
int Load_Factory_Reset_Config__3_KR220(_CONFIG_DATA* r) {
  r->Language = 0;
  return Factory_Init__Plate_SSID__NO_WIFI(r);
}
int Load_Factory_Reset_Config__4_KR220X3(_CONFIG_DATA* r) { return Load_Factory_Reset_Config__3_KR220(r); }
int Load_Factory_Reset_Config__5_K600(_CONFIG_DATA* r) {
  r->Language = 0;
  r->lcd_swap = 4;
  return Factory_Init__Plate_SSID__TAVOR(r);
}
int Load_Factory_Reset_Config__6_EK9900(_CONFIG_DATA* r) {
  r->fps_set = 60;
  r->Language = 1;
  r->disp_segment_mode = 1;
  r->adas_f_mode = 1;
  return Factory_Init__Plate_SSID__TAVOR(r);
}
int Load_Factory_Reset_Config__7_TW9900K(_CONFIG_DATA* r) { return Load_Factory_Reset_Config__6_EK9900(r); }
int Load_Factory_Reset_Config__8_Y8EVB(_CONFIG_DATA* r) {
  r->Language = 1;
  r->adas_f_mode = 1;
  return Factory_Init__Plate_SSID__TAVOR(r);
}
int Load_Factory_Reset_Config__9_K330(_CONFIG_DATA* r) { return Load_Factory_Reset_Config__3_KR220(r); }
int Load_Factory_Reset_Config__10_K330T(_CONFIG_DATA* r) {
  r->always_mode_timeout = 30;
  r->lcd_pip_mode = 1;
  r->Language = 0;
  r->aud_input_vol = 0;
  r->AutoFormat = 0;
  r->osd_option = 0;
  return Factory_Init__Plate_SSID__NO_WIFI(r);
}
int Load_Factory_Reset_Config__11_K330B(_CONFIG_DATA* r) { return Load_Factory_Reset_Config__10_K330T(r); }

int Load_Factory_Reset_Config__V3_Model(_CONFIG_DATA* r) {
  Log_Line("[v3_config] %s \r\n", __func__);
  Load_Factory_Reset_Config__V3_Model_Default(r);
  // The null check follows the default loader because that loader tolerates null; the model number
  // is still returned.
  if (r == nullptr) return Cfg_Model_Number;
  // Only the low byte selects the model. Example: 0x105 runs case 5, and an unknown value keeps
  // the common defaults.
  switch (Cfg_Model_Number & 0xFF) {
    case 1: Load_Factory_Reset_Config__1_K410(r); break;
    case 2: Load_Factory_Reset_Config__2_KT410(r); break;
    case 3: Load_Factory_Reset_Config__3_KR220(r); break;
    case 4: Load_Factory_Reset_Config__4_KR220X3(r); break;
    case 5: Load_Factory_Reset_Config__5_K600(r); break;
    case 6: Load_Factory_Reset_Config__6_EK9900(r); break;
    case 7: Load_Factory_Reset_Config__7_TW9900K(r); break;
    case 8: Load_Factory_Reset_Config__8_Y8EVB(r); break;
    case 9: Load_Factory_Reset_Config__9_K330(r); break;
    case 10: Load_Factory_Reset_Config__10_K330T(r); break;
    case 11: Load_Factory_Reset_Config__11_K330B(r); break;
    default: break;
  }
  r->checksum = getCheckSum(r);
  return Cfg_Model_Number;
}

uint32_t Factory_Init__Plate_SSID__All(_CONFIG_DATA* r) {
  Log_Line("[v3_config] %s \r\n", __func__);
  // The whole model number is matched here, not its low byte. Example: 0x105 matches no case, so
  // only the checksum is refreshed.
  switch (Cfg_Model_Number) {
    case 1:
    case 2: Factory_Init__Plate_SSID__MURVEN(r); break;
    case 5:
    case 6:
    case 7:
    case 8: Factory_Init__Plate_SSID__TAVOR(r); break;
    case 3:
    case 4:
    case 9:
    case 10:
    case 11: Factory_Init__Plate_SSID__NO_WIFI(r); break;
    default: break;
  }
  r->checksum = getCheckSum(r);
  return r->checksum;
}
