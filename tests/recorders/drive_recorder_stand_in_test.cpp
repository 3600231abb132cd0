// The driving recorder on the media stand-in in-process: the start-up
// against the stand-in's journal, the observers fed through control lines,
// the ADAS and swap orders, the debug-level record and the menu print.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "drive_recorder.h"
#include "fresh_process.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "order_cells.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "util_files.h"

namespace {

using Map = std::map<std::string, std::string>;

// The map text of a journal line ("... {a=1, b=2}") as key/value pairs.
Map map_of(const std::string& line) {
  // Takes the text between the first '{' and the last '}', splits it on ", " and keys each piece
  // by the text before its first '='. For example "x {a=1, b=2}" gives {a:1, b:2}. A line with no
  // braces, or "{}", gives an empty map.
  Map m;
  size_t open = line.find('{');
  size_t close = line.rfind('}');
  if (open == std::string::npos || close == std::string::npos) return m;
  std::string body = line.substr(open + 1, close - open - 1);
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find(", ", at);
    if (end == std::string::npos) end = body.size();
    std::string kv = body.substr(at, end - at);
    size_t eq = kv.find('=');
    m[kv.substr(0, eq)] = kv.substr(eq + 1);
    at = end + 2;
  }
  return m;
}

// Returns the first journal line whose text after its first space starts with `starts`. Returns ""
// when there is none, which map_of turns into an empty map.
std::string journal_line(const std::string& starts) {
  for (const auto& l : corva::sim::journal()) {
    size_t at = l.find(' ');
    if (at != std::string::npos && l.compare(at + 1, starts.size(), starts) == 0) return l;
  }
  return "";
}

// Counts journal lines that contain text anywhere. Each line counts at most once.
int journal_count(const std::string& text) {
  int n = 0;
  for (const auto& l : corva::sim::journal()) n += l.find(text) != std::string::npos;
  return n;
}

// Sleeps 1 ms between up to 4000 checks, roughly 4 s at least, until count lines are present. The
// final recount decides the result.
bool wait_for(const std::string& text, int count) {
  for (int i = 0; i < 4000 && journal_count(text) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return journal_count(text) >= count;
}

// Every test starts with fresh common words, recorder globals, IPC objects and sim journal. It
// also gets the two movie folders and a tp2825 cvstd of "1080p30", then creates and attaches the
// order areas.
class DriveRecorderStandIn : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    reset_drvrec_for_tests();
    testsupport::ipc_purge();
    corva::sim::reset();
    for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/sys/devices/tp2825"})
      std::filesystem::create_directories(tree()->path(d));
    tree()->write("/sys/devices/tp2825/cvstd", "1080p30");
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
  }
  // The command queue and the shared rec::ctx are reset before the sim and the areas. This way the
  // next test starts with no queued command and no recorder or preview handles left over.
  void TearDown() override {
    rec::reset_queue();
    rec::ctx = rec::Context();
    corva::sim::reset();
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }
};

// ---- start-up maps ----

// The full start-up maps for model 3 (two channels, display), two cameras,
// "mp4", a 1080 rear, an 8000 kbit/s front and a 4000 kbit/s rear setting,
// frame rate 0, header period 0, dynamic QP 1 and lane sensitivity 1.
const Map kInit = {{"plix-overwrite-if-exist", "0"}, {"plix-qsize-max", "40960"}, {"plix-write-chunk-size", "131072"},
                   {"plix-cache-size", "1024"},      {"media-cache-size", "40960"}, {"plix-log-flags", "47"}};
const Map kUi = {{"isp-camera-id", "0"},         {"lcd-dpi-x", "166.013071"},
                 {"lcd-dpi-y", "166.013071"},    {"system-font-size", "8"},
                 {"system-font-path", "/system/share/fonts/cour.ttf"}, {"display-rotation", "90"},
                 {"enable-touch", "0"}};
const Map kCameras = {{"front-camera-id", "0"},       {"front-capture-buffers", "5"}, {"front-capture-resolution", "1080p"},
                      {"front-fps", "30"},            {"front-subchannel-rotation", "270"},
                      {"rear-camera-id", "1"},        {"rear-capture-buffers", "5"},
                      {"rear-capture-resolution", "1080p"}, {"rear-fps", "30"}};
const Map kPreview = {
    {"rotation", "270"},
    {"enable-motion-detect", "0"},
    {"enable-adas", "1"},
    {"adas-gps-enabled", "0"},
    {"adas-gsensor-enabled", "1"},
    {"adas-force-default-view-angle", "0"},
    {"adas-default-horz-view-angle", "112"},
    {"adas-default-vert-view-angle", "58"},
    {"adas-collision-avoidance-sensitivity", "2"},
    {"adas-lane-departure-sensitivity", "1"},
    {"file-prefix", "alwa_"},
    {"file-extension", "mp4"},
    {"driving-folder-path", "/mnt/extsd/AlwaysMovie"},
    {"event-folder-path", "/mnt/extsd/EventMovie"},
    {"motion-folder-path", "/mnt/extsd/MotionMovie"},
    {"disable-plix-recording", "0"},
    {"recording-file-header-write-interval-secs", "5"},
    {"mp4-udta-size-max", "96000"},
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
    {"front-camera-id", "0"},
    {"front-h264-profile", "high"},
    {"front-h264-level", "level51"},
    {"front-resolution", "1080p"},
    {"front-bitrate", "7340032"},
    {"front-fps", "30"},
    {"front-venc-framerate", "30"},
    {"front-file-framerate", "30"},
    {"front-h264-keyframe-interval", "30"},
    {"front-h264-enable-cabac", "1"},
    {"front-h264-min-qp", "17"},
    {"front-h264-max-qp", "47"},
    {"front-h264-enable-fixqp", "0"},
    {"front-h264-fix-iqp", "10"},
    {"front-h264-fix-pqp", "20"},
    {"rear-camera-id", "1"},
    {"rear-h264-profile", "high"},
    {"rear-h264-level", "level51"},
    {"rear-resolution", "1080p"},
    {"rear-bitrate", "2097152"},
    {"rear-fps", "30"},
    {"rear-venc-framerate", "30"},
    {"rear-file-framerate", "30"},
    {"rear-h264-keyframe-interval", "30"},
    {"rear-h264-enable-cabac", "1"},
    {"rear-h264-min-qp", "17"},
    {"rear-h264-max-qp", "47"},
    {"rear-h264-enable-fixqp", "0"},
    {"rear-h264-fix-iqp", "10"},
    {"rear-h264-fix-pqp", "20"},
    {"rear-media-wait-timeout-secs", "3"},
    {"rear-media-wait-timeout-notify-oneshot", "1"},
    {"enable-dynamic-qp-range", "1"},
    {"dynamic-qp-increase-factor", "2"},
    {"dynamic-qp-decrease-factor", "1"},
    {"dynamic-qp-underflow-threshold", "6"},
    {"snd-card", "0"},
    {"snd-dev", "0"},
    {"snd-input-channels", "1"},
    {"snd-input-sample-size", "16"},
    {"snd-input-sampling-rate", "16000"},
    {"front-osd-font-size", "8"},
    {"rear-osd-font-size", "8"},
    {"osd-font-face", "S_titled4"},
    {"osd-text-color", "250,250,250"},
    {"osd-outline-color", "0,0,0"},
    {"osd-horz-align", "left"},
    {"osd-vert-align", "bottom"},
    {"osd-font-path", "/system/share/fonts/S_titled4.ttf"},
};

// The run stops at its first poll: the exit order follows the '2'.
void exit_after_start() {
  // Used as the on_start hook: it clears the error checks and event counters, then queues the exit
  // order. The run therefore answers '2', reads CMD_NUM_EXIT at its first poll and stops.
  Init_RecErr_Check_Value();
  Event_Start_Falg = Event_Start_Count = 0;
  Wchar_shm_s_to_r(CMD_NUM_EXIT);
}

// Each row sets the model, the front bitrate, the fps and the debug level in the config globals
// and debug_mode.txt. It then runs rec::run in-process with the exit-after-start hook and compares
// the journaled start-up maps against kInit, kUi, kCameras and kPreview with the row's changes
// applied.
TEST_F(DriveRecorderStandIn, StartUpMapsAndHeaderInTheJournal) {
  struct Row {
    int model;
    std::vector<std::string> args;
    int front_kbps, fps_set, debug_level;
    Map cameras_diff, preview_diff;
    std::vector<std::string> absent;
    const char* header;
  } rows[] = {
      {3, {"mp4", "0", "1", "270", "1080"}, 8000, 0, 0, {}, {}, {}, "$IKR220_V1.8.9CH:2"},
      // Model 2 has no rear channel: the bitrate setting holds, 60 fps; no
      // rear keys but the rear font size; "AVI" in capitals.
      {2,
       {"AVI", "0", "-1", "90"},
       12001,
       0,
       7,
       {{"front-fps", "60"}, {"front-subchannel-rotation", "90"}},
       {{"file-extension", "AVI"},
        {"avi-strd-size-max", "96000"},
        {"front-bitrate", "7340032"},
        {"front-fps", "60"},
        {"front-venc-framerate", "60"},
        {"front-file-framerate", "60"},
        {"front-h264-keyframe-interval", "60"},
        {"front-osd-font-size", "6"},
        {"rear-osd-font-size", "6"}},
       {"rear-camera-id", "rear-capture-buffers", "rear-capture-resolution", "rear-fps", "mp4-udta-size-max"},
       "$IKT410_V1.8.9CH:1"},
  };
  for (const Row& r : rows) {
    corva::sim::reset();
    memset(&v3Cfg_Run_, 0, sizeof v3Cfg_Run_);
    Cfg_T07_VerSet_.model_number = r.model;
    Cfg_V01_Videos_.f_bitrate_kbps = r.front_kbps;
    Cfg_V01_Videos_.r_bitrate_kbps = 4000;
    Cfg_T12_DbgTst_.dynamic_qp = 1;
    Cfg_V12_DbgTst_.header_period = 0;
    v3Cfg_Run_.fps_set = r.fps_set;
    v3Cfg_Run_.ADAS_LDWS_Sens = 1;
    // Publishes the run configuration to the shared packet that the run reads.
    Write_shm_packet_cfg(&v3Cfg_Run_, 500);
    tree()->write("/mnt/extsd/debug_mode.txt", std::to_string(r.debug_level));
    Wchar_shm_s_to_r('5');
    rec::Hooks h = Drive_Recorder_Hooks();
    h.on_start = exit_after_start;
    std::vector<char*> argv = {const_cast<char*>("drive_recorder")};
    for (const auto& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
    ASSERT_EQ(rec::run(static_cast<int>(argv.size()), argv.data(), h), 0);
    // The areas are attached again before r_to_s is read back after the run.
    Attach_All_Shm_Id_cmd_packet(1);

    // Expected maps are built from the base maps: changed values are applied first, then the keys
    // listed as absent are removed.
    Map cameras = kCameras, preview = kPreview;
    for (const auto& kv : r.cameras_diff) cameras[kv.first] = kv.second;
    for (const auto& kv : r.preview_diff) preview[kv.first] = kv.second;
    for (const auto& k : r.absent) {
      cameras.erase(k);
      preview.erase(k);
    }
    // With rear id -1, every key with the "rear-" prefix (rfind at 0 is a prefix test) is dropped.
    // The rear OSD font size is the one rear key that stays.
    if (r.args[2] == "-1") {
      for (auto* m : {&cameras, &preview})
        for (auto it = m->begin(); it != m->end();)
          it = it->first.rfind("rear-", 0) == 0 && it->first != "rear-osd-font-size" ? m->erase(it) : std::next(it);
    }
    EXPECT_EQ(map_of(journal_line("initialize ")), kInit) << r.model;
    EXPECT_EQ(map_of(journal_line("ui::setup ")), kUi) << r.model;
    EXPECT_EQ(map_of(journal_line("configCameras ")), cameras) << r.model;
    EXPECT_EQ(map_of(journal_line("ui::createPreview camera=0 ")), preview) << r.model;
    // The recorder receives exactly the same map as the preview.
    EXPECT_EQ(map_of(journal_line("createRecorder folder=/mnt/extsd/AlwaysMovie ")), preview) << r.model;
    // The 18-byte stream header differs per model: IKR220 with CH:2 for model 3, IKT410 with CH:1
    // for model 2.
    EXPECT_NE(journal_line("startRecording ").find(std::string("header=") + r.header + " len=18"), std::string::npos)
        << journal_line("startRecording ");
    // destroy before finalize, after the recording stopped
    EXPECT_NE(journal_line("destroyRecorder "), "");
    EXPECT_EQ(Rchar_shm_r_to_s(), CMD_NUM_EXIT);
  }
}

// ---- observers fed through control lines ----

class DriveRecorderObservers : public DriveRecorderStandIn {
 protected:
  void SetUp() override {
    DriveRecorderStandIn::SetUp();
    memset(&v3Cfg_Run_, 0, sizeof v3Cfg_Run_);
    Init_Value_drvrec();
    RearCam_Char = 'D';
    strcpy(file_ext, "mp4");
    rec::ctx.args.ext = "mp4";
    ASSERT_GE(corva::initialize({}), 0);
    ASSERT_GE(corva::ui::setup({}), 0);
    corva::KeyValueMap map = {{"enable-adas", "1"},
                              {"file-prefix", "alwa_"},
                              {"file-extension", "mp4"},
                              {"event-post-recording-seconds", "20"},
                              {"rear-camera-id", "1"}};
    rec::ctx.preview = corva::ui::createPreview(0, map);
    corva::ui::setPreviewObserver(rec::ctx.preview, std::make_shared<MyPreviewObserver>());
    corva::ui::previewStart(rec::ctx.preview);
    rec::ctx.observer = std::make_shared<MyRecordingObserver>();
    rec::ctx.recorder = corva::createRecorder("/mnt/extsd/AlwaysMovie", map);
    ASSERT_NE(rec::ctx.recorder, nullptr);
    ASSERT_GE(corva::startRecording(rec::ctx.recorder, rec::ctx.observer, nullptr, ma_strd_data_header_, 18), 0);
    rec::ctx.recording = true;
    corva::sim::step(10);
  }
  // A joinable std::thread must not be destroyed, and the base teardown resets rec::ctx. So a
  // command thread that is still running gets the exit-now command and is joined first.
  void TearDown() override {
    if (cmd_thread_.joinable()) {
      rec::postCommand(kRecorderExitNow);
      cmd_thread_.join();
    }
    DriveRecorderStandIn::TearDown();
  }
  void start_command_thread() { cmd_thread_ = std::thread(rec::command_loop, Drive_Recorder_Hooks()); }
  void stop_command_thread() {
    rec::postCommand(kRecorderExitNow);
    cmd_thread_.join();
  }
  static unsigned char inject(const std::string& line, int ms = 10) {
    Wchar_shm_r_to_s('0');
    EXPECT_EQ(corva::sim::inject(line), 0) << line;
    corva::sim::step(ms);
    return Rchar_shm_r_to_s();
  }
  std::thread cmd_thread_;
};

TEST_F(DriveRecorderObservers, ClipNamesComeFromTheLocalTime) {
  // 2024-03-07 08:05:09 local, rear track, mp4
  EXPECT_NE(journal_line("queryNewFilePath ").find("-> /mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4"),
            std::string::npos)
      << journal_line("queryNewFilePath ");
  EXPECT_TRUE(tree()->exists("/mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4"));
}

// After 1 s a size report 'm' carries the front size in data[0] and the file size in data[2].
// While the cell holds an unread '7', ';' or 'U', later reports leave it alone. Once the cell is
// back to '0', the next report writes 'm' again.
TEST_F(DriveRecorderObservers, SizeReportLeavesAnUnreadReportAndFollowsTheNextOne) {
  Wchar_shm_r_to_s('0');
  corva::sim::step(1000);
  _Shmem_Cmd_4_Data_12 r{};
  Rchar_cmd4_data12_r_to_s(&r);
  EXPECT_EQ(r.cmd[0], 'm');
  EXPECT_GT(r.data[0], 0);
  EXPECT_EQ(r.data[0], RecSize_F_New);
  EXPECT_EQ(r.data[2], Rec_FileSize_New);
  for (unsigned char pending : {'7', ';', 'U'}) {
    Wchar_shm_r_to_s(pending);
    corva::sim::step(1000);
    EXPECT_EQ(Rchar_shm_r_to_s(), pending);
  }
  Wchar_shm_r_to_s('0');  // the controller took it
  corva::sim::step(1000);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'm');
}

// Media time-out 411 gives 121 twice, then 123 on the third report, whatever its flag. With
// Fcws_Detect_Sens 6, six car callbacks stay silent and the seventh gives '@'. After that, car and
// crash codes stay blocked through 24 timeout checks and are released only by the 25th.
TEST_F(DriveRecorderObservers, MediaTimeOutsAndAdasCodes) {
  EXPECT_EQ(inject("error 411 1"), 121);
  EXPECT_EQ(inject("error 411 1"), 121);
  EXPECT_EQ(inject("error 411 1"), 123);
  EXPECT_EQ(inject("error 411 0"), 123);  // never reset
  EXPECT_EQ(inject("error 301 0"), '0');   // other errors only log

  Adas_Flag = 1;
  Fcws_Detect_Sens = 6;
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(inject("cars 3"), '0') << i;
  EXPECT_EQ(inject("cars 0"), '@');  // callbacks count, not cars
  for (int check = 0; check < 24; ++check) {
    EXPECT_EQ(inject("cars 9"), '0') << check;
    EXPECT_EQ(inject("crash"), '0') << check;
    Check_Event_Flag_TimeOut();
  }
  Check_Event_Flag_TimeOut();  // the 25th check ends the block
  EXPECT_EQ(inject("crash"), '@');

  Wchar_shm_r_to_s('0');
  // The cell is checked after the step, so only the later of the two lane codes can be seen.
  corva::sim::inject("lane 1 1 1");
  // '?' goes first, '>' right after it
  corva::sim::step(10);
  EXPECT_EQ(Rchar_shm_r_to_s(), '>');
  EXPECT_EQ(Ldws_R_Flag, 1);
  EXPECT_EQ(Ldws_L_Flag, 1);
  EXPECT_EQ(inject("savedata"), 'B');

  Init_Value_drvrec();  // Adas_Flag 0: no code at all
  for (const char* line : {"lane 1 1 1", "crash", "savedata", "cars 1"}) EXPECT_EQ(inject(line), '0') << line;
}

// A stop report with a nonzero reason (301) makes the command thread stop the recording. The exit
// command stops it once more, giving 2 calls. A reason of 0 queues nothing, so the third call
// comes from the exit alone.
TEST_F(DriveRecorderObservers, PlatformStopWithAReasonPostsTheStopCommand) {
  start_command_thread();
  inject("stopped 301", 10);
  EXPECT_TRUE(wait_for("stopRecording ", 1));
  stop_command_thread();
  EXPECT_FALSE(rec::ctx.recording);
  EXPECT_EQ(journal_count("stopRecording "), 2);  // and once more at the exit

  ASSERT_GE(corva::startRecording(rec::ctx.recorder, rec::ctx.observer, nullptr, ma_strd_data_header_, 18), 0);
  start_command_thread();
  inject("stopped 0", 10);
  stop_command_thread();
  EXPECT_EQ(journal_count("stopRecording "), 3);  // only the exit's
}

TEST_F(DriveRecorderObservers, EventClipThatNeverCompletesEndsAtThe105thCheck) {
  EXPECT_EQ(corva::sim::inject("event_complete never"), 0);
  for (int i = 0; i < 50; ++i) Check_Event_Flag_TimeOut();
  Wchar_shm_r_to_s('0');
  Action_from_Order_Cmd_rec(CMD_NUM_GSS_EVT);
  EXPECT_EQ(Rchar_shm_r_to_s(), '7');
  // The command thread's work, done here so the clip is registered before
  // the sim time moves.
  rec::reset_queue();
  Drive_Command(rec::ctx, kStartEventRecording);
  EXPECT_NE(journal_line("startEventRecording ").find("path=/mnt/extsd/EventMovie/event_20240307_080509_D.mp4"),
            std::string::npos)
      << journal_line("startEventRecording ");
  Wchar_shm_r_to_s('0');
  corva::sim::step(30000);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'm');  // size reports, no completion
  for (int i = 0; i < 104; ++i) Check_Event_Flag_TimeOut();
  EXPECT_NE(Rchar_shm_r_to_s(), ';');
  Check_Event_Flag_TimeOut();
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
}

// With the button event started, 20.5 s of sim time exceed the 20 s post-recording time, so the
// completed clip reports ';' and clears the event type and flag. Once rec::ctx.recording is false,
// the start command only prints "not recording" and adds no journal call.
TEST_F(DriveRecorderObservers, CompletedClipReportsAndAnEventBeforeRecordingIsRefused) {
  for (int i = 0; i < 50; ++i) Check_Event_Flag_TimeOut();
  Action_from_Order_Cmd_rec(CMD_NUM_BUT_EVT);
  rec::reset_queue();
  Drive_Command(rec::ctx, kStartEventRecording);
  Wchar_shm_r_to_s('0');
  corva::sim::step(20500);
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');  // the size reports after it leave it for the controller
  EXPECT_EQ(Event_Type_Char, 0);
  EXPECT_EQ(Event_Rec_Flag, 0);
  EXPECT_EQ(Event_Start_Falg, 2);
  EXPECT_EQ(journal_count("event clip "), 1);

  rec::ctx.recording = false;
  testing::internal::CaptureStdout();
  Drive_Command(rec::ctx, kStartEventRecording);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("not recording"), std::string::npos);
  EXPECT_EQ(journal_count("startEventRecording "), 1);
}

// ---- orders on the preview ----

TEST_F(DriveRecorderObservers, AdasOrdersAndARefusedSwitchOn) {
  // Two 'j' orders make a single previewEnableADAS call. A forced failure leaves ADAS off, and the
  // next 'i' switches it on. The journal shows two parameterized calls across the three 'i'
  // orders, the last with a forced view angle of 111 by 58.
  adas_enabled_ = true;
  Action_from_Order_Cmd_rec('j');
  EXPECT_FALSE(adas_enabled_);
  Action_from_Order_Cmd_rec('j');  // already off
  EXPECT_EQ(journal_count("ui::previewEnableADAS #"), 1);
  corva::sim::inject("fail previewEnableADASWithParameters");
  Action_from_Order_Cmd_rec('i');
  EXPECT_FALSE(adas_enabled_);
  Action_from_Order_Cmd_rec('i');  // tries again
  EXPECT_TRUE(adas_enabled_);
  Action_from_Order_Cmd_rec('i');
  auto l = journal_line("ui::previewEnableADASWithParameters ");
  EXPECT_EQ(journal_count("ui::previewEnableADASWithParameters "), 2);
  EXPECT_EQ(map_of(l), (Map{{"adas-gps-enabled", "0"},
                            {"adas-gsensor-enabled", "1"},
                            {"adas-force-default-view-angle", "1"},
                            {"adas-default-horz-view-angle", "111"},
                            {"adas-default-vert-view-angle", "58"}}));
}

// The swap orders 'E' and 'F' are carried out by the command thread. Stopping it joins the thread,
// so the journal is complete before counting: model 5 adds no swap, model 3 adds one per order.
TEST_F(DriveRecorderObservers, SwapOrderIgnoredOnModel5) {
  rec::ctx.width = 480;
  rec::ctx.height = 320;
  for (int model : {5, 3}) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    int before = journal_count("ui::previewSwapSurfaces");
    start_command_thread();
    Action_from_Order_Cmd_rec('E');
    Action_from_Order_Cmd_rec('F');
    stop_command_thread();
    EXPECT_EQ(journal_count("ui::previewSwapSurfaces") - before, model == 5 ? 0 : 2) << model;
  }
}

// ---- the 200 ms poll ----

TEST_F(DriveRecorderStandIn, DebugLevelRecordCountsAsAnOrder) {
  Init_Value_drvrec();
  ZVDBG_Level = 1;
  unsigned char rec4[4] = {CMD_NUM_DEBUG_LEVEL, 1, 5, 0};
  Write_cmd4__ShmAddr(Shm_addr_s_to_r, rec4);
  Make_Ver_Info_from_nCmd('5');
  int count = PwrOnn_Count;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rec::order_tick(Drive_Recorder_Hooks(), false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
  unsigned char now[4];
  Read__cmd4__ShmAddr(Shm_addr_s_to_r, now);
  EXPECT_EQ(now[2], 5);  // only the first byte is written over
  EXPECT_EQ(ZVDBG_Level, 5);
  EXPECT_EQ(PwrOnn_Count, count + 1);  // the status hook counted it as any byte
}

// The reboot order makes order_tick return false, so the run stops. The menu line prints the exit
// order's name, and the order cell is cleared to '0'.
TEST_F(DriveRecorderStandIn, RebootOrderStopsLikeExitAndIsNamedAsExit) {
  Init_Value_drvrec();
  ZVDBG_Level = 1;
  char exit_name[64] = {};
  Printf_CMD_NUM_name(CMD_NUM_EXIT, exit_name);
  Wchar_shm_s_to_r(CMD_NUM_REBOOT);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(rec::order_tick(Drive_Recorder_Hooks(), false));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(std::string("[Menu] = ") + exit_name + " \n"), std::string::npos) << out;
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
}

// At level 4 the menu prints only a leading newline, the dashes and the "[Menu] =" line with the
// order's name. At level 5 it adds every item line and the persistent-cache state between two dash
// lines.
TEST_F(DriveRecorderStandIn, MenuAtBothDebugLevels) {
  const std::string dashes(54, '-');
  char name[64] = {};
  Printf_CMD_NUM_name('7', name);
  ZVDBG_Level = 4;
  testing::internal::CaptureStdout();
  print_menu('7');
  std::string shortform = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shortform.find("    i: enable/disable ADAS"), std::string::npos);
  EXPECT_NE(shortform.find(dashes + "\n"), std::string::npos);
  EXPECT_NE(shortform.find(std::string("[Menu] = ") + name + " \n"), std::string::npos);
  EXPECT_EQ(shortform[0], '\n');

  ZVDBG_Level = 5;
  testing::internal::CaptureStdout();
  print_menu('7');
  std::string verbose = testing::internal::GetCapturedStdout();
  size_t at = 0;
  for (const char* want :
       {"\n------------------------------------------------------\n", "[Menu] = ", "    E: swap preview surfaces\n",
        "    7: start event recording\n", "    8: start button event recording\n", "    i: enable/disable ADAS\n",
        "    f: make PLIX queue full (test only)\n", "    h: make PLIX queue half-full (test only)\n",
        "    r: release PLIX queue full or half-full (test only)\n", "    1: exit\n",
        "    persistent cache: DISABLED\n", "------------------------------------------------------\n"}) {
    // Each search starts after the previous match, so the expected lines must appear in this
    // order.
    size_t found = verbose.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << " in " << verbose;
    at = found + strlen(want);
  }
}

}  // namespace
