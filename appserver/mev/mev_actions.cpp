/*
 * Handles the app's requests for system status, card formatting, clock setting and the Wi-Fi name,
 * passphrase and channel, each writing an XML or fixed reply into req.out. Requests that change
 * something parse the body from a zero-terminated copy and check every value before calling
 * ControlSystemData; a refused time or Wi-Fi write sends nothing to the controller. The Wi-Fi
 * handlers share p_wifi_passport and g_passport_valid with fetch_passport: a write starts from
 * that cache, fetches again only when it is not valid, and replaces it once the new values pass.
 * Format and Wi-Fi write answer through send_now before the controller call, so a failure of that
 * call is only logged.
 */
#include "mev_actions.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <string>

#include "mev_config.h"
#include "mev_server.h"
#include "mev_xml.h"
#include "sys_fields.h"

namespace {

// Fourteen digits split as year (4), then month, day, hour, minute and second (2 each) by
// parse_time_body; exactly this many bytes go to the controller, with no terminator.
constexpr int kTimeDigits = 14;
// The device's clock keeps two digits of the year.
constexpr int kYearFirst = 2000;
constexpr int kYearLast = 2099;
// Slots for the split Wi-Fi body; text after the sixth field is ignored, and fewer fields leave
// the remaining slots empty.
constexpr int kWifiFields = 6;
// Byte size of the name and passphrase fields; a 16-byte text fills its field with no terminating
// zero, which is why readers use strnlen or a bounded print.
constexpr int kWifiText = 16;
// Together with kWifiText this allows passphrases of 8 to 16 bytes.
constexpr int kPassMin = 8;
constexpr int kChannelMax = 15;  // 0 = automatic
// Sent to the controller when the first key names no known format.
constexpr int kFormatNone = -1;

std::vector<char> terminated(const std::string& body) {
  std::vector<char> copy(body.begin(), body.end());
  copy.push_back('\0');
  return copy;
}

// Output longer than 95 characters is cut by snprintf.
std::string line(const char* fmt, int v) {
  char buf[96];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; parse_time_body checks the month before calling, by the order of its tests.
int days_in(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// "time=" and exactly 14 digits of a real local time the clock can keep,
// then the end of the body (a line end tolerated). The digits go to *digits.
bool parse_time_body(const std::string& body, std::string* digits) {
  static const char kKey[] = "time=";
  if (body.compare(0, sizeof kKey - 1, kKey) != 0) return false;
  std::string rest = body.substr(sizeof kKey - 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  // Once line ends are stripped, anything but 14 characters fails, so "time=" with 13 or 15 digits
  // is refused.
  if (rest.size() != static_cast<size_t>(kTimeDigits)) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  // Each piece is all digits and at most four long, so stoi cannot throw here.
  auto num = [&](size_t at, size_t n) { return std::stoi(rest.substr(at, n)); };
  int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
  if (y < kYearFirst || y > kYearLast) return false;
  // The month test runs before days_in, keeping its table index in range; 2000 is a leap year by
  // the divisible-by-400 rule, so its February allows 29 days.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in(y, mo) || h > 23 || mi > 59 || s > 59) return false;
  *digits = rest;
  return true;
}

// Texts that end up as lines of the access point's file and as element
// text the app reads undecoded: UTF-8 without control characters or markup.
bool wifi_text_ok(const char* t, size_t n) {
  // The text must lack the five markup characters and also pass mev_xml_text; what that writes
  // into written is discarded.
  std::string written;
  const std::string text(t, n);
  return text.find_first_of("&<>'\"") == std::string::npos && mev_xml_text(text, &written);
}

bool passphrase_ok(const char* t, size_t n) {
  // n comes from strnlen in the caller, so it never exceeds the 16-byte field.
  if (n < static_cast<size_t>(kPassMin) || n > static_cast<size_t>(kWifiText)) return false;
  // Every byte must be printable ASCII, space included; bytes above 0x7e fail whether char is
  // signed or not.
  for (size_t i = 0; i < n; ++i)
    if (t[i] < 0x20 || t[i] > 0x7e) return false;
  return true;
}

// One Wi-Fi text as posted: its value whole (never cut) and the length
// the app gives for it.
struct WifiText {
  // The whole posted value; take_wifi_text refuses it when it is longer than 16 bytes rather than
  // cutting it.
  std::string text;
  bool length_given = false;
  const char* length = "";
};

// The Wi-Fi values found in one posted body; channel and the lengths point into the body copy and
// are valid only while that copy lives.
struct _PassportStruct {
  WifiText ssid;
  WifiText password;
  bool has_channel = false;
  const char* channel = "";
};

// Files one pair into *p by exact key name; unknown keys, including the empty ones of unused
// slots, are dropped, and a repeated key keeps its last value. The passphrase is logged masked,
// other values cut to 16 characters.
void setWifiPassportValue(const char* key, const char* value, _PassportStruct* p) {
  bool secret = strcmp(key, "wifi_password") == 0;
  if (secret) printf("keys[%s][********]\r\n", key);
  else printf("keys[%s][%.16s] [%d]\r\n", key, value, GetConfigInt(value, -1));
  if (strcmp(key, "wifi_ssid") == 0) {
    p->ssid.text = value;
  } else if (secret) {
    p->password.text = value;
  } else if (strcmp(key, "ssid_length") == 0) {
    p->ssid.length_given = true;
    p->ssid.length = value;
  } else if (strcmp(key, "password_length") == 0) {
    p->password.length_given = true;
    p->password.length = value;
  } else if (strcmp(key, "wifi_channel") == 0) {
    p->has_channel = true;
    p->channel = value;
  }
}

// The new text of a Wi-Fi field into *field, or unchanged when the write
// leaves it; false, with the reason logged, for what the access point
// would not get as the app sent it.
bool take_wifi_text(const char* what, const WifiText& w, char (&field)[kWifiText]) {
  // Example: text "HomeNet" with length "4" stores "Home" and twelve zeros; length "9" fails as
  // longer than the seven-byte text, and a 17-byte text fails for any length but 0.
  int n = 0;
  // An empty length reads as 0, as an absent one.
  if (w.length_given && w.length[0] != '\0' && !mev_parse_int(w.length, &n)) {
    printf("set_wifi_passport refused: %s length is not a number\r\n", what);
    return false;
  }
  // A length of 0, or none, keeps the field whatever the text: the app
  // sends the name along when it changes the passphrase alone.
  if (n == 0) return true;
  // Reached only with a nonzero length, so an over-long text sent with length 0 is ignored rather
  // than refused.
  if (w.text.size() > static_cast<size_t>(kWifiText)) {
    printf("set_wifi_passport refused: %s longer than %d characters\r\n", what, kWifiText);
    return false;
  }
  if (n < 0 || static_cast<size_t>(n) > w.text.size()) {
    printf("set_wifi_passport refused: %s length %d does not fit the text\r\n", what, n);
    return false;
  }
  // Clearing first means a shorter text leaves no bytes of the old one.
  memset(field, 0, sizeof field);
  memcpy(field, w.text.data(), static_cast<size_t>(n));
  return true;
}

// Logs the cached record with the name bounded to 16 bytes and the passphrase masked.
void print_passport() {
  printf("p_wifi_passport.SSID[%.16s]\r\n", p_wifi_passport.ssid);
  printf("p_wifi_passport.WPA[********]\r\n");
  printf("p_wifi_passport.wifi_channel[%d]\r\n", p_wifi_passport.wifi_channel);
  fflush(stdout);
}

// Writes both texts of rec, each bounded to its field size by mev_field_text, as elements of a
// wifi document.
void _handle_wifi_passoport(httpkit::Request& req, const _ConfStruct& rec) {
  req.out += "<?xml version=\"1.0\" ?>\n<wifi>\n";
  req.out += mev_xml_element("wifi_ssid", mev_field_text(rec.ssid, sizeof rec.ssid));
  req.out += mev_xml_element("wifi_password", mev_field_text(rec.password, sizeof rec.password));
  req.out += "</wifi>\n";
}

// Reads the Wi-Fi record into p_wifi_passport; on a failed call the cache still takes rec, and
// g_passport_valid turning false makes the next write fetch again.
bool fetch_passport() {
  _ConfStruct rec{};
  int r = ControlSystemData(SFIELD_MEVSERVER_GET_WIFI_PASSPORT, reinterpret_cast<char*>(&rec), sizeof rec);
  if (r < 0) printf("Error [SFIELD_MEVSERVER_GET_WIFI_PASSPORT] : num=%d\r\n", SFIELD_MEVSERVER_GET_WIFI_PASSPORT);
  p_wifi_passport = rec;
  g_passport_valid = r >= 0;
  return g_passport_valid;
}

}  // namespace

// Reports p_sys_init and g_folder_option as a systeminit document after logging the same values;
// texts go through mev_field_text with their field sizes.
void getSysInit(httpkit::Request& req) {
  const SYS_INIT_DATA* s = p_sys_init;
  printf(
      "SD[%d] microSD[%d] OBD[%d] RCAM[%d] FORMAT[%d] OBD_ERROR[%d] MODEL[%d] formatfree[%d] nelo[%d] "
      "g_folder_option[%d] rearType[%d]\r\n",
      s->system_sd, s->system_microsd, s->system_enable_obd, s->system_rearcam_connect, s->system_reqformat,
      s->system_obd_error, s->model_id, s->formatfree, s->brand_flag, g_folder_option, s->rear_type);
  std::string& out = req.out;
  out += "<?xml version=\"1.0\" ?>\n<systeminit>\n";
  out += line("<system_sd>%d</system_sd>\n", s->system_sd);
  out += line("<system_microsd>%d</system_microsd>\n", s->system_microsd);
  out += line("<system_enable_obd>%d</system_enable_obd>\n", s->system_enable_obd);
  out += line("<system_rearcam_connect>%d</system_rearcam_connect>\n", s->system_rearcam_connect);
  out += line("<system_reqformat>%d</system_reqformat>\n", s->system_reqformat);
  out += line("<system_obd_error>%d</system_obd_error>\n", s->system_obd_error);
  // Model ids 5 and 8 are both reported as 30; every other id goes out unchanged.
  if (s->model_id == 5 || s->model_id == 8) out += "<system_model_id>30</system_model_id>\n";
  else out += line("<system_model_id>%d</system_model_id>\n", s->model_id);
  out += line("<system_obd_version>%d</system_obd_version>\n", s->system_obd_version);
  out += mev_xml_element("system_rootfs", mev_field_text(s->system_rootfs, sizeof s->system_rootfs));
  out += mev_xml_element("system_rearcam", mev_field_text(s->system_rearcam, sizeof s->system_rearcam));
  out += line("<system_rearcam_type>%d</system_rearcam_type>\n", s->rear_type);
  out += line("<system_Folder_List>%d</system_Folder_List>\n", g_folder_option);
  out += line("<formatfree>%d</formatfree>\n", s->formatfree);
  out += line("<nelo>%d</nelo>\n", s->brand_flag);
  out += "</systeminit>\n";
  printf("\r\n");
  fflush(stdout);
}

// The reply carries -1 when the controller call fails.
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

// Only the first key decides: in "format_all=1" it is format_all, giving code 3; any unlisted key
// still sends kFormatNone to the controller.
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
  // The reply goes first: a format takes the card, and the app, away.
  req.out += kMevOkReply;
  // With the reply already gone, a failed format call below can only be logged.
  req.send_now();
  if (ControlSystemData(SFIELD_MEVSERVER_FORMAT, reinterpret_cast<char*>(&code), sizeof code) < 0)
    printf("Error : SFIELD_MEVSERVER_FORMAT num=%d\r\n", SFIELD_MEVSERVER_FORMAT);
}

// The app gets a failure both for a body that does not parse and for a failed controller call.
void mev_time_set(httpkit::Request& req) {
  printf("contents : [%zu][%.32s]\r\n", req.body.size(), req.body.c_str());
  std::string digits;
  if (!parse_time_body(req.body, &digits)) {
    printf("set_time: not a time of 14 digits in the years 2000 to 2099: nothing sent\r\n");
    req.out += kMevFailReply;
    return;
  }
  printf("%s\r\n", digits.c_str());
  const bool ok = ControlSystemData(SFIELD_MEVSERVER_TIME_SET, digits.data(), kTimeDigits) >= 0;
  if (!ok) printf("Error : SFIELD_MEVSERVER_TIME_SET");
  fflush(stdout);
  req.out += ok ? kMevOkReply : kMevFailReply;
}

// Fetches afresh on every read and logs the cache even on failure; the name and passphrase go out
// only after a successful fetch.
void mev_wifi_read(httpkit::Request& req) {
  const bool ok = fetch_passport();
  print_passport();
  if (!ok) {
    req.out += kMevFailReply;
    return;
  }
  _handle_wifi_passoport(req, p_wifi_passport);
}

// Applies each posted text through take_wifi_text onto a copy of the cache, validates only the
// texts that differ from it, then the channel when one was posted. Nothing changes and nothing is
// sent unless every check passes.
void mev_wifi_write(httpkit::Request& req) {
  printf("contents : [********]\r\n");
  std::vector<char> copy = terminated(req.body);
  char* fields[kWifiFields];
  GetConfigFields(copy.data(), fields, kWifiFields);
  _PassportStruct parsed;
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
  // next is a copy, so any refusal below leaves p_wifi_passport as it was.
  _ConfStruct next = p_wifi_passport;
  bool ok = take_wifi_text("the name", parsed.ssid, next.ssid) &&
            take_wifi_text("the passphrase", parsed.password, next.password);
  // An unchanged name skips the check; the comparison covers all 16 bytes, zero padding included.
  if (ok && memcmp(next.ssid, p_wifi_passport.ssid, kWifiText) != 0)
    ok = wifi_text_ok(next.ssid, strnlen(next.ssid, kWifiText));
  if (ok && memcmp(next.password, p_wifi_passport.password, kWifiText) != 0) {
    const size_t n = strnlen(next.password, kWifiText);
    ok = wifi_text_ok(next.password, n) && passphrase_ok(next.password, n);
  }
  if (ok && parsed.has_channel) {
    int channel = -1;
    // The channel must be a whole number from 0 to 15 with no spaces or trailing characters; "016"
    // parses as 16 and is refused.
    ok = mev_parse_int(parsed.channel, &channel) && channel >= 0 && channel <= kChannelMax;
    next.wifi_channel = channel;
  }
  if (!ok) {
    printf("set_wifi_passport refused: nothing sent\r\n");
    req.out += kMevFailReply;
    return;
  }
  // The cache takes the new record before the controller call and keeps it even if that call
  // fails.
  p_wifi_passport = next;
  print_passport();
  req.out += kMevOkReply;
  req.send_now();
  // The call gets a copy, so whatever it writes into its buffer lands in echo and not in the
  // cache.
  _ConfStruct echo = p_wifi_passport;
  if (ControlSystemData(SFIELD_MEVSERVER_SET_WIFI_PASSPORT, reinterpret_cast<char*>(&echo), sizeof echo) < 0)
    printf("Error [SFIELD_MEVSERVER_SET_WIFI_PASSPORT] : num=%d\r\n", SFIELD_MEVSERVER_SET_WIFI_PASSPORT);
}
