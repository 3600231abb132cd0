/*
 * Runs a tool body in a forkpty child whose stdout and stderr go to files in the tree, and whose
 * simulator journal and control paths are set through environment variables. Control lines given
 * to start are injected in the child before the body runs; later ones are appended to the control
 * file. key, waitOut and waitJournal all poll through waitFor. finish reaps the child and collects
 * its output, stderr and journal.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "corva_sim.h"

namespace tooltest {

namespace {

// This also bounds waitFor: 60 × 200 polls of 5 ms, about 60 s.
constexpr int kGuardSeconds = 60;  // a hung child is killed by its alarm

// Splits on '\n' only. "a\n" gives just "a" with no empty last line, while "a\n\nb" keeps the
// empty middle line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The master reports the slave's termios, so echo off here means the child has put its terminal
// into raw mode.
bool rawMode(int master) {
  termios t;
  return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) == 0;
}

}  // namespace

ToolProcess::ToolProcess(testsupport::DeviceTree& tree) : tree_(tree) {
  // Every file is emptied, so counts and collected text start fresh for this process.
  tree_.write("/tmp/journal.txt", "");
  tree_.write("/tmp/control.txt", "");
  tree_.write("/tmp/out.txt", "");
  tree_.write("/tmp/err.txt", "");
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void ToolProcess::start(const std::function<int()>& body, const std::vector<std::string>& controls,
                        const std::string& menu) {
  menu_ = menu;
  std::string out_path = tree_.path("/tmp/out.txt"), err_path = tree_.path("/tmp/err.txt");
  // forkpty makes the slave the child's stdin, stdout and stderr; the two opens below move stdout
  // and stderr to the files, leaving only stdin on the pty.
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    alarm(kGuardSeconds);
    int out = open(out_path.c_str(), O_WRONLY | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    setenv("CORVA_SIM_JOURNAL", "/tmp/journal.txt", 1);
    setenv("CORVA_SIM_CONTROL", "/tmp/control.txt", 1);
    for (const auto& c : controls) corva::sim::inject(c);
    int rc = body();
    fflush(stdout);
    // Only the low byte of the body's return reaches the parent; for example, 256 becomes 0.
    _exit(rc & 0xFF);
  }
}

bool ToolProcess::waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < kGuardSeconds * 200; ++i) {
    if (done()) return true;
    siginfo_t info{};
    // WNOWAIT looks at the exit without reaping it, so finish can still collect the status. Once
    // the child has exited, done() gets one last check and the wait ends instead of running out
    // the guard time.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      return done();
    usleep(5000);
  }
  return false;
}

bool ToolProcess::key(char c) {
  // The n-th key waits for the menu's n-th printing: the first key needs one "[Menu]", the second
  // needs two.
  size_t want = keys_ + 1;
  bool ready = waitFor([&] { return countOf(out(), menu_) >= want && rawMode(master_); });
  if (!ready) return false;
  ++keys_;
  return write(master_, &c, 1) == 1;
}

bool ToolProcess::waitOut(const std::string& text, size_t count) {
  return waitFor([&] { return countOf(out(), text) >= count; });
}

bool ToolProcess::waitJournal(const std::string& text, size_t count) {
  return waitFor([&] { return countOf(journal(), text) >= count; });
}

void ToolProcess::control(const std::string& line) {
  std::ofstream(tree_.path("/tmp/control.txt"), std::ios::app) << line << "\n";
}

void ToolProcess::signal(int sig) { kill(pid_, sig); }

ToolResult ToolProcess::finish() {
  ToolResult r;
  int status = 0;
  // A status that is not a normal exit, such as a kill by the guard alarm's SIGALRM, leaves code
  // at -1.
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Resetting pid_ keeps the destructor from killing or waiting on a child that is already reaped.
  pid_ = -1;
  r.out = out();
  r.err = tree_.read("/tmp/err.txt");
  r.journal = journal();
  return r;
}

std::string ToolProcess::out() const { return tree_.read("/tmp/out.txt"); }

std::vector<std::string> ToolProcess::journal() const { return splitLines(tree_.read("/tmp/journal.txt")); }

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Overlapping matches count, because the search resumes one past each hit: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& what) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.find(what) != std::string::npos; }));
}

int lineOf(const std::vector<std::string>& lines, const std::string& text, int from) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

bool has(const std::vector<std::string>& lines, const std::string& text) { return lineOf(lines, text) >= 0; }

}  // namespace tooltest
