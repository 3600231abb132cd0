// The 500-byte configuration record. Its layout is an interface: it is
// stored as config.bin, published in shared memory and exchanged with the
// phone-app server, so every offset below is fixed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

struct _CONFIG_DATA {
  uint32_t cfg_ver;   // byte 0 month, byte 1 day, bytes 2..3 firmware number x 10
  uint32_t checksum;  // XOR of the words at 8..496
  char model_name[12];

  // table 1, video
  int32_t vid_enc_bitrate;
  int32_t vid_enc_bitrate_R;
  int32_t vid_brightness;
  int32_t vid_brightness_R;
  int32_t super_night_vision;
  int32_t flip_video;
  int32_t flicker_50Hz;
  int32_t rear_cam_res;
  int32_t front_1ch_only;
  int32_t t01_reserved10;

  // table 2, G-sensor
  int32_t g_sensor_enable;
  int32_t gsen_x_threshold;
  int32_t gsen_y_threshold;
  int32_t gsen_z_threshold;
  int32_t parkmode_x_threshold;
  int32_t parkmode_y_threshold;
  int32_t parkmode_z_threshold;
  int32_t t02_reserved[3];

  // table 3, power and basic
  int32_t always_mode_timeout;
  int32_t ledoff;
  int32_t ledoff_rear;
  int32_t CableVoltCorr;
  int32_t parking_off_volt;
  int32_t parking_off_time;
  int32_t parking_ext_power;
  char plate8[8];
  int32_t ir_led_R;

  // table 4, GPS and time
  int32_t nodriving_day;
  int32_t speed_disp_unit;
  int32_t osd_speed_flag;
  int32_t SaveDuration;
  int32_t NightTime;
  int32_t time_gmt;
  int32_t summer_time;
  int32_t ongps_flag;
  int32_t no_gps_module;
  int32_t t04_reserved10;

  // table 5, card
  int32_t sd_mem_always_ratio;
  int32_t sd_mem_event_ratio;
  int32_t sd_mem_motion_ratio;
  int32_t AutoFormat;
  int32_t format_free_size;
  int32_t fps_set;
  int32_t t05_reserved[4];

  // table 6, Wi-Fi access point
  int32_t wifi_on_start;
  int32_t wifi_channel;
  char wifi_ssid[16];
  char wifi_password[16];

  // table 7, Wi-Fi station
  int32_t wifi_stmode;
  int32_t wifi_off_time;
  char stmode_ssid[16];
  char stmode_pass[16];

  // table 8, parking recording
  int32_t ParkingMode;
  int32_t motionCValue_1080P;
  int32_t motionCValue_720P;
  int32_t motionBlock;
  int32_t rear_motionBlock;
  int32_t t08_reserved[5];

  // table 9, driver assistance
  int32_t ADAS_Car;
  int32_t ADAS_LDWS_Sens;
  int32_t ADAS_LDWS_Speed;
  int32_t ADAS_FCWS_Sens;
  int32_t ADAS_FCWS_Speed;
  int32_t ADAS_FCMD_Enable;
  int32_t ADAS_FCMD_Sens;
  int32_t vibrator;
  int32_t t09_reserved[2];

  // table 10, audio
  int32_t aud_input_vol;
  int32_t aud_output_vol;
  int32_t Language;
  int32_t alarm_ontime_flag;
  int32_t t10_reserved[6];

  // table 11, display
  int32_t lcd_autopoweroff;
  int32_t lcd_brightness;
  int32_t lcd_screensaver;
  int32_t lcd_pip_mode;
  int32_t lcd_nightmode;
  int32_t disp_segment_mode;
  int32_t osd_option;
  int32_t osd_plate_flag;
  int32_t safe_temp_mode_on;
  int32_t lcd_swap;

  // table 12, recording tuning and debug (unsigned 16-bit)
  uint16_t rec_use_bitrate;
  uint16_t rec_f_bitrate;
  uint16_t rec_r_bitrate;
  uint16_t g_table_drive;
  uint16_t g_table_park;
  uint16_t debug_mode;
  uint16_t test_mode;
  uint16_t header_period;
  uint16_t dynamic_qp;
  uint16_t disable_plix;
  uint16_t adas_f_mode;
  uint16_t adas_f_fps;
  uint16_t adas_s_fps;
  uint8_t free_tail[14];
};

static_assert(sizeof(_CONFIG_DATA) == 500);
static_assert(offsetof(_CONFIG_DATA, cfg_ver) == 0);
static_assert(offsetof(_CONFIG_DATA, checksum) == 4);
static_assert(offsetof(_CONFIG_DATA, model_name) == 8);
static_assert(offsetof(_CONFIG_DATA, vid_enc_bitrate) == 20);
static_assert(offsetof(_CONFIG_DATA, vid_enc_bitrate_R) == 24);
static_assert(offsetof(_CONFIG_DATA, vid_brightness) == 28);
static_assert(offsetof(_CONFIG_DATA, vid_brightness_R) == 32);
static_assert(offsetof(_CONFIG_DATA, super_night_vision) == 36);
static_assert(offsetof(_CONFIG_DATA, flip_video) == 40);
static_assert(offsetof(_CONFIG_DATA, flicker_50Hz) == 44);
static_assert(offsetof(_CONFIG_DATA, rear_cam_res) == 48);
static_assert(offsetof(_CONFIG_DATA, front_1ch_only) == 52);
static_assert(offsetof(_CONFIG_DATA, t01_reserved10) == 56);
static_assert(offsetof(_CONFIG_DATA, g_sensor_enable) == 60);
static_assert(offsetof(_CONFIG_DATA, gsen_x_threshold) == 64);
static_assert(offsetof(_CONFIG_DATA, gsen_y_threshold) == 68);
static_assert(offsetof(_CONFIG_DATA, gsen_z_threshold) == 72);
static_assert(offsetof(_CONFIG_DATA, parkmode_x_threshold) == 76);
static_assert(offsetof(_CONFIG_DATA, parkmode_y_threshold) == 80);
static_assert(offsetof(_CONFIG_DATA, parkmode_z_threshold) == 84);
static_assert(offsetof(_CONFIG_DATA, t02_reserved) == 88);
static_assert(offsetof(_CONFIG_DATA, always_mode_timeout) == 100);
static_assert(offsetof(_CONFIG_DATA, ledoff) == 104);
static_assert(offsetof(_CONFIG_DATA, ledoff_rear) == 108);
static_assert(offsetof(_CONFIG_DATA, CableVoltCorr) == 112);
static_assert(offsetof(_CONFIG_DATA, parking_off_volt) == 116);
static_assert(offsetof(_CONFIG_DATA, parking_off_time) == 120);
static_assert(offsetof(_CONFIG_DATA, parking_ext_power) == 124);
static_assert(offsetof(_CONFIG_DATA, plate8) == 128);
static_assert(offsetof(_CONFIG_DATA, ir_led_R) == 136);
static_assert(offsetof(_CONFIG_DATA, nodriving_day) == 140);
static_assert(offsetof(_CONFIG_DATA, speed_disp_unit) == 144);
static_assert(offsetof(_CONFIG_DATA, osd_speed_flag) == 148);
static_assert(offsetof(_CONFIG_DATA, SaveDuration) == 152);
static_assert(offsetof(_CONFIG_DATA, NightTime) == 156);
static_assert(offsetof(_CONFIG_DATA, time_gmt) == 160);
static_assert(offsetof(_CONFIG_DATA, summer_time) == 164);
static_assert(offsetof(_CONFIG_DATA, ongps_flag) == 168);
static_assert(offsetof(_CONFIG_DATA, no_gps_module) == 172);
static_assert(offsetof(_CONFIG_DATA, t04_reserved10) == 176);
static_assert(offsetof(_CONFIG_DATA, sd_mem_always_ratio) == 180);
static_assert(offsetof(_CONFIG_DATA, sd_mem_event_ratio) == 184);
static_assert(offsetof(_CONFIG_DATA, sd_mem_motion_ratio) == 188);
static_assert(offsetof(_CONFIG_DATA, AutoFormat) == 192);
static_assert(offsetof(_CONFIG_DATA, format_free_size) == 196);
static_assert(offsetof(_CONFIG_DATA, fps_set) == 200);
static_assert(offsetof(_CONFIG_DATA, t05_reserved) == 204);
static_assert(offsetof(_CONFIG_DATA, wifi_on_start) == 220);
static_assert(offsetof(_CONFIG_DATA, wifi_channel) == 224);
static_assert(offsetof(_CONFIG_DATA, wifi_ssid) == 228);
static_assert(offsetof(_CONFIG_DATA, wifi_password) == 244);
static_assert(offsetof(_CONFIG_DATA, wifi_stmode) == 260);
static_assert(offsetof(_CONFIG_DATA, wifi_off_time) == 264);
static_assert(offsetof(_CONFIG_DATA, stmode_ssid) == 268);
static_assert(offsetof(_CONFIG_DATA, stmode_pass) == 284);
static_assert(offsetof(_CONFIG_DATA, ParkingMode) == 300);
static_assert(offsetof(_CONFIG_DATA, motionCValue_1080P) == 304);
static_assert(offsetof(_CONFIG_DATA, motionCValue_720P) == 308);
static_assert(offsetof(_CONFIG_DATA, motionBlock) == 312);
static_assert(offsetof(_CONFIG_DATA, rear_motionBlock) == 316);
static_assert(offsetof(_CONFIG_DATA, t08_reserved) == 320);
static_assert(offsetof(_CONFIG_DATA, ADAS_Car) == 340);
static_assert(offsetof(_CONFIG_DATA, ADAS_LDWS_Sens) == 344);
static_assert(offsetof(_CONFIG_DATA, ADAS_LDWS_Speed) == 348);
static_assert(offsetof(_CONFIG_DATA, ADAS_FCWS_Sens) == 352);
static_assert(offsetof(_CONFIG_DATA, ADAS_FCWS_Speed) == 356);
static_assert(offsetof(_CONFIG_DATA, ADAS_FCMD_Enable) == 360);
static_assert(offsetof(_CONFIG_DATA, ADAS_FCMD_Sens) == 364);
static_assert(offsetof(_CONFIG_DATA, vibrator) == 368);
static_assert(offsetof(_CONFIG_DATA, t09_reserved) == 372);
static_assert(offsetof(_CONFIG_DATA, aud_input_vol) == 380);
static_assert(offsetof(_CONFIG_DATA, aud_output_vol) == 384);
static_assert(offsetof(_CONFIG_DATA, Language) == 388);
static_assert(offsetof(_CONFIG_DATA, alarm_ontime_flag) == 392);
static_assert(offsetof(_CONFIG_DATA, t10_reserved) == 396);
static_assert(offsetof(_CONFIG_DATA, lcd_autopoweroff) == 420);
static_assert(offsetof(_CONFIG_DATA, lcd_brightness) == 424);
static_assert(offsetof(_CONFIG_DATA, lcd_screensaver) == 428);
static_assert(offsetof(_CONFIG_DATA, lcd_pip_mode) == 432);
static_assert(offsetof(_CONFIG_DATA, lcd_nightmode) == 436);
static_assert(offsetof(_CONFIG_DATA, disp_segment_mode) == 440);
static_assert(offsetof(_CONFIG_DATA, osd_option) == 444);
static_assert(offsetof(_CONFIG_DATA, osd_plate_flag) == 448);
static_assert(offsetof(_CONFIG_DATA, safe_temp_mode_on) == 452);
static_assert(offsetof(_CONFIG_DATA, lcd_swap) == 456);
static_assert(offsetof(_CONFIG_DATA, rec_use_bitrate) == 460);
static_assert(offsetof(_CONFIG_DATA, rec_f_bitrate) == 462);
static_assert(offsetof(_CONFIG_DATA, rec_r_bitrate) == 464);
static_assert(offsetof(_CONFIG_DATA, g_table_drive) == 466);
static_assert(offsetof(_CONFIG_DATA, g_table_park) == 468);
static_assert(offsetof(_CONFIG_DATA, debug_mode) == 470);
static_assert(offsetof(_CONFIG_DATA, test_mode) == 472);
static_assert(offsetof(_CONFIG_DATA, header_period) == 474);
static_assert(offsetof(_CONFIG_DATA, dynamic_qp) == 476);
static_assert(offsetof(_CONFIG_DATA, disable_plix) == 478);
static_assert(offsetof(_CONFIG_DATA, adas_f_mode) == 480);
static_assert(offsetof(_CONFIG_DATA, adas_f_fps) == 482);
static_assert(offsetof(_CONFIG_DATA, adas_s_fps) == 484);
static_assert(offsetof(_CONFIG_DATA, free_tail) == 486);

// Size of a record in files and shared memory.
constexpr int CONFIG_DATA_SIZE = 500;

// The running record and the controller's working copies.
extern _CONFIG_DATA v3Cfg_Run_;
extern _CONFIG_DATA v3Cfg_Card;
extern _CONFIG_DATA v3Cfg_Nand;
extern _CONFIG_DATA v3Cfg_Temp;
// Guards v3Cfg_Run_ while a writer sets it, publishes it and writes its
// files, so no copy ever holds a mix of two writers' records. Every thread
// that changes the running record takes it around the whole sequence.
extern std::mutex v3Cfg_Run_Lock;
// Set when the boot found a new firmware number in the card copy.
extern int FWV_Change_Flag;

// XOR of the 123 little-endian words at offsets 8..496; not stored.
uint32_t getCheckSum(const _CONFIG_DATA* record);

// Copies a fixed-width text field into out (width + 1 bytes) with a
// terminator, so a full-width field never runs into the next one.
void Cfg_Text_Copy(char* out, const char* field, size_t width);

// Month, day and firmware number x 10 of cfg_ver.
inline int Cfg_Ver_Month(const _CONFIG_DATA* r) { return static_cast<int>(r->cfg_ver & 0xFF); }
inline int Cfg_Ver_Day(const _CONFIG_DATA* r) { return static_cast<int>((r->cfg_ver >> 8) & 0xFF); }
inline int Cfg_Ver_Fwv(const _CONFIG_DATA* r) { return static_cast<int>(r->cfg_ver >> 16); }
