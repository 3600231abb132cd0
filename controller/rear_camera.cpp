/*
 * Watches the rear camera of two-channel models. On each tick, Step_Process_RearCam_Out plays a
 * reminder every 160 ticks while the camera is unplugged. Once a second, gated by checks_may_run,
 * the type check asks the decoder for its video standard until one is confirmed. A changed height
 * is written to the type file, the run values are updated, and the reboot flow starts with
 * recording error 9. The video-loss check compares the decoder's loss counter with a limit above
 * the baseline that the recorder restart reads, and leaves a pending card-log line in
 * PoffBoot_save_str.
 */
#include "rear_camera.h"

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "config_record.h"
#include "controller_globals.h"
#include "device_file.h"
#include "gpio.h"
#include "gui_popup.h"
#include "log_line.h"
#include "model_table.h"
#include "page_packet.h"
#include "power_flows.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "runner.h"
#include "step_records.h"
#include "time_base.h"
#include "util_files.h"
#include "voice.h"

// Cleared by the unplug flow, so the type check runs again once the conditions hold.
int Rear_Camera_Flag = 0;
int Rear_Camera_Type = 0;
int nMentCount = 0;
int Rear_Videoloss_Count = 0;
int RearCam_OnOff_Flag = 0, RearCam_OnOff_Count = 0;

namespace {

constexpr int kReminderTicks = 159;  // voice every 8 s while unplugged
constexpr int kVoiceRearErr = 33;
constexpr int kTypeCheckSecs = 4;
constexpr int kInvalidSignal = 9999;
constexpr int kLimitConfirmed = 12;
constexpr int kLimitUnconfirmed = 24;
constexpr int kLossRebootMargin = 28;
constexpr int kLossAnnounce = 3;
constexpr int kPopupRearRemovedTicks = 29;
constexpr int kRecErrRearChange = 9;
constexpr const char* kTypeFile = "/data/runs/rear_camera_type";

// Calls since the last type check; the check runs on every fourth call.
int type_delay = 0;

// Checks wait until the camera is connected, the first recording is fully started (flag 4), no
// restart runs, and the rear-camera watch has been cleared.
bool checks_may_run() {
  return RunState_start.rcam_conn == 1 && Record_First_Flag == 4 && Rec_ReStart_Flag == 0 && RearCam_OnOff_Flag == 0;
}

// The run values, the run table's index and the record's byte for a height.
void set_outputs(int height) {
  // Any height other than 1080 is written as 720.
  const bool hd = height == 1080;
  Cfg_V01_Videos_.rear_res_lines = hd ? 1080 : 720;
  Cfg_V01_Videos_.rear_type_res = hd ? 1080 : 720;
  Cfg_T01_Videos_.rear_cam_res = hd ? 2 : 1;
  // Only the low byte of the record's word: the other three stay.
  auto* word = reinterpret_cast<unsigned char*>(&v3Cfg_Run_.rear_cam_res);
  word[0] = hd ? 2 : 1;
}

// The current time fills the first %s, and value fills a following %d if the format has one.
void time_text(char* out, size_t size, const char* fmt, int value = 0) {
  char now[32];
  GetReal_yearmmdd_hhmmss_usec(now);
  snprintf(out, size, fmt, now, value);
}

}  // namespace

void Init_Value_Rear_Camera() {
  nMentCount = 0;
  Rear_Videoloss_Count = 0;
  type_delay = 0;
}

void Step_Process_RearCam_Inn() {
  if (State_Flag.rear_in != 0) Count_Step.rear_in++;
}

void Step_Process_RearCam_Out() {
  if (RunState_start.rcam_conn == 0) {
    // The reminder plays on the 160th unplugged tick and then every 160 ticks; a reconnect resets
    // the count.
    if (++nMentCount > kReminderTicks) {
      nMentCount = 0;
      Request_Voice_Out(kVoiceRearErr);
    }
  } else {
    nMentCount = 0;
  }
  // Only the first tick of the unplug flow writes the pending card-log line.
  if (State_Flag.rear_out != 0 && ++Count_Step.rear_out == 1) {
    time_text(PoffBoot_save_str, sizeof PoffBoot_save_str, "%s err2 rear_cam_out\r");
    Rear_Camera_Flag = 0;
  }
}

int Check_Rear_Camera_Type_from_cvstd() {
  char str[8] = {};
  const int type = Rear_Camera_Type_of_cvstd(str);
  // 9999 and 0 come back without a log line.
  if (type == 720 || type == 1080) {
    Log_Line("[v3_a3_start] /sys/devices/ tp2825_cvstd file exist. rear_type=%d str=%s ", type, str);
    runner::system("cat /sys/devices/tp2825/cvstd");
  }
  return type;
}

int Check_Rear_Camera_Type_All() {
  const int s = Check_Rear_Camera_Type_from_cvstd();
  // 0 means no answer from the decoder: nothing changes, and the check will run again.
  if (s == 0) return 0;
  Rear_Camera_Flag = 1;
  // Without a valid signal, the stored type stands; anything other than 720 is used as 1080.
  if (s == kInvalidSignal) {
    set_outputs(Rear_Camera_Type == 720 ? 720 : 1080);
    return Rear_Camera_Type;
  }
  if (s == Rear_Camera_Type) return s;
  Rear_Camera_Type = s;
  // Read back at start: replaced whole, so a cut keeps the type stored before.
  char text[16];
  // For 1080 the text is "1080p30\n", 8 bytes.
  const int n = snprintf(text, sizeof text, "%dp30\n", s);
  if (Replace_Device_File(kTypeFile, text, static_cast<size_t>(n)) != 0)
    Log_Line("[v3_a3_start] %s not written, %s kept \r\n", kTypeFile, kTypeFile);
  clk::sleep_ms(10);
  set_outputs(s);
  // A reboot starts only if none runs. The configuration save is forced, so the new resolution is
  // written before the end.
  if (State_Flag.reboot == 0) {
    State_Flag.reboot = 1;
    Count_Step.reboot = 0;
    PoffBoot_exit_rec = 1;
    PoffBoot_save_cfg = 1;
    PoffBoot_type_set = 0;
    Log_Line("[v3_a3_start] Rear_Camera_Flag Change. reboot Start \r");
    // Code 9 also starts Step_Process_Record_Error_Reboot, which finds the reboot already running
    // at count 38 and acts again only at count 160.
    if (RecErr_Flag == 0) {
      RecErr_Flag = kRecErrRearChange;
      RecErr_Count = 0;
      time_text(PoffBoot_save_str, sizeof PoffBoot_save_str, "%s rear_cam_change_state=9_%d_reboot\r", s);
      Request_Voice_Out(kVoiceRearErr);
    }
  }
  return s;
}

void Check_Rear_Camera_cvstd_exist() {
  if (!checks_may_run() || Rear_Camera_Flag != 0) return;
  if (++type_delay < kTypeCheckSecs) return;
  type_delay = 0;
  if (Check_Rear_Camera_Type_All() > 0) {
    char now[32];
    GetReal_hhmmss_msec(now);
    Log_Line("[v3_a3_start] %s rear_camera_type check. Rear_Camera_Flag=%d Rear_Camera_Type=%d \r\n", now,
             Rear_Camera_Flag, Rear_Camera_Type);
  }
}

void Check_Rear_Camera_VideoLoss_Reboot() {
  if (!checks_may_run()) return;
  // The counter is read on every second call.
  if (++Rear_Videoloss_Count < 2) return;
  Rear_Videoloss_Count = 0;
  const int c = Load_Int_Value_From_Text_File("/proc/tp2825_videoloss", 12);
  // Example: a baseline of 5 gives a limit of 17 for a confirmed type and 29 otherwise, so a count
  // of 18 is a detection only when the type is confirmed.
  const int limit = RearVLoss_addLimit + (Rear_Camera_Flag == 1 ? kLimitConfirmed : kLimitUnconfirmed);
  // While a recording error is pending, no detection is recorded.
  if (c <= limit || RecErr_Flag != 0) return;
  RecErr_Count = 0;
  // Both come from the driver's counter: their difference may not fit an int.
  const long long over = static_cast<long long>(c) - limit;
  // More than 28 over the limit chooses code 6, otherwise code 4. The line waits in
  // PoffBoot_save_str for the restart's card-log write.
  time_text(PoffBoot_save_str, sizeof PoffBoot_save_str,
            over > kLossRebootMargin ? "%s rear_cam_videoloss_err=6_reboot\r" : "%s rear_cam_videoloss_err=4_reboot\r");
  // The fourth detection is announced; it starts no reboot of its own.
  if (++RecErr_ReStart_Cnt > kLossAnnounce) {
    Log_Line("[v3_a3_start] /proc/tp2825_videoloss cnt=%d limit=%d RecErr_Flag=%d Fail need reboot=%d \r\n", c, limit,
             RecErr_Flag, RecErr_ReStart_Cnt);
    Request_Voice_Out(kVoiceRearErr);
    RecErr_ReStart_Cnt = 0;
    Rec_ReStart_Flag = 0;
  }
}

void showRearRemoveDialog() {
  // Without an LCD, nothing is shown.
  if (Use_LCD_Disp == 1) Image_Order_PopUp__RearCam_Removed(&PgInfo_Start, kPopupRearRemovedTicks);
}
