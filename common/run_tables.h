// The run tables: the record's settings as menu indexes (T family) and as
// device values (V family). Every program holds its own copy of all 24;
// the controller publishes them packed behind the record in shared memory.
#pragma once
#include <cstddef>
#include <cstdint>

// Index form of the video settings. Init_Cfg_T01_Videos_ fills it by field order, so inserting or
// reordering fields shifts both the start values and the published offsets.
struct CFG_T01_VIDEOS {
  int32_t vid_enc_bitrate;
  int32_t vid_enc_bitrate_R;
  int32_t vid_brightness;
  int32_t vid_brightness_R;
  int32_t rec_use_bitrate;
  int32_t ir_led_R;
  int32_t super_night_vision;
  // Indexes for the storage split; the matching values are ratio_always, ratio_event and
  // ratio_motion in CFG_V01_VIDEOS.
  int32_t ratio_always_idx;
  int32_t ratio_event_idx;
  int32_t ratio_motion_idx;
  int32_t flicker_50Hz;
  // Starts at 1 on two-channel models and 0 otherwise, and moves with the record in both
  // directions.
  int32_t rear_cam_res;
  int32_t format_free_size;
  int32_t front_1ch_only;
  int32_t t01_reserved;
};
// Language is also overridden per model, after the start values.
struct CFG_T02_AUDIOS {
  int32_t aud_output_vol;
  int32_t aud_input_vol;
  int32_t alarm_ontime_flag;
  int32_t Language;
  int32_t t02_reserved;
  // Filled from the record's input volume on conversion, and never written back.
  int32_t mic_vol_run;
};
// lcd_swap is overridden for model 5, and disp_segment_mode for models 6 and 7.
struct CFG_T03_TULCDS {
  int32_t lcd_autopoweroff;
  int32_t osd_option;
  int32_t lcd_brightness;
  int32_t lcd_nightmode;
  int32_t lcd_screensaver;
  int32_t lcd_swap;
  int32_t t03_reserved;
  int32_t disp_segment_mode;
  int32_t key2_toggle;
  int32_t gui_lcd_value;
};
struct CFG_T04_DEFFUN {
  int32_t g_sensor_enable;
  int32_t gsen_drive_level;
  int32_t gsen_park_level;
  // Index counterpart of CFG_V04_DEFFUN.park_wait_sec; the record conversion writes only the
  // value.
  int32_t park_wait_idx;
  int32_t t04_menu1;
  int32_t ParkingMode;
  // Forced to 6 by the record conversion regardless of the record.
  int32_t motion_sensitivity;
  int32_t motionCValue_1080P;
  int32_t motionCValue_720P;
  int32_t t04_reserved2;
  int32_t t04_reserved3;
  int32_t lcd_pip_mode;
  int32_t wifi_state;
  int32_t gsen_drive_level2;
  int32_t gsen_park_level2;
  int32_t no_gps_module;
};
struct CFG_T05_ADDFUN {
  int32_t winter_rule;
  int32_t off_volt_idx;
  int32_t off_time_idx;
  int32_t t05_reserved1;
  int32_t parking_ext_power;
  int32_t CableVoltCorr;
  int32_t ledoff;
  int32_t t05_menu1;
  int32_t t05_menu2;
  int32_t t05_menu3;
};
struct CFG_T06_ADASDR {
  int32_t t06_reserved1;
  int32_t ADAS_LDWS_Sens;
  int32_t ldws_speed_idx;
  int32_t ADAS_FCWS_Sens;
  int32_t fcws_speed_idx;
  int32_t t06_reserved2;
  int32_t adas_on;
  int32_t t06_reserved3;
  int32_t adas_notice_done;
};
struct CFG_T07_VERSET {
  int32_t t07_word0;
  int32_t t07_word1;
  int32_t model_number;
  int32_t sub_model_number;
};
struct CFG_T08_OBDINF {
  int32_t t08_word0;
};
struct CFG_T09_ON_GPS {
  int32_t t09_reserved;
  int32_t ongps_flag;
};
// Of these fields, only wifi_on_start, wifi_channel, wifi_stmode and wifi_off_time move with the
// record.
struct CFG_T10_NEXTST {
  int32_t t10_reserved1;
  int32_t t10_reserved2;
  int32_t wifi_on_start;
  int32_t wifi_channel;
  int32_t wifi_stmode;
  int32_t wifi_off_time;
  int32_t t10_menu1;
  int32_t t10_menu2;
  int32_t u0_tx_enable;
  int32_t u0_power_state;
  int32_t t10_menu3;
};
struct CFG_T11_HMMENU {
  int32_t AutoFormat;
  int32_t time_gmt;
  int32_t summer_time;
};
// Packed, so the three uint16 fields end the struct at 26 bytes. Natural alignment would pad it to
// 28, making t12 end at 376 instead of 374, so the trailing pad would push the block past its
// 376-byte total.
struct __attribute__((packed)) CFG_T12_DBGTST {
  int32_t t12_word0;
  int32_t t12_word1;
  int32_t t12_reserved;
  int32_t dynamic_qp;
  int32_t disable_plix;
  // These 16-bit slots take the record's values directly, while dynamic_qp and disable_plix go
  // back to the record through uint16_t casts.
  uint16_t adas_f_mode;
  uint16_t adas_f_fps;
  uint16_t adas_s_fps;
};

// Device values of the video settings. In the record conversion, fps_set comes from the record and
// the three ratios are forced to 94, 3 and 3.
struct CFG_V01_VIDEOS {
  int32_t v01_reserved1;
  int32_t f_bitrate_kbps;
  int32_t r_bitrate_kbps;
  int32_t size_always;
  int32_t size_motion;
  int32_t size_event;
  int32_t v01_reserved2;
  int32_t ratio_always;
  int32_t ratio_event;
  int32_t ratio_motion;
  int32_t f_bitrate_code;
  int32_t r_bitrate_code;
  int32_t f_brightness;
  int32_t r_brightness;
  int32_t count_always;
  int32_t count_motion;
  int32_t count_event;
  int32_t lcd_rearcam_check;
  int32_t rear_res_lines;
  // 720 or 1080 from the rear camera type check; starts at 720.
  int32_t rear_type_res;
  int32_t fps_set;
};
struct CFG_V02_AUDIOS {
  int32_t v02_word0;
};
struct CFG_V03_TULCDS {
  int32_t v03_word0;
  int32_t lcds_wait_sec;
  int32_t backlight_on;
  int32_t v03_word3;
  int32_t temp_state;
};
// Init_Cfg_V04_DefFun_ value-initialises this struct, so the thresholds and user copies are 0
// until a record is converted.
struct CFG_V04_DEFFUN {
  int32_t park_wait_sec;
  int32_t v04_reserved[3];
  int32_t gsen_drive_x_cnt;
  int32_t gsen_drive_y_cnt;
  int32_t gsen_drive_z_cnt;
  int32_t gsen_park_x_cnt;
  int32_t gsen_park_y_cnt;
  int32_t gsen_park_z_cnt;
  // Set together with the gsen_user and park_user copies from the same record value. Only these
  // threshold fields go back to the record.
  int32_t gsen_x_threshold;
  int32_t gsen_y_threshold;
  int32_t gsen_z_threshold;
  int32_t parkmode_x_threshold;
  int32_t parkmode_y_threshold;
  int32_t parkmode_z_threshold;
  int32_t gsen_user_x;
  int32_t gsen_user_y;
  int32_t gsen_user_z;
  int32_t park_user_x;
  int32_t park_user_y;
  int32_t park_user_z;
  int32_t gps_fail_flag;
  int32_t motion_thr_front;
  int32_t motion_thr_rear;
};
// Only parking_off_volt and parking_off_time move to and from the record; the other four keep
// their start values.
struct CFG_V05_ADDFUN {
  int32_t off_volt_mv;
  int32_t parking_off_volt;
  int32_t winter_volt_mv;
  int32_t parking_off_time;
  int32_t off_tsec;
  int32_t cable_drop_mv;
};
struct CFG_V06_ADASDR {
  int32_t v06_word0;
  int32_t v06_word1;
  int32_t ADAS_LDWS_Speed;
  int32_t v06_word3;
  int32_t ADAS_FCWS_Speed;
  int32_t v06_word5;
};
// Packed so the bytes follow each other without gaps: 12 + 16 + 16 + 9 + 1 puts fw_version_num at
// 54. Natural alignment would move that field to 56 and grow the struct past 94 bytes.
struct __attribute__((packed)) CFG_V07_VERSET {
  int32_t debug_level;
  int32_t debug_channel;
  int32_t v07_reserved;
  char sub_model_name[16];
  char osd_model_name[16];
  // Nine bytes. FW_Version_Info_Define_Function zeroes fw_text_pad after this field, so even a
  // nine-character text is followed by a zero byte.
  char fw_version_text[9];
  uint8_t fw_text_pad;
  uint32_t fw_version_num;  // unaligned
  uint8_t v07_zero16[16];
  uint8_t v07_zero20[20];
};
struct CFG_V08_OBDINF {
  int32_t v08_word0;
};
// ongps_flag mirrors the T09 flag. The conversion sets both but reads back only T09.
struct CFG_V09_ON_GPS {
  int32_t v09_word0;
  int32_t ongps_flag;
};
struct CFG_V10_NEXTST {
  int32_t v10_word0;
  int32_t v10_word1;
  int32_t v10_word2;
  int32_t v10_word3;
  int32_t v10_word4;
  int32_t wifi_off_sec;
};
struct CFG_V11_HMMENU {
  int32_t autoformat_sec;
  int32_t gmt_offset_sec;
  int32_t v11_word2;
};
// header_period goes back to the record through a uint16_t cast.
struct CFG_V12_DBGTST {
  int32_t v12_word0;
  int32_t v12_word1;
  int32_t header_period;
};

// The two packed blocks published behind the record.
struct __attribute__((packed)) CFG_Table_ {
  // Members sit end to end in this order. Pack_Cfg_Run_Tables and Unpack_Cfg_Run_Tables copy
  // member by member into these slots, so a change here changes the published block.
  CFG_T01_VIDEOS t01;
  CFG_T02_AUDIOS t02;
  CFG_T03_TULCDS t03;
  CFG_T04_DEFFUN t04;
  CFG_T05_ADDFUN t05;
  CFG_T06_ADASDR t06;
  CFG_T07_VERSET t07;
  CFG_T08_OBDINF t08;
  CFG_T09_ON_GPS t09;
  CFG_T10_NEXTST t10;
  CFG_T11_HMMENU t11;
  CFG_T12_DBGTST t12;
  // Brings the block from 374 to 376 bytes; Pack_Cfg_Run_Tables zeroes it.
  uint8_t pad[2];
};
// Packed, so v07's 94 bytes are not rounded up: 256 + 94 = 350, and the 2-byte pad then starts v08
// at 352, a 4-byte boundary again.
struct __attribute__((packed)) CFG_Value_ {
  CFG_V01_VIDEOS v01;
  CFG_V02_AUDIOS v02;
  CFG_V03_TULCDS v03;
  CFG_V04_DEFFUN v04;
  CFG_V05_ADDFUN v05;
  CFG_V06_ADASDR v06;
  CFG_V07_VERSET v07;
  uint8_t pad[2];
  CFG_V08_OBDINF v08;
  CFG_V09_ON_GPS v09;
  CFG_V10_NEXTST v10;
  CFG_V11_HMMENU v11;
  CFG_V12_DBGTST v12;
};

// These checks pin the published layout; if one fails, a field change has moved bytes that the
// packed blocks depend on.
static_assert(sizeof(CFG_T01_VIDEOS) == 60);
static_assert(sizeof(CFG_T02_AUDIOS) == 24);
static_assert(sizeof(CFG_T03_TULCDS) == 40);
static_assert(sizeof(CFG_T04_DEFFUN) == 64);
static_assert(sizeof(CFG_T05_ADDFUN) == 40);
static_assert(sizeof(CFG_T06_ADASDR) == 36);
static_assert(sizeof(CFG_T07_VERSET) == 16);
static_assert(sizeof(CFG_T08_OBDINF) == 4);
static_assert(sizeof(CFG_T09_ON_GPS) == 8);
static_assert(sizeof(CFG_T10_NEXTST) == 44);
static_assert(sizeof(CFG_T11_HMMENU) == 12);
static_assert(sizeof(CFG_T12_DBGTST) == 26);
static_assert(offsetof(CFG_T12_DBGTST, adas_f_mode) == 20);
static_assert(offsetof(CFG_T12_DBGTST, adas_f_fps) == 22);
static_assert(offsetof(CFG_T12_DBGTST, adas_s_fps) == 24);
static_assert(offsetof(CFG_T01_VIDEOS, front_1ch_only) == 52);
static_assert(offsetof(CFG_T04_DEFFUN, no_gps_module) == 60);
static_assert(offsetof(CFG_T06_ADASDR, adas_on) == 24);
static_assert(offsetof(CFG_T07_VERSET, model_number) == 8);
static_assert(offsetof(CFG_T07_VERSET, sub_model_number) == 12);
static_assert(offsetof(CFG_T10_NEXTST, wifi_channel) == 12);
static_assert(offsetof(CFG_T10_NEXTST, t10_menu3) == 40);

static_assert(sizeof(CFG_V01_VIDEOS) == 84);
static_assert(sizeof(CFG_V02_AUDIOS) == 4);
static_assert(sizeof(CFG_V03_TULCDS) == 20);
static_assert(sizeof(CFG_V04_DEFFUN) == 100);
static_assert(sizeof(CFG_V05_ADDFUN) == 24);
static_assert(sizeof(CFG_V06_ADASDR) == 24);
static_assert(sizeof(CFG_V07_VERSET) == 94);
static_assert(sizeof(CFG_V08_OBDINF) == 4);
static_assert(sizeof(CFG_V09_ON_GPS) == 8);
static_assert(sizeof(CFG_V10_NEXTST) == 24);
static_assert(sizeof(CFG_V11_HMMENU) == 12);
static_assert(sizeof(CFG_V12_DBGTST) == 12);
static_assert(offsetof(CFG_V01_VIDEOS, fps_set) == 80);
static_assert(offsetof(CFG_V04_DEFFUN, gsen_drive_x_cnt) == 16);
static_assert(offsetof(CFG_V04_DEFFUN, gsen_x_threshold) == 40);
static_assert(offsetof(CFG_V04_DEFFUN, gsen_user_x) == 64);
static_assert(offsetof(CFG_V04_DEFFUN, park_user_x) == 76);
static_assert(offsetof(CFG_V04_DEFFUN, motion_thr_rear) == 96);
static_assert(offsetof(CFG_V07_VERSET, sub_model_name) == 12);
static_assert(offsetof(CFG_V07_VERSET, osd_model_name) == 28);
static_assert(offsetof(CFG_V07_VERSET, fw_version_text) == 44);
static_assert(offsetof(CFG_V07_VERSET, fw_text_pad) == 53);
static_assert(offsetof(CFG_V07_VERSET, fw_version_num) == 54);
static_assert(offsetof(CFG_V07_VERSET, v07_zero16) == 58);
static_assert(offsetof(CFG_V07_VERSET, v07_zero20) == 74);

// Offsets are running sums of member sizes; for example, t04 sits at 84 + 40 = 124 and v05 at 108
// + 100 = 208.
static_assert(sizeof(CFG_Table_) == 376);
static_assert(offsetof(CFG_Table_, t02) == 60);
static_assert(offsetof(CFG_Table_, t03) == 84);
static_assert(offsetof(CFG_Table_, t04) == 124);
static_assert(offsetof(CFG_Table_, t05) == 188);
static_assert(offsetof(CFG_Table_, t06) == 228);
static_assert(offsetof(CFG_Table_, t07) == 264);
static_assert(offsetof(CFG_Table_, t08) == 280);
static_assert(offsetof(CFG_Table_, t09) == 284);
static_assert(offsetof(CFG_Table_, t10) == 292);
static_assert(offsetof(CFG_Table_, t11) == 336);
static_assert(offsetof(CFG_Table_, t12) == 348);
static_assert(offsetof(CFG_Table_, pad) == 374);
static_assert(sizeof(CFG_Value_) == 412);
static_assert(offsetof(CFG_Value_, v02) == 84);
static_assert(offsetof(CFG_Value_, v03) == 88);
static_assert(offsetof(CFG_Value_, v04) == 108);
static_assert(offsetof(CFG_Value_, v05) == 208);
static_assert(offsetof(CFG_Value_, v06) == 232);
static_assert(offsetof(CFG_Value_, v07) == 256);
static_assert(offsetof(CFG_Value_, pad) == 350);
static_assert(offsetof(CFG_Value_, v08) == 352);
static_assert(offsetof(CFG_Value_, v09) == 356);
static_assert(offsetof(CFG_Value_, v10) == 364);
static_assert(offsetof(CFG_Value_, v11) == 388);
static_assert(offsetof(CFG_Value_, v12) == 400);

extern CFG_T01_VIDEOS Cfg_T01_Videos_;
extern CFG_T02_AUDIOS Cfg_T02_Audios_;
extern CFG_T03_TULCDS Cfg_T03_TuLcds_;
extern CFG_T04_DEFFUN Cfg_T04_DefFun_;
extern CFG_T05_ADDFUN Cfg_T05_AddFun_;
extern CFG_T06_ADASDR Cfg_T06_AdasDr_;
extern CFG_T07_VERSET Cfg_T07_VerSet_;
extern CFG_T08_OBDINF Cfg_T08_ObdInf_;
extern CFG_T09_ON_GPS Cfg_T09_On_Gps_;
extern CFG_T10_NEXTST Cfg_T10_NextSt_;
extern CFG_T11_HMMENU Cfg_T11_HmMenu_;
extern CFG_T12_DBGTST Cfg_T12_DbgTst_;
extern CFG_V01_VIDEOS Cfg_V01_Videos_;
extern CFG_V02_AUDIOS Cfg_V02_Audios_;
extern CFG_V03_TULCDS Cfg_V03_TuLcds_;
extern CFG_V04_DEFFUN Cfg_V04_DefFun_;
extern CFG_V05_ADDFUN Cfg_V05_AddFun_;
extern CFG_V06_ADASDR Cfg_V06_AdasDr_;
extern CFG_V07_VERSET Cfg_V07_VerSet_;
extern CFG_V08_OBDINF Cfg_V08_ObdInf_;
extern CFG_V09_ON_GPS Cfg_V09_On_Gps_;
extern CFG_V10_NEXTST Cfg_V10_NextSt_;
extern CFG_V11_HMMENU Cfg_V11_HmMenu_;
extern CFG_V12_DBGTST Cfg_V12_DbgTst_;

// The packed blocks (376 and 412 bytes).
extern CFG_Table_ Cfg_Tall_Set;
extern CFG_Value_ Cfg_Vall_Set;

// Start values (T08, V02 and V08 set nothing). The per-model start values
// depend on the model flags, so Set_Use_Model_Type_Define runs first.
void Init_Cfg_T01_Videos_();
void Init_Cfg_T02_Audios_();
void Init_Cfg_T03_TuLcds_();
void Init_Cfg_T04_DefFun_();
void Init_Cfg_T05_AddFun_();
void Init_Cfg_T06_AdasDr_();
void Init_Cfg_T07_VerSet_();
void Init_Cfg_T08_ObdInf_();
void Init_Cfg_T09_On_Gps_();
void Init_Cfg_T10_NextSt_();
void Init_Cfg_T11_HmMenu_();
void Init_Cfg_T12_DbgTst_();
void Init_Cfg_V01_Videos_();
void Init_Cfg_V02_Audios_();
void Init_Cfg_V03_TuLcds_();
void Init_Cfg_V04_DefFun_();
void Init_Cfg_V05_AddFun_();
void Init_Cfg_V06_AdasDr_();
void Init_Cfg_V07_VerSet_();
void Init_Cfg_V08_ObdInf_();
void Init_Cfg_V09_On_Gps_();
void Init_Cfg_V10_NextSt_();
void Init_Cfg_V11_HmMenu_();
void Init_Cfg_V12_DbgTst_();
// Writes fw_version_text and fw_version_num of the model (model_table.h)
// into Cfg_V07_VerSet_.
void FW_Version_Info_Define_Function(int model);

// Per-model overrides; each changes only a few fields and must run after the start values.
void Init_Cfg_Value__1_K410();
void Init_Cfg_Value__2_KT410();
void Init_Cfg_Value__3_KR220();
void Init_Cfg_Value__4_KR220X3();
void Init_Cfg_Value__5_K600();
void Init_Cfg_Value__6_EK9900();
void Init_Cfg_Value__7_TW9900K();
void Init_Cfg_Value__8_Y8EVB();
void Init_Cfg_Value__9_K330();
void Init_Cfg_Value__10_K330T();
void Init_Cfg_Value__10_K330B();
// The model function of Cfg_Model_Number; other numbers keep the start values.
void Init_Cfg_Value__With_ModelNumber();

// All tables in the module-start order, then the model function.
void Init_Cfg_Run_Tables_All();

// Packs the 24 tables into Cfg_Tall_Set / Cfg_Vall_Set (pad bytes zero),
// and unpacks the blocks into the tables.
void Pack_Cfg_Run_Tables();
void Unpack_Cfg_Run_Tables();
// Pack the tables and copy both blocks to offsets 500 and 876 of pkt_cfg,
// or copy them out and unpack them; 0. Without an attached area the tables
// are only packed, or left as they are. Write_shm_packet_cfg and
// Read__shm_packet_cfg call these after the record.
int Write_shm_packet_cfg_table();
// Returns 0 in every case, so the result cannot tell whether the tables were refreshed.
int Read__shm_packet_cfg_table();
// The configuration record at offset 0 of pkt_cfg, and after it the run
// tables through the blocks at 500 and 876 (the tables only after a record
// that was copied). Reads return 1, writes the first byte; 0 when refused.
int Read__shm_packet_cfg(void* dst, int len);
// Returns the record write's result. The tables are written only when pkt_cfg is attached and len
// lies within 0 to kShmPktCfgSize.
int Write_shm_packet_cfg(const void* src, int len);
