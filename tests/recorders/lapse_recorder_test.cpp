// The parking time-lapse recorder: start-up against the stand-in's
// journal, the frame-rate toggle, clip and event names, the size report
// with its statistics line, the stall checks, the status word, and the
// program's usage and SIGINT stop as a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "fresh_process.h"
#include "ipc_purge.h"
#include "lapse_recorder.h"
#include "model_table.h"
#include "order_cells.h"
#include "recorder_words.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "util_files.h"

namespace {

using Map = std::map<std::string, std::string>;

// Keeps the journal lines whose text after the first space starts with starts, and returns them
// without that first field. A line with no space is skipped.
std::vector<std::string> journal_from(const std::string& starts) {
  std::vector<std::string> out;
  for (const auto& l : corva::sim::journal()) {
    size_t at = l.find(' ');
    if (at != std::string::npos && l.compare(at + 1, starts.size(), starts) == 0) out.push_back(l.substr(at + 1));
  }
  return out;
}

// Reads the text between the first '{' and the last '}' as key=value pairs split on ", ", so "x
// {a=1, b=2}" gives a -> 1 and b -> 2. Missing braces give an empty map, and so does "{}", where
// the loop never runs.
Map map_of(const std::string& line) {
  Map m;
  size_t open = line.find('{'), close = line.rfind('}');
  if (open == std::string::npos || close == std::string::npos) return m;
  std::string body = line.substr(open + 1, close - open - 1);
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find(", ", at);
    if (end == std::string::npos) end = body.size();
    std::string kv = body.substr(at, end - at);
    m[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    at = end + 2;
  }
  return m;
}

class LapseRecorder : public testsupport::DeviceTreeTest {
 protected:
  // Besides the shared reset, SetUp creates the motion and event folders, attaches the areas, sets
  // the start values and sets debug level 1. It clears the status slot to '0' so each case reads
  // only its own reports. TearDown empties the queue and replaces the context, dropping its
  // recorder and observer, before the platform reset.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    reset_parklap_for_tests();
    testsupport::ipc_purge();
    corva::sim::reset();
    for (const char* d : {"/mnt/extsd/MotionMovie", "/mnt/extsd/EVENT"})
      std::filesystem::create_directories(tree()->path(d));
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
    Init_Value_parklap();
    ZVDBG_Level = 1;
    Wchar_shm_r_to_s('0');
  }
  void TearDown() override {
    rec::reset_queue();
    rec::ctx = rec::Context();
    corva::sim::reset();
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }
  // A recording recorder on the stand-in, as the command thread has it.
  void recording(const std::string& ext, char rear) {
    // Applies the args, adds an observer, and creates a recorder in MotionMovie with file prefix
    // motion_. It then starts recording with the 18-byte header and takes ten simulated steps. A
    // rear char of 'D' maps to camera 1, any other char to -1, front only.
    ASSERT_GE(corva::initialize({}), 0);
    rec::Args a;
    a.ext = ext;
    a.rear_id = rear == 'D' ? 1 : -1;
    rec::apply_args(a);
    rec::ctx.args = a;
    rec::ctx.observer = std::make_shared<MyRecordingObserver>();
    rec::ctx.recorder = corva::createRecorder("/mnt/extsd/MotionMovie", {{"file-prefix", "motion_"}});
    ASSERT_NE(rec::ctx.recorder, nullptr);
    ASSERT_GE(corva::startRecording(rec::ctx.recorder, rec::ctx.observer, nullptr, false, ma_strd_data_header_, 18),
              0);
    rec::ctx.recording = true;
    corva::sim::step(10);
  }
};

TEST_F(LapseRecorder, StartUpMapsHeaderAndUsageEveryStart) {
  struct Row {
    int model;
    const char* rear_type;
    const char* header;
    const char* front_font;
    const char* rear_font;
    const char* rear_res;
  } rows[] = {{2, nullptr, "$IKT410_V1.8.9CH:1", "8", "5", "720p"},
              {7, "1080", "$IORBITAV1.8.9CH:2", "6", "6", "1080p"},
              {9, "720", "$IORBITAV1.8.9CH:2", "8", "5", "720p"}};
  for (const Row& r : rows) {
    corva::sim::reset();
    // Each row writes its model number and flip_video 1 into the config area at 500 and sets start
    // order '4'. Model 2 without a rear type gets the one-channel header and 720p. Model 7 with
    // 1080 gets 1080p and font size 6 on both cameras.
    Cfg_T07_VerSet_.model_number = r.model;
    v3Cfg_Run_.flip_video = 1;
    Write_shm_packet_cfg(&v3Cfg_Run_, 500);
    Wchar_shm_s_to_r('4');
    runner::clear_journal();
    rec::Hooks h = Lapse_Recorder_Hooks();
    // Static because the hook is a lambda without captures. It keeps the status slot as it stood
    // when start-up finished.
    static unsigned char first_report;
    h.on_start = [] {
      first_report = Rchar_shm_r_to_s();
      // Writing the exit order makes run end right after start-up, so every row runs a full start
      // and shutdown.
      Wchar_shm_s_to_r(CMD_NUM_EXIT);
    };
    std::vector<const char*> argv = {"lapse_recorder", "mp4", "0", "1", "270"};
    if (r.rear_type != nullptr) argv.push_back(r.rear_type);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rec::run(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), h), 0);
    std::string out = testing::internal::GetCapturedStdout();
    Attach_All_Shm_Id_cmd_packet(1);
    // The usage text is printed on every start, even with enough arguments.
    EXPECT_NE(out.find("\nUSAGE: lapse_recorder <avi|mp4> <front camera1 id> <rear camera2 id> <rotation> "
                       "<rear_resolution> \nExample: lapse_recorder mp4 0 1 270 1080 / lapse_recorder mp4 0 1 270 720 "
                       "\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("===start_info: lapse_recorder_2021.02.10_ZQ 1_8_9 \r\n"), std::string::npos);
    EXPECT_NE(out.find("===build_info: Apr 19 2021_16:47:01 \r\n"), std::string::npos);
    // Start order '4' appears in the start line and leaves ACC OFF as the status text. Both
    // bitrates are 327680 (320 x 1024).
    EXPECT_NE(out.find("server_start_cmd=4  bitrate=327680_327680"), std::string::npos);
    EXPECT_NE(out.find("bitrates: front 327680, rear 327680\n"), std::string::npos);
    EXPECT_EQ(first_report, '2');
    EXPECT_STREQ(Ver_Info, "ACC OFF  ");
    auto cmds = runner::journal();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "/sbin/hwclock -s --hctosys"), cmds.end());

    // Each call's settings are read from its first journal line: four platform settings, five UI
    // settings and nine camera settings.
    EXPECT_EQ(map_of(journal_from("initialize ")[0]), (Map{{"plix-normal-qsize", "20"},
                                                           {"plix-event-qsize", "20"},
                                                           {"plix-cache-size", "1024"},
                                                           {"media-cache-size", "8192"}}));
    EXPECT_EQ(map_of(journal_from("ui::setup ")[0]).size(), 5u);
    Map cams = map_of(journal_from("configCameras ")[0]);
    EXPECT_EQ(cams.size(), 9u);
    EXPECT_EQ(cams["front-capture-buffers"], "4");
    EXPECT_EQ(cams["rear-capture-resolution"], r.rear_res);
    Map p = map_of(journal_from("createRecorder folder=/mnt/extsd/MotionMovie ")[0]);
    // The recorder and the preview receive the same 57-key map.
    EXPECT_EQ(p, map_of(journal_from("ui::createPreview camera=0 ")[0]));
    EXPECT_EQ(p.size(), 57u);
    const Map fixed = {{"enable-motion-detect", "0"}, {"mp4-udta-size-max", "320000"},
                       {"file-duration-secs", "600"}, {"front-bitrate", "327680"},
                       {"rear-bitrate", "327680"},    {"front-h264-framerate", "30"},
                       {"rear-avi-framerate", "30"},  {"front-h264-min-qp", "18"},
                       {"rear-h264-max-qp", "48"},    {"rear-hflip", "1"},
                       {"snd-card", "-1"},            {"snd-dev", "-1"},
                       {"rear-camera-id", "1"},       {"file-prefix", "motion_"}};
    for (const auto& kv : fixed) EXPECT_EQ(p[kv.first], kv.second) << kv.first;
    EXPECT_EQ(p.count("avi-strd-size-max"), 0u);
    EXPECT_EQ(p["front-osd-font-size"], r.front_font) << r.model;
    EXPECT_EQ(p["rear-osd-font-size"], r.rear_font) << r.model;
    EXPECT_EQ(p["rear-resolution"], r.rear_res);
    ASSERT_FALSE(journal_from("startRecording ").empty());
    EXPECT_NE(journal_from("startRecording ")[0].find(std::string("flag=0 header=") + r.header + " len=18"),
              std::string::npos)
        << journal_from("startRecording ")[0];
    // destroy and finalize keep the last matching line index. destroy > 0 shows the call happened,
    // and it must come before the platform is finalized.
    auto lines = corva::sim::journal();
    size_t destroy = 0, finalize = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(" destroyRecorder ") != std::string::npos) destroy = i;
      if (lines[i].find(" finalize") != std::string::npos) finalize = i;
    }
    EXPECT_GT(destroy, 0u);
    EXPECT_LT(destroy, finalize);
  }
}

TEST_F(LapseRecorder, TwoTogglesReturnToThirtyFramesPerSecond) {
  recording("mp4", 'D');
  // Each toggle changes only the h264 frame rates (30 to 1 and back) while the AVI rates stay 30.
  // The recording is stopped and started again each time: one start from recording() plus one per
  // toggle makes three.
  Lapse_Command(rec::ctx, kToggleTimeLapse);
  EXPECT_EQ(current_fps_, 1);
  Lapse_Command(rec::ctx, kToggleTimeLapse);
  EXPECT_EQ(current_fps_, 30);
  auto changes = journal_from("changeRecorderParameters ");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(map_of(changes[0]), (Map{{"front-h264-framerate", "1"},
                                     {"rear-h264-framerate", "1"},
                                     {"front-avi-framerate", "30"},
                                     {"rear-avi-framerate", "30"}}));
  EXPECT_EQ(map_of(changes[1]), (Map{{"front-h264-framerate", "30"},
                                     {"rear-h264-framerate", "30"},
                                     {"front-avi-framerate", "30"},
                                     {"rear-avi-framerate", "30"}}));
  EXPECT_EQ(journal_from("startRecording ").size(), 3u);
  EXPECT_EQ(journal_from("stopRecording ").size(), 2u);
  EXPECT_TRUE(rec::ctx.recording);
}

TEST_F(LapseRecorder, OrdersThatNeedARecording) {
  recording("mp4", 'F');
  // With the flag cleared, the toggle only prints "no recording" and the event order prints to
  // stderr; neither reaches the platform.
  rec::ctx.recording = false;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Lapse_Command(rec::ctx, kToggleTimeLapse);
  Lapse_Command(rec::ctx, kStartEventRecording);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no recording\n"), std::string::npos);
  EXPECT_NE(err.find("not recording\r\n"), std::string::npos);
  EXPECT_TRUE(journal_from("changeRecorderParameters ").empty());
  EXPECT_TRUE(journal_from("startEventRecording ").empty());
}

TEST_F(LapseRecorder, ClipAndEventNames) {
  struct Row {
    const char* ext;
    char rear;
    const char* clip;
    const char* event;
  } rows[] = {{"avi", 'F', "/mnt/extsd/MotionMovie/motion_20240307_080509_F.avi", "/mnt/extsd/EVENT/evt_20240307_080509.avi"},
              {"AVI", 'D', "/mnt/extsd/MotionMovie/motion_20240307_080509_D.AVI", "/mnt/extsd/EVENT/evt_20240307_080509.AVI"},
              {"mp4x", 'D', "/mnt/extsd/MotionMovie/motion_20240307_080509_D.mp4", "/mnt/extsd/EVENT/evt_20240307_080509.mp4x"}};
  // The clip name keeps the extension's case and adds _F or _D for the rear camera. "mp4x" clips
  // become .mp4, while event clips keep the extension as given.
  for (const Row& r : rows) {
    corva::sim::reset();
    recording(r.ext, r.rear);
    VidInfo_Count = 7;
    std::string path;
    // The event mode passed here still yields a clip in MotionMovie, and asking for a new path
    // resets VidInfo_Count.
    MyRecordingObserver().queryNewFilePath(nullptr, corva::RECORDING_MODE_EVENT, false, false, path);
    EXPECT_EQ(path, r.clip);
    EXPECT_EQ(VidInfo_Count, 0);
    Lapse_Command(rec::ctx, kStartEventRecording);
    auto started = journal_from("startEventRecording ");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find(std::string("path=") + r.event + " "), std::string::npos) << started[0];
  }
}

TEST_F(LapseRecorder, EventClipsAreNotReportedAndNeedTheirFolder) {
  recording("mp4", 'D');
  // Stepping 1500 lets the injected event completion happen: the clip is journaled but not
  // reported, so the slot holds neither ';' nor '7'.
  corva::sim::inject("event_complete 1000");
  Wchar_shm_r_to_s('0');
  Lapse_Command(rec::ctx, kStartEventRecording);
  corva::sim::step(1500);
  EXPECT_EQ(journal_from("event clip ").size(), 1u);
  EXPECT_NE(Rchar_shm_r_to_s(), ';');
  EXPECT_NE(Rchar_shm_r_to_s(), '7');
  // Without the EVENT folder, the start fails with a message on stderr.
  std::filesystem::remove_all(tree()->path("/mnt/extsd/EVENT"));
  testing::internal::CaptureStderr();
  Lapse_Command(rec::ctx, kStartEventRecording);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("start event recording failed!\r\n"), std::string::npos);
}

TEST_F(LapseRecorder, StallChecks) {
  RecErr_F_Flag = RecErr_R_Flag = 1;
  testing::internal::CaptureStdout();
  // The lapse recorder reports a stall after ten checks with 2 KB growth, two fewer than the
  // driving recorder's twelve. The first stalled check is logged as count 1, size 102, gap 2.
  int size = 100;
  Check_Record_Error__Always_F(size);  // the first check sees the whole size
  for (int s = 1; s <= 9; ++s) Check_Record_Error__Always_F(size += 2);
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  Check_Record_Error__Always_F(size += 2);  // the tenth stalled check
  EXPECT_EQ(Rchar_shm_r_to_s(), 'U');
  Wchar_shm_r_to_s('0');
  // Growth of 3 KB per check is not a stall, so twenty checks stay silent.
  for (int s = 1; s <= 20; ++s) Check_Record_Error__Always_F(size += 3);
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');  // 3 KB a second is growth
  // A shrinking size also resets the count to zero.
  Check_Record_Error__Always_F(size - 50);  // shrinking too
  EXPECT_EQ(RecErr_F_Count, 0);
  // An idle recorder reports every 10 s.
  int reports = 0;
  // Idle at size 0, the rear check reports at checks 10, 20 and 30 only. Clearing the slot after
  // each report lets the next one through.
  for (int s = 1; s <= 30; ++s) {
    Check_Record_Error__Always_R(0);
    if (Rchar_shm_r_to_s() == 'V') {
      ++reports;
      EXPECT_EQ(s % 10, 0) << s;
      Wchar_shm_r_to_s('0');
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reports, 3);
  EXPECT_NE(out.find("[v3rec] Record_Err2 state count=10 size=0 s_gap=0 \r\n"), std::string::npos);
  EXPECT_NE(out.find("[v3rec] Record_Err1 state count=1 size=102 s_gap=2 \r\n"), std::string::npos);
}

TEST_F(LapseRecorder, SizeRecordEveryReportStatisticsByLevel) {
  corva::MediaInfoEx info;
  // Sizes are reported in whole KB: 5 x 1024 bytes give 5, and 3 x 1024 + 1023 give 3, with the
  // spare bytes dropped.
  info.normal.front = 5 * 1024;
  info.normal.rear = 3 * 1024 + 1023;
  info.recorded_us = 3723000042LL;  // 1:02:03.000042
  info.normal.queue = 7;
  MyRecordingObserver o;
  // At level 3, two of the ten calls print the statistics line; at level 4, every call does. The
  // 'm' record is written on all ten either way. DbgCnt_A is reset for each level so both start
  // counting from zero.
  for (int level : {3, 4}) {
    ZVDBG_Level = level;
    DbgCnt_A = 0;
    testing::internal::CaptureStdout();
    int records = 0;
    for (int i = 0; i < 10; ++i) {
      Wchar_shm_r_to_s('0');
      o.onInfoEx(nullptr, info);
      _Shmem_Cmd_4_Data_8 r{};
      Rchar_cmd4_data8_r_to_s(&r);
      records += r.cmd[0] == 'm' && r.data[0] == 5 && r.data[1] == 3;
    }
    std::string out = testing::internal::GetCapturedStdout();
    int lines = 0;
    for (size_t at = out.find("Lapse_recorder 01:02:03.000042, wq#7(0)"); at != std::string::npos;
         at = out.find("Lapse_recorder 01:02:03.000042", at + 1))
      ++lines;
    EXPECT_EQ(records, 10);
    EXPECT_EQ(lines, level == 3 ? 2 : 10) << out;
  }
  // A pending ';' is left alone, because the size record does not overwrite it.
  Wchar_shm_r_to_s(';');
  o.onInfoEx(nullptr, info);
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
}

TEST_F(LapseRecorder, StatusWord) {
  memcpy(Cfg_V07_VerSet_.fw_version_text, "ZQ 1_8_9", 9);
  // For orders '3', '4' and '5', the status text lasts eleven polls counting the order's own, and
  // an '=' order at the fifth poll does not extend it. The twelfth poll shows the version text
  // plus a space. Mic_OnOff stays 0 after these three '=' orders, and '6' still shows POWER OFF
  // after 30 idle polls.
  for (int order : {'3', '4', '5'}) {
    Make_Ver_Info_from_nCmd(order);  // the order's poll counts as the first
    for (int poll = 2; poll <= 11; ++poll) Make_Ver_Info_from_nCmd(poll == 5 ? '=' : '0');
    EXPECT_NE(std::string(Ver_Info), "ZQ 1_8_9 ") << order;
    Make_Ver_Info_from_nCmd('0');
    EXPECT_STREQ(Ver_Info, "ZQ 1_8_9 ") << order;
  }
  EXPECT_EQ(Mic_OnOff, 0);
  Make_Ver_Info_from_nCmd('6');
  for (int poll = 0; poll < 30; ++poll) Make_Ver_Info_from_nCmd('0');
  EXPECT_STREQ(Ver_Info, "POWER OFF");
}

TEST_F(LapseRecorder, OrdersAndTheMenu) {
  char exit_name[64] = {};
  // The expected menu line names the exit order through the same lookup the program uses.
  Printf_CMD_NUM_name(CMD_NUM_EXIT, exit_name);
  rec::Hooks h = Lapse_Recorder_Hooks();
  Wchar_shm_s_to_r(CMD_NUM_REBOOT);
  testing::internal::CaptureStdout();
  // An order tick with a reboot order returns false. It prints a rule of 54 dashes, a menu line
  // naming the exit order, and the options t, e and 1. Each find starts at the previous match, so
  // the options must appear in that order.
  EXPECT_FALSE(rec::order_tick(h, false));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(std::string("\n") + std::string(54, '-') + "\n"), std::string::npos);
  EXPECT_NE(out.find(std::string("[Menu] = ") + exit_name + " \n"), std::string::npos);
  size_t at = 0;
  for (const char* line : {"    t: toggle time-lapse\n", "    e: start event recording\n", "    1: exit\n"}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << out;
  }
}

// The time-lapse recorder's words and the start maps made from them.
recwords::Words lapse_words() {
  // Lists the globals the lapse recorder keeps between cases, together with its two map builders,
  // for comparison with the snapshot taken before any case.
  return recwords::program({RECWORD(current_fps_), RECWORD(Version_Type), RECWORD(AccOnn_Count), RECWORD(AccOff_Count),
                            RECWORD(PwrOnn_Count), RECWORD(PwrOff_Count), RECWORD(DbgCnt_A)},
                           Preview_Map_parklap, Camera_Map_parklap);
}

// Before any case ran.
const recwords::FreshWords& kFreshLapse = recwords::fresh_words(lapse_words);

// A start-up and a time-lapse toggle leave their words behind (the debug
// level of the card's file, the frame rate); the fixtures' reset gives the
// next case what a fresh process has.
TEST_F(LapseRecorder, ResetGivesTheNextCaseAFreshProcess) {
  tree()->write("/mnt/extsd/debug_mode.txt", "7");
  // Start order '4' and an exit order from on_start let run finish a start-up. A recording and one
  // toggle then leave current_fps_ at 1.
  Wchar_shm_s_to_r('4');
  rec::Hooks h = Lapse_Recorder_Hooks();
  h.on_start = [] { Wchar_shm_s_to_r(CMD_NUM_EXIT); };
  const char* argv[] = {"lapse_recorder", "avi", "0", "1", "90", "1080"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(rec::run(6, const_cast<char**>(argv), h), 0);
  testing::internal::GetCapturedStdout();
  Attach_All_Shm_Id_cmd_packet(1);
  corva::sim::reset();
  recording("mp4", 'D');
  Lapse_Command(rec::ctx, kToggleTimeLapse);
  ASSERT_EQ(current_fps_, 1);
  ASSERT_EQ(DebugLevel, 7);
  // Checked first so the final comparison cannot pass with nothing changed.
  ASSERT_NE(recwords::changed(lapse_words(), kFreshLapse.words), recwords::Words{});

  reset_parklap_for_tests();
  EXPECT_EQ(recwords::changed(lapse_words(), kFreshLapse.words), recwords::Words{});
}

// ---- as a process ----

class LapseRecorderProcess : public ::testing::Test {
 protected:
  // Runs the program as a separate process on its own device tree. SetUp purges IPC, creates the
  // areas the parent reads, and adds MotionMovie and /tmp to the tree; the journal read back later
  // is found under that tree.
  void SetUp() override {
    testsupport::ipc_purge();
    for (const char* d : {"/mnt/extsd/MotionMovie", "/tmp"}) std::filesystem::create_directories(tree_.path(d));
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
  }
  void TearDown() override { Detach_All_Shm_Id_cmd_packet(1); }
  pid_t start(std::vector<std::string> args) {
    std::string out = tree_.path("/log.txt");
    // The child sends stdout and stderr to one log file, points the device root at the tree, runs
    // the simulation at time scale 0.01 and names the journal file, then execs the program. If
    // exec fails, _exit(127) ends the child without the parent's exit handlers or stream flushes.
    pid_t pid = fork();
    if (pid == 0) {
      freopen(out.c_str(), "w", stdout);
      freopen(out.c_str(), "a", stderr);
      setenv("DEVICE_ROOT", tree_.root().c_str(), 1);
      setenv("CORVA_SIM_TIME_SCALE", "0.01", 1);
      setenv("CORVA_SIM_JOURNAL", "/tmp/corva_journal.txt", 1);
      std::vector<char*> argv = {const_cast<char*>(LAPSE_RECORDER)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(LAPSE_RECORDER, argv.data());
      _exit(127);
    }
    return pid;
  }
  static int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Returns the exit code, or -1 when the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  testsupport::DeviceTree tree_;
};

TEST_F(LapseRecorderProcess, FewerThanFourArgumentsShowTheUsageAndEnd) {
  // Both slots are primed with 'x' and '4' to show that exiting on usage, with status 255, leaves
  // both untouched.
  Wchar_shm_r_to_s('x');
  Wchar_shm_s_to_r('4');
  EXPECT_EQ(wait_exit(start({"mp4", "0", "1"})), 255);
  std::string l = tree_.read("/log.txt");
  EXPECT_NE(l.find("USAGE: "), std::string::npos) << l;
  EXPECT_EQ(Rchar_shm_r_to_s(), 'x');
  EXPECT_EQ(Rchar_shm_s_to_r(), '4');
}

TEST_F(LapseRecorderProcess, TogglesAndStopsOnSigint) {
  Wchar_shm_s_to_r('5');
  pid_t pid = start({"avi", "0", "1", "270", "1080"});
  bool started = false;
  // Polls for up to 2000 x 5 ms, 10 s, for the program to write '2' to the status slot.
  for (int i = 0; i < 2000 && !started; ++i) {
    started = Rchar_shm_r_to_s() == '2';
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started) << tree_.read("/log.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After the 'l' order, the loop waits up to 2 s for the program to take it and clear the order
  // slot to '0'. The log below shows that time-lapse was enabled.
  Wchar_shm_s_to_r('l');
  for (int i = 0; i < 200 && Rchar_shm_s_to_r() != '0'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGINT stops the program with exit 0 and leaves '1' in the status slot. The journal shows the
  // recorder destroyed before the platform is finalized.
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '1');
  std::string l = tree_.read("/log.txt");
  EXPECT_NE(l.find("time-lapse enabled"), std::string::npos) << l;
  EXPECT_NE(l.find("got kRecorderExitNow"), std::string::npos) << l;
  std::string journal = tree_.read("/tmp/corva_journal.txt");
  EXPECT_NE(journal.find("changeRecorderParameters"), std::string::npos);
  EXPECT_LT(journal.find("destroyRecorder"), journal.find("finalize"));
  EXPECT_NE(journal.find("/mnt/extsd/MotionMovie/motion_"), std::string::npos);
}

}  // namespace
