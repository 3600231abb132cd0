/*
 * Supplies the drive-recording behaviour that the rec skeleton runs through the hooks table built
 * by Drive_Recorder_Hooks: reset and config-derived start values, the key-value maps for the
 * platform, the preview layout, order and status handling, a periodic timer, recorder commands,
 * and the recording and preview observers. Start_Values_drvrec must run before the camera and
 * preview maps are built, because those maps read the bitrates, frame rate, rotation, header
 * period and lane sensitivity that it fills in. Event words are shared by orders, the timer and
 * the recording observer under Event_Words_Lock. ADAS warning words are shared by preview
 * callbacks and the timer under Adas_Words_Lock, and size words are guarded by Size_Words_Lock.
 * The code releases these locks before it posts a command or sends a report.
 */
#include "drive_recorder.h"

#include "recorder_osd.h"

#define LOG_TAG "RECORDER"
#define LOG_FILE "drive_recorder"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "gps_packet.h"
#include "model_table.h"
#include "order_cells.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "util_files.h"

using rec::con;
using rec::report;

// Event words, guarded by Event_Words_Lock: Event_Start_Falg is 0 while waiting after start, 1
// when an event may start, and 2 in the cooldown after an event; Event_Rec_Flag and
// Event_Rec_Timer track the running event.
int Event_Start_Falg, Event_Start_Count, Event_Rec_Flag, Event_Rec_Timer;
// Nonzero when the ADAS config gives a positive LDWS or FCWS speed; the warning and calibration
// reports are sent only while it is positive.
int Adas_Flag;
// Guards the LDWS and FCWS flag, count and detection words, which preview callbacks set and
// Check_Event_Flag_TimeOut counts down.
std::mutex Adas_Words_Lock;
// Each warning flag stays 1 from its report until its count passes 24 timer calls, so one warning
// of each kind is reported per window.
int Ldws_L_Flag, Ldws_L_Count, Ldws_R_Flag, Ldws_R_Count, Fcws_Flag, Fcws_Count;
// A forward-collision warning is raised only when a detection window counts more than
// Fcws_Detect_Sens detections; Fcws_Detect_Timer closes the window after 5 timer calls.
int Fcws_Detect_Sens, Fcws_Detect_Flag, Fcws_Detect_Count, Fcws_Detect_Timer;
// Version_Type selects which status countdown Make_Ver_Info_from_nCmd is running; the *_Count
// words are those countdowns.
int Version_Type, PwrOnn_Count, PwrOff_Count, AccOnn_Count, AccOff_Count, HighTemp_Count, RecStop_Count;
// Lcd_swap_disp is the current preview layout (0 to 7) for Apply_Preview_Layout; Pip_position
// picks one of four PIP positions used by layouts 0 and 1.
unsigned char Lcd_swap_disp, Pip_position;
// Counts media wait timeouts; only the init and test resets clear it.
int ErrCnt_MediaTimeOut;
// Whether ADAS is on in the preview, kept in step by the 'i' and 'j' orders and by
// Adas_Switch_drvrec.
bool adas_enabled_;
// Filled by Start_Values_drvrec from the skeleton's recording settings and written into the camera
// and preview maps.
int Bitrate_Front, Bitrate_Rear, Frame_Rate;

namespace {

// Derived in Start_Values_drvrec: rotation is 0 on model 5 and 270 otherwise, and the header
// period is 5 when the config gives 0.
int Preview_Rotation, Header_Period;
// Two minus the configured LDWS sensitivity, never below 0: config 0 gives 2, and config 2 or more
// gives 0.
int64_t Lane_Sens;

// Stalls are logged every second check and reported after 12 s, 11 s for
// the file size.
constexpr rec::StallRule kStallRule = {"[v3rec]", "rec]", 12, 11, 2, false};

// Menu text that print_menu passes to rec::print_menu through kMenu.
constexpr const char* kMenuLines[] = {
    "    E: swap preview surfaces\n",
    "    7: start event recording\n",
    "    8: start button event recording\n",
    "    i: enable/disable ADAS\n",
    "    f: make PLIX queue full (test only)\n",
    "    h: make PLIX queue half-full (test only)\n",
    "    r: release PLIX queue full or half-full (test only)\n",
    "    1: exit\n",
    "    persistent cache: DISABLED\n",
};
// The 9 is the number of entries in kMenuLines and must be kept in step with it.
constexpr rec::Menu kMenu = {kMenuLines, 9, 5, "RECORDER"};

}  // namespace

// Puts the drive-recorder words in their power-on state: GPS data is zeroed with status 'F' and
// hemispheres 'N'/'E', the microphone is on, and the bitrate codes 'H' and brightness '3' hold
// until Start_Values_drvrec reads the config.
void Init_Value_drvrec() {
  Osd_Kind = OsdKind::kDriving;
  Event_Start_Falg = Event_Start_Count = Event_Rec_Flag = Event_Rec_Timer = 0;
  Event_Type_Char = 0;
  memset(&GpsDd, 0, sizeof GpsDd);
  GpsDd.status = 'F';
  GpsDd.latHemi = 'N';
  GpsDd.lonHemi = 'E';
  Mic_OnOff = 1;
  Adas_Flag = 0;
  Ldws_L_Flag = Ldws_L_Count = Ldws_R_Flag = Ldws_R_Count = Fcws_Flag = Fcws_Count = 0;
  Fcws_Detect_Sens = Fcws_Detect_Flag = Fcws_Detect_Count = Fcws_Detect_Timer = 0;
  VidInfo_Count = 0;
  TickFlag_100ms = 0;
  Bitrate_F = Bitrate_R = 'H';
  Brightn_F = Brightn_R = '3';
  Version_Type = PwrOnn_Count = PwrOff_Count = AccOnn_Count = AccOff_Count = HighTemp_Count = RecStop_Count = 0;
  Init_RecSize_Value_Flag_All();
  Lcd_swap_disp = Pip_position = 0;
  ErrCnt_MediaTimeOut = 0;
  adas_enabled_ = false;
}

// Test reset: runs the skeleton's reset, then clears this file's words, including the
// start-derived values that Init_Value_drvrec leaves alone; event and ADAS words are written under
// their locks.
void reset_drvrec_for_tests() {
  rec::reset_for_tests();
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Start_Falg = Event_Start_Count = Event_Rec_Flag = Event_Rec_Timer = 0;
  }
  Adas_Flag = 0;
  {
    std::lock_guard<std::mutex> lock(Adas_Words_Lock);
    Ldws_L_Flag = Ldws_L_Count = Ldws_R_Flag = Ldws_R_Count = Fcws_Flag = Fcws_Count = 0;
  }
  Fcws_Detect_Sens = Fcws_Detect_Flag = Fcws_Detect_Count = Fcws_Detect_Timer = 0;
  Version_Type = PwrOnn_Count = PwrOff_Count = AccOnn_Count = AccOff_Count = HighTemp_Count = RecStop_Count = 0;
  Lcd_swap_disp = Pip_position = 0;
  ErrCnt_MediaTimeOut = 0;
  adas_enabled_ = false;
  Bitrate_Front = Bitrate_Rear = Frame_Rate = 0;
  Preview_Rotation = Header_Period = 0;
  Lane_Sens = 0;
}

void Init_System_drvrec() {}

void Start_Values_drvrec(const rec::Args& args) {
  Mic_OnOff = v3Cfg_Run_.aud_input_vol;
  Bitrate_F = static_cast<char>(Cfg_V01_Videos_.f_bitrate_code & 0xFF);
  Bitrate_R = static_cast<char>(Cfg_V01_Videos_.r_bitrate_code & 0xFF);
  Brightn_F = static_cast<char>(Cfg_V01_Videos_.f_brightness & 0xFF);
  Brightn_R = static_cast<char>(Cfg_V01_Videos_.r_brightness & 0xFF);
  // ADAS stays on when either warning has a positive speed set.
  Adas_Flag = (Cfg_V06_AdasDr_.ADAS_LDWS_Speed > 0 || Cfg_V06_AdasDr_.ADAS_FCWS_Speed > 0) ? 1 : 0;
  // The record comes from the controller's area: a word far out of range
  // gives the largest count instead of overflowing.
  const int64_t s = std::max<int64_t>(0, 2 - int64_t{v3Cfg_Run_.ADAS_FCWS_Sens});
  bool two = RearCam_Char == 'D';
  // Example with sensitivity 0, which gives s 2: a two-channel rear ('D') needs 6 with
  // Set_Rear_2Ch 1 and 8 otherwise, and any other rear needs 9 with Set_Rear_2Ch 1 and 12
  // otherwise.
  const int64_t count = Set_Rear_2Ch == 1 ? (two ? s + 4 : 2 * s + 5) : (two ? 2 * s + 4 : 3 * s + 6);
  Fcws_Detect_Sens = static_cast<int>(std::min<int64_t>(count, INT32_MAX));
  Lane_Sens = std::max<int64_t>(0, 2 - int64_t{v3Cfg_Run_.ADAS_LDWS_Sens});

  // These must be set before Camera_Map_drvrec and Preview_Map_drvrec run; otherwise the maps
  // carry zeros.
  rec::recording_bitrates(&Bitrate_Front, &Bitrate_Rear);
  Frame_Rate = rec::recording_frame_rate();
  Preview_Rotation = Cfg_Model_Number == 5 ? 0 : 270;
  Header_Period = Cfg_V12_DbgTst_.header_period == 0 ? 5 : Cfg_V12_DbgTst_.header_period;
  (void)args;
}

// Sets the status text for the start reason. ACC ON and POWER ON zero their countdown, so the text
// lasts twelve non-status calls of Make_Ver_Info_from_nCmd before the version text returns.
// Temperature starts leave HighTemp_Count as it is.
void Start_Reason_drvrec(unsigned char reason) {
  con("[drive_recorder] server_start_cmd=%c  bitrate=%d_%d \r\n", reason, Bitrate_Front, Bitrate_Rear);
  if (reason == CMD_NUM_ACC_ONN) {
    rec::set_ver_info("ACC ON   ");
    Version_Type = 3;
    AccOnn_Count = 0;
  } else if (reason == 't') {
    rec::set_ver_info("OVER_TEMP");
    Version_Type = 7;
  } else if (reason == 'v') {
    rec::set_ver_info("HIGH_TEMP");
    Version_Type = 9;
  } else {
    rec::set_ver_info("POWER ON ");
    Version_Type = 1;
    PwrOnn_Count = 0;
  }
}

// Logs the debug settings that feed the preview map and the ADAS frame setup; PLIX recording is
// always logged as enabled.
static void Setting_Logs_drvrec() {
  con("[drive_recorder] header_period=%d\r\n", Header_Period);
  con("[drive_recorder] dynamic_qp=%d\r\n", Cfg_T12_DbgTst_.dynamic_qp);
  con("[drive_recorder] disable_plix=%d\r\n", 0);
  con("[drive_recorder] adas_f_mode=%d fast_fps=%d slow_fps=%d\r\n", Cfg_T12_DbgTst_.adas_f_mode == 1 ? 1 : 0,
      Cfg_T12_DbgTst_.adas_f_fps, Cfg_T12_DbgTst_.adas_s_fps);
}

// Platform init keys for the PLIX queue, chunk and cache sizes; every value is passed as a string.
corva::KeyValueMap Init_Map_drvrec() {
  return {{"plix-overwrite-if-exist", "0"}, {"plix-qsize-max", "40960"}, {"plix-write-chunk-size", "131072"},
          {"plix-cache-size", "1024"},      {"media-cache-size", "40960"}, {"plix-log-flags", "47"}};
}

// UI keys: display rotated 90 degrees, touch off, and the system font path and size.
corva::KeyValueMap Ui_Map_drvrec() {
  return {{"isp-camera-id", "0"},
          {"lcd-dpi-x", "166.013071"},
          {"lcd-dpi-y", "166.013071"},
          {"system-font-size", "8"},
          {"system-font-path", "/system/share/fonts/cour.ttf"},
          {"display-rotation", "90"},
          {"enable-touch", "0"}};
}

// Front camera keys are always set. Rear keys are added only when args.rear_id is nonnegative,
// with 720p when rear_type is 720 and 1080p for any other type.
corva::KeyValueMap Camera_Map_drvrec(const rec::Args& args) {
  corva::KeyValueMap m = {{"front-camera-id", "0"},
                          {"front-capture-buffers", "5"},
                          {"front-capture-resolution", "1080p"},
                          {"front-fps", std::to_string(Frame_Rate)},
                          {"front-subchannel-rotation", std::to_string(args.rotation)}};
  if (args.rear_id >= 0) {
    m.insert({{"rear-camera-id", "1"},
              {"rear-capture-buffers", "5"},
              {"rear-capture-resolution", args.rear_type == 720 ? "720p" : "1080p"},
              {"rear-fps", std::to_string(Frame_Rate)}});
  }
  return m;
}

// Builds the recording and preview configuration from the start values and args. The front and
// rear H.264 encoders share a QP range of 17 to 47 and a keyframe interval equal to the frame
// rate, so there is one keyframe per second of frames.
corva::KeyValueMap Preview_Map_drvrec(const rec::Args& args) {
  corva::KeyValueMap m = {
      {"rotation", std::to_string(Preview_Rotation)},
      {"enable-motion-detect", "0"},
      {"enable-adas", "1"},
      {"adas-gps-enabled", "0"},
      {"adas-gsensor-enabled", "1"},
      {"adas-force-default-view-angle", "0"},
      {"adas-default-horz-view-angle", "112"},
      {"adas-default-vert-view-angle", "58"},
      {"adas-collision-avoidance-sensitivity", "2"},
      {"adas-lane-departure-sensitivity", std::to_string(Lane_Sens)},
      {"file-prefix", clipname::kFolders[clipname::kDriving].prefix},
      {"file-extension", args.ext},
      {"driving-folder-path", clipname::kFolders[clipname::kDriving].path},
      {"event-folder-path", clipname::kFolders[clipname::kEvent].path},
      {"motion-folder-path", clipname::kFolders[clipname::kMotion].path},
      {"disable-plix-recording", "0"},
      {"recording-file-header-write-interval-secs", std::to_string(Header_Period)},
      {"file-duration-secs", "300"},
      {"max-files", "0"},
      {"delete-oldest-file-on-max-files", "1"},
      {"report-media-info-ex", "1"},
      {"recording-size-limit-threshold-seconds", "1"},
      {"event-pre-recording-seconds", "10"},
      {"event-post-recording-seconds", "20"},
      {"motion-pre-recording-seconds", "10"},
      {"motion-post-recording-seconds", "20"},
      {"enable-persistent-cache", "0"},
      {"front-camera-id", std::to_string(args.front_id)},
      {"front-h264-profile", "high"},
      {"front-h264-level", "level51"},
      {"front-resolution", "1080p"},
      {"front-bitrate", std::to_string(Bitrate_Front)},
      {"front-fps", std::to_string(Frame_Rate)},
      {"front-venc-framerate", std::to_string(Frame_Rate)},
      {"front-file-framerate", std::to_string(Frame_Rate)},
      {"front-h264-keyframe-interval", std::to_string(Frame_Rate)},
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
      {"rear-osd-font-size", DebugLevel == 7 ? "6" : (args.rear_type == 720 ? "5" : "8")},
      {"osd-font-face", "S_titled4"},
      {"osd-text-color", "250,250,250"},
      {"osd-outline-color", "0,0,0"},
      {"osd-horz-align", "left"},
      {"osd-vert-align", "bottom"},
      {"osd-font-path", "/system/share/fonts/S_titled4.ttf"},
  };
  // The comparison ignores case, so 'MP4' and 'mp4' both add the container's size limit; any other
  // extension adds neither.
  if (strcasecmp(args.ext.c_str(), "avi") == 0) m["avi-strd-size-max"] = "96000";
  if (strcasecmp(args.ext.c_str(), "mp4") == 0) m["mp4-udta-size-max"] = "96000";
  // Rear encoder keys are set only with a rear camera; they mirror the front settings except for
  // resolution, bitrate and the media-wait timeout keys.
  if (args.rear_id >= 0) {
    m["rear-camera-id"] = std::to_string(args.rear_id);
    m["rear-h264-profile"] = "high";
    m["rear-h264-level"] = "level51";
    m["rear-resolution"] = args.rear_type == 720 ? "720p" : "1080p";
    m["rear-bitrate"] = std::to_string(Bitrate_Rear);
    m["rear-fps"] = std::to_string(Frame_Rate);
    m["rear-venc-framerate"] = std::to_string(Frame_Rate);
    m["rear-file-framerate"] = std::to_string(Frame_Rate);
    m["rear-h264-keyframe-interval"] = std::to_string(Frame_Rate);
    m["rear-h264-enable-cabac"] = "1";
    m["rear-h264-min-qp"] = "17";
    m["rear-h264-max-qp"] = "47";
    m["rear-h264-enable-fixqp"] = "0";
    m["rear-h264-fix-iqp"] = "10";
    m["rear-h264-fix-pqp"] = "20";
    m["rear-media-wait-timeout-secs"] = "3";
    m["rear-media-wait-timeout-notify-oneshot"] = "1";
  }
  return m;
}

// Parameters used when the 'i' order re-enables ADAS; unlike the preview map, this map forces the
// default view angle and uses 111 degrees horizontal.
corva::KeyValueMap Adas_Map_drvrec() {
  return {{"adas-gps-enabled", "0"},
          {"adas-gsensor-enabled", "1"},
          {"adas-force-default-view-angle", "1"},
          {"adas-default-horz-view-angle", "111"},
          {"adas-default-vert-view-angle", "58"}};
}

// Applies the ADAS fast and slow frame rates and the frame mode from the debug config to the
// preview.
static void Preview_Adas_drvrec(rec::Context& c) {
  corva::ui::previewSetAdasFrameRate(c.preview, Cfg_T12_DbgTst_.adas_f_fps, Cfg_T12_DbgTst_.adas_s_fps);
  corva::ui::previewSetAdasFrameMode(c.preview, Cfg_T12_DbgTst_.adas_f_mode == 1 ? 1 : 0);
}

// The preview map always enables ADAS, so with Adas_Flag 0 it is switched off here; otherwise only
// adas_enabled_ is set to match.
static void Adas_Switch_drvrec(rec::Context& c) {
  con("[drive_recorder] Check Adas_Flag=%d, 0=disable adas. \r\n", Adas_Flag);
  if (Adas_Flag == 0) {
    adas_enabled_ = false;
    corva::ui::previewEnableADAS(c.preview, false);
  } else {
    adas_enabled_ = true;
  }
}

// Layouts come in pairs whose even and odd members swap the main surface: 0/1 full screen with a
// third-size PIP placed by Pip_position, 2/3 full screen with the PIP hidden, 4/5 side by side,
// and 6/7 stacked. Any other layout only resets the position. pip_y is the vertical offset used
// for PIP positions 0 and 3.
void Apply_Preview_Layout(rec::Context& c, int layout, int pip_y) {
  using corva::ui::POSITION_CENTER;
  using corva::ui::POSITION_END;
  using corva::ui::POSITION_START;
  const int W = c.width;
  const int H = c.height;
  auto& p = c.preview;
  // A Pip_position outside 0 to 3 leaves the PIP where it was.
  auto pip_pos = [&] {
    switch (Pip_position) {
      case 0: corva::ui::previewSetPIPPos(p, 0, pip_y); break;
      case 1: corva::ui::previewSetPIPPos(p, 0, 212); break;
      case 2: corva::ui::previewSetPIPPos(p, 320, 212); break;
      case 3: corva::ui::previewSetPIPPos(p, 320, pip_y); break;
      default: break;
    }
  };
  corva::ui::setPos(p, 0, 0);
  switch (layout) {
    case 0:
    case 1:
      corva::ui::setSize(p, W, H);
      // Example: W 960 and H 540 give a 320 by 180 PIP.
      corva::ui::previewSetPIPSize(p, W / 3, H / 3);
      pip_pos();
      corva::ui::previewSwapSurfaces(p, layout == 0 ? 0 : 1, layout == 0 ? 1 : 0);
      break;
    case 2:
    case 3:
      corva::ui::setSize(p, W, H);
      corva::ui::previewSetPIPSize(p, W / 3, H / 3);
      corva::ui::previewAlignPIPSurface(p, POSITION_START, POSITION_END);
      corva::ui::previewSwapSurfaces(p, layout == 2 ? 0 : 1, layout == 2 ? 1 : 0);
      corva::ui::previewShowPIPSurface(p, false);
      break;
    case 4:
    case 5:
      // Side by side: each surface takes half the width and the full height, and the PIP starts at
      // W/2.
      corva::ui::setSize(p, W / 2, H);
      corva::ui::previewSetPIPSize(p, W / 2, H);
      corva::ui::previewSetPIPPos(p, W / 2, 0);
      corva::ui::previewSwapSurfaces(p, layout == 4 ? 1 : 0, layout == 4 ? 0 : 1);
      break;
    case 6:
    case 7:
      // Stacked: each surface takes half the height, and the PIP starts at H/2.
      corva::ui::setSize(p, W, H / 2);
      corva::ui::previewSetPIPSize(p, W, H / 2);
      corva::ui::previewSetPIPPos(p, 0, H / 2);
      corva::ui::previewSwapSurfaces(p, layout == 6 ? 1 : 0, layout == 6 ? 0 : 1);
      break;
    default:
      break;
  }
  (void)POSITION_CENTER;
}

// Chooses the start-up layout. Model 5 shows two channels side by side or hides the PIP. A
// two-channel LCD setup takes its layout and PIP position from config, and other setups hide the
// PIP.
void Initial_Preview_Layout(rec::Context& c) {
  using corva::ui::POSITION_CENTER;
  using corva::ui::POSITION_END;
  using corva::ui::POSITION_START;
  const int W = c.width;
  const int H = c.height;
  auto& p = c.preview;
  corva::ui::previewSetPIPSize(p, W / 3, H / 3);
  corva::ui::previewSetPIPPos(p, 0, 21);
  corva::ui::previewAlignPIPSurface(p, POSITION_START, POSITION_END);
  bool two = RearCam_Char == 'D';
  if (Cfg_Model_Number == 5) {
    corva::ui::setPos(p, 0, 0);
    corva::ui::setSize(p, W / 2, H);
    if (two) {
      corva::ui::previewSetPIPSize(p, W / 2, H);
      corva::ui::previewSetPIPPos(p, W / 2, 0);
      corva::ui::previewSwapSurfaces(p, 0, 1);
      corva::ui::previewShowPIPSurface(p, true);
      corva::ui::previewAlignPIPSurface(p, POSITION_START, POSITION_CENTER);
    } else {
      corva::ui::previewShowPIPSurface(p, false);
    }
  } else if (two && Use_LCD_Disp == 1) {
    Lcd_swap_disp = static_cast<unsigned char>(Cfg_T03_TuLcds_.lcd_swap & 0xFF);
    Pip_position = static_cast<unsigned char>(Cfg_T04_DefFun_.lcd_pip_mode & 0xFF);
    // A configured layout above 7 falls back to 4 (side by side); the PIP position is used as
    // configured.
    Apply_Preview_Layout(c, Lcd_swap_disp > 7 ? 4 : Lcd_swap_disp, 21);
  } else if (two) {
    corva::ui::setPos(p, 0, 0);
    corva::ui::setSize(p, W, H);
    corva::ui::previewSetPIPSize(p, W / 3, H / 3);
    corva::ui::previewSetPIPPos(p, 0, 21);
    corva::ui::previewSwapSurfaces(p, 0, 1);
    corva::ui::previewShowPIPSurface(p, false);
  } else {
    corva::ui::previewShowPIPSurface(p, false);
  }
}

// ---- orders, status text, timer ----

static void Event_Start(unsigned char order) {
  {
    // An event starts only when the recorder is armed (flag 1), no event type is pending and no
    // event is running; repeated orders while one runs are dropped.
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    if (Event_Type_Char != 0 || Event_Start_Falg != 1 || Event_Rec_Flag != 0) return;
    Event_Rec_Flag = 1;
    Event_Type_Char = static_cast<char>(order);
    Event_Rec_Timer = 0;
  }
  // The command is posted only after Event_Words_Lock is released.
  rec::postCommand(kStartEventRecording);
  Wchar_shm_r_to_s(order);
  con(order == CMD_NUM_GSS_EVT ? "rec] r_to_s CMD_NUM_GSS_EVT  Accel event start\n"
                               : "rec] r_to_s CMD_NUM_BUT_EVT  Enter_Button event start\n");
}

void Action_from_Order_Cmd_rec(unsigned char order) {
  switch (order) {
    case CMD_NUM_GSS_EVT:
    case CMD_NUM_BUT_EVT:
      Event_Start(order);
      break;
    // Swap orders are ignored on model 5.
    case 'E':
    case 'F':
      if (Cfg_Model_Number == 5) break;
      rec::postCommand(kSwapSurfaces);
      TLOG(4, "[rec] kSwapSurfaces order\n");
      break;
    // These orders rearm the record checks before asking for a new recording.
    case 'Q':
    case 124:
    case 126:
      Init_RecErr_Check_Value();
      rec::postCommand(kStartRecording);
      TLOG(4, "[rec] START_REC order=kStartRecording\n");
      break;
    case 'j':
      if (adas_enabled_) {
        TLOG(4, "disable adas\n");
        adas_enabled_ = false;
        corva::ui::previewEnableADAS(rec::ctx.preview, false);
      }
      break;
    case 'i':
      if (!adas_enabled_) {
        TLOG(4, "enable adas\n");
        // adas_enabled_ becomes true only when the platform call returns 0, so after a failure the
        // next 'i' tries again.
        adas_enabled_ = corva::ui::previewEnableADASWithParameters(rec::ctx.preview, Adas_Map_drvrec()) == 0;
      }
      break;
    default:
      break;
  }
}

// Status orders set the text, start a countdown and return at once; every other call, including
// the microphone orders '<' and '=', advances the running countdown. POWER ON and ACC ON revert to
// the version text after 11 more calls (count 1 to 12). Temperature texts revert after 14, and
// REC_STOP acts after 4, when recording is stopped.
void Make_Ver_Info_from_nCmd(int b) {
  switch (b) {
    case '3':
    case 'Q':
      rec::set_ver_info(b == '3' ? "ACC ON   " : "REC_START");
      Version_Type = 3;
      AccOnn_Count = 1;
      return;
    case '4':
      rec::set_ver_info("ACC OFF  ");
      Version_Type = 4;
      AccOff_Count = 0;
      return;
    case '6':
      rec::set_ver_info("POWER OFF");
      Version_Type = 2;
      PwrOff_Count = 0;
      return;
    case '5':
      rec::set_ver_info("POWER ON ");
      Version_Type = 1;
      PwrOnn_Count = 1;
      return;
    // Type 0 has no countdown, so these texts stay until another status replaces them; ACC OFF and
    // POWER OFF also have none.
    case 's':
      rec::set_ver_info("OVER_TEMP");
      Version_Type = 0;
      return;
    case 'u':
      rec::set_ver_info("HIGH_TEMP");
      Version_Type = 0;
      return;
    case 't':
    case 126:
      rec::set_ver_info("OVER_TEMP");
      Version_Type = 7;
      HighTemp_Count = 1;
      return;
    case 'v':
    case 124:
      rec::set_ver_info("HIGH_TEMP");
      Version_Type = 9;
      HighTemp_Count = 1;
      return;
    case 'R':
    case 125:
    case 127:
      rec::set_ver_info(b == 'R' ? "REC_STOP_" : b == 125 ? "HIGH_TEMP" : "OVER_TEMP");
      Version_Type = 11;
      RecStop_Count = 1;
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
  if (Version_Type == 1) {
    if (++PwrOnn_Count > 11) {
      rec::set_version_text();
      Version_Type = 0;
      PwrOnn_Count = 0;
    }
  } else if (Version_Type == 3) {
    if (++AccOnn_Count > 11) {
      rec::set_version_text();
      Version_Type = 0;
      AccOnn_Count = 0;
    }
  } else if (Version_Type == 7 || Version_Type == 9) {
    if (++HighTemp_Count > 14) {
      rec::set_version_text();
      Version_Type = 0;
      HighTemp_Count = 0;
    }
  } else if (Version_Type == 11) {
    // The error and size flags are cleared under Size_Words_Lock before the stop is posted and the
    // size values are reset.
    if (++RecStop_Count > 4) {
      RecStop_Count = 0;
      Version_Type = 0;
      {
        std::lock_guard<std::mutex> lock(Size_Words_Lock);
        RecErr_F_Flag = RecErr_R_Flag = Rec_FileSize_Flag = 0;
      }
      rec::postCommand(kStopRecording);
      TLOG(4, "[rec] STOP_REC order\n");
      Init_RecSize_Value_Flag_All();
    }
  }
}

// Hooked as the timer. ADAS warnings expire after 25 calls, so each can be reported again, and a
// detection window closes after 5 calls. A running event ends after 105 calls, and this also runs
// the 50-call start delay and the 25-call post-event cooldown.
void Check_Event_Flag_TimeOut() {
  {
    std::lock_guard<std::mutex> lock(Adas_Words_Lock);
    if (Fcws_Flag == 1 && ++Fcws_Count > 24) Fcws_Flag = Fcws_Count = 0;
    if (Ldws_R_Flag == 1 && ++Ldws_R_Count > 24) Ldws_R_Flag = Ldws_R_Count = 0;
    if (Ldws_L_Flag == 1 && ++Ldws_L_Count > 24) Ldws_L_Flag = Ldws_L_Count = 0;
    if (Fcws_Detect_Flag == 1 && ++Fcws_Detect_Timer > 4)
      Fcws_Detect_Flag = Fcws_Detect_Count = Fcws_Detect_Timer = 0;
  }
  std::unique_lock<std::mutex> lock(Event_Words_Lock);
  // An event still flagged after 105 calls is ended here as if it had completed: the cooldown
  // begins, and EVT_FIN is reported only if onEventRecordingCompleted has not already cleared the
  // type.
  if (Event_Rec_Flag >= 1 && ++Event_Rec_Timer > 104) {
    Event_Rec_Flag = 0;
    Event_Rec_Timer = 0;
    if (Event_Start_Falg == 1) {
      Event_Start_Falg = 2;
      Event_Start_Count = 0;
    }
    if (Event_Type_Char != 0) {
      Event_Type_Char = 0;
      // The lock is released around report and taken again for the start-delay steps below.
      lock.unlock();
      report(CMD_NUM_EVT_FIN, "rec] r_to_s CMD_NUM_EVT_FIN");
      lock.lock();
    }
  }
  // State 0 is the delay after start and state 2 the cooldown after an event; both end in state 1.
  if (Event_Start_Falg == 0) {
    if (++Event_Start_Count >= 50) {
      Event_Start_Falg = 1;
      Event_Start_Count = 0;
    }
  } else if (Event_Start_Falg == 2) {
    if (++Event_Start_Count >= 25) {
      Event_Start_Falg = 1;
      Event_Start_Count = 0;
    }
  }
}

void print_menu(unsigned char order) { rec::print_menu(kMenu, order); }

// ---- commands ----

void Drive_Command(rec::Context& c, int cmd) {
  switch (cmd) {
    case kStartEventRecording: {
      // Without a running recording the command is dropped, and Event_Rec_Flag then stays set
      // until the timer ends the event.
      if (!c.recording) {
        TLOG(0x10, "not recording\r\n");
        return;
      }
      // Event clips go into the event folder, named by rec::clip_path from the rear-camera char
      // and the extension.
      const std::string path = rec::clip_path(clipname::kFolders[clipname::kEvent], RearCam_Char, c.args.ext);
      if (corva::startEventRecording(c.recorder, path, ma_strd_data_header_, 18) < 0)
        TLOG(0x10, "start event recording failed!\r\n");
      break;
    }
    case kStopEventRecording:
      TLOG(4, "event is running?%d, recording?%d\n", corva::isEventRunning(c.recorder) ? 1 : 0,
            corva::isEventRecording(c.recorder) ? 1 : 0);
      // Only a running event is stopped.
      if (corva::isEventRunning(c.recorder)) corva::stopEventRecording(c.recorder);
      break;
    case kSwapSurfaces:
      // Cycles layouts 0 to 7 and wraps to 0; only two-channel setups with an LCD respond, and
      // they use pip_y 20 here against 21 at start-up.
      if (RearCam_Char == 'D' && Use_LCD_Disp == 1) {
        Lcd_swap_disp = static_cast<unsigned char>(Lcd_swap_disp + 1);
        if (Lcd_swap_disp > 7) Lcd_swap_disp = 0;
        Apply_Preview_Layout(c, Lcd_swap_disp, 20);
      }
      break;
    default:
      break;
  }
}

void Drive_Exit_Command(rec::Context& c) {
  // Any event recording is stopped before the main recording.
  if (corva::isEventRecording(c.recorder)) corva::stopEventRecording(c.recorder);
  corva::stopRecording(c.recorder);
}

// ---- record checks ----

void Init_RecSize_Count_Value() { rec::record_counts_clear(); }
void Init_RecSize_Value_Flag_All() { rec::record_sizes_clear(); }
void Init_RecErr_Check_Value() { rec::record_checks_arm(); }
// Each stall check applies kStallRule to its own stream.
void Check_Record_Error__Always_F(int size) { rec::stall_check_front(kStallRule, size); }
void Check_Record_Error__Always_R(int size) { rec::stall_check_rear(kStallRule, size); }
void Check_Record_FileSize__Always_Motion(int size) { rec::stall_check_file(kStallRule, size); }

// ---- observers ----

int Write_Rec_Size_Report(int front_kb, int rear_kb, int file_kb) {
  // Sizes are passed in front, rear, file order; the result is whatever rec::write_size_report
  // returns.
  const int32_t data[3] = {front_kb, rear_kb, file_kb};
  return rec::write_size_report(data, 3);
}

void MyRecordingObserver::queryNewFilePath(void*, corva::recording_mode_t mode, bool rear, bool sound,
                                           std::string& path) {
  // Each new file resets the video-info counter and the per-file record counts, then names the
  // file in the driving folder using file_ext.
  VidInfo_Count.store(0);
  Init_RecSize_Count_Value();
  path = rec::clip_path(clipname::kFolders[clipname::kDriving], RearCam_Char, file_ext);
  TLOG(0x20000, "queryNewFilePath: mode: %d, rear on %d, sound on %d, path: %s\r\n", mode, rear ? 1 : 0, sound ? 1 : 0,
       path.c_str());
}

void MyRecordingObserver::onStarted(void*, const std::string& path) {
  TLOG(0x20000, "Recording started, file path \"%s\"\r\n", path.c_str());
}

void MyRecordingObserver::onStopped(void*, corva::media_report_reason_t reason, void*) {
  TLOG(0x20000, "Recording stopped, reason: %d(%s)\r\n", reason,
        corva::mediaReportReasonString(reason));
  // Only a nonzero reason posts kStopRecording.
  if (reason != 0) rec::postCommand(kStopRecording);
}

void MyRecordingObserver::onFileChanged(void*, const std::string& path) {
  TLOG(0x20000, "New file used: \"%s\"\r\n", path.c_str());
}

void MyRecordingObserver::onError(void*, corva::media_report_reason_t reason, void* detail) {
  // The first two media wait timeouts are reported as timeouts, and from the third on the reboot
  // report is sent instead; the count only grows while running. detail carries the camera number
  // in its pointer value.
  if (reason == corva::MEDIA_REPORT_WAIT_TIMEOUT) {
    ++ErrCnt_MediaTimeOut;
    if (ErrCnt_MediaTimeOut <= 2)
      report(CMD_NUM_REC_M_TIMEOUT, "rec] r_to_s CMD_NUM_REC_M_TIMEOUT");
    else
      report(123, "rec] r_to_s CMD_NUM_REC_REBOOT_T");
    con("Recording error, reason: %d(%s), camera<%d> \r", reason, corva::mediaReportReasonString(reason),
        static_cast<int>(reinterpret_cast<intptr_t>(detail)));
    return;
  }
  con("Recording error, reason: %d(%s) \r", reason, corva::mediaReportReasonString(reason));
}

void MyRecordingObserver::onInfo(void*, const corva::MediaInfo& info) {
  TLOG(0x20000, "Recording duration %lld.%06lld sec\r\n",
        static_cast<long long>(info.duration / 1000000), static_cast<long long>(info.duration % 1000000));
}

void MyRecordingObserver::onInfoEx(void*, const corva::MediaInfoEx& info) {
  const auto& n = info.normal;
  // Byte counts are shifted right by 10 into KB; for example, 5242880 bytes gives 5120.
  int f = static_cast<int>(n.front >> 10), r = static_cast<int>(n.rear >> 10), file = static_cast<int>(n.file >> 10);
  char gps_status;
  int gps_fix, gps_exist;
  {
    std::lock_guard<std::mutex> lock(GpsDd_lock_);
    gps_status = GpsDd.status;
    gps_fix = GpsDd.udrFix;
    gps_exist = GpsDd.udrExist;
  }
  // Size_Words_Lock is released while the report is written and taken again so that the debug
  // baselines are updated under it; each gap is the difference from the previous call's value.
  std::unique_lock<std::mutex> lock(Size_Words_Lock);
  RecSize_F_New = f;
  RecSize_R_New = r;
  Rec_FileSize_New = file;
  lock.unlock();
  Write_Rec_Size_Report(f, r, file);
  lock.lock();
  if (ZVDBG_Level >= 4)
    con("always: video=%06d_%06dKB, gap=%04d_%04dKB, gst=%c%d, udrEx=%d, meta=%03d, audio=%04d, file=%06d_%05d, "
        "cache=%04dmsec_%05d\r\n",
        f, r, f - DbgSize_F_Alw, r - DbgSize_R_Alw, gps_status, gps_fix, gps_exist,
        static_cast<int>(n.meta >> 10), static_cast<int>(n.audio >> 10), file, file - File_Size_Alw,
        info.cache_ms, static_cast<int>(info.cache_bytes >> 10));
  DbgSize_F_Alw = f;
  DbgSize_R_Alw = r;
  File_Size_Alw = file;
  // Inactive event or motion parts are skipped, so their baselines keep the last active values.
  auto part = [](const corva::MediaPartInfo& p, const char* fmt, int* df, int* dr, int* dfile) {
    if (!p.active) return;
    int pf = static_cast<int>(p.front >> 10), pr = static_cast<int>(p.rear >> 10),
        pfile = static_cast<int>(p.file >> 10);
    if (ZVDBG_Level >= 5)
      con(fmt, pf, pr, pf - *df, pr - *dr, static_cast<int>(p.meta >> 10), static_cast<int>(p.audio >> 10), pfile,
          pfile - *dfile);
    *df = pf;
    *dr = pr;
    *dfile = pfile;
  };
  part(info.event, "event_: video=%d_%dKB, gap=%04d_%04dKB, meta=%03d, audio=%04d, file=%06d_%05d\n",
       &DbgSize_F_Evt, &DbgSize_R_Evt, &File_Size_Evt);
  part(info.motion, "motion: video=%d_%dKB, gap=%04d_%04dKB, meta=%03d, audio=%04d, file=%06d_%05d\n",
       &DbgSize_F_Mot, &DbgSize_R_Mot, &File_Size_Mot);
}

void MyRecordingObserver::onEventRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) {
  TLOG(0x20000, "Event Recording started @ \"%s\".\r\n", path.c_str());
}

void MyRecordingObserver::onEventRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) {
  {
    // Clears the event words and starts the cooldown if armed. EVT_FIN is reported on every
    // completion, even when the timer has already ended the event and reported it.
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Type_Char = 0;
    if (Event_Rec_Flag == 1) {
      Event_Rec_Flag = 0;
      Event_Rec_Timer = 0;
      if (Event_Start_Falg == 1) {
        Event_Start_Falg = 2;
        Event_Start_Count = 0;
      }
    }
  }
  report(CMD_NUM_EVT_FIN, "rec] r_to_s CMD_NUM_EVT_FIN");
  TLOG(0x20000, "Event Recording completed @ \"%s\".\r\n", path.c_str());
}

void MyPreviewObserver::onMotionDetected(int camera, int value) {
  if (value != 0) TLOG(0x80000, "image#%d, detected? %d\r\n", camera, value);
}

// Sets an unset warning flag and its count under Adas_Words_Lock: true when
// it was unset (the warning is reported once, after the unlock).
static bool Adas_Set_Flag(int* flag, int* count) {
  std::lock_guard<std::mutex> lock(Adas_Words_Lock);
  if (*flag != 0) return false;
  *flag = 1;
  *count = 0;
  return true;
}

void MyPreviewObserver::onAdasCarCrashWarning(int, const corva::ui::CarInfo&) {
  if (Adas_Flag <= 0) return;
  // A crash warning is reported at most once until the timer clears Fcws_Flag.
  if (Adas_Set_Flag(&Fcws_Flag, &Fcws_Count)) report('@', "rec] r_to_s CMD_NUM_ADAS_FC");
  if (DebugLevel >= 6) con("car !!!!!!!!!!!!!!!!!!!!\n");
}

void MyPreviewObserver::onAdasLane(int, const corva::ui::LaneInfo& lane, int left, int right) {
  if (Adas_Flag <= 0) return;
  if (DebugLevel >= 6 && lane.detected != 0) con("lane ______________________\n");
  // Each side is reported once per window, with the right side checked before the left.
  if (right != 0) {
    if (Adas_Set_Flag(&Ldws_R_Flag, &Ldws_R_Count)) report('?', "rec] r_to_s CMD_NUM_ADAS_RW");
    if (DebugLevel >= 6) con("right[%d] >>>>>>>>>>>>>>>>>>>>>>>>\n", right);
  }
  if (left != 0) {
    if (Adas_Set_Flag(&Ldws_L_Flag, &Ldws_L_Count)) report('>', "rec] r_to_s CMD_NUM_ADAS_LW");
    if (DebugLevel >= 6) con("left[%d] <<<<<<<<<<<<<<<<<<<<<<<<<\n", left);
  }
}

void MyPreviewObserver::onAdasCars(int, int count, const corva::ui::CarInfo*) {
  if (Adas_Flag <= 0) return;
  bool warn = false;
  {
    // With no current warning, detections are counted in a window that the timer closes after 5
    // calls. More than Fcws_Detect_Sens detections raise the warning; for example, the 7th
    // detection does so when the threshold is 6.
    std::lock_guard<std::mutex> lock(Adas_Words_Lock);
    if (Fcws_Flag == 0) {
      if (Fcws_Detect_Flag == 0) {
        Fcws_Detect_Flag = 1;
        Fcws_Detect_Timer = 0;
        Fcws_Detect_Count = 0;
      }
      if (++Fcws_Detect_Count > Fcws_Detect_Sens) {
        Fcws_Detect_Flag = Fcws_Detect_Count = Fcws_Detect_Timer = 0;
        Fcws_Flag = 1;
        Fcws_Count = 0;
        warn = true;
      }
    }
  }
  if (warn) report('@', "rec] r_to_s CMD_NUM_ADAS_FC");
  if (DebugLevel >= 6) con("cars#%d ooooooooooooooooooooo\n", count);
}

void MyPreviewObserver::onAdasPlates(int, int count, const corva::ui::PlateInfo*) {
  TLOG(0x10000, "plates#%d [-----------------------]\n", count);
}

void MyPreviewObserver::onAdasSaveData(int, uint16_t, uint8_t, int, int, const uint16_t*) {
  // Calibration data is reported only while Adas_Flag is positive; the trace is logged either way.
  if (Adas_Flag > 0) report('B', "rec] r_to_s CMD_NUM_ADAS_CAL");
  TLOG(0x10004, "[adas] onAdasSaveData ()\n");
}

// ---- the hooks ----

static void Start_Hook_drvrec() {
  {
    // Restarts the start delay, so events are ignored for the first 50 timer calls, and rearms the
    // record checks.
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Start_Falg = 0;
    Event_Start_Count = 0;
  }
  Init_RecErr_Check_Value();
}

// Wires this file's functions into the skeleton; each observer factory lambda makes a new object
// every time it is called.
rec::Hooks Drive_Recorder_Hooks() {
  rec::Hooks h;
  h.name = "drive_recorder";
  h.folder = clipname::kFolders[clipname::kDriving].path;
  h.driving = true;
  h.kStartRecording = kStartRecording;
  h.kStopRecording = kStopRecording;
  h.kRecorderExitNow = kRecorderExitNow;
  h.init_value = Init_Value_drvrec;
  h.init_system = Init_System_drvrec;
  h.start_values = Start_Values_drvrec;
  h.start_reason = Start_Reason_drvrec;
  h.setting_logs = Setting_Logs_drvrec;
  h.init_map = Init_Map_drvrec;
  h.ui_map = Ui_Map_drvrec;
  h.camera_map = Camera_Map_drvrec;
  h.preview_map = Preview_Map_drvrec;
  h.preview_layout = Initial_Preview_Layout;
  h.preview_observer = [] { return std::shared_ptr<corva::ui::PreviewObserver>(std::make_shared<MyPreviewObserver>()); };
  h.frame_observer = [] {
    return std::shared_ptr<corva::ui::PreviewFrameObserver>(std::make_shared<MyFrameObserver>());
  };
  h.preview_adas = Preview_Adas_drvrec;
  h.recording_observer = [] { return std::shared_ptr<corva::MediaObserver>(std::make_shared<MyRecordingObserver>()); };
  h.adas_switch = Adas_Switch_drvrec;
  h.on_start = Start_Hook_drvrec;
  h.order = Action_from_Order_Cmd_rec;
  h.status = Make_Ver_Info_from_nCmd;
  h.timer = Check_Event_Flag_TimeOut;
  h.stall = &kStallRule;
  h.menu = &kMenu;
  h.command = Drive_Command;
  h.exit_command = Drive_Exit_Command;
  h.osd_thread = rec::osd_thread_main;
  h.read_gps = Read_Gps_for_Loop;
  return h;
}
