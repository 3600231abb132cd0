// Wi-Fi daemon files written from the running record: the access-point
// name, the station file with its derived key and the access-point file.
// Passphrases and keys never appear in clear in the log.
#pragma once
#include "config_record.h"

// Gives the access point a name of its own when wifi_ssid is a bare brand
// name ("TavorV", "NeloV", "Tavor"); 1 when replaced.
int Make_Wifi_AP_ssid_random(_CONFIG_DATA* record);
// Derives the station key line "\tpsk=<64 hex>\n" of the running record's
// station name and passphrase into out (256 bytes, cleared by the caller);
// 1, or 0 when no key can be derived.
int Get_Wifi_wpa_passphrase_psk_key(char* out);
// 1 written; 0 when refused, when no key could be derived or when the file
// did not open (the old file stays).
int Make_Wifi_wpa_supplicant_conf_file(int verbose);
// 1 written; 0 when refused or when the file did not open.
int Make_Wifi_hostapd_conf_file(int verbose);
