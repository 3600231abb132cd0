// The main job's program helpers (scripts/flows/lib/programs.sh): programs
// go into a tree that may still run an older copy, and a flow waits, with a
// bound, for the programs it started and ends those, and only those.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
// MARK, when given, is the environment entry of the flow run the helpers
// belong to, handed over as to a script of that flow.
Result helpers(const std::string& script, const std::vector<std::string>& args, const std::string& mark = "") {
  std::string handed;
  if (!mark.empty()) handed = mark + " DASHCAM_FLOW_SCRIPT=" + mark.substr(mark.find('=') + 1);
  std::string line = handed + " bash -c 'set -euo pipefail; . " FLOW_PROGRAMS_SH "; " + script + "' helpers";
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

// Waits until pred() holds, for at most a minute: a loaded machine can take
// seconds to start a shell, ctest and python.
template <typename Pred>
bool await(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

// Ended: reaped, or a zombie its parent has yet to reap.
bool gone(pid_t pid) { return state(pid) == 0 || state(pid) == 'Z'; }

// The environment entry that marks one flow run, unique to this process and
// call.
std::string run_mark() {
  static std::mt19937_64 random{std::random_device{}()};
  return "DASHCAM_FLOW_RUN=test-" + std::to_string(getpid()) + "-" + std::to_string(random());
}

// A copy of sleep(1) in the tree's /system/bin, running for a minute as a
// program of the flow run the test plays.
class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tree_.path("/system/bin");
    fs::create_directories(bin_);
    fs::copy_file("/bin/sleep", bin_ + "/prog");
    fs::create_directories(tree_.path("/build"));
    fs::copy_file("/bin/true", tree_.path("/build/prog"));
    pid_ = start({mark_});
    ASSERT_GT(pid_, 0);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Starts the tree's "prog 60" with ENV as its whole environment, with
  // SIGTERM ignored when asked; returns once it runs that program.
  pid_t start(const std::vector<std::string>& env, bool ignore_term = false) {
    const std::string prog = bin_ + "/prog";
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (ignore_term) signal(SIGTERM, SIG_IGN);
      execle(prog.c_str(), prog.c_str(), "60", static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    if (pid < 0) return pid;
    started_.push_back(pid);
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    EXPECT_TRUE(await([&] {
      std::error_code ec;
      return fs::read_symlink(exe, ec) == fs::canonical(prog);
    }));
    return pid;
  }
  // The helpers as this flow run.
  Result flow(const std::string& script, const std::vector<std::string>& args = {}) {
    return helpers(script, args, mark_);
  }
  DeviceTree tree_;
  std::string bin_;
  const std::string mark_ = run_mark();
  pid_t pid_ = -1;
  std::vector<pid_t> started_;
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
  Result found = flow("flow_programs prog");
  EXPECT_EQ(found.output, std::to_string(pid_) + "\n");
  EXPECT_EQ(flow("flow_programs other").output, "");

  Result waited = flow("wait_programs_gone 1 \"*\"");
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
  Result waited = flow("wait_programs_gone 30 \"*\"");
  const char after = state(pid_);
  stopper.join();
  EXPECT_EQ(waited.status, 0) << waited.output;
  EXPECT_EQ(after, 'Z') << "the wait returned while the program still ran";
}

TEST_F(RunningProgram, WaitEndsWhenTheProgramEndsThoughNotYetReaped) {
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(await([&] { return state(pid_) == 'Z'; }));
  Result waited = flow("wait_programs_gone 30 \"*\"");
  EXPECT_EQ(waited.status, 0) << waited.output;
}

TEST_F(RunningProgram, EndProgramsTerminatesWhatIsLeftAndWaitsForIt) {
  Result ended = flow("end_programs 30");
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("ending " + bin_ + "/prog 60 (pid " + std::to_string(pid_) + ")"), std::string::npos)
      << ended.output;
  EXPECT_EQ(state(pid_), 'Z');
}

// A second run of the main job, or a developer's own program, runs from
// the same bin/ folder: the flow's cleanup leaves it alone.
TEST_F(RunningProgram, ProgramsFromItsFolderThatTheRunDidNotStartAreLeftAlone) {
  struct Outsider {
    const char* what;
    std::vector<std::string> env;
  };
  const std::vector<Outsider> outsiders = {
      {"no mark", {}},
      {"another run's mark", {run_mark()}},
      {"a mark that only begins with this run's", {mark_ + "0"}},
      {"this run's mark in another variable", {"OTHER_" + mark_}},
  };
  std::vector<pid_t> pids;
  for (const Outsider& o : outsiders) pids.push_back(start(o.env));

  Result ended = flow("end_programs 5");
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(state(pid_), 'Z') << ended.output;
  for (size_t i = 0; i < outsiders.size(); ++i) {
    EXPECT_FALSE(gone(pids[i])) << outsiders[i].what << "\n" << ended.output;
    EXPECT_EQ(ended.output.find("(pid " + std::to_string(pids[i]) + ")"), std::string::npos)
        << outsiders[i].what << "\n" << ended.output;
  }
}

// The recorders' PID files in the tree may name a PID that is no longer
// the flow's (a file left by an earlier run, its PID since reused).
TEST_F(RunningProgram, RecorderStopSignalsOnlyTheFlowsProgramsOfThePidFiles) {
  pid_t outsider = start({});
  tree_.write("/run/drive_recorder.pid", std::to_string(outsider) + "\n" + std::to_string(pid_) + "\n");
  Result stopped = flow(". " FLOW_RECORDERS_SH "; stop_recorders \"$1\"", {tree_.root()});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(state(pid_), 'Z') << stopped.output;
  EXPECT_FALSE(gone(outsider)) << stopped.output;
  EXPECT_FALSE(fs::exists(tree_.path("/run/drive_recorder.pid")));
}

TEST_F(RunningProgram, ProgramIgnoringTerminationIsKilledPastTheBoundAndNamed) {
  pid_t stubborn = start({mark_}, true);
  const std::string named = std::to_string(stubborn) + ": " + bin_ + "/prog 60";

  Result ended = flow("end_programs 1");
  EXPECT_NE(ended.status, 0);
  EXPECT_NE(ended.output.find("still running after 1 s:\n  " + named), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("killing " + bin_ + "/prog 60 (pid " + std::to_string(stubborn) + ")"),
            std::string::npos)
      << ended.output;
  int status = 0;
  ASSERT_EQ(waitpid(stubborn, &status, WNOHANG), stubborn) << "still running after the cleanup";
  started_.erase(std::remove(started_.begin(), started_.end(), stubborn), started_.end());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(state(pid_), 'Z');
}

// A flow's wait for a job it started gives the job's exit status, or past
// its bound names the job and kills it.
TEST_F(RunningProgram, WaitForAJobGivesItsStatusOrEndsItPastTheBound) {
  struct Case {
    const char* what;
    std::string start;  // leaves the job's PID in p
    int bound;
    std::string status;
    bool named;
  };
  const std::vector<Case> cases = {
      {"ends on its own", "sh -c \"exit 3\" & p=$!", 30, "3", false},
      {"ends on the signal sent", "\"$1/prog\" 60 & p=$!; kill -TERM $p", 30, "143", false},
      {"ignores the signal sent", "trap \"\" TERM; \"$1/prog\" 60 & p=$!; trap - TERM; kill -TERM $p", 1, "124", true},
  };
  for (const Case& c : cases) {
    Result r = flow(c.start + "; s=0; wait_pid " + std::to_string(c.bound) +
                        " $p || s=$?; echo \"status $s\"; if kill -0 $p 2>/dev/null; then echo \"$p left running\"; "
                        "kill -KILL $p; fi",
                    {bin_});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("status " + c.status + "\n"), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(r.output.find("left running"), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(r.output.find("still running after 1 s: ") != std::string::npos &&
                  r.output.find(bin_ + "/prog 60") != std::string::npos,
              c.named)
        << c.what << "\n" << r.output;
  }
}

// A cleanup ends a job of its shell that still runs, and leaves alone a
// PID never set, one that has ended, and a process that is not its job.
TEST_F(RunningProgram, StopJobEndsOnlyARunningJobOfItsShell) {
  Result r = flow("\"$1/prog\" 60 & p=$!; stop_job 5 $p; echo \"job $?\"; "
                  "if kill -0 $p 2>/dev/null; then echo \"$p left running\"; kill -KILL $p; fi; "
                  "stop_job 5 $p; echo \"ended $?\"; stop_job 5 \"\"; echo \"unset $?\"; "
                  "stop_job 5 \"$2\"; echo \"not a job $?\"",
                  {bin_, std::to_string(pid_)});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "job 0\nended 0\nunset 0\nnot a job 0\n");
  EXPECT_FALSE(gone(pid_));
}

// A job that has already ended is not signalled (its PID may be another
// process's by now): the flow fails, naming the job's status.
TEST_F(RunningProgram, SignalJobReachesOnlyAJobThatStillRuns) {
  Result r = flow("\"$1/prog\" 60 & p=$!; signal_job TERM $p; echo \"running $?\"; wait_pid 5 $p || echo \"ended $?\"; "
                  "sh -c \"exit 3\" & q=$!; wait_pid 5 $q || true; signal_job TERM $q || echo \"refused $?\"; "
                  "signal_job TERM \"$2\" || echo \"not a job $?\"",
                  {bin_, std::to_string(pid_)});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("running 0\nended 143\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("had ended before SIGTERM, with status 3\nrefused 1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("not a job 1"), std::string::npos) << r.output;
  EXPECT_FALSE(gone(pid_)) << r.output;
}

// A shell that sources the helpers is a run of its own, though started from
// a shell of another run (a flow or bench script started by hand from a
// developer's shell); a script that the flow hands its mark keeps it.
TEST_F(RunningProgram, OnlyAScriptOfTheFlowSharesItsMark) {
  struct Case {
    const char* what;
    std::string inner;
    bool ends_prog;
  };
  const std::vector<Case> cases = {
      {"started by hand", "bash -c '\\''. " FLOW_PROGRAMS_SH "; end_programs 3'\\''", false},
      {"a script of the flow", "flow_script bash -c '\\''. " FLOW_PROGRAMS_SH "; end_programs 3'\\''", true},
      {"the flow's shell, sourcing again", ". " FLOW_PROGRAMS_SH "; end_programs 3", true},
  };
  for (const Case& c : cases) {
    // The outer shell makes a run of its own, as a developer's shell would.
    Result r = helpers("\"$1/prog\" 60 & p=$!; echo \"$p\" > \"$2\"; " + c.inner + "; stop_job 5 $p",
                       {bin_, tree_.path("/prog.pid")});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    const std::string pid = contents(tree_.path("/prog.pid"));
    EXPECT_EQ(r.output.find("ending " + bin_ + "/prog 60 (pid " + pid.substr(0, pid.size() - 1) + ")") !=
                  std::string::npos,
              c.ends_prog)
        << c.what << "\n" << r.output;
  }
  EXPECT_FALSE(gone(pid_));
}

// What the flow started is found from it, though no parent links it to the
// flow any more (a daemon) or it lacks the run's mark (a job the flow
// recorded, and that job's children).
TEST_F(RunningProgram, DescendantsOfTheRunAreEndedThoughTheirParentIsGone) {
  // "PROGRAM PIDFILE": starts PROGRAM 60 in the background and notes its PID;
  // daemonize then ends, parent stays as the program's parent.
  tree_.script("/system/bin/daemonize", "\"$1\" 60 &\necho $! > \"$2\"\n");
  tree_.script("/system/bin/parent", "\"$1\" 60 &\necho $! > \"$2\"\nwait\n");
  struct Case {
    const char* what;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"a daemon of the run, its parent gone", "\"$1/daemonize\" \"$1/prog\" \"$2\""},
      {"a job recorded without the mark", "env -u DASHCAM_FLOW_RUN \"$1/prog\" 60 & flow_started $!; echo $! > \"$2\""},
      {"the child of such a job", "env -u DASHCAM_FLOW_RUN \"$1/parent\" \"$1/prog\" \"$2\" & flow_started $!"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string pid_file = tree_.path("/tmp/pid" + std::to_string(n++));
    Result ended = flow(c.start + "; for _ in $(seq 100); do [ -s \"$2\" ] && break; sleep 0.05; done; end_programs 5",
                        {bin_, pid_file});
    pid_t pid = std::atoi(contents(pid_file).c_str());
    ASSERT_GT(pid, 0) << c.what << "\n" << ended.output;
    EXPECT_EQ(ended.status, 0) << c.what << "\n" << ended.output;
    EXPECT_NE(ended.output.find("ending " + bin_ + "/prog 60 (pid " + std::to_string(pid) + ")"), std::string::npos)
        << c.what << "\n" << ended.output;
    EXPECT_TRUE(await([&] { return gone(pid); })) << c.what;
    if (!gone(pid)) kill(pid, SIGKILL);
  }
}

// A job started as a terminal starts it: a session and process group of
// its own, the signals a shell may trap at their defaults. Ends it, and
// what it left, whatever the case found.
class TerminalJob : public ::testing::Test {
 protected:
  void TearDown() override {
    if (job_ > 0 && waitpid(job_, nullptr, WNOHANG) == 0) {
      kill(-job_, SIGKILL);
      waitpid(job_, nullptr, 0);
    }
    for (pid_t pid : left_)
      if (!gone(pid)) kill(pid, SIGKILL);
  }
  void start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    job_ = fork();
    if (job_ == 0) {
      setsid();
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
      execv(args[0], args.data());
      _exit(127);
    }
    ASSERT_GT(job_, 0);
  }
  // The job's wait status once it has ended, within a minute; -1 if it
  // runs on.
  int ended() {
    int status = 0;
    bool reaped = false;
    if (!await([&] { return reaped || (reaped = waitpid(job_, &status, WNOHANG) == job_); })) return -1;
    job_ = -1;
    return status;
  }
  // The PIDs listed in a file, remembered to be ended after the case.
  std::vector<pid_t> pids_in(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream in(contents(path));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    left_.insert(left_.end(), pids.begin(), pids.end());
    return pids;
  }
  DeviceTree tree_;
  pid_t job_ = -1;
  std::vector<pid_t> left_;
};

// Ctrl-C, or a signal to the main job or its group, ends the flow that runs
// through its cleanup, then the job, by the same signal; no later flow
// starts.
TEST_F(TerminalJob, SignalEndsTheRunningFlowThroughItsCleanupAndNoLaterFlowStarts) {
  fs::copy_file("/bin/sleep", tree_.path("/prog"));
  tree_.write("/flows/10-long.sh",
              "set -euo pipefail\n. " FLOW_PROGRAMS_SH "\n"
              "\"$1/prog\" 60 & flow_started $!\n"
              "trap 'end_programs 5; echo cleaned > \"$1/out/long.cleaned\"' EXIT\n"
              "echo \"$$ $!\" > \"$1/out/long.pids\"\n"
              "sleep 60\n"
              "echo > \"$1/out/long.done\"\n");
  tree_.write("/flows/20-next.sh", "echo > \"$1/out/next.started\"\n");
  struct Case {
    const char* what;
    int sig;
    bool group;
  };
  const std::vector<Case> cases = {
      {"Ctrl-C (SIGINT to the group)", SIGINT, true},
      {"SIGTERM to the group", SIGTERM, true},
      {"SIGHUP to the job", SIGHUP, false},
      {"SIGTERM to the job", SIGTERM, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(tree_.path("/out"));
    fs::create_directories(tree_.path("/out"));
    start({"/bin/bash", "-c", ". " FLOW_PROGRAMS_SH "; run_flows \"$1\" build \"$1\"/flows/*.sh", "job",
           tree_.root()});
    ASSERT_TRUE(await([&] { return contents(tree_.path("/out/long.pids")).find('\n') != std::string::npos; }))
        << c.what;
    const std::vector<pid_t> pids = pids_in(tree_.path("/out/long.pids"));
    ASSERT_EQ(pids.size(), 2u) << c.what;

    ASSERT_EQ(kill(c.group ? -job_ : job_, c.sig), 0) << c.what;
    const int status = ended();
    ASSERT_NE(status, -1) << c.what << ": the job ran on";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.what << ": status " << status;
    EXPECT_TRUE(tree_.exists("/out/long.cleaned")) << c.what << ": the flow's cleanup did not run";
    for (pid_t pid : pids) EXPECT_TRUE(await([&] { return gone(pid); })) << c.what << ": " << pid << " left";
    EXPECT_FALSE(tree_.exists("/out/long.done")) << c.what;
    EXPECT_FALSE(tree_.exists("/out/next.started")) << c.what;
  }
}

// Ctrl-C ends the shuffled runs' test binaries, and a daemon one of them
// left in a session of its own.
TEST_F(TerminalJob, SignalEndsTheShuffledRunsBinariesAndWhatTheyStarted) {
  fs::copy_file("/bin/sleep", tree_.path("/prog"));
  std::string tests;
  for (const std::string name : {"fake_a", "fake_b"}) {
    tree_.write("/bin/" + name,
                "#!/bin/bash\nsetsid \"" + tree_.path("/prog") + "\" 60 &\n"
                "echo \"$$ $!\" > " + name + ".pids\nwait\n");
    fs::permissions(tree_.path("/bin/" + name), fs::perms::owner_all);
    tests += "add_test(" + name + ".Case \"" + tree_.path("/bin/" + name) + "\" \"--gtest_filter=Case.*\")\n"
             "set_tests_properties(" + name + ".Case PROPERTIES WORKING_DIRECTORY \"" + tree_.path("/out") + "\")\n";
  }
  tree_.write("/build/CTestTestfile.cmake", tests);
  fs::create_directories(tree_.path("/out"));

  start({"/bin/bash", SHUFFLED_SH, "-j", "2", "-t", "120", tree_.path("/build")});
  std::vector<pid_t> pids;
  for (const std::string name : {"fake_a", "fake_b"}) {
    const std::string file = tree_.path("/out/" + name + ".pids");
    ASSERT_TRUE(await([&] { return contents(file).find('\n') != std::string::npos; })) << name;
    for (pid_t pid : pids_in(file)) pids.push_back(pid);
  }
  ASSERT_EQ(pids.size(), 4u);

  ASSERT_EQ(kill(-job_, SIGINT), 0);
  const int status = ended();
  ASSERT_NE(status, -1) << "the run went on";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  for (pid_t pid : pids) EXPECT_TRUE(await([&] { return gone(pid); })) << pid << " left";
}

}  // namespace
