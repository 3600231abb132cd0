// System-initial, format, time and Wi-Fi actions.
#pragma once
#include "httpkit.h"

// Each handler appends its reply to req.out; start_format and mev_wifi_write also push it out
// early through send_now.
void getSysInit(httpkit::Request& req);
void get_format_ready(httpkit::Request& req);
void start_format(httpkit::Request& req);
void mev_time_set(httpkit::Request& req);
void mev_wifi_read(httpkit::Request& req);
void mev_wifi_write(httpkit::Request& req);
