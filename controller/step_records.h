// The controller's step records: one slot per flow in State_Flag (its
// state), Count_Step (its 50 ms ticks) and Timer_1sec (its seconds), the
// 40-word run state that the input module fills, and the five one-second
// run counters. The flows' modules fill in what the slots mean.
#pragma once
#include <cstdint>

struct Step_Slots {
  int32_t rear_in;       // 0
  int32_t rear_out;      // 1
  int32_t key_onn;       // 2
  int32_t key_off;       // 3
  int32_t pwr_onn;       // 4
  int32_t pwr_off;       // 5
  int32_t park_time;     // 6
  int32_t low_volt;      // 7
  int32_t step_key_off;  // 8
  int32_t step_key_onn;  // 9
  int32_t step_pwr_off;  // 10
  int32_t step_pwr_onn;  // 11
  int32_t slot12;
  int32_t slot13;
  int32_t key0_enteL;  // 14
  int32_t key0_enteH;  // 15
  int32_t key1_wifiL;  // 16
  int32_t key1_wifiH;  // 17
  int32_t key2_menuL;  // 18
  int32_t key2_menuH;  // 19
  int32_t slot20_25[6];
  int32_t reboot;  // 26
  int32_t slot27;
  int32_t slot28;
  int32_t park_poff;  // 29
};
static_assert(sizeof(Step_Slots) == 30 * 4);

extern Step_Slots State_Flag;
extern Step_Slots Count_Step;
extern Step_Slots Timer_1sec;

// Run-state words written by the input module and read by the flows.
struct Run_State_Words {
  int32_t pwr_on;       // external power present
  int32_t acc_on;       // ignition on
  int32_t mode1_low;
  int32_t mode2_low;
  int32_t key0_low;
  int32_t key1_low;
  int32_t key2_low;
  int32_t rcam_conn;    // rear camera plugged
  int32_t light_right;
  int32_t light_left;
  int32_t brake_on;
  int32_t wifi_pwr;     // Wi-Fi module powered
  int32_t app_active;   // phone app active
  int32_t chime_hour;   // hour 0-11 of the last hourly chime (voice 15)
  int32_t spare[26];
};
static_assert(sizeof(Run_State_Words) == 40 * 4);

extern Run_State_Words RunState_start;

struct Run_Timer_1sec {
  int32_t word0;
  int32_t wifi_onn;  // seconds since the phone app was last active
  int32_t word2;
  int32_t word3;
  int32_t wlan_sample;
};
extern Run_Timer_1sec RunTimer_1sec;
