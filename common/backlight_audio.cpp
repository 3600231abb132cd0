/*
 * Applies display backlight and mixer volume settings from the run tables by running shell
 * commands through runner. The backlight path also records the on/off state in Cfg_V03_TuLcds_ and
 * logs a level. The two panel variants differ only in the number they log.
 */
#include "backlight_audio.h"

#include <ctime>

#include "clock.h"
#include "controller_globals.h"
#include "log_line.h"
#include "run_tables.h"
#include "runner.h"

namespace {

// Index 0..2 of the day or night level: {command level, logged 9488, logged ips}.
struct Level {
  // set is sent to lcd_bl; ips_log replaces it in the log line for the ips panel.
  int set;
  int ips_log;
};
const Level kNight[3] = {{76, 30}, {102, 75}, {127, 120}};
const Level kDay[3] = {{114, 50}, {183, 140}, {242, 240}};

void backlight(int on, bool ips) {
  int logged = 0;
  // Off sets level 0 and logs 0.
  if (on == 0) {
    Cfg_V03_TuLcds_.backlight_on = 0;
    runner::system("/system/bin/lcd_bl set 0");
  } else {
    Cfg_V03_TuLcds_.backlight_on = 1;
    struct tm t{};
    clk::local(clk::now(), &t);
    // Night covers local hours 20 to 23 and 0 to 5, and only when night mode is 1.
    const bool night = Cfg_T03_TuLcds_.lcd_nightmode == 1 && (t.tm_hour < 6 || t.tm_hour > 19);
    const int b = Cfg_T03_TuLcds_.lcd_brightness;
    // Brightness 0 and 1 pick their rows and any other value picks row 2; for example, brightness
    // 1 at hour 21 with night mode sets 102, and the ips panel logs 75.
    const Level& lv = (night ? kNight : kDay)[b == 0 ? 0 : b == 1 ? 1 : 2];
    runner::systemf("/system/bin/lcd_bl set %d", lv.set);
    logged = ips ? lv.ips_log : lv.set;
  }
  Log_Line("[v3_config] lcd_bl set=%d \n", logged);
}

void amixer(int numid, int value) {
  runner::systemf("amixer -q cset numid=%d %d", numid, value);
}

}  // namespace

void Set_Lcd_Backlight_Brightness__9488(int on) { backlight(on, false); }
void Set_Lcd_Backlight_Brightness__ips(int on) { backlight(on, true); }

void Set_Lcd_Backlight_Brightness(int on) {
  // Model 5 uses the ips variant; every other model uses the 9488 variant.
  if (Cfg_Model_Number == 5) Set_Lcd_Backlight_Brightness__ips(on);
  else Set_Lcd_Backlight_Brightness__9488(on);
}

void Set_Lcd_Backlight_Off_Force() { runner::system("/system/bin/lcd_bl set 0"); }

void v3_Set_Cfg_T02_Audios_mic_vol() {
  // Only the low byte counts; 3 and above take the default row, and 2 sets numid 18 to 1 and numid
  // 5 to 4.
  switch (Cfg_T02_Audios_.aud_input_vol & 0xFF) {
    case 0: amixer(18, 0); amixer(5, 0); break;
    case 1: amixer(18, 1); amixer(5, 1); break;
    case 2: amixer(18, 1); amixer(5, 4); break;
    default: amixer(18, 1); amixer(5, 7); break;
  }
}

void v3_Set_Cfg_T02_Audios_out_vol() {
  switch (Cfg_T02_Audios_.aud_output_vol & 0xFF) {
    case 0: amixer(17, 0); amixer(2, 0); break;
    case 1: amixer(17, 1); amixer(2, 14); break;
    case 2: amixer(17, 1); amixer(2, 19); break;
    default: amixer(17, 1); amixer(2, 26); break;
  }
}

void v3_Set_Cfg_T02_Audios_out_vol_for_OnGps() {
  // The full value is used unmasked; 0 and values above 3 change nothing.
  switch (Cfg_T02_Audios_.aud_output_vol) {
    case 1: amixer(17, 1); amixer(2, 21); break;
    case 2: amixer(17, 1); amixer(2, 23); break;
    case 3: amixer(17, 1); amixer(2, 24); break;
    default: break;
  }
}
