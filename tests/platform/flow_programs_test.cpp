// The main job's program helpers (scripts/flows/lib/programs.sh): programs
// go into a tree that may still run an older copy, and a flow waits, with a
// bound, for the programs it started.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_tree.h"
#include <gtest/gtest.h>

using testsupport::DeviceTree;
namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string output;
};

// Runs bash with the helpers sourced, under the flows' shell options: "$@"
// are the arguments after the script; standard error joins the output.
Result helpers(const std::string& script, const std::vector<std::string>& args) {
  std::string line = "bash -c 'set -euo pipefail; . " FLOW_PROGRAMS_SH "; " + script + "' helpers";
  for (const std::string& a : args) line += " '" + a + "'";
  line += " 2>&1";
  Result r{-1, ""};
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Names in a folder, sorted.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process's state letter ('R', 'S', 'Z' ...), 0 once it is reaped.
char state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t close_paren = line.rfind(')');
  return close_paren + 2 < line.size() ? line[close_paren + 2] : 0;
}

// Waits (bounded) until pred() holds.
template <typename Pred>
bool await(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

// A copy of sleep(1) in the tree's /system/bin, running for a minute.
class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tree_.path("/system/bin");
    fs::create_directories(bin_);
    fs::copy_file("/bin/sleep", bin_ + "/prog");
    fs::create_directories(tree_.path("/build"));
    fs::copy_file("/bin/true", tree_.path("/build/prog"));
    pid_ = fork();
    if (pid_ == 0) {
      execl((bin_ + "/prog").c_str(), (bin_ + "/prog").c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    ASSERT_TRUE(await([&] { return fs::exists(exe) && fs::read_symlink(exe) == fs::canonical(bin_ + "/prog"); }));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DeviceTree tree_;
  std::string bin_;
  pid_t pid_ = -1;
};

TEST_F(RunningProgram, IsReplacedWholeWhileTheOldCopyRunsOn) {
  // Writing into the running file is what the kernel refuses.
  Result cp = helpers("cp \"$1\" \"$2\"", {tree_.path("/build/prog"), bin_ + "/prog"});
  ASSERT_NE(cp.status, 0);
  EXPECT_NE(cp.output.find("Text file busy"), std::string::npos) << cp.output;

  Result placed = helpers("place_programs \"$@\"", {bin_, tree_.path("/build/prog")});
  EXPECT_EQ(placed.status, 0) << placed.output;
  EXPECT_EQ(contents(bin_ + "/prog"), contents("/bin/true"));
  EXPECT_TRUE(access((bin_ + "/prog").c_str(), X_OK) == 0);
  EXPECT_EQ(names(bin_), std::vector<std::string>{"prog"});
  EXPECT_NE(state(pid_), 0);
  EXPECT_NE(state(pid_), 'Z');
}

TEST_F(RunningProgram, FailedCopyLeavesTheOldProgramAndNoTemporaryFile) {
  Result placed = helpers("place_programs \"$@\"", {bin_, tree_.path("/build/missing")});
  EXPECT_NE(placed.status, 0);
  EXPECT_NE(placed.output.find("could not place missing"), std::string::npos) << placed.output;
  EXPECT_EQ(contents(bin_ + "/prog"), contents("/bin/sleep"));
  EXPECT_EQ(names(bin_), std::vector<std::string>{"prog"});
}

TEST_F(RunningProgram, WaitFailsPastItsBoundNamingTheProgramEvenOnceReplaced) {
  ASSERT_EQ(helpers("place_programs \"$@\"", {bin_, tree_.path("/build/prog")}).status, 0);
  // Its program file is now a removed one: it still counts.
  Result found = helpers("programs_in prog \"$1\"", {tree_.root()});
  EXPECT_EQ(found.output, std::to_string(pid_) + "\n");
  EXPECT_EQ(helpers("programs_in other \"$1\"", {tree_.root()}).output, "");
  EXPECT_EQ(helpers("programs_in \"*\" \"$1\"", {tree_.path("/build")}).output, "");

  Result waited = helpers("wait_programs_gone 1 \"*\" \"$1\"", {tree_.root()});
  EXPECT_NE(waited.status, 0);
  EXPECT_NE(waited.output.find("still running after 1 s"), std::string::npos) << waited.output;
  EXPECT_NE(waited.output.find(std::to_string(pid_) + ": " + bin_ + "/prog 60"), std::string::npos)
      << waited.output;
}

// find fails on /proc entries it cannot read (kernel threads, processes
// that end during the scan): the wait must go on all the same.
TEST_F(RunningProgram, WaitLastsUntilTheProgramEnds) {
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid_, SIGTERM);
  });
  Result waited = helpers("wait_programs_gone 30 \"*\" \"$1\"", {tree_.root()});
  const char after = state(pid_);
  stopper.join();
  EXPECT_EQ(waited.status, 0) << waited.output;
  EXPECT_EQ(after, 'Z') << "the wait returned while the program still ran";
}

TEST_F(RunningProgram, WaitEndsWhenTheProgramEndsThoughNotYetReaped) {
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(await([&] { return state(pid_) == 'Z'; }));
  Result waited = helpers("wait_programs_gone 30 \"*\" \"$1\"", {tree_.root()});
  EXPECT_EQ(waited.status, 0) << waited.output;
}

TEST_F(RunningProgram, EndProgramsTerminatesWhatIsLeftAndWaitsForIt) {
  Result ended = helpers("end_programs 30 \"$1\"", {tree_.root()});
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("ending " + bin_ + "/prog 60 (pid " + std::to_string(pid_) + ")"), std::string::npos)
      << ended.output;
  EXPECT_EQ(state(pid_), 'Z');
}

}  // namespace
