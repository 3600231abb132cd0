// The console order senders run in the tree on the test's areas, and the
// start banner the helper programs share.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "order_cells.h"
#include "runner.h"
#include "shm_fixture.h"
#include "start_banner.h"

// The test's environment, passed on to the spawned gps_daemon.
extern char** environ;

namespace {

class OrderSenders : public ShmTest {
 protected:
  // The built senders are linked into the tree's /system/bin, so each one runs by the path it has
  // on the board.
  void SetUp() override {
    ShmTest::SetUp();
    std::filesystem::create_directories(tree()->path("/system/bin"));
    std::filesystem::create_symlink(LCD_ORDER, tree()->path("/system/bin/lcd_order"));
    std::filesystem::create_symlink(DEBUG_ORDER, tree()->path("/system/bin/debug_order"));
  }
  // Exit code and standard output of a sender.
  static int run(const std::vector<std::string>& argv, std::string* out) {
    return runner::exit_code(runner::exec(argv, false, out));
  }
  // Copies n bytes as ints, so a failed comparison prints them as numbers.
  static std::vector<int> bytes(const unsigned char* area, int n) { return {area, area + n}; }
};

TEST_F(OrderSenders, LcdOrderWritesTheGuiOrderSilently) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<int> order;
  };
  // Each order starts 1,2,3,4, and the page goes into byte 4. A page of 300 keeps only its low
  // byte, 300 - 256 = 44. Later arguments fill bytes 5 to 7 in turn, and no arguments give page 0.
  const Case cases[] = {
      {{"/system/bin/lcd_order", "20"}, {1, 2, 3, 4, 20, 0, 0, 0}},
      // The GUI refuses the page, not the sender: it goes as its low byte.
      {{"/system/bin/lcd_order", "300"}, {1, 2, 3, 4, 44, 0, 0, 0}},
      {{"/system/bin/lcd_order", "13", "0", "30", "25"}, {1, 2, 3, 4, 13, 0, 30, 25}},
      {{"/system/bin/lcd_order"}, {1, 2, 3, 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // 0x55 over 16 bytes shows every byte the sender leaves alone, byte 8 included.
    memset(Shm_addr_s_to_u, 0x55, 16);
    std::string out;
    EXPECT_EQ(run(c.argv, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(bytes(Shm_addr_s_to_u, 8), c.order) << c.argv.size();
    EXPECT_EQ(Shm_addr_s_to_u[8], 0x55) << "only the order's eight bytes";
  }
}

TEST_F(OrderSenders, DebugOrderToTheControllerCell) {
  std::string out;
  // The exit code is cmd. nORd packs cmd and the three values into one int with cmd in the lowest
  // byte: 5 + 1*256 + 2*65536 + 3*16777216 = 50462981.
  EXPECT_EQ(run({"/system/bin/debug_order", "2", "5", "1", "2", "3"}, &out), 5);
  EXPECT_EQ(bytes(Shm_addr_order_, 8), (std::vector<int>{1, 2, 3, 2, 5, 1, 2, 3}));
  EXPECT_NE(out.find("[v3order] Set order type=2 cmd=5 nORd=50462981__5_1_2_3 \r\n"), std::string::npos) << out;
}

TEST_F(OrderSenders, DebugOrderPutsAnOrderCharacterIntoACell) {
  struct Case {
    std::string type;
    unsigned char (*cell)();
  };
  // Types 5 to 10 each put cmd into one order cell; 49 is the character '1' and is also the exit
  // code.
  const Case cases[] = {{"5", Rchar_shm_r_to_s}, {"6", Rchar_shm_s_to_r}, {"7", Rchar_shm_s_to_g},
                        {"8", Rchar_shm_s_to_w}, {"9", Rchar_shm_s_to_u}, {"10", Rchar_shm_u_to_s}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run({"/system/bin/debug_order", c.type, "49"}, &out), 49) << c.type;
    EXPECT_EQ(c.cell(), '1') << c.type;
  }
}

TEST_F(OrderSenders, DebugOrderExitsWithTheLowByteOfCmd) {
  std::string out;
  EXPECT_EQ(run({"/system/bin/debug_order", "0", "300"}, &out), 44);
  EXPECT_EQ(run({"/system/bin/debug_order"}, &out), 0);
  EXPECT_NE(out.find("type=0 cmd=0 nORd=0__0_0_0_0"), std::string::npos);
}

TEST_F(OrderSenders, ExitOrderToTheGpsCellEndsARunningGpsDaemon) {
  tree()->write("/mnt/extsd/.keep", "");
  const std::string log = tree()->path("/gps_daemon.log");
  // The real gps_daemon runs for model 3 as a child process, with its output going to a log in the
  // tree that is shown if it never starts.
  char* argv[] = {const_cast<char*>(GPS_DAEMON), const_cast<char*>("3"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, GPS_DAEMON, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Running once it publishes its packet (alive marks '1' '2').
  bool running = false;
  // Waits up to 5 s, in 10 ms steps, for the daemon's alive marks.
  for (int i = 0; i < 500 && !running; ++i) {
    running = Shm_addr_pkt_gps[0] == '1' && Shm_addr_pkt_gps[1] == '2';
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string out;
  // Type 7 writes '1' into the gps cell. The test then waits up to 10 s for the child to exit, and
  // kills it after that so a daemon that keeps running cannot hold up the test run.
  const int code = run({"/system/bin/debug_order", "7", "49"}, &out);
  int status = -1;
  pid_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(running) << tree()->read("/gps_daemon.log");
  EXPECT_EQ(code, 49);
  EXPECT_EQ(ended, pid) << "gps_daemon still ran 10 s after the order";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Rchar_shm_s_to_g(), '0') << "the order is taken";
}

TEST(HelperBanner, ThreeLinesWithTheBuildStamp) {
  testing::internal::CaptureStdout();
  // The date and time passed in must come out after the info line as one stamp joined by an
  // underscore and followed by a blank line, with a carriage return somewhere before the info
  // line.
  Helper_Print_Start_Banner("config_loader", "2019.05.31", "v0.05.31", "Dec  5 2026", "01:02:03");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string info = "===start_info===: config_loader_2019.05.31_v0.05.31 \r\n";
  const std::string stamp = "=== Dec  5 2026_01:02:03 \r\n\r\n";
  const size_t cr = out.find("\r");
  const size_t at_info = out.find(info);
  const size_t at_stamp = out.find(stamp);
  ASSERT_NE(at_info, std::string::npos) << out;
  ASSERT_NE(at_stamp, std::string::npos) << out;
  EXPECT_LT(cr, at_info);
  EXPECT_LT(at_info, at_stamp);
}

}  // namespace
