// The clock: the build-time check at start, setting the battery-backed clock
// from the phone app, the card's timeset.cfg or a broken-down time, the GPS
// time and the time-zone index of a time gap, and the hourly chime.
#pragma once
#include <ctime>

#include "gps_packet.h"

extern int Clock_Alarm_Old;  // hour of the last hourly check
extern int Rtc_to_Sys_Flag;  // 1 from a full hour until the reload at minute 1

// Month 1..12 of "Jan".."Dec", 0 when none matches.
int Change_Mmm_char_to_month(const char* text);
// Moves a clock that runs earlier than the build time forward to it.
void Check_RTC_with_FW_Date_Time();
// Writes tm to the clock and reloads the system clock: 1, or 0 without a
// clock device.
int Set_Time_to_Rtc(const struct tm* tm);
// Phone-app text "YYYYMMDDhhmmss": the time set (1 s added), 0 when refused.
time_t ServerTime_to_Rtc_SetTime(const char* text);
// Card text "YYYY-MM-DD hh:mm:ss" (any separators): 15 s added.
time_t Set_timeset_cfg_to_Rtc_SetTime(const char* text);
// Reads and deletes "/mnt/extsd/timeset.cfg": 1 when absent, else 0.
int LoadTimeSetConfigFile();
// The GPS date and time as local time, 0 unless the fix is usable.
time_t Make_time_t_value_from_GpsTime__at_TimeSync(const Gps_PsData* gps);
// Time-zone index 0..33 of a gap in seconds.
int Make_GpsOffset_id_from_TimeGap(int gap);
// Once a second: the hourly chime and the clock reload during parking.
void Check_Clock_On_Time_Alarm_Set();
