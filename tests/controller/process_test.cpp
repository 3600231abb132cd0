// The program itself on a board tree: start lines, the PMIC commands in the
// tree's runner journal and the in-tree watchdog's requests. Ended by PID.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "board_tree.h"

// Passed as the child's environment to posix_spawn, so the controller starts with exactly the
// variables the test process has.
extern char** environ;

namespace {

// Splits at newlines with getline; a last line without a trailing newline is still kept, and empty
// text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Counts whole-line matches only, so a line with extra characters around "KeepAlive" is not
// counted.
int count(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const std::string& l : v) n += l == s;
  return n;
}

TEST(ControllerProcess, RunsOnTheBoardTreeUntilEndedByItsPid) {
  testsupport::BoardTree tree(3);
  // The watchdog file starts empty, so every line read back from it below was written by the
  // controller.
  tree.write("/dev/watchdog", "");
  tree.write("/tmp/.keep", "");
  const std::string log_path = tree.path("/tmp/v3start.log");
  const std::string prog = std::string(DASHCAM_BIN) + "/v3start_kr220";

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order added: fd 1 is opened on the log first, then fd 2 is made a copy
  // of it. Both streams then share one file offset, so the marker positions compared below follow
  // write order.
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  char* argv[] = {const_cast<char*>(prog.c_str()), const_cast<char*>("3"), nullptr};
  pid_t pid = -1;
  // posix_spawn reports failure by its return value; the ASSERT ends the test here, before any
  // kill or waitpid on an unset pid.
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Until two keep-alives are in (about 2 s after the watchdog is armed).
  for (int i = 0; i < 200 && count(lines(tree.read("/dev/watchdog")), "KeepAlive") < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running; a nonzero result means the
  // controller exited before the test ended it.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the controller ended on its own";
  kill(pid, SIGKILL);
  // The blocking wait reaps the killed child, so it is gone before the tree is read.
  waitpid(pid, &status, 0);

  const std::string log = tree.read("/tmp/v3start.log");
  const size_t info = log.find("===start_info===: v3start_kr220_2021.02.10_ZQ 1_8_9 \r\n");
  const size_t sizes = log.find("[v3start] pk_size_cfg=500 pk_size_gps=253 ");
  const size_t sync0 = log.find("[v3start] TimeSync_Start : ");
  const size_t sync1 = log.find("[v3start] TimeSync_Stop : ");
  ASSERT_NE(info, std::string::npos) << log;
  ASSERT_NE(sync1, std::string::npos) << log;
  // find gives npos when a marker is missing, and npos is the largest size_t, so a missing middle
  // marker fails the next comparison in this chain.
  EXPECT_LT(info, sizes);
  EXPECT_LT(sizes, sync0);
  EXPECT_LT(sync0, sync1);

  std::vector<std::string> pmic;
  for (const std::string& l : lines(tree.read("/.runner/journal")))
    if (l.rfind("/system/bin/i2c", 0) == 0) pmic.push_back(l);
  EXPECT_EQ(pmic, (std::vector<std::string>{"/system/bin/i2c 0 write 0x34 0x23 0x16",
                                            "/system/bin/i2c 0 write 0x34 0x27 0x68",
                                            "/system/bin/i2c 0 write 0x34 0x29 0x5C",
                                            "/system/bin/i2c 0 write 0x34 0x28 0xC6"}));

  const auto wdt = lines(tree.read("/dev/watchdog"));
  // At least five lines means the three setup requests plus the two keep-alives the loop above
  // waited for.
  ASSERT_GE(wdt.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(wdt.begin(), wdt.begin() + 3),
            (std::vector<std::string>{"SetOptions 1", "SetTimeout 10", "SetOptions 2"}));
  for (size_t i = 3; i < wdt.size(); i++) EXPECT_EQ(wdt[i], "KeepAlive");
}

}  // namespace
