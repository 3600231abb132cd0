/*
 * Turns setting text files into record changes: read_line takes one line (overlong tails dropped),
 * parse splits it into table, key and value, and the parser indexed by the table writes a field at
 * a fixed record offset. config.ini lines patch the caller's record, and the file is then deleted
 * and the record re-checksummed. config.txt lines of table 13 set PMIC rails and that file stays.
 * Both loaders echo each parsed line through shown.
 */
#include "config_import.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "devroot.h"
#include "log_line.h"
#include "runner.h"
#include "util_devices.h"

namespace {

constexpr int kLineMax = 127;

// One parsed line: text holds up to 127 characters plus terminator; value holds up to 16
// characters of the text from position 9, always zero-terminated.
struct Line {
  char text[kLineMax + 1];
  int table, key;
  char value[18];
  int value_length;
};

// Reads one line of at most 127 characters; the rest of a longer line is
// discarded so it is never read as a line of its own. False at the end.
bool read_line(FILE* f, char* buf) {
  memset(buf, 0, kLineMax + 1);
  if (fgets(buf, kLineMax + 1, f) == nullptr) return false;
  const size_t n = strlen(buf);
  // A full buffer without a newline means the line was longer, and the loop drops the tail through
  // its newline. A 126-character line plus newline also fills 127 bytes but ends in the newline,
  // so nothing is dropped.
  if (n == kLineMax && buf[n - 1] != '\n') {
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

bool parse(Line* l) {
  const char* t = l->text;
  if (strlen(t) < 10 || strncmp(t, "id_", 3) != 0) return false;
  // Positions 3-4 and 6-7 are taken as two decimal digits unchecked, and positions 5 and 8 are
  // never looked at. For "id_03_08 AB12\n" the table is 3, the key 8 and the value "AB12\n"
  // (length 5, line end included).
  l->table = (t[3] - '0') * 10 + (t[4] - '0');
  l->key = (t[6] - '0') * 10 + (t[7] - '0');
  memset(l->value, 0, sizeof l->value);
  // At most 16 characters go into the zeroed 18-byte value, so it stays terminated; a longer value
  // is cut.
  strncpy(l->value, t + 9, 16);
  l->value_length = static_cast<int>(strlen(l->value));
  return true;
}

// The value without its line end.
int text_length(const char* value, int len) {
  while (len > 0 && (value[len - 1] == '\n' || value[len - 1] == '\r')) --len;
  return len;
}

// Text targets take the value without its line end, zero-filled behind.
void put_text(char* field, size_t width, const char* value, int len) {
  memset(field, 0, width);
  // Example: width 8 and value "AB12\n" give "AB12" and four zeros; a value of 8 or more
  // characters fills the field with no terminator.
  memcpy(field, value, std::min(width, static_cast<size_t>(text_length(value, len))));
}

int32_t* word(_CONFIG_DATA* r, size_t offset) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(r) + offset);
}

// Tables 1 to 11: key KK is the word at base + (KK - 1) x 4 for keys 1..last.
void set_word(_CONFIG_DATA* r, size_t base, int key, int last, const char* value) {
  // Example: table 1 key 3 writes offset 20 + 2 x 4 = 28, vid_brightness. Where last is 10, keys
  // past the named fields reach the table's reserved words; keys outside 1..last change nothing.
  if (key < 1 || key > last) return;
  *word(r, base + static_cast<size_t>(key - 1) * 4) = Cfg_Ini_Number(value);
}

// The line as it is echoed: the value of a passphrase line (06_04, 07_04)
// is masked, its line end kept.
std::string shown(const Line& l) {
  if ((l.table != 6 && l.table != 7) || l.key != 4) return l.text;
  const char* end = strpbrk(l.text, "\r\n");
  // The first nine characters ("id_TT_KK" and its separator) stay, then the mask, then any line
  // end the text had: "id_06_04 secret\r\n" echoes as "id_06_04 ********\r\n".
  return std::string(l.text, 9) + "********" + (end != nullptr ? end : "");
}

using Parser = void (*)(int, int, const char*, _CONFIG_DATA*);
const Parser kParsers[13] = {Call_config_ini_Parser_00, Call_config_ini_Parser_01, Call_config_ini_Parser_02,
                             Call_config_ini_Parser_03, Call_config_ini_Parser_04, Call_config_ini_Parser_05,
                             Call_config_ini_Parser_06, Call_config_ini_Parser_07, Call_config_ini_Parser_08,
                             Call_config_ini_Parser_09, Call_config_ini_Parser_10, Call_config_ini_Parser_11,
                             Call_config_ini_Parser_12};

}  // namespace

int Cfg_Ini_Number(const char* value) {
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Clamping at each step keeps n far below the long long limit. No sign is read, so "-5" yields
    // 0 and " 42x" yields 42.
    if (n > INT_MAX) n = INT_MAX;
  }
  return static_cast<int>(n);
}

void Call_config_ini_Parser_00(int key, int len, const char* value, _CONFIG_DATA* r) {
  if (key != 3) return;
  const int n = text_length(value, len);
  // Caps the copy at 11 characters so byte 11 of the 12-byte name stays zero: a 14-character value
  // keeps its first 11.
  put_text(r->model_name, sizeof r->model_name, value, n <= 10 ? n : 11);
}

void Call_config_ini_Parser_01(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, vid_enc_bitrate), key, 10, value);
}

void Call_config_ini_Parser_02(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, g_sensor_enable), key, 10, value);
}

void Call_config_ini_Parser_03(int key, int len, const char* value, _CONFIG_DATA* r) {
  if (key == 8) put_text(r->plate8, sizeof r->plate8, value, len);
  else if (key == 9) r->ir_led_R = Cfg_Ini_Number(value);
  else set_word(r, offsetof(_CONFIG_DATA, always_mode_timeout), key, 7, value);
}

void Call_config_ini_Parser_04(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, nodriving_day), key, 10, value);
}

void Call_config_ini_Parser_05(int key, int, const char* value, _CONFIG_DATA* r) {
  switch (key) {
    // Keys 1 to 3 ignore the value and store these fixed numbers; keys 4..10 reach offsets
    // 192..216.
    case 1: r->sd_mem_always_ratio = 94; break;
    case 2: r->sd_mem_event_ratio = 3; break;
    case 3: r->sd_mem_motion_ratio = 3; break;
    default: set_word(r, offsetof(_CONFIG_DATA, sd_mem_always_ratio), key, 10, value); break;
  }
}

void Call_config_ini_Parser_06(int key, int len, const char* value, _CONFIG_DATA* r) {
  if (key == 3) put_text(r->wifi_ssid, sizeof r->wifi_ssid, value, len);
  else if (key == 4) put_text(r->wifi_password, sizeof r->wifi_password, value, len);
  else set_word(r, offsetof(_CONFIG_DATA, wifi_on_start), key, 2, value);
}

void Call_config_ini_Parser_07(int key, int len, const char* value, _CONFIG_DATA* r) {
  if (key == 3) put_text(r->stmode_ssid, sizeof r->stmode_ssid, value, len);
  else if (key == 4) put_text(r->stmode_pass, sizeof r->stmode_pass, value, len);
  else set_word(r, offsetof(_CONFIG_DATA, wifi_stmode), key, 2, value);
}

void Call_config_ini_Parser_08(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, ParkingMode), key, 10, value);
}

void Call_config_ini_Parser_09(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, ADAS_Car), key, 10, value);
}

void Call_config_ini_Parser_10(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, aud_input_vol), key, 10, value);
}

void Call_config_ini_Parser_11(int key, int, const char* value, _CONFIG_DATA* r) {
  set_word(r, offsetof(_CONFIG_DATA, lcd_autopoweroff), key, 10, value);
}

void Call_config_ini_Parser_12(int key, int, const char* value, _CONFIG_DATA* r) {
  // Thirteen half-words from offset 460: key 1 is at 460 and key 13 at 484 (adas_s_fps). Only the
  // low 16 bits of the number are kept.
  if (key < 1 || key > 13) return;
  auto* half = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(r) + offsetof(_CONFIG_DATA, rec_use_bitrate));
  half[key - 1] = static_cast<uint16_t>(Cfg_Ini_Number(value) & 0xFFFF);
}

int Load_config_ini_files_from__(_CONFIG_DATA* record, const char* path) {
  FILE* f = fopen(devroot::path(path).c_str(), "r");
  if (f == nullptr) return 0;
  int read_count = 0;
  int taken = 0;
  Line l;
  for (;;) {
    const bool got = read_line(f, l.text);
    // Counted before the end test, so lineCnt is one more than the lines read; a three-line file
    // logs lineCnt=004.
    ++read_count;
    if (!got) break;
    if (!parse(&l)) continue;
    // A table outside 0..12 calls no parser, yet the line is still echoed and counted as taken.
    if (l.table >= 0 && l.table <= 12) kParsers[l.table](l.key, l.value_length, l.value, record);
    Log_Line("[config.ini] %s", shown(l).c_str());
    ++taken;
  }
  fclose(f);
  clk::sleep_ms(20);
  // The file is removed whether or not a line was taken. Fields that no line named keep their
  // values.
  runner::systemf("rm %s", path);
  clk::sleep_ms(20);
  if (taken == 0) return 0;
  Log_Line("[v3start] config.ini file load lineCnt=%03d cfgCnt=%d\r\n", read_count, taken);
  // With nothing taken no parser ran, so the record and its checksum are left as they were.
  record->checksum = getCheckSum(record);
  return taken;
}

void Call_config_txt_Parser_13(int key, int, const char* value) {
  const int mv = Cfg_Ini_Number(value);
  switch (key) {
    case 1: Set_PMIC_Voltage__dcdc2_core_1v2(mv); break;
    case 2: Set_PMIC_Voltage__dcdc3_sys_3v3(mv); break;
    case 3: Set_PMIC_Voltage__ldo3_cam_2v8(mv); break;
    case 4: Set_PMIC_Voltage__ldo4_cam_1v8(mv); break;
    default: break;  // 5..10: converted, not used
  }
}

int Load_config_txt_files__for_TestMode_Only(const char* path) {
  FILE* f = fopen(devroot::path(path).c_str(), "r");
  if (f == nullptr) return 0;
  Log_Line("[config.txt] Test Set Voltate. \r");
  int taken = 0;
  Line l;
  while (read_line(f, l.text)) {
    if (!parse(&l)) continue;
    // Every parsed line of any table is counted and echoed; only table 13 lines reach the rail
    // setters.
    if (l.table == 13) Call_config_txt_Parser_13(l.key, l.value_length, l.value);
    ++taken;
    Log_Line("[config.txt] cfgCnt=%d %s \n", taken, shown(l).c_str());
  }
  fclose(f);
  Log_Line("\r\n\r");
  clk::sleep_ms(20);
  return taken;
}
