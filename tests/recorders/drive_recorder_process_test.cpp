// drive_recorder as a process on the media stand-in, in the test's own IPC
// namespace: the handshake, the exit order, SIGINT and the usage line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "device_tree.h"
#include "ipc_purge.h"
#include "order_cells.h"
#include "shm_areas.h"

namespace {

// Fixture that runs the built recorder binary at DRIVE_RECORDER as a child process against a
// temporary device tree. The parent attaches the same shared-memory order cells, so the test can
// write orders into s_to_r and read the child's answers from r_to_s.
class DriveRecorderProcess : public ::testing::Test {
 protected:
  // IPC objects left by an earlier run are purged before the areas are created, got and attached.
  // The '5' start reason is written before any fork, so the child finds it waiting when it starts.
  void SetUp() override {
    testsupport::ipc_purge();
    for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/sys/devices/tp2825", "/tmp"})
      std::filesystem::create_directories(tree_.path(d));
    tree_.write("/sys/devices/tp2825/cvstd", "1080p30");
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
    Wchar_shm_s_to_r('5');  // start reason
  }
  void TearDown() override { Detach_All_Shm_Id_cmd_packet(1); }

  // The child sends stdout (truncated) and stderr (appended) to the same log.txt, so log() shows
  // both streams. It points DEVICE_ROOT at the tree, sets the sim time scale and journal path,
  // then execs with the given args after the program name. The parent only gets the pid back.
  pid_t start(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string out = tree_.path("/log.txt");
      freopen(out.c_str(), "w", stdout);
      freopen(out.c_str(), "a", stderr);
      setenv("DEVICE_ROOT", tree_.root().c_str(), 1);
      setenv("CORVA_SIM_TIME_SCALE", "0.01", 1);
      setenv("CORVA_SIM_JOURNAL", "/tmp/corva_journal.txt", 1);
      std::vector<char*> argv;
      static std::string prog = DRIVE_RECORDER;
      argv.push_back(prog.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      // Reached only if execv fails. _exit skips the atexit handlers and stdio flushing that the
      // child inherited from the test process.
      _exit(127);
    }
    return pid;
  }
  // Polls r_to_s every 5 ms for ms/5 rounds: 10000 gives 2000 polls, about 10 s. Returns false if
  // want never shows up.
  static bool wait_cell(unsigned char want, int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      if (Rchar_shm_r_to_s() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Blocks until the child ends. Returns its exit code, or -1 when it did not exit normally, for
  // example when killed by an uncaught signal.
  static int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string log() { return tree_.read("/log.txt"); }

  testsupport::DeviceTree tree_;
};

// '2' in r_to_s is the started handshake. Once it appears, s_to_r must already be '0' again. After
// about 3.5 s of recording, the '1' exit order must end the run with code 0 and leave '1' in
// r_to_s.
TEST_F(DriveRecorderProcess, StartsRecordsAndStopsOnTheExitOrder) {
  pid_t pid = start({"mp4", "0", "1", "270", "1080"});
  ASSERT_TRUE(wait_cell('2', 10000)) << log();
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');  // the start reason was consumed
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  Wchar_shm_s_to_r('1');
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '1');
  std::string l = log();
  EXPECT_NE(l.find("rec] r_to_s CMD_NUM_NONE"), std::string::npos);
  EXPECT_NE(l.find("rec] r_to_s CMD_NUM_EXIT 3"), std::string::npos);
  EXPECT_NE(l.find("server_start_cmd=5"), std::string::npos);
  int clips = 0;
  // Eight date digits, six time digits, then the _D track suffix.
  std::regex name("alwa_\\d{8}_\\d{6}_D\\.mp4");
  for (const auto& e : std::filesystem::directory_iterator(tree_.path("/mnt/extsd/AlwaysMovie")))
    clips += std::regex_match(e.path().filename().string(), name);
  EXPECT_GE(clips, 1) << l;
  // The OSD thread handed records and lines to the recording.
  std::string journal = tree_.read("/tmp/corva_journal.txt");
  EXPECT_NE(journal.find("addRecordingVideoStreamData"), std::string::npos);
  EXPECT_NE(journal.find("setRecordingText #"), std::string::npos);
  EXPECT_NE(journal.find(" track=2 "), std::string::npos);
}

// A rear id of -1 runs a single camera. The 'D' order must end the run the same way '1' does.
TEST_F(DriveRecorderProcess, RebootOrderStopsLikeTheExitOrder) {
  pid_t pid = start({"mp4", "0", "-1", "270"});
  ASSERT_TRUE(wait_cell('2', 10000)) << log();
  Wchar_shm_s_to_r('D');
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '1');
  EXPECT_NE(log().find("rec] r_to_s CMD_NUM_EXIT 3"), std::string::npos);
}

// The child must catch SIGINT and exit normally with 0, logging both exit stages 2 and 3.
TEST_F(DriveRecorderProcess, SigintRunsTheStopSequence) {
  pid_t pid = start({"mp4", "0", "-1", "270"});
  ASSERT_TRUE(wait_cell('2', 10000)) << log();
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid), 0);
  std::string l = log();
  EXPECT_NE(l.find("rec] r_to_s CMD_NUM_EXIT 2"), std::string::npos) << l;
  EXPECT_NE(l.find("rec] r_to_s CMD_NUM_EXIT 3"), std::string::npos) << l;
}

// The cell is preset to 'x' so that finding it unchanged proves the areas were never written. With
// only three arguments the run ends with code 255.
TEST_F(DriveRecorderProcess, FewerThanFourArgumentsPrintTheUsage) {
  Wchar_shm_r_to_s('x');
  pid_t pid = start({"mp4", "0", "1"});
  EXPECT_EQ(wait_exit(pid), 255);
  EXPECT_NE(log().find("USAGE: "), std::string::npos);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'x');  // never touched the areas
}

// Front and rear both set to camera 1 is rejected with code 255.
TEST_F(DriveRecorderProcess, EqualCameraIdsAreRefused) {
  pid_t pid = start({"mp4", "1", "1", "270"});
  EXPECT_EQ(wait_exit(pid), 255);
  EXPECT_NE(log().find("Enter the different cameras."), std::string::npos);
}

}  // namespace
