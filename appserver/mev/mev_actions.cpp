#include "mev_actions.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mev_config.h"
#include "mev_router.h"
#include "mev_server.h"
#include "sys_fields.h"

namespace {

constexpr int kTimeDigits = 14;
constexpr int kWifiFields = 6;
constexpr int kWifiText = 16;
constexpr int kPassMin = 8;
constexpr int kChannelMax = 15;  // 0 = automatic
constexpr int kFormatNone = -1;

std::vector<char> terminated(const std::string& body) {
  std::vector<char> copy(body.begin(), body.end());
  copy.push_back('\0');
  return copy;
}

std::string line(const char* fmt, int v) {
  char buf[96];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// "time=" and exactly 14 digits of a real local time, then the end of the
// body (a line end tolerated). The digits go to *digits.
bool parse_time_body(const std::string& body, std::string* digits) {
  static const char kKey[] = "time=";
  if (body.compare(0, sizeof kKey - 1, kKey) != 0) return false;
  std::string rest = body.substr(sizeof kKey - 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  if (rest.size() != static_cast<size_t>(kTimeDigits)) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  auto num = [&](size_t at, size_t n) { return std::stoi(rest.substr(at, n)); };
  int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > days_in(y, mo) || h > 23 || mi > 59 || s > 59) return false;
  *digits = rest;
  return true;
}

// Texts that end up as lines of the access point's file and as element
// text the app reads undecoded.
bool wifi_text_ok(const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7f || strchr("&<>'\"", c) != nullptr) return false;
  }
  return true;
}

bool passphrase_ok(const char* t, size_t n) {
  if (n < static_cast<size_t>(kPassMin) || n > static_cast<size_t>(kWifiText)) return false;
  for (size_t i = 0; i < n; ++i)
    if (t[i] < 0x20 || t[i] > 0x7e) return false;
  return true;
}

struct _PassportStruct {
  char ssid[kWifiText];
  char password[kWifiText];
  int ssid_length;
  int password_length;
  int wifi_channel;
  bool has_channel;
};

void setWifiPassportValue(const char* key, const char* value, _PassportStruct* p) {
  bool secret = strcmp(key, "wifi_password") == 0;
  if (secret) printf("keys[%s][********]\r\n", key);
  else printf("keys[%s][%.16s] [%d]\r\n", key, value, GetConfigInt(value, -1));
  if (strcmp(key, "wifi_ssid") == 0) {
    memset(p->ssid, 0, sizeof p->ssid);
    memcpy(p->ssid, value, strnlen(value, kWifiText));
  } else if (secret) {
    memset(p->password, 0, sizeof p->password);
    memcpy(p->password, value, strnlen(value, kWifiText));
  } else if (strcmp(key, "ssid_length") == 0) {
    p->ssid_length = GetConfigInt(value, 0);
  } else if (strcmp(key, "password_length") == 0) {
    p->password_length = GetConfigInt(value, 0);
  } else if (strcmp(key, "wifi_channel") == 0) {
    p->wifi_channel = value[0] == '\0' ? -1 : GetConfigInt(value, 0);
    p->has_channel = true;
  }
}

int clamp_length(int n, const char* text) {
  int parsed = static_cast<int>(strnlen(text, kWifiText));
  if (n < 0) return 0;
  return n < parsed ? n : parsed;
}

void print_passport() {
  printf("p_wifi_passport.SSID[%.16s]\r\n", p_wifi_passport.ssid);
  printf("p_wifi_passport.WPA[********]\r\n");
  printf("p_wifi_passport.wifi_channel[%d]\r\n", p_wifi_passport.wifi_channel);
  fflush(stdout);
}

void _handle_wifi_passoport(httpkit::Request& req, const _ConfStruct& rec) {
  char buf[128];
  req.out += "<?xml version=\"1.0\" ?>\n<wifi>\n";
  snprintf(buf, sizeof buf, "<wifi_ssid>%.16s</wifi_ssid>\n", rec.ssid);
  req.out += buf;
  snprintf(buf, sizeof buf, "<wifi_password>%.16s</wifi_password>\n", rec.password);
  req.out += buf;
  req.out += "</wifi>\n";
}

bool fetch_passport() {
  _ConfStruct rec{};
  int r = ControlSystemData(SFIELD_MEVSERVER_GET_WIFI_PASSPORT, reinterpret_cast<char*>(&rec), sizeof rec);
  if (r < 0) printf("Error [SFIELD_MEVSERVER_GET_WIFI_PASSPORT] : num=%d\r\n", SFIELD_MEVSERVER_GET_WIFI_PASSPORT);
  p_wifi_passport = rec;
  g_passport_valid = r >= 0;
  return g_passport_valid;
}

}  // namespace

void getSysInit(httpkit::Request& req) {
  const SYS_INIT_DATA* s = p_sys_init;
  printf(
      "SD[%d] microSD[%d] OBD[%d] RCAM[%d] FORMAT[%d] OBD_ERROR[%d] MODEL[%d] formatfree[%d] nelo[%d] "
      "g_folder_option[%d] rearType[%d]\r\n",
      s->system_sd, s->system_microsd, s->system_enable_obd, s->system_rearcam_connect, s->system_reqformat,
      s->system_obd_error, s->model_id, s->formatfree, s->brand_flag, g_folder_option, s->rear_type);
  std::string& out = req.out;
  char buf[96];
  out += "<?xml version=\"1.0\" ?>\n<systeminit>\n";
  out += line("<system_sd>%d</system_sd>\n", s->system_sd);
  out += line("<system_microsd>%d</system_microsd>\n", s->system_microsd);
  out += line("<system_enable_obd>%d</system_enable_obd>\n", s->system_enable_obd);
  out += line("<system_rearcam_connect>%d</system_rearcam_connect>\n", s->system_rearcam_connect);
  out += line("<system_reqformat>%d</system_reqformat>\n", s->system_reqformat);
  out += line("<system_obd_error>%d</system_obd_error>\n", s->system_obd_error);
  if (s->model_id == 5 || s->model_id == 8) out += "<system_model_id>30</system_model_id>\n";
  else out += line("<system_model_id>%d</system_model_id>\n", s->model_id);
  out += line("<system_obd_version>%d</system_obd_version>\n", s->system_obd_version);
  snprintf(buf, sizeof buf, "<system_rootfs>%.16s</system_rootfs>\n", s->system_rootfs);
  out += buf;
  snprintf(buf, sizeof buf, "<system_rearcam>%.8s</system_rearcam>\n", s->system_rearcam);
  out += buf;
  out += line("<system_rearcam_type>%d</system_rearcam_type>\n", s->rear_type);
  out += line("<system_Folder_List>%d</system_Folder_List>\n", g_folder_option);
  out += line("<formatfree>%d</formatfree>\n", s->formatfree);
  out += line("<nelo>%d</nelo>\n", s->brand_flag);
  out += "</systeminit>\n";
  printf("\r\n");
  fflush(stdout);
}

void get_format_ready(httpkit::Request& req) {
  int32_t ready = -1;
  if (ControlSystemData(SFIELD_MEVSERVER_GET_FORMAT_READY, reinterpret_cast<char*>(&ready), sizeof ready) < 0) {
    printf("Error : SFIELD_MEVSERVER_GET_FORMAT_READY num=%d\r\n", SFIELD_MEVSERVER_GET_FORMAT_READY);
    ready = -1;
  }
  req.out += "<?xml version=\"1.0\" ?>\n<format>\n";
  req.out += line("<ready>%d</ready>\n", ready);
  req.out += "</format>\n";
}

void start_format(httpkit::Request& req) {
  std::vector<char> copy = terminated(req.body);
  printf("contents : [%.64s]\r\n", copy.data());
  char* keys[2];
  GetConfigKeys(copy.data(), keys, 2);
  printf("keys[0]:[%.64s] keys[1]:[%.64s]\r\n", keys[0], keys[1]);
  int32_t code = kFormatNone;
  if (strcmp(keys[0], "format_sd") == 0) code = 1;
  else if (strcmp(keys[0], "format_microsd") == 0) code = 2;
  else if (strcmp(keys[0], "format_all") == 0) code = 3;
  else if (strcmp(keys[0], "format_later") == 0) code = 4;
  req.out += kMevOkReply;
  req.send_now();
  // "Later" and unknown choices format nothing.
  if (code < 1 || code > 3) return;
  if (ControlSystemData(SFIELD_MEVSERVER_FORMAT, reinterpret_cast<char*>(&code), sizeof code) < 0)
    printf("Error : SFIELD_MEVSERVER_FORMAT num=%d\r\n", SFIELD_MEVSERVER_FORMAT);
}

void mev_time_set(httpkit::Request& req) {
  printf("contents : [%zu][%.32s]\r\n", req.body.size(), req.body.c_str());
  std::string digits;
  if (!parse_time_body(req.body, &digits)) {
    printf("set_time: not a time of 14 digits: nothing sent\r\n");
    req.out += kMevFailReply;
    return;
  }
  printf("%s\r\n", digits.c_str());
  if (ControlSystemData(SFIELD_MEVSERVER_TIME_SET, digits.data(), kTimeDigits) < 0) {
    printf("Error : SFIELD_MEVSERVER_TIME_SET");
  }
  fflush(stdout);
  req.out += kMevOkReply;
}

void mev_wifi_read(httpkit::Request& req) {
  fetch_passport();
  print_passport();
  _handle_wifi_passoport(req, p_wifi_passport);
}

void mev_wifi_write(httpkit::Request& req) {
  printf("contents : [********]\r\n");
  std::vector<char> copy = terminated(req.body);
  char* fields[kWifiFields];
  GetConfigFields(copy.data(), fields, kWifiFields);
  _PassportStruct parsed{};
  for (char* field : fields) {
    char* keys[4];
    GetConfigKeys(field, keys, 4);
    setWifiPassportValue(keys[0], keys[1], &parsed);
  }
  // Never send an unread field as empty: read the record first.
  if (!g_passport_valid && !fetch_passport()) {
    req.out += kMevFailReply;
    return;
  }
  _ConfStruct next = p_wifi_passport;
  int ssid_n = clamp_length(parsed.ssid_length, parsed.ssid);
  int pass_n = clamp_length(parsed.password_length, parsed.password);
  bool ok = true;
  if (ssid_n > 0) {
    ok = ok && wifi_text_ok(parsed.ssid, static_cast<size_t>(ssid_n));
    memset(next.ssid, 0, sizeof next.ssid);
    memcpy(next.ssid, parsed.ssid, static_cast<size_t>(ssid_n));
  }
  if (pass_n > 0) {
    ok = ok && wifi_text_ok(parsed.password, static_cast<size_t>(pass_n)) &&
         passphrase_ok(parsed.password, static_cast<size_t>(pass_n));
    memset(next.password, 0, sizeof next.password);
    memcpy(next.password, parsed.password, static_cast<size_t>(pass_n));
  }
  if (parsed.has_channel) {
    ok = ok && parsed.wifi_channel >= 0 && parsed.wifi_channel <= kChannelMax;
    next.wifi_channel = parsed.wifi_channel;
  }
  if (!ok) {
    printf("set_wifi_passport refused: nothing sent\r\n");
    req.out += kMevFailReply;
    return;
  }
  p_wifi_passport = next;
  print_passport();
  req.out += kMevOkReply;
  req.send_now();
  _ConfStruct echo = p_wifi_passport;
  if (ControlSystemData(SFIELD_MEVSERVER_SET_WIFI_PASSPORT, reinterpret_cast<char*>(&echo), sizeof echo) < 0)
    printf("Error [SFIELD_MEVSERVER_SET_WIFI_PASSPORT] : num=%d\r\n", SFIELD_MEVSERVER_SET_WIFI_PASSPORT);
}
