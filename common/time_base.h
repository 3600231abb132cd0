// Time base of the controller family: tick counters on the monotonic clock
// and text forms of the wall-clock time for log lines, names and records.
#pragma once
#include <cstdint>

// Counters.
uint64_t sysTime_tick();   // monotonic microseconds since boot
int sysTime_tnus();        // monotonic microseconds within 10 s, 0..9999999
int sysTime_tnms();        // monotonic milliseconds within 10 s, 0..9999
int sysTime_usec();        // monotonic microseconds within the second
int sysTime_msec();        // monotonic milliseconds within the second
int realTime_tnus();
int realTime_tnms();
int realTime_usec();
int realTime_msec();

// Elapsed microseconds between two sysTime_tnus readings (mod 10 s).
int sysTime_tnus_diff(int earlier, int later);

// Text forms: each writes a 32-byte buffer (text, then zeros) and returns it.
// A clock failure leaves the buffer unchanged.
char* GetReal_hhmmss_msec(char* buf);
int GetReal_hhmmss_msec_int(char* buf);
char* GetReal_hhmmss_usec(char* buf);
char* GetReal_yearmmdd_hhmmss_usec(char* buf);
char* GetReal_yymmdd_hhmmss_usec_com(char* buf);
char* GetReal_yearmmdd_hhmmss_usec_com(char* buf);
char* GetReal_yearmmdd_hhmmss(char* buf);
char* Getstr_hhmmss_msec(char* buf);
char* Getstr_hhmmss_usec(char* buf);
char* Getstr_yearmmdd_hhmmss_usec(char* buf);
int Str_hhmmss_usec(char* buf);
int Str_yearmmdd_hhmmss_usec(char* buf);

// Month 0..11 and weekday 0..6 names ("Jan.", "Sun."); other values leave out unchanged.
void Get_Month_Str(int month, char* out);
void Get_Week_Str(int weekday, char* out);
