/*
 * Moves settings between a configuration record and the run tables in both directions, then writes
 * the files derived from them. Going from record to tables copies each mirrored field, forces a
 * few fixed values and duplicates the sensor thresholds. It then runs the value-to-index and
 * index-to-value passes last, after every field is in place. Going from tables to record is the
 * plain reverse of the mirrored fields. After_Coversion_save_file follows a conversion: it writes
 * the language, brightness and frame-rate files, and on Wi-Fi models it may change the record
 * itself, re-checksum it and republish it.
 */
#include "run_conversion.h"

#include "config_files.h"
#include "derived_files.h"
#include "derived_settings.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "wifi_files.h"

// The record's fields are copied as they stand, with no range checks here.
void Coversion_Config_Bin_to_Run_Table_Value(const _CONFIG_DATA* r) {
  Log_Line("[v3_config] %s \r\n", "Coversion_Config_Bin_to_Run_Table_Value");

  CFG_T01_VIDEOS& t01 = Cfg_T01_Videos_;
  t01.vid_enc_bitrate = r->vid_enc_bitrate;
  t01.vid_enc_bitrate_R = r->vid_enc_bitrate_R;
  t01.vid_brightness = r->vid_brightness;
  t01.vid_brightness_R = r->vid_brightness_R;
  t01.super_night_vision = r->super_night_vision;
  t01.ir_led_R = r->ir_led_R;
  t01.flicker_50Hz = r->flicker_50Hz;
  t01.rear_cam_res = r->rear_cam_res;
  t01.format_free_size = r->format_free_size;
  t01.front_1ch_only = r->front_1ch_only;
  t01.rec_use_bitrate = r->rec_use_bitrate;
  Cfg_V01_Videos_.fps_set = r->fps_set;
  // The storage ratios ignore the record and are always 94, 3 and 3, summing to 100. The reverse
  // conversion writes the same constants.
  Cfg_V01_Videos_.ratio_always = 94;
  Cfg_V01_Videos_.ratio_event = 3;
  Cfg_V01_Videos_.ratio_motion = 3;

  Cfg_T02_Audios_.aud_input_vol = r->aud_input_vol;
  // The run microphone volume starts as the record's input volume and is never copied back to the
  // record.
  Cfg_T02_Audios_.mic_vol_run = r->aud_input_vol;
  Cfg_T02_Audios_.aud_output_vol = r->aud_output_vol;
  Cfg_T02_Audios_.alarm_ontime_flag = r->alarm_ontime_flag;
  Cfg_T02_Audios_.Language = r->Language;

  CFG_T04_DEFFUN& t04 = Cfg_T04_DefFun_;
  // Motion sensitivity is fixed at 6 whatever the record holds, and it is not written back.
  t04.motion_sensitivity = 6;
  t04.motionCValue_1080P = r->motionCValue_1080P;
  t04.motionCValue_720P = r->motionCValue_720P;
  t04.ParkingMode = r->ParkingMode;
  t04.lcd_pip_mode = r->lcd_pip_mode;
  t04.g_sensor_enable = r->g_sensor_enable;
  t04.no_gps_module = r->no_gps_module;
  // always_mode_timeout lands in the value table's park_wait_sec, not in any index field.
  Cfg_V04_DefFun_.park_wait_sec = r->always_mode_timeout;

  Cfg_V05_AddFun_.parking_off_volt = r->parking_off_volt;
  Cfg_V05_AddFun_.parking_off_time = r->parking_off_time;
  Cfg_T05_AddFun_.parking_ext_power = r->parking_ext_power;
  Cfg_T05_AddFun_.CableVoltCorr = r->CableVoltCorr;
  Cfg_T05_AddFun_.ledoff = r->ledoff;

  Cfg_T10_NextSt_.wifi_on_start = r->wifi_on_start;
  Cfg_T10_NextSt_.wifi_channel = r->wifi_channel;
  Cfg_T10_NextSt_.wifi_stmode = r->wifi_stmode;
  Cfg_T10_NextSt_.wifi_off_time = r->wifi_off_time;

  Cfg_T11_HmMenu_.time_gmt = r->time_gmt;
  Cfg_T11_HmMenu_.summer_time = r->summer_time;
  Cfg_T11_HmMenu_.AutoFormat = r->AutoFormat;

  CFG_T03_TULCDS& t03 = Cfg_T03_TuLcds_;
  t03.lcd_autopoweroff = r->lcd_autopoweroff;
  t03.lcd_brightness = r->lcd_brightness;
  t03.osd_option = r->osd_option;
  t03.lcd_screensaver = r->lcd_screensaver;
  t03.lcd_nightmode = r->lcd_nightmode;
  t03.lcd_swap = r->lcd_swap;
  t03.disp_segment_mode = r->disp_segment_mode;

  Cfg_T06_AdasDr_.ADAS_LDWS_Sens = r->ADAS_LDWS_Sens;
  Cfg_T06_AdasDr_.ADAS_FCWS_Sens = r->ADAS_FCWS_Sens;
  Cfg_V06_AdasDr_.ADAS_LDWS_Speed = r->ADAS_LDWS_Speed;
  Cfg_V06_AdasDr_.ADAS_FCWS_Speed = r->ADAS_FCWS_Speed;

  Cfg_T09_On_Gps_.ongps_flag = r->ongps_flag;
  // Both GPS flags take the same record value, but only the T09 flag goes back to the record.
  Cfg_V09_On_Gps_.ongps_flag = r->ongps_flag;
  Cfg_V12_DbgTst_.header_period = r->header_period;
  Cfg_T12_DbgTst_.dynamic_qp = r->dynamic_qp;
  Cfg_T12_DbgTst_.disable_plix = r->disable_plix;
  Cfg_T12_DbgTst_.adas_f_mode = r->adas_f_mode;
  Cfg_T12_DbgTst_.adas_f_fps = r->adas_f_fps;
  Cfg_T12_DbgTst_.adas_s_fps = r->adas_s_fps;

  CFG_V04_DEFFUN& v04 = Cfg_V04_DefFun_;
  // Each sensor threshold is stored twice, as threshold and as user copy. Only the threshold field
  // goes back to the record.
  v04.gsen_x_threshold = v04.gsen_user_x = r->gsen_x_threshold;
  v04.gsen_y_threshold = v04.gsen_user_y = r->gsen_y_threshold;
  v04.gsen_z_threshold = v04.gsen_user_z = r->gsen_z_threshold;
  v04.parkmode_x_threshold = v04.park_user_x = r->parkmode_x_threshold;
  v04.parkmode_y_threshold = v04.park_user_y = r->parkmode_y_threshold;
  v04.parkmode_z_threshold = v04.park_user_z = r->parkmode_z_threshold;

  // Channel selection runs only on Wi-Fi models, after the record's wifi_channel has been copied
  // into T10.
  if (Set_Wifi_USB == 1) Make_Auto_Wifi_Channel();

  v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set(r->vid_enc_bitrate);

  // The two passes come last, value to index first, so both see every field copied above.
  Change_Set_Cfg_Value_to_TableIndex();
  Change_Set_Cfg_TableIndex_to_Value();
}

// Fields of the record that are not assigned below keep whatever the caller's record already held.
void Coversion_Run_Table_Value_to_Config_Run(_CONFIG_DATA* r) {
  Log_Line("[v3_config] %s \r\n", __func__);

  const CFG_T01_VIDEOS& t01 = Cfg_T01_Videos_;
  r->vid_enc_bitrate = t01.vid_enc_bitrate;
  r->vid_enc_bitrate_R = t01.vid_enc_bitrate_R;
  r->vid_brightness = t01.vid_brightness;
  r->vid_brightness_R = t01.vid_brightness_R;
  r->super_night_vision = t01.super_night_vision;
  r->ir_led_R = t01.ir_led_R;
  r->flicker_50Hz = t01.flicker_50Hz;
  r->rear_cam_res = t01.rear_cam_res;
  r->format_free_size = t01.format_free_size;
  r->front_1ch_only = t01.front_1ch_only;
  // These uint16_t casts keep only the low 16 bits; for example, a table value of 70000 becomes
  // 4464.
  r->rec_use_bitrate = static_cast<uint16_t>(t01.rec_use_bitrate);
  r->fps_set = Cfg_V01_Videos_.fps_set;
  // The ratios go out as the same fixed 94, 3 and 3, not from Cfg_V01_Videos_.
  r->sd_mem_always_ratio = 94;
  r->sd_mem_event_ratio = 3;
  r->sd_mem_motion_ratio = 3;

  r->aud_input_vol = Cfg_T02_Audios_.aud_input_vol;
  r->aud_output_vol = Cfg_T02_Audios_.aud_output_vol;
  r->alarm_ontime_flag = Cfg_T02_Audios_.alarm_ontime_flag;
  r->Language = Cfg_T02_Audios_.Language;

  const CFG_T04_DEFFUN& t04 = Cfg_T04_DefFun_;
  r->motionCValue_1080P = t04.motionCValue_1080P;
  r->motionCValue_720P = t04.motionCValue_720P;
  r->ParkingMode = t04.ParkingMode;
  r->lcd_pip_mode = t04.lcd_pip_mode;
  r->g_sensor_enable = t04.g_sensor_enable;
  r->no_gps_module = t04.no_gps_module;
  // This mirrors the forward conversion: the timeout comes from the value table's park_wait_sec.
  r->always_mode_timeout = Cfg_V04_DefFun_.park_wait_sec;

  r->parking_off_volt = Cfg_V05_AddFun_.parking_off_volt;
  r->parking_off_time = Cfg_V05_AddFun_.parking_off_time;
  r->parking_ext_power = Cfg_T05_AddFun_.parking_ext_power;
  r->CableVoltCorr = Cfg_T05_AddFun_.CableVoltCorr;
  r->ledoff = Cfg_T05_AddFun_.ledoff;

  r->wifi_on_start = Cfg_T10_NextSt_.wifi_on_start;
  r->wifi_channel = Cfg_T10_NextSt_.wifi_channel;
  r->wifi_stmode = Cfg_T10_NextSt_.wifi_stmode;
  r->wifi_off_time = Cfg_T10_NextSt_.wifi_off_time;

  r->time_gmt = Cfg_T11_HmMenu_.time_gmt;
  r->summer_time = Cfg_T11_HmMenu_.summer_time;
  r->AutoFormat = Cfg_T11_HmMenu_.AutoFormat;

  const CFG_T03_TULCDS& t03 = Cfg_T03_TuLcds_;
  r->lcd_autopoweroff = t03.lcd_autopoweroff;
  r->lcd_brightness = t03.lcd_brightness;
  r->osd_option = t03.osd_option;
  r->lcd_screensaver = t03.lcd_screensaver;
  r->lcd_nightmode = t03.lcd_nightmode;
  r->lcd_swap = t03.lcd_swap;
  r->disp_segment_mode = t03.disp_segment_mode;

  r->ADAS_LDWS_Sens = Cfg_T06_AdasDr_.ADAS_LDWS_Sens;
  r->ADAS_FCWS_Sens = Cfg_T06_AdasDr_.ADAS_FCWS_Sens;
  r->ADAS_LDWS_Speed = Cfg_V06_AdasDr_.ADAS_LDWS_Speed;
  r->ADAS_FCWS_Speed = Cfg_V06_AdasDr_.ADAS_FCWS_Speed;

  r->ongps_flag = Cfg_T09_On_Gps_.ongps_flag;
  r->header_period = static_cast<uint16_t>(Cfg_V12_DbgTst_.header_period);
  r->dynamic_qp = static_cast<uint16_t>(Cfg_T12_DbgTst_.dynamic_qp);
  r->disable_plix = static_cast<uint16_t>(Cfg_T12_DbgTst_.disable_plix);
  r->adas_f_mode = Cfg_T12_DbgTst_.adas_f_mode;
  r->adas_f_fps = Cfg_T12_DbgTst_.adas_f_fps;
  r->adas_s_fps = Cfg_T12_DbgTst_.adas_s_fps;

  const CFG_V04_DEFFUN& v04 = Cfg_V04_DefFun_;
  r->gsen_x_threshold = v04.gsen_x_threshold;
  r->gsen_y_threshold = v04.gsen_y_threshold;
  r->gsen_z_threshold = v04.gsen_z_threshold;
  r->parkmode_x_threshold = v04.parkmode_x_threshold;
  r->parkmode_y_threshold = v04.parkmode_y_threshold;
  r->parkmode_z_threshold = v04.parkmode_z_threshold;
}

// len is the record's byte length and is passed unchanged to the shared-memory, flash and card
// writes.
void After_Coversion_save_file(_CONFIG_DATA* r, int len) {
  Log_Line("[v3_config] %s \r\n", "After_Coversion_save_file");
  Make_zvlang_txt_for_All(Cfg_T02_Audios_.Language);
  Save_brightness_nand_data_night__flicker__fps(Cfg_T01_Videos_.vid_brightness, Cfg_T01_Videos_.vid_brightness_R,
                                                Cfg_T01_Videos_.super_night_vision, r);
  Save_fps_set__nand_data(Cfg_V01_Videos_.fps_set);
  if (Set_Wifi_USB == 1) {
    // The record is rewritten only when a new access-point name was made. The checksum is
    // recomputed first, so the published, flash and card copies all carry a checksum that matches
    // the changed record.
    if (Make_Wifi_AP_ssid_random(r)) {
      r->checksum = getCheckSum(r);
      Write_shm_packet_cfg(r, len);
      ZV_Write_Config_to_Nand(reinterpret_cast<const unsigned char*>(r), static_cast<unsigned>(len));
      ZV_Write_Config_to_Card(reinterpret_cast<const unsigned char*>(r), static_cast<unsigned>(len));
    }
    // The daemon configuration files are written on every Wi-Fi model, whether or not the name
    // changed.
    Make_Wifi_wpa_supplicant_conf_file(0);
    Make_Wifi_hostapd_conf_file(0);
  }
  if (Use_LCD_Disp == 1) Make_LCD_ModelName_txt_file();
}
