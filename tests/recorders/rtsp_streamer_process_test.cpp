// rtsp_streamer as a process on the media stand-in, in the test's own IPC
// namespace: the handshake bytes, SIGINT in the loop and during start-up,
// and the argument check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd_num.h"
#include "device_tree.h"
#include "ipc_purge.h"
#include "order_cells.h"
#include "shm_areas.h"

namespace {

// Each case gets freshly purged areas. TearDown kills and reaps a child still running, so no
// process outlives its case.
class StreamerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    Detach_All_Shm_Id_cmd_packet(1);
  }

  // Forks; the child sends stdout (truncating) and stderr (appending) to one log file in the
  // device tree. It points DEVICE_ROOT at the tree and execs RTSP_STREAMER, exiting 127 if exec
  // fails.
  void start(std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      std::string out = tree_.path("/log.txt");
      freopen(out.c_str(), "w", stdout);
      freopen(out.c_str(), "a", stderr);
      setenv("DEVICE_ROOT", tree_.root().c_str(), 1);
      std::vector<char*> argv;
      static std::string prog = RTSP_STREAMER;
      argv.push_back(prog.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
  }
  template <class F>
  static bool wait_for(F done, int ms = 15000) {
    for (int i = 0; i < ms / 2; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Gives the exit code, -1000 on timeout, or -2000 minus the signal when killed. pid_ is cleared
  // so TearDown does not kill it again.
  int wait_exit() {
    int status = 0;
    bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1000;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2000 - WTERMSIG(status);
  }
  std::string log() { return tree_.read("/log.txt"); }

  testsupport::DeviceTree tree_;
  pid_t pid_ = -1;
};

TEST_F(StreamerProcess, HandshakeThenSigintInTheLoopStops) {
  Wchar_shm_s_to_r('5');  // the start reason
  start({"mp4", "0", "1", "270", "720"});
  // The handshake writes START into r_to_s, then NONE once the loop runs.
  ASSERT_TRUE(wait_for([] { return Rchar_shm_r_to_s() == CMD_NUM_START; })) << log();
  ASSERT_TRUE(wait_for([] { return Rchar_shm_r_to_s() == CMD_NUM_NONE; })) << log();
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_NONE);  // the reason was consumed
  kill(pid_, SIGINT);
  EXPECT_EQ(wait_exit(), 0) << log();
  EXPECT_EQ(Rchar_shm_r_to_s(), CMD_NUM_EXIT);
  std::string l = log();
  // The start reason '5' placed before the start appears here as server_start_cmd=5.
  EXPECT_NE(l.find("server_start_cmd=5  bitrate=5242880_3145728 rotation=270"), std::string::npos) << l;
  EXPECT_NE(l.find("RTSP running at 554..."), std::string::npos) << l;
  EXPECT_NE(l.find("RTSP stop  554..."), std::string::npos) << l;
  EXPECT_NE(l.find("got kExitNow"), std::string::npos) << l;
}

// An interrupt once the handler is in place but before the loop begins:
// the program still stops (it would otherwise run on).
TEST_F(StreamerProcess, SigintDuringStartUpIsNotLost) {
  // Rear id -1 and no resolution. The kill is sent once the log shows the time alignment has
  // begun.
  start({"mp4", "0", "-1", "270"});
  ASSERT_TRUE(wait_for([&] { return log().find("TimeSync_Start") != std::string::npos; })) << log();
  kill(pid_, SIGINT);
  EXPECT_EQ(wait_exit(), 0) << log();
  EXPECT_NE(log().find("RTSP stop  554..."), std::string::npos) << log();
}

// Three arguments are too few: the program exits 255, and the 'x' left in r_to_s shows it never
// attached the areas.
TEST_F(StreamerProcess, FewerThanFourArgumentsPrintTheUsageOnly) {
  Wchar_shm_r_to_s('x');
  start({"mp4", "0", "1"});
  EXPECT_EQ(wait_exit(), 255);
  EXPECT_NE(log().find("USAGE: "), std::string::npos);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'x');  // never touched the areas
}

}  // namespace
