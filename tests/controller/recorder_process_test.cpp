// The controller's recorder control against a real recorder process: a
// stand-in recorder started by the device's start script answers, hangs or
// reports over the order cells, and the device's killall ends it by the PID
// its start script recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cmd_num.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "device_programs.h"
#include "model_table.h"
#include "order_cells.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "run_tables.h"

namespace {

// Polls until pred holds, at most 10 s of real time.
bool wait_until(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; i++) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Running and not a zombie.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_s, comm, state;
  if (!(stat >> pid_s >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

class RecorderProcessTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    testsupport::install_device_scripts(tree());
    const std::string bin = tree().path("/system/bin/drive_recorder");
    std::filesystem::copy_file(TEST_RECORDER, bin, std::filesystem::copy_options::overwrite_existing);
    ::chmod(bin.c_str(), 0755);
    Set_Rear_2Ch = 0;
    pid_ = -1;
    Wchar_shm_s_to_r(CMD_NUM_NONE);
    Wchar_shm_r_to_s(CMD_NUM_NONE);
  }
  void TearDown() override {
    if (pid_ > 0 && alive(pid_)) ::kill(pid_, SIGKILL);
    Record_Type_Def = Record_Type_Acc = 0;
    ControllerTest::TearDown();
  }
  // Starts the recorder as the controller does; its PID.
  pid_t start(const std::string& mode) {
    tree().write("/tmp/test_recorder.mode", mode + "\n");
    Call_rec_start_Always();
    EXPECT_TRUE(wait_until([&] { return tree().exists("/tmp/test_recorder.log"); })) << "the recorder did not start";
    std::ifstream(tree().path("/run/drive_recorder.pid")) >> pid_;
    return pid_;
  }
  pid_t pid_ = -1;
};

TEST_F(RecorderProcessTest, StopKillsTheRecorder27TicksAfterItsAnswerOrTheGiveUp) {
  struct Row {
    const char* mode;
    int exit_done, kill, end;
  };
  for (const Row& r : {Row{"ack", 2, 29, 31}, Row{"hang", 40, 67, 69}}) {
    const pid_t pid = start(r.mode);
    ASSERT_GT(pid, 0) << r.mode;
    Rec_to_Stop_Flag = 1;
    int exit_done = 0, kill = 0, end = 0;
    for (int tick = 1; tick <= 80 && end == 0; tick++) {
      // A recorder that answers has done so before the next tick.
      if (tick == 2 && std::string(r.mode) == "ack") {
        ASSERT_TRUE(wait_until([] { return Rchar_shm_r_to_s() == CMD_NUM_EXIT; }));
      }
      runner::clear_journal();
      Change_Recorder_to_Stop_State();
      if (Rec_Exit_Stop_Flag == 1 && exit_done == 0) exit_done = tick;
      for (const std::string& l : runner::journal())
        if (l == "/usr/bin/killall -9 drive_recorder") kill = tick;
      if (kill == 0) {
        EXPECT_TRUE(alive(pid)) << r.mode << " tick " << tick;
      }
      if (Rec_to_Stop_Flag == 0) end = tick;
    }
    EXPECT_EQ(exit_done, r.exit_done) << r.mode;
    EXPECT_EQ(kill, r.kill) << r.mode;
    EXPECT_EQ(end, r.end) << r.mode;
    EXPECT_TRUE(wait_until([&] { return !alive(pid); })) << r.mode;
    EXPECT_NE(tree().read("/tmp/test_recorder.log").find("exit order"), std::string::npos) << r.mode;
    TearDown();  // a fresh tree and fresh shared memory for the next row
    SetUp();
  }
}

TEST_F(RecorderProcessTest, ReportOfTheRunningRecorderIsTaken) {
  start("report " + std::to_string(CMD_NUM_START));
  ASSERT_TRUE(wait_until([] { return Rchar_shm_r_to_s() == CMD_NUM_START; }));
  Check_Record_State_for_Led();
  EXPECT_EQ(Event_Led_Flag, 2);
  EXPECT_EQ(Rchar_shm_r_to_s(), CMD_NUM_NONE);
  EXPECT_EQ(RsErr_F_Flag, 1);
}

}  // namespace

// The clip header's duration word: written when the platform finalises the
// clip, 0 until then.
constexpr size_t kClipDurationAt = 36;

// The real driving recorder on the media stand-in, the ticks paced at their
// 50 ms: its answer comes before it stops recording, so a platform slower to
// stop than the 1.35 s to the kill leaves the clip unfinalised.
TEST_F(RecorderProcessTest, DrivingRecorderIsKilled27TicksAfterItsAnswerFinishedOrNot) {
  struct Row {
    int stop_latency_ms;
    bool finalised;
  };
  for (const Row& r : {Row{200, true}, Row{4000, false}}) {
    const std::string bin = tree().path("/system/bin/drive_recorder");
    std::filesystem::copy_file(std::string(DASHCAM_BIN) + "/drive_recorder", bin,
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/sys/devices/tp2825"})
      std::filesystem::create_directories(tree().path(d));
    tree().write("/sys/devices/tp2825/cvstd", "1080p30");
    tree().write("/tmp/corva_control.txt", "stop_latency " + std::to_string(r.stop_latency_ms) + "\n");
    setenv("CORVA_SIM_CONTROL", "/tmp/corva_control.txt", 1);
    Wchar_shm_s_to_r(CMD_NUM_PWR_ONN);
    Call_rec_start_Always();
    unsetenv("CORVA_SIM_CONTROL");
    std::ifstream(tree().path("/run/drive_recorder.pid")) >> pid_;
    const std::string what = "stop_latency " + std::to_string(r.stop_latency_ms);
    ASSERT_GT(pid_, 0) << what;
    ASSERT_TRUE(wait_until([] { return Rchar_shm_r_to_s() == CMD_NUM_START; })) << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    Rec_to_Stop_Flag = 1;
    int answered = 0, kill = 0;
    for (int tick = 1; tick <= 80 && Rec_to_Stop_Flag != 0; tick++) {
      runner::clear_journal();
      Change_Recorder_to_Stop_State();
      if (Rec_Exit_Stop_Flag == 1 && answered == 0) answered = tick;
      for (const std::string& l : runner::journal())
        if (l == "/usr/bin/killall -9 drive_recorder") kill = tick;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(answered, 1) << what;
    EXPECT_LT(answered, 40) << what << ": the recorder answered";
    EXPECT_EQ(kill - answered, 27) << what;
    EXPECT_TRUE(wait_until([&] { return !alive(pid_); })) << what;

    int clips = 0;
    for (const auto& e : std::filesystem::directory_iterator(tree().path("/mnt/extsd/AlwaysMovie"))) {
      const std::string clip = tree().read("/mnt/extsd/AlwaysMovie/" + e.path().filename().string());
      ASSERT_GE(clip.size(), kClipDurationAt + 8) << what;
      uint64_t duration = 0;
      for (int i = 7; i >= 0; i--) duration = duration << 8 | static_cast<uint8_t>(clip[kClipDurationAt + i]);
      EXPECT_EQ(duration > 0, r.finalised) << what << " " << e.path().filename();
      clips++;
    }
    EXPECT_EQ(clips, 1) << what;
    TearDown();
    SetUp();
  }
}
