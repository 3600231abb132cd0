/*
 * Supplies the time-lapse recorder's hooks to the shared recorder skeleton, all gathered by
 * Lapse_Recorder_Hooks: start values from the configuration, platform maps with one fixed bitrate,
 * order and status-word handlers, commands, the recording observer and the stall checks.
 * Lapse_Command toggles current_fps_ between 30 and 1. Toggle_Map_parklap turns that value into
 * new encoder frame rates while recording is stopped and then restarted. onInfoEx writes the
 * latest front and rear sizes into RecSize_F_New and RecSize_R_New under Size_Words_Lock, the same
 * lock On_Start_parklap takes to arm the error flags. Make_Ver_Info_from_nCmd and
 * Start_Reason_parklap share Version_Type and its counters, which decide how long a status text
 * stays.
 */
#include "lapse_recorder.h"

#define LOG_TAG ""
#define LOG_FILE "lapse_recorder"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "gps_text.h"
#include "model_table.h"
#include "recorder_osd.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "time_base.h"
#include "util_files.h"

using rec::con;

// Either 30 (normal) or 1 (time-lapse). Only Lapse_Command changes it, and only Toggle_Map_parklap
// reads it.
int current_fps_ = 30;
// Version_Type names the status text now shown: 1 power on, 2 power off, 3 ACC on, 4 ACC off, 0
// the version text. Each counter counts status polls since its text was set.
int Version_Type, AccOnn_Count, AccOff_Count, PwrOnn_Count, PwrOff_Count;
// Counts onInfoEx reports between statistics lines while the debug level is below kStatsLevel.
int DbgCnt_A;

namespace {

// Used for both cameras in the preview map and the start line. The configured bitrate codes only
// reach Bitrate_F and Bitrate_R.
constexpr int kLapseBitrate = 327680;  // bits per second, whatever the settings
// The call that sets a text also counts as one poll, so a text set by '3' reaches 12 after eleven
// more calls.
constexpr int kWordPolls = 12;         // a counted status word, the order's poll included
constexpr int kStallReports = 10;      // stalled checks in a row
constexpr int kStatsEvery = 5;         // reports per statistics line below level 4
constexpr int kStatsLevel = 4;

// Every stall is logged with its count; 10 in a row report, unlogged.
constexpr rec::StallRule kStallRule = {"[v3rec]", nullptr, kStallReports, 0, 1, true};

constexpr const char* kMenuLines[] = {"    t: toggle time-lapse\n", "    e: start event recording\n", "    1: exit\n"};
constexpr rec::Menu kMenu = {kMenuLines, 3, 0, ""};

}  // namespace

void Printf_Start_Info() {
  con("\r");
  clk::sleep_ms(80);
  TLOG0(4, "\r\n");
  TLOG0(4, "===start_info: %s_%s_%s \r\n", "lapse_recorder", "2021.02.10", "ZQ 1_8_9");
  TLOG0(4, "===build_info: %s_%s \r\n", "Apr 19 2021", "16:47:01");
  con("\r");
  clk::sleep_ms(20);
}

void Printf_Usage(int argc, char** argv) {
  // Falls back to the program name when argc is 0, so argv[0] is never read then.
  const char* name = argc > 0 ? argv[0] : "lapse_recorder";
  printf("\nUSAGE: %s <avi|mp4> <front camera1 id> <rear camera2 id> <rotation> <rear_resolution> \n"
         "Example: %s mp4 0 1 270 1080 / %s mp4 0 1 270 720 \n\n",
         name, name, name);
  fflush(stdout);
}

void Init_Value_parklap() {
  Osd_Kind = OsdKind::kLapse;
  Event_Type_Char = 0;
  {
    // The reset and the defaults 'F', 'N' and 'E' are written under GpsDd_lock_, so a reader that
    // copies GpsDd under the lock never sees the struct half reset.
    std::lock_guard<std::mutex> lock(GpsDd_lock_);
    memset(&GpsDd, 0, sizeof GpsDd);
    GpsDd.status = 'F';
    GpsDd.latHemi = 'N';
    GpsDd.lonHemi = 'E';
  }
  Mic_OnOff = 1;
  DebugLevel = 0;
  VidInfo_Count = 0;
  TickFlag_100ms = 0;
  // Defaults only until Start_Values_parklap replaces them with the configured codes.
  Bitrate_F = Bitrate_R = 'H';
  Brightn_F = Brightn_R = '3';
  RecSize_F_New = RecSize_R_New = RecSize_F_Old = RecSize_R_Old = 0;
  RecErr_F_Flag = RecErr_R_Flag = RecErr_F_Count = RecErr_R_Count = 0;
  DbgCnt_A = 0;
  current_fps_ = 30;
  Version_Type = AccOnn_Count = AccOff_Count = PwrOnn_Count = PwrOff_Count = 0;
  memset(Ver_Info, 0, sizeof Ver_Info);
  rec::set_rec_mode("Parking");
}

void reset_parklap_for_tests() {
  // The skeleton's reset, then only the words this file defines.
  rec::reset_for_tests();
  current_fps_ = 30;
  Version_Type = AccOnn_Count = AccOff_Count = PwrOnn_Count = PwrOff_Count = 0;
  DbgCnt_A = 0;
}

void Init_System_parklap() {}

void Start_Values_parklap(const rec::Args&) {
  Mic_OnOff = v3Cfg_Run_.aud_input_vol;
  // Only the low byte of each configured code is kept, as a character.
  Bitrate_F = static_cast<char>(Cfg_V01_Videos_.f_bitrate_code & 0xFF);
  Bitrate_R = static_cast<char>(Cfg_V01_Videos_.r_bitrate_code & 0xFF);
  Brightn_F = static_cast<char>(Cfg_V01_Videos_.f_brightness & 0xFF);
  Brightn_R = static_cast<char>(Cfg_V01_Videos_.r_brightness & 0xFF);
}

void Start_Reason_parklap(unsigned char reason) {
  con("[lapse_recorder] server_start_cmd=%c  bitrate=%d_%d \r\n", reason, kLapseBitrate, kLapseBitrate);
  // Shows the same text and sets the same type as status word '4', with its counter at 0, so the
  // next status poll counts as the first.
  if (reason == CMD_NUM_ACC_OFF) {
    rec::set_ver_info("ACC OFF  ");
    Version_Type = 4;
    AccOff_Count = 0;
  }
}

corva::KeyValueMap Init_Map_parklap() {
  return {{"plix-normal-qsize", "20"}, {"plix-event-qsize", "20"}, {"plix-cache-size", "1024"},
          {"media-cache-size", "8192"}};
}

corva::KeyValueMap Ui_Map_parklap() {
  return {{"isp-camera-id", "0"},
          {"lcd-dpi-x", "166.013071"},
          {"lcd-dpi-y", "166.013071"},
          {"system-font-size", "8"},
          {"system-font-path", "/system/share/fonts/cour.ttf"}};
}

corva::KeyValueMap Camera_Map_parklap(const rec::Args& args) {
  // Capture ids are fixed at 0 and 1 here, while the preview map takes the ids from the arguments.
  // The rear runs at 720p only when rear_type is exactly 720, and at 1080p otherwise.
  return {{"front-camera-id", "0"},
          {"front-capture-buffers", "4"},
          {"front-capture-resolution", "1080p"},
          {"front-fps", "30"},
          {"front-subchannel-rotation", std::to_string(args.rotation)},
          {"rear-camera-id", "1"},
          {"rear-capture-buffers", "4"},
          {"rear-capture-resolution", args.rear_type == 720 ? "720p" : "1080p"},
          {"rear-fps", "30"}};
}

corva::KeyValueMap Preview_Map_parklap(const rec::Args& args) {
  const bool model7 = Cfg_Model_Number == 7;
  const bool rear720 = args.rear_type == 720;
  const std::string bitrate = std::to_string(kLapseBitrate);
  // Motion detection and ADAS are off. Files are cut every 600 seconds, and max-files 0 goes with
  // deleting the oldest file. The OSD font shrinks on model 7: rear 720 gives "4" there and "5"
  // elsewhere, and rear 1080 gives "6" or "8".
  corva::KeyValueMap m = {
      {"rotation", std::to_string(args.rotation)},
      {"enable-motion-detect", "0"},
      {"motion-detect-version", "2"},
      {"motion-detect-height-max", "100"},
      {"enable-adas", "0"},
      {"file-prefix", clipname::kFolders[clipname::kMotion].prefix},
      {"file-extension", args.ext},
      {"file-duration-secs", "600"},
      {"max-files", "0"},
      {"delete-oldest-file-on-max-files", "1"},
      {"report-media-info-ex", "1"},
      {"recording-size-limit-threshold-seconds", "1"},
      {"front-camera-id", std::to_string(args.front_id)},
      {"front-h264-profile", "high"},
      {"front-h264-level", "level51"},
      {"front-resolution", "1080p"},
      {"front-bitrate", bitrate},
      {"front-fps", "30"},
      {"front-h264-framerate", "30"},
      {"front-avi-framerate", "30"},
      {"front-h264-keyframe-interval", "30"},
      {"front-h264-enable-cabac", "1"},
      {"front-h264-min-qp", "18"},
      {"front-h264-max-qp", "48"},
      {"front-h264-enable-fixqp", "0"},
      {"front-h264-fix-iqp", "10"},
      {"front-h264-fix-pqp", "20"},
      {"rear-camera-id", std::to_string(args.rear_id)},
      {"rear-hflip", std::to_string(v3Cfg_Run_.flip_video)},
      {"rear-h264-profile", "high"},
      {"rear-h264-level", "level51"},
      {"rear-resolution", rear720 ? "720p" : "1080p"},
      {"rear-bitrate", bitrate},
      {"rear-fps", "30"},
      {"rear-h264-framerate", "30"},
      {"rear-avi-framerate", "30"},
      {"rear-h264-keyframe-interval", "30"},
      {"rear-h264-enable-cabac", "1"},
      {"rear-h264-min-qp", "18"},
      {"rear-h264-max-qp", "48"},
      {"rear-h264-enable-fixqp", "0"},
      {"rear-h264-fix-iqp", "10"},
      {"rear-h264-fix-pqp", "20"},
      {"snd-card", "-1"},
      {"snd-dev", "-1"},
      {"snd-input-channels", "1"},
      {"snd-input-sample-size", "16"},
      {"snd-input-sampling-rate", "16000"},
      {"front-osd-font-size", model7 ? "6" : "8"},
      {"rear-osd-font-size", model7 ? (rear720 ? "4" : "6") : (rear720 ? "5" : "8")},
      {"osd-font-face", "S_titled4"},
      {"osd-text-color", "250,250,250"},
      {"osd-outline-color", "0,0,0"},
      {"osd-horz-align", "left"},
      {"osd-vert-align", "bottom"},
      {"osd-font-path", "/system/share/fonts/S_titled4.ttf"},
  };
  // strcasecmp lets "AVI" and "mp4" match alike. Any other extension gets neither size key.
  if (strcasecmp(args.ext.c_str(), "avi") == 0) m["avi-strd-size-max"] = "320000";
  if (strcasecmp(args.ext.c_str(), "mp4") == 0) m["mp4-udta-size-max"] = "320000";
  printf("bitrates: front %d, rear %d\n", kLapseBitrate, kLapseBitrate);
  fflush(stdout);
  return m;
}

corva::KeyValueMap Toggle_Map_parklap() {
  // Only the H.264 frame rates follow current_fps_, so time-lapse sends "1" to both cameras. The
  // AVI frame rates stay at 30 in both states.
  return {{"front-h264-framerate", std::to_string(current_fps_)},
          {"rear-h264-framerate", std::to_string(current_fps_)},
          {"front-avi-framerate", "30"},
          {"rear-avi-framerate", "30"}};
}

// ---- orders and status word ----

void Action_from_Order_Cmd_park(unsigned char order) {
  // Both event orders start an event clip, and 'l' toggles time-lapse. Every other order is
  // ignored.
  if (order == CMD_NUM_GSS_EVT || order == CMD_NUM_BUT_EVT)
    rec::postCommand(kStartEventRecording);
  else if (order == 'l')
    rec::postCommand(kToggleTimeLapse);
}

void Make_Ver_Info_from_nCmd(int b) {
  switch (b) {
    case '3':
      rec::set_ver_info("ACC ON   ");
      Version_Type = 3;
      AccOnn_Count = 0;
      break;
    case '4':
      rec::set_ver_info("ACC OFF  ");
      Version_Type = 4;
      AccOff_Count = 0;
      break;
    case '5':
      rec::set_ver_info("POWER ON ");
      Version_Type = 1;
      PwrOnn_Count = 0;
      break;
    case '6':
      rec::set_ver_info("POWER OFF");
      Version_Type = 2;
      PwrOff_Count = 0;
      // Returns before the count, and since type 2 has no counter, the power-off text stays until
      // another status word replaces it.
      return;
    case '<':
      Mic_OnOff = 1;
      break;
    case '=':
      Mic_OnOff = 0;
      break;
    default:
      break;
  }
  // The counter is chosen by Version_Type, not by b, so any later call, even for '<', '=' or an
  // unknown byte, advances the current text's count. Types 0 and 2 map to null, so the version
  // text and the power-off text are never counted away.
  int* counter = Version_Type == 3 ? &AccOnn_Count : Version_Type == 4 ? &AccOff_Count
                                                 : Version_Type == 1 ? &PwrOnn_Count
                                                                     : nullptr;
  if (counter != nullptr && ++*counter >= kWordPolls) {
    *counter = 0;
    // At the twelfth poll the status text goes back to the version text and Version_Type returns
    // to 0, which stops further counting.
    rec::set_version_text();
    Version_Type = 0;
  }
}

// ---- commands ----

void Lapse_Command(rec::Context& c, int cmd) {
  if (cmd == kStartEventRecording) {
    // An event clip needs a running recording. Without one the command only logs, and a failed
    // start is likewise only logged.
    if (!c.recording) {
      fprintf(stderr, "not recording\r\n");
      return;
    }
    const std::string path = rec::clip_path(clipname::kLapseEvents, 0, c.args.ext);
    if (corva::startEventRecording(c.recorder, path, ma_strd_data_header_, 18) < 0)
      fprintf(stderr, "start event recording failed!\r\n");
  } else if (cmd == kToggleTimeLapse) {
    if (!c.recording) {
      printf("no recording\n");
      fflush(stdout);
      return;
    }
    // Parameters are changed between the stop and the restart, so c.recording is left set across
    // the gap.
    corva::stopRecording(c.recorder);  // the flag stays: recording starts again below
    // Any value other than 1 switches to 1, so the rate always ends as either 30 or 1.
    if (current_fps_ == 1) {
      current_fps_ = 30;
      TLOG(4, "time-lapse disabled\n");
    } else {
      current_fps_ = 1;
      TLOG(4, "time-lapse enabled\n");
    }
    corva::changeRecorderParameters(c.recorder, Toggle_Map_parklap());
    if (corva::startRecording(c.recorder, c.observer, nullptr, false, ma_strd_data_header_, 18) < 0)
      fprintf(stderr, "start recording failed\n");
  }
}

void Lapse_Exit_Command(rec::Context& c) {
  printf("got kRecorderExitNow\n");
  fflush(stdout);
  // A running event clip is left to the platform.
  if (c.recording) corva::stopRecording(c.recorder);
}

// ---- stall checks ----

void Check_Record_Error__Always_F(int size) { rec::stall_check_front(kStallRule, size); }
void Check_Record_Error__Always_R(int size) { rec::stall_check_rear(kStallRule, size); }

// ---- observer ----

void MyRecordingObserver::onStarted(void*, const std::string& path) {
  TLOG(0x20000, "Recording started, file path \"%s\"\r\n", path.c_str());
}

void MyRecordingObserver::onFileChanged(void*, const std::string& path) {
  TLOG(0x20000, "New file used: \"%s\"\r\n", path.c_str());
}

void MyRecordingObserver::onInfo(void*, const corva::MediaInfo& info) {
  // Duration is in microseconds, split into whole seconds and six fractional digits; for example,
  // 2500000 prints as 2.500000.
  TLOG(0x20000, "Recording duration %lld.%06lld sec\r\n", static_cast<long long>(info.duration / 1000000),
       static_cast<long long>(info.duration % 1000000));
}

void MyRecordingObserver::onError(void*, corva::media_report_reason_t reason, void* detail) {
  // On a wait time-out the detail pointer carries a camera number, cast back to int for the log.
  if (reason == corva::MEDIA_REPORT_WAIT_TIMEOUT)
    TLOG(0x20000, "Recording error, reason: %d(%s), camera<%d>\r\n", reason, corva::mediaReportReasonString(reason),
         static_cast<int>(reinterpret_cast<intptr_t>(detail)));
  else
    TLOG(0x20000, "Recording error, reason: %d(%s), details: %p\r\n", reason, corva::mediaReportReasonString(reason),
         detail);
}

void MyRecordingObserver::onStopped(void*, corva::media_report_reason_t reason, void*) {
  TLOG(0x20000, "Recording stopped, reason: %d(%s)\r\n", reason, corva::mediaReportReasonString(reason));
  // A nonzero reason posts kStopRecording so the skeleton's loop handles the stop. A zero reason
  // posts nothing.
  if (reason != 0) rec::postCommand(kStopRecording);
}

void MyRecordingObserver::onInfoEx(void*, const corva::MediaInfoEx& info) {
  // For example, 3723500000 microseconds gives 01:02:03.500000.
  const int64_t us = info.recorded_us;
  const int hours = static_cast<int>(us / 3600000000LL);
  const int minutes = static_cast<int>(us / 60000000LL % 60);
  const int seconds = static_cast<int>(us / 1000000LL % 60);
  const int micros = static_cast<int>(us % 1000000LL);
  // Both sizes are shifted right by 10, i.e. counted in units of 1024.
  const int front = static_cast<int>(info.normal.front >> 10);
  const int rear = static_cast<int>(info.normal.rear >> 10);
  // At level 4 or above every report prints a line. Below it only every fifth does, and DbgCnt_A
  // advances only then.
  bool line = ZVDBG_Level >= kStatsLevel;
  if (!line && ++DbgCnt_A >= kStatsEvery) {
    DbgCnt_A = 0;
    line = true;
  }
  if (line)
    TLOG0(0x20000,
          "Lapse_recorder %02d:%02d:%02d.%06d, wq#%d(%d), eq#%d(%d), meq#%d(%d), oq(n#%d, e#%d, nz#%zd,ez#%zd),  "
          "nohits#%u, mb.avail#%d/%d (free mem %.3fMB, cpu %.2f%%)\r\n",
          hours, minutes, seconds, micros, info.normal.queue, info.normal.queue_max, info.event.queue,
          info.event.queue_max, info.motion.queue, info.motion.queue_max, info.out_normal, info.out_event,
          static_cast<ssize_t>(info.out_normal_bytes), static_cast<ssize_t>(info.out_event_bytes), info.cache_no_hits,
          info.buffers_available, info.buffers_total,
          static_cast<double>(corva::getFreeMemorySize()) / 1024.0 / 1024.0, corva::getCPUUsage());
  {
    // The new sizes share Size_Words_Lock with the error words armed in On_Start_parklap.
    std::lock_guard<std::mutex> lock(Size_Words_Lock);
    RecSize_F_New = front;
    RecSize_R_New = rear;
  }
  // The same two values, front then rear, go to the size report.
  const int32_t data[2] = {front, rear};
  rec::write_size_report(data, 2);
}

void MyRecordingObserver::queryNewFilePath(void*, corva::recording_mode_t mode, bool rear, bool sound,
                                           std::string& path) {
  // Each new file restarts VidInfo_Count, which Read_Gps_parklap passes on to the record-count
  // check. Every new file goes to the motion folder with the rear-camera character, whatever the
  // mode.
  VidInfo_Count = 0;
  path = rec::clip_path(clipname::kFolders[clipname::kMotion], RearCam_Char, file_ext);
  TLOG(0x20000, "queryNewFilePath: mode: %d, rear on %d, sound on %d, path: %s\r\n", mode, rear ? 1 : 0,
       sound ? 1 : 0, path.c_str());
}

// ---- the hooks ----

static void Read_Gps_parklap() {
  Read_Gps_for_Loop();
  Gps_PsData copy;
  {
    std::lock_guard<std::mutex> lock(GpsDd_lock_);
    // GpsDd is copied under the lock and printed from the copy, so the print does not hold
    // GpsDd_lock_.
    copy = GpsDd;
  }
  Gps_Data_Printf__Rec_Count_Check(DebugLevel, VidInfo_Count, &copy);
}

static void On_Start_parklap() {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  RecErr_F_Flag = 1;
  // The front check is always armed, the rear one only when RearCam_Char is 'D'. Both counts
  // restart from 0.
  RecErr_R_Flag = RearCam_Char == 'D' ? 1 : 0;
  RecErr_F_Count = RecErr_R_Count = 0;
}

rec::Hooks Lapse_Recorder_Hooks() {
  rec::Hooks h;
  h.name = "lapse_recorder";
  h.folder = clipname::kFolders[clipname::kMotion].path;
  h.driving = false;
  h.kStartRecording = kStartRecording;
  h.kStopRecording = kStopRecording;
  h.kRecorderExitNow = kRecorderExitNow;
  h.start_flag = 0;
  h.report_none_at_start = false;
  h.runs_from_start = true;
  h.log_rear_type = false;
  h.start_banner = Printf_Start_Info;
  h.usage = Printf_Usage;
  h.cameras_before_init = true;
  h.cameras_equal = [] { fprintf(stderr, "Enter the different cameras.\n"); };
  h.recorder_log = [](const void* recorder) {
    if (recorder != nullptr) {
      printf("recorder created %p\n", recorder);
      fflush(stdout);
    } else {
      fprintf(stderr, "recorder creation failed!\n");
    }
  };
  h.start_failed = [] { fprintf(stderr, "start recording failed\n"); };
  // Sets the system clock from the hardware clock before the start report.
  h.before_start_report = [] { runner::system("/sbin/hwclock -s --hctosys"); };
  h.start_line = nullptr;
  // No start or exit lines are printed by the skeleton for this recorder.
  h.exit_lines[0] = h.exit_lines[1] = h.exit_lines[2] = nullptr;
  h.init_value = Init_Value_parklap;
  h.init_system = Init_System_parklap;
  h.start_values = Start_Values_parklap;
  h.start_reason = Start_Reason_parklap;
  h.init_map = Init_Map_parklap;
  h.ui_map = Ui_Map_parklap;
  h.camera_map = Camera_Map_parklap;
  h.preview_map = Preview_Map_parklap;
  h.place_preview = rec::place_preview_parking;
  // Each call makes a new observer.
  h.recording_observer = [] { return std::shared_ptr<corva::MediaObserver>(std::make_shared<MyRecordingObserver>()); };
  h.on_start = On_Start_parklap;
  h.order = Action_from_Order_Cmd_park;
  h.status = Make_Ver_Info_from_nCmd;
  h.stall = &kStallRule;
  h.menu = &kMenu;
  h.command = Lapse_Command;
  h.exit_command = Lapse_Exit_Command;
  h.osd_thread = rec::osd_thread_main;
  h.read_gps = Read_Gps_parklap;
  return h;
}
