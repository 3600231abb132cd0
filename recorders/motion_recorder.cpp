/*
 * Supplies the parking motion recorder's hooks to the shared recorder skeleton: start values,
 * platform maps, motion-detect setup, and the per-poll handling of controller orders and status
 * words. A clip starts in two steps. An accel, button or motion order passes clip_order only while
 * the gate is open and no clip runs; it marks the event words and posts a command, and
 * Motion_Command then starts the platform clip. The clip closes when an observer marks it complete
 * or when Check_Event_Flag_TimeOut gives up on it, and the gate then stays shut for a countdown.
 * Event words are shared under Event_Words_Lock and size words under Size_Words_Lock.
 */
#include "motion_recorder.h"

#define LOG_TAG "RECORDER"
#define LOG_FILE "motion_recorder"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "model_table.h"
#include "order_cells.h"
#include "recorder_osd.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "util_files.h"

using rec::con;
using rec::report;

// Clip state shared by orders, the poll timer and the observers, who take Event_Words_Lock for it.
// Event_Start_Falg is the gate: 0 while counting after start, 1 when open, 2 while counting after
// a clip. Event_Complete_Flag is 1 once a clip is ordered and 2 once the platform reports it done.
// Event_Rec_Timer counts polls while Event_Rec_Flag is set.
int Event_Rec_Flag, Event_Rec_Timer, Event_Complete_Flag, Event_Start_Falg, Event_Start_Count;
int Motion_Sensitivity = 5;
// Version_Type tells which status text is being timed: 1 power on, 2 power off, 3 ACC on or record
// start, 4 ACC off, 9 and 11 as set by Make_Ver_Info_from_nCmd, and 0 when none is timed. Each
// counter beside it times its own type's text.
int Version_Type, AccOnn_Count, AccOff_Count, PwrOnn_Count, PwrOff_Count, HighTemp_Count, RecStop_Count;
int Bitrate_Front, Bitrate_Rear, Frame_Rate;
// Set from the preview observer and cleared by exchange in Take_Pending_Motion, so each detection
// stored here is taken at most once.
std::atomic<bool> motion_pending_{false};

namespace {

// Seconds between file header writes: the config value, or 5 when config gives 0. It is written
// into the preview map.
int Header_Period;

// The timer counts run at five polls a second (50 polls = 10 s), so kGateAfterClip is about 5 s.
// kWordPolls and kStopPolls count status words, not timer polls.
constexpr int kGateAfterStart = 50;   // polls: 10 s
constexpr int kGateAfterClip = 25;    // polls, the closing one included
constexpr int kClipTimeOut = 104;     // polls after the order: 20.8 s
constexpr int kWordPolls = 11;        // a counted status word
constexpr int kStopPolls = 4;         // the delayed stop
constexpr int kHighTempBlocksMotion = 4;

// Stalls are logged every second check and reported after 10 s, 11 s for
// the file size.
constexpr rec::StallRule kStallRule = {"[motion]", "motion]", 10, 11, 2, false};

// Five lines, matching the count given in kMenu below.
constexpr const char* kMenuLines[] = {
    "    :: record a motion event\n", "    7: record an event\n", "    8: record an event\n",
    "    k: restart preview\n",       "    1: exit\n",
};
constexpr rec::Menu kMenu = {kMenuLines, 5, 5, "RECORDER"};

// Ends a clip on this side. It clears every size word and flag, which disarms the stall checks
// until the next clip arms them, and shows the Parking mode label again.
void clip_ended() {
  Init_RecSize_Value_Flag_All();
  rec::set_rec_mode("Parking");
}

}  // namespace

// Puts every word this program reads back to its boot value. The GPS record is zeroed under its
// lock and then given status 'F' and hemispheres 'N' and 'E'.
void Init_Value_motion() {
  Osd_Kind = OsdKind::kMotion;
  Event_Type_Char = 0;
  Event_Rec_Timer = Event_Rec_Flag = 0;
  {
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
  Motion_Sensitivity = 5;
  Event_Start_Falg = Event_Start_Count = Event_Complete_Flag = 0;
  Bitrate_F = Bitrate_R = 'H';
  Brightn_F = Brightn_R = '3';
  Version_Type = AccOnn_Count = AccOff_Count = PwrOnn_Count = PwrOff_Count = HighTemp_Count = RecStop_Count = 0;
  Init_RecSize_Value_Flag_All();
  motion_pending_ = false;
  memset(Ver_Info, 0, sizeof Ver_Info);
}

void reset_motion_for_tests() {
  rec::reset_for_tests();
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Rec_Flag = Event_Rec_Timer = Event_Complete_Flag = Event_Start_Falg = Event_Start_Count = 0;
  }
  Motion_Sensitivity = 5;
  Version_Type = AccOnn_Count = AccOff_Count = PwrOnn_Count = PwrOff_Count = HighTemp_Count = RecStop_Count = 0;
  Bitrate_Front = Bitrate_Rear = Frame_Rate = 0;
  motion_pending_ = false;
  // Header_Period returns to 0 here, unlike in Init_Value_motion, which leaves it;
  // Start_Values_motion sets it again.
  Header_Period = 0;
}

void Init_System_motion() {}

// Reads the run configuration. Both bitrates and the frame rate come from the skeleton, the audio
// input setting becomes the mic state, and the low byte of each bitrate and brightness code
// becomes its character word.
void Start_Values_motion(const rec::Args&) {
  rec::recording_bitrates(&Bitrate_Front, &Bitrate_Rear);
  Mic_OnOff = v3Cfg_Run_.aud_input_vol;
  Bitrate_F = static_cast<char>(Cfg_V01_Videos_.f_bitrate_code & 0xFF);
  Bitrate_R = static_cast<char>(Cfg_V01_Videos_.r_bitrate_code & 0xFF);
  Brightn_F = static_cast<char>(Cfg_V01_Videos_.f_brightness & 0xFF);
  Brightn_R = static_cast<char>(Cfg_V01_Videos_.r_brightness & 0xFF);
  // The config sensitivity is used only if either camera has a non-zero motion level. With both at
  // 0 it falls to 1, and onMotionDetected then ignores every detection anyway, since it needs a
  // positive level.
  Motion_Sensitivity =
      (Cfg_T04_DefFun_.motionCValue_1080P != 0 || Cfg_T04_DefFun_.motionCValue_720P != 0)
          ? Cfg_T04_DefFun_.motion_sensitivity
          : 1;
  Frame_Rate = rec::recording_frame_rate();
  Header_Period = Cfg_V12_DbgTst_.header_period == 0 ? 5 : Cfg_V12_DbgTst_.header_period;
}

// Logs the start reason. An ACC-off start shows the ACC OFF text with its counter at 0, so
// Make_Ver_Info_from_nCmd reverts it on the 12th status word. The mode label is Parking after
// every start.
void Start_Reason_motion(unsigned char reason) {
  con("[motion_recorder] server_start_cmd=%c  bitrate=%d_%d \r\n", reason, Bitrate_Front, Bitrate_Rear);
  if (reason == CMD_NUM_ACC_OFF) {
    rec::set_ver_info("ACC OFF  ");
    Version_Type = 4;
    AccOff_Count = 0;
  }
  rec::set_rec_mode("Parking");
}

// Logs the settings that went into the maps. disable_plix is printed as 0, matching the fixed map
// value, and the motion level goes to stdout, flushed at once.
static void Setting_Logs_motion() {
  con("[motion_recorder] header_period=%d\r\n", Header_Period);
  con("[motion_recorder] dynamic_qp=%d\r\n", Cfg_T12_DbgTst_.dynamic_qp);
  con("[motion_recorder] disable_plix=%d\r\n", 0);
  printf("MD level: %d\n", Motion_Sensitivity);
  fflush(stdout);
}

corva::KeyValueMap Init_Map_motion() {
  return {{"plix-normal-qsize", "20"},      {"plix-event-qsize", "20"},       {"plix-overwrite-if-exist", "0"},
          {"plix-qsize-max", "40960"},      {"plix-write-chunk-size", "131072"}, {"plix-cache-size", "1024"},
          {"media-cache-size", "40960"},    {"plix-log-flags", "47"}};
}

corva::KeyValueMap Ui_Map_motion() {
  return {{"isp-camera-id", "0"},      {"lcd-dpi-x", "166.013071"}, {"lcd-dpi-y", "166.013071"},
          {"system-font-size", "8"},   {"system-font-path", "/system/share/fonts/cour.ttf"},
          {"enable-touch", "0"}};
}

// The front camera is always present. The rear entries exist only with rear camera 'D', at 720p
// when the rear type is 720 and at 1080p otherwise.
corva::KeyValueMap Camera_Map_motion(const rec::Args& args) {
  corva::KeyValueMap m = {{"front-camera-id", "0"},
                          {"front-capture-buffers", "5"},
                          {"front-capture-resolution", "1080p"},
                          {"front-fps", std::to_string(Frame_Rate)},
                          {"front-subchannel-rotation", std::to_string(args.rotation)}};
  if (RearCam_Char == 'D') {
    m.insert({{"rear-camera-id", "1"},
              {"rear-capture-buffers", "5"},
              {"rear-capture-resolution", args.rear_type == 720 ? "720p" : "1080p"},
              {"rear-fps", std::to_string(Frame_Rate)}});
  }
  return m;
}

// Builds the full recording and preview map. It sets the folders and prefix from the clip-name
// table, 180-second files, 10 s before and 20 s after each event or motion clip, and the front
// encoder values from the start values.
corva::KeyValueMap Preview_Map_motion(const rec::Args& args) {
  const std::string fps = std::to_string(Frame_Rate);
  // OSD font sizes shrink under debug level 7. The front goes to 6 instead of 8, and the rear goes
  // to 4 or 6 instead of 5 or 8 for a 720 or other rear type.
  corva::KeyValueMap m = {
      {"rotation", std::to_string(args.rotation)},
      {"enable-motion-detect", "1"},
      {"motion-detect-fps", "2"},
      {"motion-detect-version", "2"},
      {"motion-detect-height-max", "100"},
      {"enable-adas", "0"},
      {"file-prefix", clipname::kFolders[clipname::kMotion].prefix},
      {"file-extension", args.ext},
      {"driving-folder-path", clipname::kFolders[clipname::kDriving].path},
      {"event-folder-path", clipname::kFolders[clipname::kEvent].path},
      {"motion-folder-path", clipname::kFolders[clipname::kMotion].path},
      {"disable-plix-recording", "0"},
      {"recording-file-header-write-interval-secs", std::to_string(Header_Period)},
      {"file-duration-secs", "180"},
      {"max-files", "0"},
      {"delete-oldest-file-on-max-files", "1"},
      {"report-media-info-ex", "1"},
      {"recording-size-limit-threshold-seconds", "1"},
      {"event-pre-recording-seconds", "10"},
      {"event-post-recording-seconds", "20"},
      {"motion-pre-recording-seconds", "10"},
      {"motion-post-recording-seconds", "20"},
      {"front-camera-id", std::to_string(args.front_id)},
      {"front-h264-profile", "high"},
      {"front-h264-level", "level51"},
      {"front-resolution", "1080p"},
      {"front-bitrate", std::to_string(Bitrate_Front)},
      {"front-fps", fps},
      {"front-venc-framerate", fps},
      {"front-file-framerate", fps},
      {"front-h264-keyframe-interval", fps},
      {"front-h264-enable-cabac", "1"},
      {"front-h264-min-qp", "17"},
      {"front-h264-max-qp", "47"},
      {"front-h264-enable-fixqp", "0"},
      {"front-h264-fix-iqp", "10"},
      {"front-h264-fix-pqp", "20"},
      {"enable-dynamic-qp-range", std::to_string(Cfg_T12_DbgTst_.dynamic_qp)},
      {"dynamic-qp-increase-factor", "2"},
      {"dynamic-qp-decrease-factor", "1"},
      {"dynamic-qp-underflow-threshold", "6"},
      {"snd-card", "0"},
      {"snd-dev", "0"},
      {"snd-input-channels", "1"},
      {"snd-input-sample-size", "16"},
      {"snd-input-sampling-rate", "16000"},
      {"front-osd-font-size", DebugLevel == 7 ? "6" : "8"},
      {"rear-osd-font-size", DebugLevel == 7 ? (args.rear_type == 720 ? "4" : "6") : (args.rear_type == 720 ? "5" : "8")},
      {"osd-font-face", "S_titled4"},
      {"osd-text-color", "250,250,250"},
      {"osd-outline-color", "0,0,0"},
      {"osd-horz-align", "left"},
      {"osd-vert-align", "bottom"},
      {"osd-font-path", "/system/share/fonts/S_titled4.ttf"},
  };
  // The extension is compared without case, so "AVI" or "Mp4" also add the container's data-size
  // limit.
  if (strcasecmp(args.ext.c_str(), "avi") == 0) m["avi-strd-size-max"] = "9600";
  if (strcasecmp(args.ext.c_str(), "mp4") == 0) m["mp4-udta-size-max"] = "9600";
  // Rear encoder entries are added only with rear camera 'D'. The rear fps key stays at 30, while
  // its encoder, file and key frame values follow Frame_Rate.
  if (RearCam_Char == 'D') {
    m["rear-camera-id"] = std::to_string(args.rear_id);
    m["rear-h264-profile"] = "high";
    m["rear-h264-level"] = "level51";
    m["rear-resolution"] = args.rear_type == 720 ? "720p" : "1080p";
    m["rear-bitrate"] = std::to_string(Bitrate_Rear);
    m["rear-fps"] = "30";  // fixed, whatever the frame rate
    m["rear-venc-framerate"] = fps;
    m["rear-file-framerate"] = fps;
    m["rear-h264-keyframe-interval"] = fps;
    m["rear-h264-enable-cabac"] = "1";
    m["rear-h264-min-qp"] = "17";
    m["rear-h264-max-qp"] = "47";
    m["rear-h264-enable-fixqp"] = "0";
    m["rear-h264-fix-iqp"] = "10";
    m["rear-h264-fix-pqp"] = "20";
  }
  TLOG(4, "bitrates: front %d, rear %d\n", Bitrate_Front, Bitrate_Rear);
  return m;
}

namespace {

// Reads and logs the motion window scale, then the threshold, of both cameras, whether or not the
// rear one is enabled. One float serves every read.
void log_windows(const std::shared_ptr<corva::Object>& p, const char* when) {
  float v = 0;
  for (int cam = 0; cam < 2; ++cam) {
    corva::ui::previewGetMotionDetectWindowScale(p, cam, &v);
    TLOG(4, "%s, camera%d md window scale %.2f\n", when, cam, static_cast<double>(v));
  }
  for (int cam = 0; cam < 2; ++cam) {
    corva::ui::previewGetMotionDetectWindowThreshold(p, cam, &v);
    TLOG(4, "%s, camera%d md window threshold %.2f\n", when, cam, static_cast<double>(v));
  }
}

}  // namespace

// Runs as the skeleton's preview hook. Front detection is always on and rear detection only with
// camera 'D', and the sensitivity comes from the start values. The window scale and threshold are
// set between two logs, so a changed value shows in the log.
void Motion_Detect_Setup(rec::Context& c) {
  auto& p = c.preview;
  corva::ui::previewEnableMotionDetect(p, 0, true);
  corva::ui::previewEnableMotionDetect(p, 1, RearCam_Char == 'D');
  corva::ui::previewSetMotionDetectSensitivityLevel(p, Motion_Sensitivity);
  corva::ui::previewSetMotionDetectStateSize(p, 5);
  corva::ui::previewSetMotionDetectThreshold(p, 300);
  log_windows(p, "before set");
  corva::ui::previewSetMotionDetectWindowScale(p, 2.0f);
  corva::ui::previewSetMotionDetectWindowThreshold(p, 2.5f);
  log_windows(p, "after set before start");
}

// ---- orders, status word, clip timer ----

namespace {

// Starts a clip for an accel, button or motion order. The gate check and the marks happen under
// one lock, so two orders in a row start only one clip. An order that arrives while the gate is
// shut or a clip runs is dropped, not queued. After the lock, the mode label and the report name
// the kind, the start is posted for Motion_Command, and the stall checks are armed for the clip.
void clip_order(unsigned char order) {
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    if (Event_Type_Char != 0 || Event_Start_Falg != 1 || Event_Rec_Flag != 0) return;
    Event_Rec_Flag = 1;
    Event_Complete_Flag = 1;
    Event_Type_Char = static_cast<char>(order);
    Event_Rec_Timer = 0;
  }
  rec::set_rec_mode(order == CMD_NUM_MOT_EVT ? "Motion " : "Event  ");
  rec::postCommand(order == CMD_NUM_MOT_EVT ? kStartMotionRecording : kStartEventRecording);
  report(order, order == CMD_NUM_GSS_EVT   ? "motion] r_to_s CMD_NUM_EVT_FIN Accel event start"
                : order == CMD_NUM_BUT_EVT ? "motion] r_to_s CMD_NUM_EVT_FIN Button event start"
                                           : "motion] r_to_s CMD_NUM_EVT_FIN Motion event start");
  Init_RecErr_Check_Value();
}

}  // namespace

// Acts on the controller's order. Clip orders go through clip_order, 'Q' and '|' clear the size
// words and post a start of recording, 'k' restarts the preview, and any other order is ignored.
void Action_from_Order_Cmd_motion(unsigned char order) {
  switch (order) {
    case CMD_NUM_GSS_EVT:
    case CMD_NUM_BUT_EVT:
    case CMD_NUM_MOT_EVT:
      clip_order(order);
      break;
    case 'Q':
    case '|':
      Init_RecSize_Value_Flag_All();
      rec::postCommand(kStartRecording);
      TLOG(4, "[motion] START_REC order=kStartRecording\n");
      break;
    case 'k':
      rec::postCommand(kRestartPreview);
      break;
    default:
      break;
  }
}

// Hands the skeleton a motion order that could not be written into the shared cell. The exchange
// clears the flag in the same step, and 0 means none waits.
unsigned char Take_Pending_Motion() { return motion_pending_.exchange(false) ? CMD_NUM_MOT_EVT : 0; }

// Handles one status word. Most words set the version text and Version_Type with that type's
// counter at 0, while '<' and '=' switch the mic. Then, unless the word turned counting off, the
// counter of the current type ticks. For example, after '3' the 12th word, this one included,
// takes AccOnn_Count past kWordPolls and restores the version text. Types 2, 9 and 0 have no
// counter, so their text stays until another word arrives.
void Make_Ver_Info_from_nCmd(int b) {
  bool count = true;
  switch (b) {
    case '3':
    case 'Q':
      rec::set_ver_info(b == '3' ? "ACC ON   " : "REC_START");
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
      count = false;
      break;
    case 'u':
      rec::set_ver_info("HIGH_TEMP");
      Version_Type = 0;
      count = false;
      break;
    case 'v':
      rec::set_ver_info("HIGH_TEMP");
      Version_Type = 9;
      HighTemp_Count = 0;
      count = false;
      break;
    case 'R':
    case '}':
      rec::set_ver_info(b == 'R' ? "REC_STOP_" : "HIGH_TEMP");
      Version_Type = 11;
      RecStop_Count = 0;
      break;
    case '<':
      Mic_OnOff = 1;
      break;
    case '=':
      Mic_OnOff = 0;
      break;
    default:
      break;
  }
  if (!count) return;
  int* counter = Version_Type == 1 ? &PwrOnn_Count : Version_Type == 3 ? &AccOnn_Count
                                                 : Version_Type == 4 ? &AccOff_Count
                                                                     : nullptr;
  if (counter != nullptr) {
    if (++*counter > kWordPolls) {
      *counter = 0;
      rec::set_version_text();
      Version_Type = 0;
    }
  } else if (Version_Type == 11) {
    if (++RecStop_Count > kStopPolls) {
      RecStop_Count = 0;
      Version_Type = 0;
      {
        std::lock_guard<std::mutex> lock(Size_Words_Lock);
        RecErr_F_Flag = RecErr_R_Flag = Rec_FileSize_Flag = 0;
      }
      rec::postCommand(kStopRecording);
      TLOG(4, "[motion] STOP_REC order\n");
      Init_RecSize_Value_Flag_All();
    }
  }
}

// Runs once per timer poll. First it closes a clip the observer marked complete (flag 2) and
// reports EVT_FIN 2. Next it gives up on a clip still unfinished after kClipTimeOut polls and
// reports EVT_FIN 1. Last it counts the gate back open. A closed clip sets the gate to 2 with its
// count at 0, and the same call already counts 1, so the 25 polls include the closing one.
void Check_Event_Flag_TimeOut() {
  // The report and the clip's end run unlocked: they take other locks.
  std::unique_lock<std::mutex> lock(Event_Words_Lock);
  if (Event_Complete_Flag == 2) {
    Event_Complete_Flag = 0;
    if (Event_Start_Falg == 1) {
      Event_Start_Falg = 2;
      Event_Start_Count = 0;
    }
    Event_Rec_Flag = Event_Rec_Timer = 0;
    Event_Type_Char = 0;
    lock.unlock();
    report(CMD_NUM_EVT_FIN, "motion] r_to_s CMD_NUM_EVT_FIN 2 ");
    clip_ended();
    lock.lock();
  }
  // The timer counts only while a clip is ordered, and the clip closes on the call that takes it
  // to 105. This also ends a clip whose platform start failed or was skipped, because
  // Motion_Command leaves the event words set.
  if (Event_Rec_Flag > 0 && ++Event_Rec_Timer > kClipTimeOut) {
    Event_Rec_Flag = Event_Rec_Timer = 0;
    if (Event_Start_Falg == 1) {
      Event_Start_Falg = 2;
      Event_Start_Count = 0;
    }
    // Only a clip still at 1 is reported here; a completed one was handled earlier in this call.
    if (Event_Complete_Flag > 0) {
      Event_Complete_Flag = 0;
      Event_Type_Char = 0;
      lock.unlock();
      report(CMD_NUM_EVT_FIN, "motion] r_to_s CMD_NUM_EVT_FIN 1 ");
      clip_ended();
      lock.lock();
    }
  }
  if (Event_Start_Falg == 0) {
    if (++Event_Start_Count >= kGateAfterStart) {
      Event_Start_Falg = 1;
      Event_Start_Count = 0;
    }
  } else if (Event_Start_Falg == 2) {
    if (++Event_Start_Count >= kGateAfterClip) {
      Event_Start_Falg = 1;
      Event_Start_Count = 0;
    }
  }
}

// ---- commands ----

namespace {

// Stops the preview, waits a second and starts it again, then logs the motion-detect values the
// restarted preview holds. Reads that fail are not logged.
void restart_preview(rec::Context& c) {
  auto& p = c.preview;
  TLOG(4, "stopping preview...\n");
  corva::ui::previewStop(p);
  clk::sleep_s(1);
  TLOG(4, "start preview...\n");
  corva::ui::previewStart(p);
  int v = 0;
  for (int cam = 0; cam < 2; ++cam)
    if (corva::ui::previewGetMotionDetectStateSize(p, cam, &v) == 0) TLOG(4, "camera%d md state size %d\n", cam, v);
  if (corva::ui::previewGetMotionDetectThreshold(p, 0, &v) == 0) TLOG(4, "camera0 md threshold %d\n", v);
  log_windows(p, "after restart(stop and start)");
}

}  // namespace

// Runs the commands posted by clip_order and the order handler. A clip start needs main recording
// on. Without it, or if the platform start fails, only a log line follows, and the event words
// stay set until the time-out in Check_Event_Flag_TimeOut frees them.
void Motion_Command(rec::Context& c, int cmd) {
  switch (cmd) {
    case kStartEventRecording:
    case kStartMotionRecording: {
      if (!c.recording) {
        TLOG(0x10, "not recording\n");
        return;
      }
      const bool motion = cmd == kStartMotionRecording;
      // The path goes into the motion or event folder and is built with the rear camera kind and
      // the run's file extension.
      const std::string path =
          rec::clip_path(clipname::kFolders[motion ? clipname::kMotion : clipname::kEvent], RearCam_Char, c.args.ext);
      int r = motion ? corva::startMotionRecording(c.recorder, path, ma_strd_data_header_, 18)
                     : corva::startEventRecording(c.recorder, path, ma_strd_data_header_, 18);
      if (r < 0) {
        if (motion)
          TLOG(8, "start motion recording failed!\n");
        else
          TLOG(8, "start event recording failed!\n");
      }
      break;
    }
    case kRestartPreview:
      restart_preview(c);
      break;
    default:
      break;
  }
}

// On exit, an active event or motion clip is stopped before the main recording. With recording
// off, nothing is stopped.
void Motion_Exit_Command(rec::Context& c) {
  TLOG(4, "got kRecorderExitNow\n");
  if (!c.recording) return;
  if (corva::isEventRecording(c.recorder)) corva::stopEventRecording(c.recorder);
  if (corva::isMotionRecording(c.recorder)) corva::stopMotionRecording(c.recorder);
  corva::stopRecording(c.recorder);
}

// ---- record checks ----

void Init_RecSize_Value_Flag_All() { rec::record_sizes_clear(); }
// Arms the stall checks for a clip on a fresh count. They run until clip_ended or another clearing
// of the size words disarms them.
void Init_RecErr_Check_Value() { rec::record_checks_arm(); }
void Check_Record_Error__Always_F(int size) { rec::stall_check_front(kStallRule, size); }
void Check_Record_Error__Always_R(int size) { rec::stall_check_rear(kStallRule, size); }
// The file size check uses the rule's file limit, which is 11 here.
void Check_Record_FileSize__Always_Motion(int size) { rec::stall_check_file(kStallRule, size); }

// ---- observers ----

void MyPreviewObserver::onMotionDetected(int camera, int value) {
  // A detection passes only if its value is non-zero, the gate is open with no clip running, its
  // camera has a positive motion level, the value is above that camera's threshold, and the
  // high-temperature state is not 4. The gate check here is an early out; clip_order checks it
  // again under the lock when the order arrives.
  if (value == 0) return;
  if (ZVDBG_Level > 5) TLOG(4, "camera#%d, detected? %d\n", camera, value);
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    if (Event_Type_Char != 0 || Event_Start_Falg != 1 || Event_Rec_Flag != 0) return;
  }
  const bool front = camera == 0;
  const int level = front ? Cfg_T04_DefFun_.motionCValue_1080P : Cfg_T04_DefFun_.motionCValue_720P;
  const int threshold = front ? Cfg_V04_DefFun_.motion_thr_front : Cfg_V04_DefFun_.motion_thr_rear;
  if (level <= 0 || value <= threshold) return;
  int high_temp;
  {
    std::lock_guard<std::mutex> lock(GpsDd_lock_);
    high_temp = GpsDd.highTempState;
  }
  if (high_temp == kHighTempBlocksMotion) {
    if (ZVDBG_Level > 3)
      con(front ? "Motion_Front_level=%d_value=%d detect=%d No even, HighTemp State=4 \r\n\n"
                : "Motion_Rear__level=%d_value=%d detect=%d, No even, HighTemp State=4 \r\n\n",
          level, threshold, value);
    return;
  }
  // The cell is the controller's: ':' goes in only over no order; else it
  // waits for the next poll, behind the controller's order.
  static const unsigned char kFree[] = {0, CMD_NUM_NONE};
  // A zero return means the cell held another order. The flag then carries the motion to the next
  // poll through Take_Pending_Motion.
  if (Put_Order_If(Shm_addr_s_to_r, CMD_NUM_MOT_EVT, kFree, 2) == 0) motion_pending_ = true;
  if (ZVDBG_Level > 3)
    con(front ? "Motion_Front_level=%d_value=%d detect=%d \r\n\n" : "Motion_Rear__level=%d_value=%d detect=%d \r\n\n",
        level, threshold, value);
}

void MyRecordingObserver::onStarted(void*, const std::string& path) {
  TLOG(0x20000, "Sniffing started, file path \"%s\"\n", path.c_str());
}

// Any non-zero stop reason stops recording through the command queue; reason 0 only logs.
void MyRecordingObserver::onStopped(void*, corva::media_report_reason_t reason, void*) {
  TLOG(0x20000, "Sniffing stopped, reason: %d(%s)\n", reason, corva::mediaReportReasonString(reason));
  if (reason != 0) rec::postCommand(kStopRecording);
}

void MyRecordingObserver::onError(void*, corva::media_report_reason_t reason, void*) {
  TLOG(0x20000, "Sniffing error, reason: %d(%s)\n", reason, corva::mediaReportReasonString(reason));
}

// The duration is printed as seconds and microseconds, so 2500000 prints as 2.500000.
void MyRecordingObserver::onInfo(void*, const corva::MediaInfo& info) {
  TLOG(0x20000, "Sniffing duration %lld.%06lld usec , ts: %d %d %d %d                          \n",
       static_cast<long long>(info.duration / 1000000), static_cast<long long>(info.duration % 1000000), info.ts_flag,
       info.ts[0], info.ts[1], info.ts[2]);
}

// Stores the sizes of one info report in KB, rounded down, so 1536 bytes is 1 KB. Normal recording
// sizes come first. An active motion part replaces them, and then an active event part does, so
// with both active the event sizes are the ones the stall checks and the size report see. Each
// part logs its growth since its last report before storing the new values.
void MyRecordingObserver::onInfoEx(void*, const corva::MediaInfoEx& info) {
  auto kb = [](uint64_t bytes) { return static_cast<int>(bytes / 1024); };
  const auto& n = info.normal;
  std::unique_lock<std::mutex> lock(Size_Words_Lock);
  DbgSize_F_Alw = kb(n.front);
  DbgSize_R_Alw = kb(n.rear);
  File_Size_Alw = kb(n.file);
  int f = DbgSize_F_Alw, r = DbgSize_R_Alw, file = File_Size_Alw;
  auto part = [&](const corva::MediaPartInfo& p, const char* fmt, int* df, int* dr, int* dfile) {
    int pf = kb(p.front), pr = kb(p.rear), pfile = kb(p.file);
    if (ZVDBG_Level > 4)
      con(fmt, pf, pr, pf - *df, pr - *dr, kb(p.meta), kb(p.audio), pfile, pfile - *dfile);
    *df = pf;
    *dr = pr;
    *dfile = pfile;
  };
  if (info.motion.active) {
    part(info.motion, "motion: video=%d_%dKB, gap=%04d_%04dKB, meta=%03d, audio=%04d, file=%06d_%05d\n",
         &DbgSize_F_Mot, &DbgSize_R_Mot, &File_Size_Mot);
    f = DbgSize_F_Mot;
    r = DbgSize_R_Mot;
    file = File_Size_Mot;
  }
  if (info.event.active) {
    part(info.event, "event_: video=%d_%dKB, gap=%04d_%04dKB, meta=%03d, audio=%04d, file=%06d_%05d\n",
         &DbgSize_F_Evt, &DbgSize_R_Evt, &File_Size_Evt);
    f = DbgSize_F_Evt;
    r = DbgSize_R_Evt;
    file = File_Size_Evt;
  }
  RecSize_F_New = f;
  RecSize_R_New = r;
  Rec_FileSize_New = file;
  // The report is written after the lock drops, from the copies taken under it.
  lock.unlock();
  const int32_t data[3] = {f, r, file};
  rec::write_size_report(data, 3);
}

// A new clip restarts VidInfo_Count.
void MyRecordingObserver::onEventRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) {
  VidInfo_Count = 0;
  TLOG(0x20000, "Event Recording started @ \"%s\".\n", path.c_str());
}

void MyRecordingObserver::onMotionRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) {
  VidInfo_Count = 0;
  TLOG(0x20000, "Motion Recording started @ \"%s\".\n", path.c_str());
}

// Marks completion for Check_Event_Flag_TimeOut, which reports and reopens the gate on its next
// poll. The sizes are already cleared here.
void MyRecordingObserver::onEventRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Complete_Flag = 2;
  }
  clip_ended();
  TLOG(0x20000, "Event Recording completed @ \"%s\".\n", path.c_str());
}

void MyRecordingObserver::onMotionRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Complete_Flag = 2;
  }
  clip_ended();
  TLOG(0x20000, "Motion Recording completed @ \"%s\".\n", path.c_str());
}

// ---- the hooks ----

static void Start_Hook_motion() {
  // Sets the system clock from the hardware clock before the start is reported.
  runner::system("/sbin/hwclock -s --hctosys");
}

// Shuts the gate at start, so no clip can begin for kGateAfterStart polls, and clears the size
// words.
static void On_Start_motion() {
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Start_Falg = 0;
    Event_Start_Count = 0;
  }
  Init_RecSize_Value_Flag_All();
}

// Wires this program into the skeleton: names, command numbers, log lines, maps, observers, the
// per-poll hooks (order, pending order, status word, timer) and the stall rule.
rec::Hooks Motion_Recorder_Hooks() {
  rec::Hooks h;
  h.name = "motion_recorder";
  h.folder = clipname::kFolders[clipname::kMotion].path;
  h.driving = false;
  h.kStartRecording = kStartRecording;
  h.kStopRecording = kStopRecording;
  h.kRecorderExitNow = kRecorderExitNow;
  h.start_flag = 1;
  h.report_none_at_start = false;
  h.runs_from_start = true;
  h.log_rear_type = false;
  h.cameras_equal = [] { fprintf(stderr, "Enter the different cameras.\n"); };
  h.recorder_log = [](const void* recorder) {
    if (recorder == nullptr) TLOG(0x10, "recorder creation failed!\n");
  };
  h.start_failed = [] { TLOG(0x10, "start recording failed\n"); };
  h.before_start_report = Start_Hook_motion;
  h.start_line = "motion] r_to_s CMD_NUM_START";
  h.started_line = "[motion] Recording Start.\r\n";
  h.exit_lines[0] = "motion] r_to_s CMD_NUM_EXIT";
  h.exit_lines[1] = "motion] r_to_s CMD_NUM_EXIT";
  h.exit_lines[2] = "motion] r_to_s CMD_NUM_EXIT 2";
  h.init_value = Init_Value_motion;
  h.init_system = Init_System_motion;
  h.start_values = Start_Values_motion;
  h.start_reason = Start_Reason_motion;
  h.setting_logs = Setting_Logs_motion;
  h.init_map = Init_Map_motion;
  h.ui_map = Ui_Map_motion;
  h.camera_map = Camera_Map_motion;
  h.preview_map = Preview_Map_motion;
  h.place_preview = rec::place_preview_parking;
  h.preview_observer = [] { return std::shared_ptr<corva::ui::PreviewObserver>(std::make_shared<MyPreviewObserver>()); };
  h.preview_adas = Motion_Detect_Setup;
  h.recording_observer = [] { return std::shared_ptr<corva::MediaObserver>(std::make_shared<MyRecordingObserver>()); };
  h.on_start = On_Start_motion;
  h.order = Action_from_Order_Cmd_motion;
  h.pending_order = Take_Pending_Motion;
  h.status = Make_Ver_Info_from_nCmd;
  h.timer = Check_Event_Flag_TimeOut;
  h.stall = &kStallRule;
  h.menu = &kMenu;
  h.command = Motion_Command;
  h.exit_command = Motion_Exit_Command;
  h.osd_thread = rec::osd_thread_main;
  h.read_gps = Read_Gps_for_Loop;
  return h;
}
