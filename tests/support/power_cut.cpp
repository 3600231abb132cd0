/*
 * Runs a save in a forked child with RLIMIT_FSIZE set, so the first write past the limit raises
 * SIGXFSZ. The handler turns that signal into exit code kCutExit, and the parent waits for the
 * child and requires that code.
 */
#include "power_cut.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "devroot.h"

namespace testsupport {

namespace {

constexpr int kCutExit = 77;

void exit_at_cut(int) { _exit(kCutExit); }

}  // namespace

void save_cut_at(const std::function<void()>& save, rlim_t limit) {
  const std::string runner_dir = devroot::path("/.runner");
  const std::string kept = runner_dir + ".kept";
  std::filesystem::create_directories(runner_dir);
  // The runner's directory is moved aside and a plain file takes its place, so the child cannot
  // write into it. Both are put back after the wait, before any assertion can return.
  std::filesystem::rename(runner_dir, kept);
  { std::ofstream(runner_dir) << "in the way"; }
  // Flushed so that buffered output is not written a second time by the child.
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    signal(SIGXFSZ, exit_at_cut);
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    save();
    _exit(0);
  }
  int status = 0;
  const pid_t waited = waitpid(pid, &status, 0);
  std::filesystem::remove(runner_dir);
  std::filesystem::rename(kept, runner_dir);
  ASSERT_EQ(waited, pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kCutExit) << "the cut came after the save";
}

}  // namespace testsupport
