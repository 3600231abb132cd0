/*
 * Turns the recorder's reports into LEDs, voice prompts, popups, event-log counts and restart or
 * reboot requests, and runs the timers that end them. Check_Record_State_for_Led reads one report
 * from the r_to_s area, consumes it, converts the GPS display speed and hands code, data, speed
 * and fix status to act_on_report. The 500 ms LED timer ends the driver-assistance warnings and
 * the event indication that act_on_report starts. The 50 ms tick ends a held event and runs the
 * wait, accept and lock-out states that a finished event moves into. The security LED functions
 * set the front and GPS LEDs from the record type and the LED-off setting.
 */
#include "recorder_status.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cmd_num.h"
#include "controller_globals.h"
#include "event_log.h"
#include "gps_module.h"
#include "gps_packet.h"
#include "gps_text.h"
#include "gui_words.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "rear_camera.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "time_base.h"
#include "voice.h"

// Event_Now_Flag holds the event character while an event is held; the 50 ms tick counts
// Event_Now_Count up to its end.
int Event_Now_Flag = 0, Event_Now_Count = 0;
int Event_Enable_Falg = 0, Event_Enable_Count = 0;
int Event_Led_Flag = 0, Event_Led_Count = 0;
int Adas_Evt_Flag = 0, Adas_Evt_Count = 0;
int Adas_Cal_Flag = 0;
int MediaTimeOut_ErrCnt = 0;
int RecReStart_ErrCnt = 0;
// Filled by time_text_line with the time text and a number; snprintf cuts anything past 127
// characters.
char PoffBoot_save_str[kPoffBootSaveStrSize];

namespace {

// LED modes.
constexpr uint8_t kOff = 2;
constexpr uint8_t kOn = 3;
constexpr uint8_t kFast = 5;
constexpr uint8_t kSlow = 7;

constexpr int kEventMotion = 58;
constexpr int kMotionLedStart = 4;   // a motion indication runs 2 s shorter
// Counted by Check_Record_Led_Timer_500msec with ++count > 43, so an indication started at 0 ends
// on the 44th call (22 s) and a motion one started at 4 ends on the 40th.
constexpr int kEventLedEnd = 43;     // 500 ms calls
constexpr int kAdasWarnCalls = 5;    // 2.5 s
constexpr int kEventHoldTicks = 400; // 20 s
constexpr int kEnableAfterStart = 280;  // 14 s
// The lock-out ends when the count passes 159, on the 160th tick.
constexpr int kLockOutTicks = 159;      // 8 s

constexpr int kVoiceLdws = 49;
constexpr int kVoiceAdasOn = 50;
constexpr int kVoiceFcws = 51;
constexpr int kVoiceRecErr1 = 32;
constexpr int kVoiceRecErr2 = 33;

// The first two media timeouts each ask a restart and the third asks reboot cause 17; only
// Init_Value_Rec_Status resets the count.
constexpr int kMediaTimeOutRestarts = 2;
// The first restart report asks a restart, the second asks reboot cause 128.
constexpr int kRestartsBeforeReboot = 1;

bool ledoff() { return Cfg_T05_AddFun_.ledoff != 0; }
bool adas_running() { return Cfg_T06_AdasDr_.adas_on == 1; }

void event_front_leds() {
  Led_F_Blu.mode = kOff;
  if (ledoff())
    Led_F_Red.mode = kOff;
  else if (Led_F_Red.mode != kFast)
    Led_F_Red.mode = kFast;
}

void set_adas_leds(uint8_t blue, uint8_t red) {
  Led_A_Blu.mode = blue;
  Led_A_Red.mode = red;
}

struct Adas_Warning {
  int flag;
  uint8_t blue, red;
  int popup;
  int voice;
};

// Does nothing while ADAS is off, when the speed setting is not positive, or below that speed. The
// flag and LEDs are taken only when no warning is showing, so a second warning within 2.5 s keeps
// the first one's LEDs but still restarts the popup and the prompt.
void adas_warning(const Adas_Warning& w, int setting, unsigned speed) {
  if (!adas_running() || setting <= 0 || speed < static_cast<unsigned>(setting)) return;
  if (Adas_Evt_Flag == 0) {
    Adas_Evt_Flag = w.flag;
    Adas_Evt_Count = 0;
    set_adas_leds(w.blue, w.red);
  }
  if (Use_LCD_Disp == 1) {
    Blink_PopUp_Adas_flag = w.popup;
    Blink_PopUp_Adas_count = 0;
  }
  Request_Voice_Out(w.voice);
}

void time_text_line(const char* fmt, int n) {
  char now[64];
  GetReal_yearmmdd_hhmmss_usec(now);
  snprintf(PoffBoot_save_str, sizeof PoffBoot_save_str, fmt, now, n);
}

// Reboot causes overwrite whatever is pending: the reboot flow acts on them.
void reboot_cause(int cause, const char* fmt, int voice) {
  // Set without checking RecErr_Flag, unlike recorder_error.
  RecErr_Flag = cause;
  time_text_line(fmt, cause);
  Request_Voice_Out(voice);
}

void recorder_error(int k) {
  if (RecErr_Flag != 0) return;  // one pending error at a time
  RecErr_Flag = k;
  RecErr_Count = 0;
  time_text_line(k == 1 ? "%s record_error=1 rec_app\r" : "%s record_error=2 rec_app\r", k);
  Log_Line("[v3start] RecErr_Flag=%d Fail from rec_app. need reboot. \r\n", RecErr_Flag);
  // Leaves the error number in /data/runs/rec_err_1.txt or rec_err_2.txt.
  runner::systemf("echo \"%d\r\" > /data/runs/rec_err_%d.txt", k, k);
}

void ask_restart() {
  Rec_ReStart_Flag = 1;
  Rec_ReStart_Count = 0;
}

void event_report(unsigned char c, char gps) {
  // Ignored while an indication runs or waits to be cleared (flag 2), so a shock or button press
  // then is neither counted nor queued.
  if (Event_Led_Flag != 0) return;
  Event_Led_Flag = 1;
  Event_Led_Count = 0;
  event_front_leds();
  // With GPS powered, a fix ('A') blinks the GPS and rear blue LEDs fast; no fix blinks the red
  // ones.
  if (Gps_Pwr_State == 1) {
    if (gps == 'A')
      Led_G_Blu.mode = Led_R_Blu.mode = kFast;
    else
      Led_G_Red.mode = Led_R_Red.mode = kFast;
  }
  if (EvtLog_Start == 1) {
    // Only shocks are queued for the last-event log time; button presses are only counted.
    if (c == CMD_NUM_BUT_EVT) {
      EvtLog_Button++;
    } else {
      EvtLog_Shock++;
      Add_Qbuffer_Last_Event_Loq_Time();
    }
  }
  Add_Qbuffer_Last_Event_LoqSave_Time(c);
}

void act_on_report(unsigned char c, const _Shmem_Cmd_4_Data_12& rec, unsigned speed, char gps) {
  switch (c) {
    case CMD_NUM_START:
      // Flag 2 lets the next 500 ms call clear the indication without waiting out its count.
      Event_Led_Flag = 2;
      Event_Led_Count = 0;
      Check_Security_Led_with_rec_state();
      if (Record_Type_Def == 1) {
        RsErr_F_Flag = 1;
        // The rear flag is raised only when a rear camera is present.
        if (Rear_Camera_Flag > 0) RsErr_R_Flag = 1;
      }
      RearCam_OnOff_Flag = 0;
      break;
    case CMD_NUM_REAR_CAM_OK:
      RearCam_OnOff_Flag = 0;
      break;
    case CMD_NUM_GSS_EVT:
    case CMD_NUM_BUT_EVT:
      event_report(c, gps);
      break;
    // Sets the indication even if one is running, unlike shock and button reports.
    case CMD_NUM_MOT_EVT:
      Event_Now_Flag = kEventMotion;
      Event_Now_Count = 0;
      event_front_leds();
      Event_Led_Flag = 1;
      Event_Led_Count = kMotionLedStart;
      if (EvtLog_Start == 1) EvtLog_Motion++;
      Add_Qbuffer_Last_Event_LoqSave_Time(c);
      break;
    case CMD_NUM_EVT_FIN:
      Event_Led_Flag = 2;
      Event_Led_Count = 0;
      // A finished event starts the lock-out only when shocks were being accepted (1).
      if (Event_Now_Flag > 0) {
        Event_Now_Flag = Event_Now_Count = 0;
        if (Event_Enable_Falg == 1) {
          Event_Enable_Falg = 2;
          Event_Enable_Count = 0;
        }
      }
      Check_Security_Led_with_rec_state();
      RsErr_F_Flag = RsErr_R_Flag = 0;
      break;
    case CMD_NUM_ADAS_LW:
      // Fields are flag, blue LED, red LED, popup, voice: left lane blinks blue, right lane red,
      // forward collision both; both lane warnings share the LDWS speed and prompt.
      adas_warning({62, kFast, kOff, 34, kVoiceLdws}, Cfg_V06_AdasDr_.ADAS_LDWS_Speed, speed);
      break;
    case CMD_NUM_ADAS_RW:
      adas_warning({63, kOff, kFast, 35, kVoiceLdws}, Cfg_V06_AdasDr_.ADAS_LDWS_Speed, speed);
      break;
    case CMD_NUM_ADAS_FC:
      adas_warning({64, kFast, kFast, 36, kVoiceFcws}, Cfg_V06_AdasDr_.ADAS_FCWS_Speed, speed);
      break;
    case CMD_NUM_ADAS_CAL:
      // Announced once until ADAS_OFF clears Adas_Cal_Flag.
      if (adas_running() && Adas_Cal_Flag == 0) {
        Adas_Cal_Flag = 1;
        set_adas_leds(kOn, kOff);
        Request_Voice_Out(kVoiceAdasOn);
      }
      break;
    case CMD_NUM_ADAS_OFF:
      if (adas_running() && Adas_Cal_Flag == 1) {
        Adas_Cal_Flag = 0;
        set_adas_leds(kOff, kOff);
      }
      break;
    case CMD_NUM_REC_ERR1:
      recorder_error(1);
      break;
    case CMD_NUM_REC_ERR2:
      recorder_error(2);
      break;
    case CMD_NUM_REC_DATA:
      RsSize_F_New = rec.data[0];
      RsSize_R_New = rec.data[1];
      Rs_FileSize_New = rec.data[2];
      break;
    case CMD_NUM_REC_M_TIMEOUT:
      // While a restart is pending, further timeouts are not counted.
      if (Rec_ReStart_Flag != 0) break;
      if (++MediaTimeOut_ErrCnt <= kMediaTimeOutRestarts)
        ask_restart();
      else
        reboot_cause(17, "%s camera_media_timeout_err=%d_reboot\r", kVoiceRecErr1);
      break;
    case CMD_NUM_REC_REBOOT_2:
      reboot_cause(16, "%s rear_cam_videoloss_err=%d_reboot\r", kVoiceRecErr2);
      break;
    case CMD_NUM_REC_REBOOT_T:
      reboot_cause(18, "%s camera_media_timeout_err=%d_reboot\r", kVoiceRecErr1);
      break;
    case CMD_NUM_REC_RESTART:
      if (Rec_ReStart_Flag != 0) break;
      if (++RecReStart_ErrCnt <= kRestartsBeforeReboot)
        ask_restart();
      else
        reboot_cause(128, "%s rec_restart=%d_reboot\r", kVoiceRecErr2);
      break;
    default:
      break;
  }
}

}  // namespace

void Check_Record_State_for_Led() {
  _Shmem_Cmd_4_Data_12 rec{};
  Rchar_cmd4_data12_r_to_s(&rec);
  const unsigned char c = rec.cmd[0];
  // Reports are taken from the byte read only, so one written meanwhile
  // stays for the next read; '0' and '1' (the exit acknowledgement) stay.
  if (c > CMD_NUM_EXIT) Take_Order_If(Shm_addr_r_to_s, c);
  if (Record_Type_Def != 1) RsErr_F_Flag = RsErr_R_Flag = 0;
  float disp_speed;
  // Copies the float's bytes out of GpsHd by their offset instead of reading the member.
  memcpy(&disp_speed, reinterpret_cast<const char*>(&GpsHd) + offsetof(Gps_PsData, dispSpeed), sizeof disp_speed);
  // The packet comes from gps_daemon: converted as the target does.
  const int kmh = Gps_Float_to_Int(disp_speed);
  // Zero or negative speeds become 0, so a warning with a positive speed setting cannot fire then.
  const unsigned speed = kmh > 0 ? static_cast<unsigned>(kmh) : 0;
  act_on_report(c, rec, speed, GpsHd.status);
}

void Check_Record_Led_Timer_500msec() {
  // When a warning ends, the ADAS LEDs show the state: ADAS off both off, fix 'A' blue on, 'F'
  // both off, otherwise red on.
  if (Adas_Evt_Flag > 0) {
    if (++Adas_Evt_Count >= kAdasWarnCalls) {
      Adas_Evt_Flag = Adas_Evt_Count = 0;
      if (!adas_running())
        set_adas_leds(kOff, kOff);
      else if (GpsHd.status == 'A')
        set_adas_leds(kOn, kOff);
      else if (GpsHd.status == 'F')
        set_adas_leds(kOff, kOff);
      else
        set_adas_leds(kOff, kOn);
    }
  } else if (!adas_running()) {
    set_adas_leds(kOff, kOff);
  }
  // Flag 2 is cleared here without resetting the security LEDs.
  if (Event_Led_Flag == 2) {
    Event_Led_Flag = 0;
  } else if (Event_Led_Flag == 1 && ++Event_Led_Count > kEventLedEnd) {
    Event_Led_Flag = Event_Led_Count = 0;
    Check_Security_Led_with_rec_state();
  }
}

void Check_Event_Timer_50msec_Period() {
  // A held event ends after 400 ticks and, if shocks were accepted, starts the lock-out.
  if (Event_Now_Flag > 0 && ++Event_Now_Count >= kEventHoldTicks) {
    Event_Now_Flag = Event_Now_Count = 0;
    if (Event_Enable_Falg == 1) {
      Event_Enable_Falg = 2;
      Event_Enable_Count = 0;
    }
  }
  // After start-up, shocks are accepted after 280 ticks; state 1 then stays until an event ends.
  if (Event_Enable_Falg == 0) {
    if (++Event_Enable_Count >= kEnableAfterStart) {
      Event_Enable_Falg = 1;
      Event_Enable_Count = 0;
    }
  } else if (Event_Enable_Falg == 2) {
    if (++Event_Enable_Count > kLockOutTicks) {
      Event_Enable_Falg = 1;
      Event_Enable_Count = 0;
    }
  }
}

void Set_Security_Led_State_Now() {
  Led_F_Blu.mode = ledoff() ? kOff : kOn;
  Led_F_Red.mode = kOff;
}

// Record type 1 gives steady blue, types 2 and 4 slow blue; other types leave the front LEDs as
// they are.
void Check_Security_Led_with_rec_state() {
  if (ledoff()) {
    Led_F_Blu.mode = Led_F_Red.mode = kOff;
  } else if (Record_Type_Def == 1) {
    Led_F_Blu.mode = kOn;
    Led_F_Red.mode = kOff;
  } else if (Record_Type_Def == 2 || Record_Type_Def == 4) {
    if (Led_F_Blu.mode != kSlow) Led_F_Blu.mode = kSlow;
    Led_F_Red.mode = kOff;
  }
  if (Gps_Pwr_State == 1) {
    const bool fix = GpsHd.status == 'A';
    Led_G_Blu.mode = Led_R_Blu.mode = fix ? kOn : kOff;
    Led_G_Red.mode = Led_R_Red.mode = fix ? kOff : kOn;
  }
}

void Front_Security_Led_Off_State_with_Rec_Now() {
  // Acts only while Gui_RecLed_Off_Flag is set: keeps blue on while recording with LEDs enabled,
  // otherwise turns both off and clears the flag.
  if (Gui_RecLed_Off_Flag == 0) return;
  if (Record_Type_Def != 0 && !ledoff()) {
    Led_F_Blu.mode = kOn;
    Led_F_Red.mode = kOff;
  } else {
    Led_F_Blu.mode = Led_F_Red.mode = kOff;
    Gui_RecLed_Off_Flag = 0;
  }
}

void Init_Value_Rec_Status() {
  Event_Now_Flag = Event_Now_Count = 0;
  Event_Enable_Falg = Event_Enable_Count = 0;
  Event_Led_Flag = Event_Led_Count = 0;
  Adas_Evt_Flag = Adas_Evt_Count = Adas_Cal_Flag = 0;
  MediaTimeOut_ErrCnt = RecReStart_ErrCnt = 0;
  // An empty line means no reboot or restart cause is pending to log.
  PoffBoot_save_str[0] = '\0';
}
