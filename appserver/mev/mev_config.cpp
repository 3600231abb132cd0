/*
 * Keeps the server's cache of the controller's 500-byte configuration record in p_sys_config and
 * turns it into the app's XML reply and back. mev_fetch_config reads the record and sets
 * g_config_valid; mev_config_reply lists cfg_ver, a per-model additional_fields list and the
 * kCommon keys, read mostly as 4-byte words at their byte offsets. mev_save_config splits the body
 * with GetConfigFields and GetConfigKeys, stores values through setConfigValue at the same
 * offsets, checks changed words with changes_in_range and hands the record to set_config,
 * restoring the cache when any step fails. The parsing helpers are also called by the format and
 * Wi-Fi actions.
 */
#include "mev_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config_validate.h"
#include "mev_server.h"
#include "mev_xml.h"
#include "sys_fields.h"

namespace {

// Byte size of the record, used for every read, send and word scan.
constexpr int kConfigSize = 500;
// Text after the 90th '&' of a save body is ignored.
constexpr int kSaveFields = 90;
constexpr int kPlateSize = 8;
constexpr int kPlateOffset = 128;
constexpr int kVibratorOffset = 368;
constexpr int kLanguageOffset = 388;

// memcpy reads the word at any byte offset without alignment concerns; offset must be at most
// kConfigSize minus 4.
int32_t word_at(const _CONFIG_DATA* r, int offset) {
  int32_t v;
  memcpy(&v, reinterpret_cast<const char*>(r) + offset, sizeof v);
  return v;
}
void put_word(_CONFIG_DATA* r, int offset, int32_t v) { memcpy(reinterpret_cast<char*>(r) + offset, &v, sizeof v); }

// A key name and the byte offset of its word in the record.
struct Key {
  const char* name;
  int offset;
};

// Places 2 to 52 of the reply, in reply order.
const Key kCommon[] = {
    {"video_vid_enc_bitrate", 20},        {"video_vid_brightness", 28},         {"video_vid_enc_bitrate_R", 24},
    {"video_vid_brightness_R", 32},       {"video_flip_rear_video", 40},        {"basic_segment_display_mode", 440},
    {"basic_always_mode_timeout", 100},   {"basic_g_sensor_enable", 60},        {"basic_gsen_x_threshold", 64},
    {"basic_gsen_y_threshold", 68},       {"basic_gsen_z_threshold", 72},       {"basic_parkmode_x_threshold", 76},
    {"basic_parkmode_y_threshold", 80},   {"basic_parkmode_z_threshold", 84},   {"basic_ledoff", 104},
    {"basic_rear_ledoff", 108},           {"basic_safe_temp_mode_on", 452},     {"basic_szPlateNumber", kPlateOffset},
    {"basic_power_voltage", 116},         {"basic_power_time", 120},            {"basic_use_external_power", 124},
    {"basic_cable_voltage_loss", 112},    {"gps_weekly_alarm", 140},            {"gps_speed_display_unit", 144},
    {"gps_osd_speed_flag", 148},          {"gps_time_gmt", 160},                {"gps_summer_time", 164},
    {"ongps_flag", 168},                  {"gps_save_duration", 152},           {"gps_use_gps_parking", 156},
    {"aux_sd_mem_always_ratio", 180},     {"aux_sd_mem_event_ratio", 184},      {"aux_sd_mem_motion_ratio", 188},
    {"aux_ac_power_frequency", 44},       {"aux_auto_format", 192},             {"aux_save_duration", 152},
    {"audio_mic_volume", 380},            {"audio_enable_hourly_alarm", 392},   {"audio_speaker_volume", 384},
    {"audio_voice_guidance_language", kLanguageOffset}, {"motion_front_sensitivity", 304}, {"motion_rear_sensitivity", 308},
    {"motion_front_block", 312},          {"motion_rear_block", 316},           {"adas_ldws_speed", 348},
    {"adas_fcws_speed", 356},             {"adas_ldws_sens", 344},              {"adas_fcws_sens", 352},
    {"parking_mode", 300},                {"parking_nightvision", 36},          {"cfg_checksum", 4},
};
// With cfg_ver this gives 52 places; keys sharing an offset, such as gps_save_duration and
// aux_save_duration at 152, report the same word.
static_assert(sizeof kCommon / sizeof kCommon[0] == 51);

// aux_lcd_screensaver repeats the word of lcd_screensaver_w at 428.
const Key kLcd[] = {
    {"lcd_autopoweroff_w", 420}, {"lcd_brightness_w", 424}, {"lcd_screensaver_w", 428},
    {"lcd_nightmode_w", 436},    {"aux_lcd_screensaver", 428},
};

// Keys the save accepts beyond the reply's (the reply-only ones are absent).
const Key kSaveOnly[] = {
    {"cfg_ver", 0},           {"lcd_autopoweroff_w", 420}, {"lcd_brightness_w", 424}, {"lcd_screensaver_w", 428},
    {"lcd_nightmode_w", 436}, {"adas_fcmd_enable", 360},   {"adas_fcmd_sens", 364},
};

// Each name ends with a space because mev_additional_fields joins pieces directly into one string.
const char kBase60[] =
    "video_vid_brightness_R basic_gsen_x_threshold basic_parkmode_x_threshold basic_power_voltage "
    "basic_always_mode_timeout basic_power_time basic_szPlateNumber aux_auto_format motion_rear_sensitivity "
    "audio_enable_hourly_alarm wifi_channel gps_time_gmt ";
const char kBase61[] =
    "basic_gsen_x_threshold basic_parkmode_x_threshold basic_power_voltage basic_always_mode_timeout "
    "basic_power_time basic_szPlateNumber aux_auto_format audio_enable_hourly_alarm wifi_channel gps_time_gmt ";
const char kBase62[] =
    "video_vid_brightness_R basic_gsen_x_threshold basic_parkmode_x_threshold basic_power_voltage "
    "basic_always_mode_timeout basic_power_time basic_szPlateNumber aux_auto_format motion_rear_sensitivity "
    "audio_enable_hourly_alarm wifi_channel lcd_autopoweroff_w lcd_brightness_w lcd_screensaver_w "
    "lcd_nightmode_w gps_time_gmt ";
const char kBase63[] =
    "basic_gsen_x_threshold basic_parkmode_x_threshold basic_power_voltage basic_always_mode_timeout "
    "basic_power_time basic_szPlateNumber aux_auto_format basic_segment_display_mode audio_enable_hourly_alarm "
    "wifi_channel gps_time_gmt ";
// Macros let adjacent string literals join into each model's list at compile time.
#define BASE5_HEAD "video_vid_brightness_R video_flip_rear_video basic_gsen_x_threshold basic_parkmode_x_threshold "
#define BASE5_MID "basic_power_voltage basic_rear_ledoff basic_always_mode_timeout basic_power_time basic_use_external_power "
#define BASE5_TAIL \
  "motion_rear_sensitivity parking_mode parking_nightvision motion_front_block motion_rear_block "  \
  "audio_enable_hourly_alarm wifi_channel "
#define LCD_KEYS "lcd_autopoweroff_w lcd_brightness_w lcd_screensaver_w lcd_nightmode_w "
const char kBase5[] = BASE5_HEAD BASE5_MID "basic_szPlateNumber aux_auto_format " BASE5_TAIL;
const char kBase32[] = BASE5_HEAD BASE5_MID "basic_szPlateNumber aux_auto_format " BASE5_TAIL "adas_vibrator ";
const char kBase33[] =
    "video_vid_brightness_R basic_gsen_x_threshold basic_parkmode_x_threshold basic_power_voltage "
    "basic_always_mode_timeout basic_power_time basic_use_external_power basic_szPlateNumber aux_auto_format " BASE5_TAIL
        LCD_KEYS;
const char kBase101[] =
    BASE5_HEAD BASE5_MID "basic_szPlateNumber aux_auto_format aux_sd_mem_always_ratio " BASE5_TAIL;
const char kBase50[] =
    BASE5_HEAD BASE5_MID "basic_szPlateNumber basic_segment_display_mode aux_auto_format " BASE5_TAIL;
const char kBase40[] = BASE5_HEAD BASE5_MID "basic_szPlateNumber aux_auto_format " BASE5_TAIL LCD_KEYS;

// Appended only when formatfree is 0.
const char kRecording1[] =
    "video_vid_enc_bitrate video_vid_enc_bitrate_R aux_sd_mem_always_ratio aux_alwaysmode_recording_time ";
const char kRecording2[] = "video_vid_enc_bitrate aux_sd_mem_always_ratio aux_alwaysmode_recording_time ";
const char kRecording3[] = "video_vid_enc_bitrate video_vid_enc_bitrate_R aux_alwaysmode_recording_time ";

enum class After : uint8_t { None, Lcd, Vibrator };

struct ModelPieces {
  const char* base;
  const char* recording;
  bool ongps_piece;
  bool five_pieces;
  After after;
};

// Unlisted ids return false, leaving the reply without additional_fields; models 5 and 8 share a
// base list, but only 5 may add ongps_flag.
bool model_pieces(int model, ModelPieces* p) {
  switch (model) {
    case 60: *p = {kBase60, kRecording1, false, false, After::None}; return true;
    case 61: *p = {kBase61, kRecording2, false, false, After::None}; return true;
    case 62: *p = {kBase62, kRecording1, false, false, After::Lcd}; return true;
    case 63: *p = {kBase63, kRecording2, false, false, After::None}; return true;
    case 5: *p = {kBase5, kRecording1, true, false, After::None}; return true;
    case 8: *p = {kBase5, kRecording1, false, false, After::None}; return true;
    case 32: *p = {kBase32, kRecording1, false, false, After::Vibrator}; return true;
    case 33: *p = {kBase33, kRecording1, false, false, After::Lcd}; return true;
    case 101: *p = {kBase101, kRecording3, false, false, After::None}; return true;
    case 50: case 51: case 52: *p = {kBase50, kRecording1, true, false, After::None}; return true;
    case 40: case 41: case 42: *p = {kBase40, kRecording1, false, true, After::Lcd}; return true;
    default: return false;
  }
}

// Even audio_voice_guidance_language, the longest key, keeps the line well under 128 bytes.
std::string element(const char* key, int32_t v) {
  char line[128];
  snprintf(line, sizeof line, "<%s>%d</%s>\n", key, v, key);
  return line;
}

// A plate the app reads back undecoded: refuse what would need escaping,
// and what XML cannot carry in the 8 bytes that are kept.
bool plate_text_ok(const char* v) {
  std::string kept;
  // Markup characters are sought in the whole value, but the text check sees only the first 8
  // bytes, the part GetConfigString8 keeps.
  return strpbrk(v, "&<>'\"") == nullptr && mev_xml_text(std::string(v, strnlen(v, kPlateSize)), &kept);
}

// The number a saved key stores: empty gives the key's default, "true"
// and "false" 1 and 0, else a whole number.
bool config_number(const char* value, int def, int* out) {
  // Example with def -1: "" gives -1, "true" 1, "12" 12, while "12abc" and " 7" fail in
  // mev_parse_int.
  if (value == nullptr || value[0] == '\0' || strcmp(value, "true") == 0 || strcmp(value, "false") == 0) {
    *out = GetConfigInt(value, def);
    return true;
  }
  return mev_parse_int(value, out);
}

bool store_number(const char* key, int offset, const char* value, int def) {
  int v;
  if (!config_number(value, def, &v)) {
    printf("%s refused: not a number\r\n", key);
    return false;
  }
  // The value lands in the cache at once; mev_save_config restores the earlier record if a later
  // step fails.
  put_word(p_sys_config, offset, v);
  return true;
}

// True when the record's own range check keeps every word that the save
// changed; the words it would repair are logged.
bool changes_in_range(const _CONFIG_DATA& before, const _CONFIG_DATA& after) {
  _CONFIG_DATA checked = after;
  // The checker runs on a copy, so the cache is untouched by its repairs.
  Check_Valild_Config__V3_Model_Default(&checked);
  bool ok = true;
  // All 125 words are compared; a word the save left unchanged is never refused. Example: setting
  // the word at 64 from 3 to 99 is refused when the checked copy no longer holds 99 there.
  for (int off = 0; off + 4 <= kConfigSize; off += 4) {
    if (word_at(&after, off) == word_at(&before, off) || word_at(&checked, off) == word_at(&after, off)) continue;
    printf("save_config refused: the value %d at byte %d is out of its range\r\n", word_at(&after, off), off);
    ok = false;
  }
  return ok;
}


}  // namespace

// Splits text in place at each '&' and fills exactly n slots; once the text runs out, later slots
// point at its final zero and read as empty. Example: "a=1&b=2" with n 4 gives "a=1", "b=2", "",
// "". Always returns 1.
int GetConfigFields(char* text, char** fields, int n) {
  char* p = text;
  bool more = true;
  for (int i = 0; i < n; ++i) {
    if (!more) {
      fields[i] = p + strlen(p);
      continue;
    }
    fields[i] = p;
    char* amp = strchr(p, '&');
    if (amp == nullptr) {
      p += strlen(p);
      more = false;
    } else {
      *amp = '\0';
      p = amp + 1;
    }
  }
  return 1;
}

// Same in-place split at '=', giving the name in keys[0] and the value in keys[1]; "k" alone gives
// an empty value.
int GetConfigKeys(char* text, char** keys, int n) {
  char* p = text;
  bool more = true;
  for (int i = 0; i < n; ++i) {
    if (!more) {
      keys[i] = p + strlen(p);
      continue;
    }
    keys[i] = p;
    char* eq = strchr(p, '=');
    if (eq == nullptr) {
      p += strlen(p);
      more = false;
    } else {
      *eq = '\0';
      p = eq + 1;
    }
  }
  return 1;
}

// strtoll stops at the first non-digit, so "12abc" gives 12 and "abc" gives 0; "5000000000"
// saturates to INT_MAX.
int GetConfigInt(const char* value, int def) {
  if (value == nullptr || value[0] == '\0') return def;
  if (strcmp(value, "false") == 0) return 0;
  if (strcmp(value, "true") == 0) return 1;
  errno = 0;
  long long v = strtoll(value, nullptr, 10);
  // Beyond 32 bits the number saturates.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A null or empty value copies def; dst must hold the whole copied text and its zero.
void GetConfigString(char* dst, const char* value, const char* def) {
  strcpy(dst, value != nullptr && value[0] != '\0' ? value : def);
}

// Copies at most 8 bytes and zero-fills the rest; "ABC12345678" keeps "ABC12345" with no
// terminator.
void GetConfigString8(char* dst, const char* value, const char* def) {
  const char* v = value != nullptr && value[0] != '\0' ? value : def;
  size_t n = strnlen(v, kPlateSize);
  memset(dst, 0, kPlateSize);
  memcpy(dst, v, n);
}

// The whole value must be a base-10 int with no leading space, sign allowed; on false *out is
// untouched. "+5" and "-3" pass, " 7", "7 ", "" and "99999999999" fail.
bool mev_parse_int(const char* value, int* out) {
  if (value == nullptr || value[0] == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(value, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX || isspace(static_cast<unsigned char>(value[0])))
    return false;
  *out = static_cast<int>(v);
  return true;
}

// Returns false only for a refused plate or a non-number; unknown keys, empty slot keys and the
// two aliasing keys are accepted with nothing stored.
bool setConfigValue(const char* key, const char* value) {
  printf("keys[%s][********] [-]\r\n", key);
  if (strcmp(key, "basic_szPlateNumber") == 0) {
    if (!plate_text_ok(value)) {
      printf("basic_szPlateNumber refused: markup, control characters or bytes that are not UTF-8\r\n");
      return false;
    }
    GetConfigString8(p_sys_config->plate8, value, "");
    return true;
  }
  // adas_vibrator is in no table; an empty value stores 0 here, where table keys store -1.
  if (strcmp(key, "adas_vibrator") == 0) return store_number(key, kVibratorOffset, value, 0);
  if (strcmp(key, "aux_save_duration") == 0 || strcmp(key, "aux_lcd_screensaver") == 0) return true;
  // The lcd keys appear in both tables with the same offsets, so either match stores the same
  // word.
  for (const Key& k : kCommon)
    if (strcmp(key, k.name) == 0) return store_number(key, k.offset, value, -1);
  for (const Key& k : kSaveOnly)
    if (strcmp(key, k.name) == 0) return store_number(key, k.offset, value, -1);
  return true;
}

bool mev_fetch_config(bool for_reply) {
  // The buffer starts zeroed and the cache takes it even after a failed call; g_config_valid then
  // marks it unusable.
  std::vector<char> buf(kConfigSize, 0);
  int r = ControlSystemData(SFIELD_MEVSERVER_GET_CONFIG, buf.data(), kConfigSize);
  if (r < 0) {
    if (for_reply) printf("Error [SFIELD_ZV_GET_SETUP_CONFIG] : num=%d\r\n", SFIELD_MEVSERVER_GET_CONFIG);
    else printf("get_config() SFIELD_MEVSERVER_GET_CONFIG error\r\n");
  }
  memcpy(p_sys_config, buf.data(), kConfigSize);
  g_config_valid = r >= 0;
  mev_config_print(p_sys_config);
  return g_config_valid;
}

void get_config() {
  mev_fetch_config(false);
  printf("get_config()--");
  fflush(stdout);
}

bool set_config() {
  printf("set_config()++\r\n");
  _CONFIG_DATA echo = *p_sys_config;
  // The controller sends the record back; the cache stays as sent.
  const bool ok = ControlSystemData(SFIELD_MEVSERVER_SAVE_CONFIG, reinterpret_cast<char*>(&echo), kConfigSize) >= 0;
  if (!ok) printf("set_config() SFIELD_MEVSERVER_SAVE_CONFIG error\r\n");
  printf("set_config()--\r\n");
  fflush(stdout);
  return ok;
}

// Example: model 61, formatfree 0 and other flags 0 give kBase61, kRecording2, then
// basic_cable_voltage_loss inside the tags. ongps_flag is added only for models 5 and 50 to 52,
// and only when the language word is 0.
std::string mev_additional_fields(int model_id, int formatfree, int relativegsensor, int voice_guidance, int language) {
  ModelPieces p;
  if (!model_pieces(model_id, &p)) return "";
  std::string text = "<additional_fields>";
  text += p.base;
  if (formatfree == 0) text += p.recording;
  text += "basic_cable_voltage_loss ";
  if (relativegsensor != 0) text += "basic_gsensor_relative_value ";
  if (voice_guidance != 0) text += "audio_voice_guidance_language ";
  if (!p.five_pieces && p.ongps_piece && language == 0) text += "ongps_flag ";
  text += "</additional_fields>";
  return text;
}

void mev_config_reply(httpkit::Request& req) {
  if (!mev_fetch_config(true)) {
    // Zeros are no settings of the camera's: the app gets a failure.
    req.out += kMevFailReply;
    return;
  }
  const _CONFIG_DATA* c = p_sys_config;
  std::string& out = req.out;
  out += "<?xml version=\"1.0\" ?>\n<config>\n";
  out += element("cfg_ver", word_at(c, 0));
  std::string extra = mev_additional_fields(p_sys_init->model_id, p_sys_init->formatfree, p_sys_init->relativegsensor,
                                            p_sys_init->voice_guidance, word_at(c, kLanguageOffset));
  ModelPieces p;
  // An empty extra means an unknown model, so neither lcd nor vibrator elements appear.
  if (!extra.empty() && model_pieces(p_sys_init->model_id, &p)) {
    out += extra + "\n";
    if (p.after == After::Lcd)
      for (const Key& k : kLcd) out += element(k.name, word_at(c, k.offset));
    if (p.after == After::Vibrator) out += element("adas_vibrator", word_at(c, kVibratorOffset));
  }
  for (const Key& k : kCommon) {
    // The plate is the only text among the common keys and is bounded to its 8 bytes.
    if (k.offset == kPlateOffset) {
      out += mev_xml_element(k.name, mev_field_text(c->plate8, kPlateSize));
    } else {
      out += element(k.name, word_at(c, k.offset));
    }
  }
  out += "</config>\n";
  dbg_config(c);
}

void mev_save_config(httpkit::Request& req) {
  // Bodies carry passwords and settings: log their size only.
  printf("hm->body[%zu] : [********]\r\n", req.body.size());
  if (!g_config_valid && !mev_fetch_config(false)) {
    // No record of the controller's: sending zeros would wipe its settings.
    printf("set_config() no configuration record: nothing sent\r\n");
    req.out += kMevFailReply;
    return;
  }
  std::vector<char> copy(req.body.begin(), req.body.end());
  copy.push_back('\0');
  char* fields[kSaveFields];
  GetConfigFields(copy.data(), fields, kSaveFields);
  // before serves both the range comparison and every restore below.
  const _CONFIG_DATA before = *p_sys_config;
  bool ok = true;
  // All 90 slots run even for shorter bodies; the empty ones pass setConfigValue unchanged.
  for (int i = 0; i < kSaveFields; ++i) {
    char* keys[2];
    GetConfigKeys(fields[i], keys, 2);
    printf("[%d] : keys[%s][********]\r\n", i, keys[0]);
    // The call comes before && ok so every field is still stored and logged after an earlier
    // refusal; a repeated key keeps its last value.
    ok = setConfigValue(keys[0], keys[1]) && ok;
  }
  ok = ok && changes_in_range(before, *p_sys_config);
  if (!ok) {
    // All or nothing: the cache keeps the controller's record.
    *p_sys_config = before;
    printf("save_config refused: nothing stored, nothing sent\r\n");
    req.out += kMevFailReply;
    return;
  }
  if (!set_config()) {
    // Whether the controller took it is unknown: the next save fetches first.
    *p_sys_config = before;
    g_config_valid = false;
    req.out += kMevFailReply;
    return;
  }
  req.out += kMevOkReply;
}

namespace {

// One dump line: its printed number, name, byte offset and width; a width of -1 masks the value,
// and a null name prints a separator.
struct DumpField {
  int number;
  const char* name;
  int offset;
  int text_width;  // 0 for a number
};

// Printed in this order after the three header lines; offsets match the reply keys where both list
// a field, such as 128 for the plate.
const DumpField kDump[] = {
    {11, "vid_enc_bitrate", 20, 0},     {12, "vid_enc_bitrate_R", 24, 0},   {13, "vid_brightness", 28, 0},
    {14, "vid_brightness_R", 32, 0},    {15, "super_night_vision", 36, 0},  {16, "flip_video", 40, 0},
    {17, "flicker_50Hz", 44, 0},        {18, "rear_cam_res", 48, 0},        {19, "front_1ch_only", 52, 0},
    {0, nullptr, 0, 0},
    {21, "g_sensor_enable", 60, 0},     {22, "gsen_x_threshold", 64, 0},    {23, "gsen_y_threshold", 68, 0},
    {24, "gsen_z_threshold", 72, 0},    {25, "parkmode_x_threshold", 76, 0}, {26, "parkmode_y_threshold", 80, 0},
    {27, "parkmode_z_threshold", 84, 0},
    {0, nullptr, 0, 0},
    {31, "always_mode_timeout", 100, 0}, {32, "ledoff", 104, 0},            {33, "ledoff_rear", 108, 0},
    {34, "CableVoltCorr", 112, 0},      {35, "parking_off_volt", 116, 0},   {36, "parking_off_time", 120, 0},
    {37, "parking_ext_power", 124, 0},  {38, "plate8", 128, 8},             {39, "ir_led_R", 136, 0},
    {0, nullptr, 0, 0},
    {41, "nodriving_day", 140, 0},      {42, "speed_disp_unit", 144, 0},    {43, "osd_speed_flag", 148, 0},
    {44, "SaveDuration", 152, 0},       {45, "NightTime", 156, 0},          {46, "time_gmt", 160, 0},
    {47, "summer_time", 164, 0},        {48, "ongps_flag", 168, 0},         {49, "no_gps_module", 172, 0},
    {0, nullptr, 0, 0},
    {51, "sd_mem_always_ratio", 180, 0}, {52, "sd_mem_event_ratio", 184, 0}, {53, "sd_mem_motion_ratio", 188, 0},
    {54, "AutoFormat", 192, 0},         {55, "format_free_size", 196, 0},   {56, "fps_set", 200, 0},
    {0, nullptr, 0, 0},
    {61, "wifi_on_start", 220, 0},      {62, "wifi_channel", 224, 0},       {63, "wifi_ssid", 228, 16},
    {64, "wifi_password", 244, -1},
    {0, nullptr, 0, 0},
    {71, "wifi_stmode", 260, 0},        {72, "wifi_off_time", 264, 0},      {73, "stmode_ssid", 268, 16},
    {74, "stmode_pass", 284, -1},
    {0, nullptr, 0, 0},
    {81, "ParkingMode", 300, 0},        {82, "motionCValue_1080P", 304, 0}, {83, "motionCValue_720P", 308, 0},
    {84, "motionBlock", 312, 0},        {85, "rear_motionBlock", 316, 0},
    {0, nullptr, 0, 0},
    {91, "ADAS_Car", 340, 0},           {92, "ADAS_LDWS_Sens", 344, 0},     {93, "ADAS_LDWS_Speed", 348, 0},
    {94, "ADAS_FCWS_Sens", 352, 0},     {95, "ADAS_FCWS_Speed", 356, 0},    {96, "ADAS_FCMD_Enable", 360, 0},
    {97, "ADAS_FCMD_Sens", 364, 0},     {98, "vibrator", 368, 0},
    {0, nullptr, 0, 0},
    {101, "aud_input_vol", 380, 0},     {102, "aud_output_vol", 384, 0},    {103, "Language", 388, 0},
    {104, "alarm_ontime_flag", 392, 0},
    {0, nullptr, 0, 0},
    {111, "lcd_autopoweroff", 420, 0},  {112, "lcd_brightness", 424, 0},    {113, "lcd_screensaver", 428, 0},
    {114, "lcd_pip_mode", 432, 0},      {115, "lcd_nightmode", 436, 0},     {116, "disp_segment_mode", 440, 0},
    {117, "osd_option", 444, 0},        {118, "osd_plate_flag", 448, 0},    {119, "safe_temp_mode_on", 452, 0},
    {120, "lcd_swap", 456, 0},
    {0, nullptr, 0, 0},
    {121, "rec_use_bitrate", 460, 0},   {122, "rec_f_bitrate", 464, 0},     {123, "rec_r_bitrate", 468, 0},
    {124, "g_table_drive", 472, 0},     {125, "g_table_park", 476, 0},      {126, "debug_mode", 480, 0},
};

const char kEquals[] = "=====================================================\n";
const char kDashes[] = "--------------------------------------------------\n";

}  // namespace

// The server's own dump of its cache (not the controller's printer): it
// reads the record only, bounds every text and masks the passphrases.
void mev_config_print(const _CONFIG_DATA* r) {
  // Text fields print with %.*s at their width, so an unterminated field stops at its size.
  const char* bytes = reinterpret_cast<const char*>(r);
  printf("%s", kEquals);
  printf("%03d_cfg->%-22s=%d\n", 1, "cfg_ver", word_at(r, 0));
  printf("%03d_cfg->%-22s=%d\n", 2, "checksum", word_at(r, 4));
  printf("%03d_cfg->%-22s=%.12s\n", 3, "model_name", r->model_name);
  printf("%s", kDashes);
  for (const DumpField& f : kDump) {
    if (f.name == nullptr) {
      printf("%s", kDashes);
    } else if (f.text_width < 0) {
      printf("%03d_cfg->%-22s=%s\n", f.number, f.name, "********");
    } else if (f.text_width > 0) {
      printf("%03d_cfg->%-22s=%.*s\n", f.number, f.name, f.text_width, bytes + f.offset);
    } else {
      printf("%03d_cfg->%-22s=%d\n", f.number, f.name, word_at(r, f.offset));
    }
  }
  printf("%s", kEquals);
  fflush(stdout);
}

// Prints only cfg_ver, at the end of each config reply.
void dbg_config(const _CONFIG_DATA* r) {
  printf("<cfg_ver>%d</cfg_ver>\n", word_at(r, 0));
  fflush(stdout);
}
