/*
 * Builds the Wi-Fi daemon configuration files from the running configuration record, and the
 * access-point name from a record passed in. Fixed-width record fields are read through
 * field_text, checked by safe_text and passphrase_ok, then laid out as complete file text and
 * written in one step by replace_daemon_file. The station file needs a key from
 * Get_Wifi_wpa_passphrase_psk_key, derived from the station name and passphrase, while the
 * access-point file carries the passphrase itself. When verbose, the written file is logged
 * through log_file_masked, which replaces psk and passphrase values with asterisks.
 */
#include "wifi_files.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "clock.h"
#include "config_defaults.h"
#include "device_file.h"
#include "devroot.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"

namespace {

const char kStationFile[] = "/data/etc/wpa_supplicant.conf";
const char kApFile[] = "/data/etc/hostapd.conf";
const char kMasked[] = "********";

// Text of a fixed-width field, bounded by its width.
std::string field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// No line breaks or other control characters; no quote where the daemon
// file quotes the text.
bool safe_text(const std::string& s, bool quoted) {
  for (unsigned char c : s) {
    // Control characters and DEL are refused because a line break inside a value would start a new
    // line in the daemon file.
    if (c < 0x20 || c == 0x7F) return false;
    // Only the station file wraps the name in quotes, so a quote is refused there and allowed in
    // the access-point file.
    if (quoted && c == '"') return false;
  }
  return true;
}

// WPA passphrases must be 8 to 63 characters long.
bool passphrase_ok(const std::string& s) { return s.size() >= 8 && s.size() <= 63; }

// Logs a daemon file with its secret values masked.
void log_file_masked(const char* path) {
  FILE* f = fopen(devroot::path(path).c_str(), "r");
  if (f == nullptr) return;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string s(line);
    // Only the first key found on a line is masked; the line ending after the value is kept.
    for (const char* key : {"psk=", "wpa_passphrase="}) {
      const size_t at = s.find(key);
      if (at == std::string::npos) continue;
      const size_t end = s.find_first_of("\r\n", at);
      // Example: "    psk=abc\n" becomes "    psk=********\n".
      s = s.substr(0, at + strlen(key)) + kMasked + (end == std::string::npos ? "" : s.substr(end));
      break;
    }
    Log_Line("%s", s.c_str());
  }
  fclose(f);
}

// Replaces a daemon file whole with its text and logs whether it was
// written: a cut leaves the previous file, never a short one.
bool replace_daemon_file(const char* path, const std::string& text) {
  // A result of 0 from Replace_Device_File counts as written.
  const bool ok = Replace_Device_File(path, text.data(), text.size()) == 0;
  Log_Line("%s open %s\n", path, ok ? "ok" : "Fail");
  return ok;
}

}  // namespace

int Make_Wifi_AP_ssid_random(_CONFIG_DATA* r) {
  struct tm t{};
  clk::local(clk::now(), &t);
  const std::string ssid = field_text(r->wifi_ssid, sizeof r->wifi_ssid);
  // Any other name is left untouched and the function returns 0.
  if (ssid != "TavorV" && ssid != "NeloV" && ssid != "Tavor") return 0;
  char name[32];
  // Example: minute 7 and second 9 give "TavorV-0709"; without the flag the factory name is used.
  if (Set_Wifi_USB == 1) snprintf(name, sizeof name, "TavorV-%02d%02d", t.tm_min, t.tm_sec);
  else snprintf(name, sizeof name, "%s", Factory_NoWifi_SSID);
  memset(r->wifi_ssid, 0, sizeof r->wifi_ssid);
  // Copies at most the field width, so a full-width name has no terminator, which field_text
  // handles on reading.
  memcpy(r->wifi_ssid, name, strnlen(name, sizeof r->wifi_ssid));
  Log_Line("[v3_config] Make AP ssid random=%s\n", name);
  return 1;
}

int Get_Wifi_wpa_passphrase_psk_key(char* out) {
  const std::string ssid = field_text(v3Cfg_Run_.stmode_ssid, sizeof v3Cfg_Run_.stmode_ssid);
  const std::string pass = field_text(v3Cfg_Run_.stmode_pass, sizeof v3Cfg_Run_.stmode_pass);
  if (!passphrase_ok(pass)) return 0;
  unsigned char key[32];
  // This is the standard WPA-PSK derivation: PBKDF2-HMAC-SHA1 with the network name as salt, 4096
  // iterations and a 32-byte key.
  if (PKCS5_PBKDF2_HMAC_SHA1(pass.data(), static_cast<int>(pass.size()),
                             reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()),
                             4096, sizeof key, key) != 1)
    return 0;
  // The line is "\tpsk=" plus 64 hex digits plus a newline, 70 characters, well within the
  // 256-byte buffer.
  int n = snprintf(out, 256, "\tpsk=");
  for (unsigned char b : key) n += snprintf(out + n, 256 - static_cast<size_t>(n), "%02x", b);
  snprintf(out + n, 256 - static_cast<size_t>(n), "\n");
  return 1;
}

int Make_Wifi_wpa_supplicant_conf_file(int verbose) {
  const std::string ssid = field_text(v3Cfg_Run_.stmode_ssid, sizeof v3Cfg_Run_.stmode_ssid);
  const std::string pass = field_text(v3Cfg_Run_.stmode_pass, sizeof v3Cfg_Run_.stmode_pass);
  if (!safe_text(ssid, true) || !safe_text(pass, true) || !passphrase_ok(pass)) {
    Log_Line("[v3_config] station ssid or passphrase not usable, %s kept \r\n", kStationFile);
    return 0;
  }
  char key[256] = {};
  const int got = Get_Wifi_wpa_passphrase_psk_key(key);
  // Logs only the mask, never the derived key.
  if (verbose > 0 && got) Log_Line("\tpsk=%s\n", kMasked);
  if (!got) {
    // When no key is derived, the unchanged file is shown instead.
    if (verbose > 0) log_file_masked(kStationFile);
    return 0;
  }
  const std::string text = "#file:/data/etc/wpa_supplicant.conf\n"
                           "ctrl_interface=/var/run/wpa_supplicant\n"
                           "ap_scan=1\n"
                           "network={\n"
                           "    ssid=\"" + ssid + "\"\n"
                           "    key_mgmt=WPA-PSK\n"
                           "    pairwise=TKIP CCMP\n"
                           "    group=TKIP CCMP\n"
                           "    proto=WPA WPA2\n" +
                           std::string(key) + "\n"
                           "}\n";
  if (!replace_daemon_file(kStationFile, text)) return 0;
  clk::sleep_ms(20);
  if (verbose > 0) log_file_masked(kStationFile);
  return 1;
}

int Make_Wifi_hostapd_conf_file(int verbose) {
  const std::string ssid = field_text(v3Cfg_Run_.wifi_ssid, sizeof v3Cfg_Run_.wifi_ssid);
  const std::string pass = field_text(v3Cfg_Run_.wifi_password, sizeof v3Cfg_Run_.wifi_password);
  if (!safe_text(ssid, false) || !safe_text(pass, false) || !passphrase_ok(pass)) {
    Log_Line("[v3_config] access-point ssid or passphrase not usable, %s kept \r\n", kApFile);
    return 0;
  }
  // A channel of 0 is treated as unset and becomes 5.
  const int channel = Cfg_T10_NextSt_.wifi_channel == 0 ? 5 : Cfg_T10_NextSt_.wifi_channel;
  const std::string text = "#file:/data/etc/hostapd.conf\n"
                           "interface=wlan0\n"
                           "driver=nl80211\n"
                           "ssid=" + ssid + "\n"
                           "hw_mode=g\n"
                           "channel=" + std::to_string(channel) + "\n"
                           "macaddr_acl=0\n"
                           "auth_algs=1\n"
                           "ignore_broadcast_ssid=0\n"
                           "wpa=2\n"
                           "wpa_passphrase=" + pass + "\n"
                           "wpa_key_mgmt=WPA-PSK\n"
                           "wpa_pairwise=TKIP\n"
                           "rsn_pairwise=CCMP\n";
  if (!replace_daemon_file(kApFile, text)) return 0;
  // Short pause after the write before the file is read back for logging.
  clk::sleep_ms(20);
  if (verbose > 0) log_file_masked(kApFile);
  return 1;
}
