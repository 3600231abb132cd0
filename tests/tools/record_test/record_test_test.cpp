// record_test's body run in a child process on a device tree, with the
// media platform stand-in in the same process; commands go into the tree's
// /tmp/cmd.txt once the tool has written its '0' there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "command_queue.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "record_test.h"

namespace {

// Bounds both the child's alarm and every parent polling loop; the loops poll 100 times a second,
// so 60 s is 6000 polls of 10 ms.
constexpr int kGuardSeconds = 60;

struct ToolRun {
  int status = -1;
  std::string out;
  std::vector<std::string> journal;
};

// Matches by substring, so a short text such as "flag" or "rear-fps" is found inside any longer
// key of a map line.
bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Searches from `from` onward and gives the first index or -1, so tests check order by starting
// each search at the index of the step that must come before.
int lineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

// A child ended by a signal, such as the guard alarm, gives -1, which never equals the 0 or 255
// the cases expect.
int exitCode(const ToolRun& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

class RecordTestTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A .keep file in each clip directory and in /tmp puts these paths in the tree before any run.
    for (const char* d : {"/mnt/extsd/DRIVING", "/mnt/extsd/EVENT", "/mnt/extsd/PARKING", "/tmp"})
      tree_.write(std::string(d) + "/.keep", "");
  }

  // Waits for the tool's '0' in the command file, then writes one byte.
  bool command(char c) {
    // Polls every 10 ms for at most kGuardSeconds; the tool's '0' means it has taken the last
    // byte, so writing only then keeps one command from overwriting another.
    for (int i = 0; i < kGuardSeconds * 100; ++i) {
      // The whole file must read "0"; a byte not yet taken, or a file not yet made, keeps the loop
      // waiting.
      if (tree_.read("/tmp/cmd.txt") == "0") {
        tree_.write("/tmp/cmd.txt", std::string(1, c));
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  // `drive` runs in the parent while the child works (pid given).
  ToolRun run(std::vector<std::string> args, const std::vector<std::string>& controls,
              const std::function<void(pid_t)>& drive, const timespec* fake_time = nullptr) {
    // The child opens this host path with plain open, not through the tree.
    std::string out_path = tree_.path("/tmp/out.txt");
    // Emptied first so journal lines from an earlier run in the same test cannot satisfy this
    // run's checks.
    tree_.write("/tmp/journal.txt", "");
    pid_t pid = fork();
    if (pid == 0) {
      // If the tool hangs, SIGALRM ends the child after kGuardSeconds, waitpid returns and
      // exitCode gives -1.
      alarm(kGuardSeconds);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      // Standard error goes to the same file, so error texts such as "Enter the different
      // cameras." are looked for in out.
      dup2(out, 2);
      setenv("CORVA_SIM_JOURNAL", "/tmp/journal.txt", 1);
      if (fake_time != nullptr) {
        // Sleeps take real time and the wall clock stands still, so the
        // name shows the start time whatever the loops have slept.
        static timespec wall = *fake_time;
        clk::fake(wall, timespec{1000, 0});
        // The hook captures nothing and reaches wall as a static local; after each real sleep it
        // sets CLOCK_REALTIME back to the start time.
        clk::on_sleep([](uint64_t us) {
          usleep(static_cast<useconds_t>(us));
          clk::fake_set(CLOCK_REALTIME, wall);
        });
      }
      // Injected before the tool starts, so a "fail initialize" line already affects the first
      // platform call.
      for (const auto& c : controls) corva::sim::inject(c);
      std::vector<char*> argv{const_cast<char*>("record_test")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      static CommandQueue queue;
      // argc leaves out the closing nullptr: args {"avi","0","1","90"} make six argv entries and
      // argc 5.
      int rc = record_test::run(static_cast<int>(argv.size()) - 1, argv.data(), queue);
      // _exit skips stdio's flushing, so without this, buffered output would be missing from
      // out.txt.
      fflush(stdout);
      // An exit status keeps only 8 bits; a return of -1 masks to 255, the code the usage and
      // failure cases expect.
      _exit(rc & 0xFF);
    }
    // drive runs while the child works and must return before waitpid; the tool then has to end by
    // itself, by an 'x' or a signal, or by the alarm.
    if (drive) drive(pid);
    ToolRun r;
    waitpid(pid, &r.status, 0);
    r.out = tree_.read("/tmp/out.txt");
    std::string text = tree_.read("/tmp/journal.txt");
    // Splits on '\n' without adding an empty last line: "a\nb\n" gives {"a", "b"}.
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      r.journal.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return r;
  }

  testsupport::DeviceTree tree_;
};

TEST_F(RecordTestTool, ArgumentsGiveExitCodeLogsAndMaps) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> controls;
    // Cases that get past setup into the command loop return only after an 'x'.
    bool needs_exit;  // runs until "x"
    int code;
    std::vector<std::string> out;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The cases cover a camera clash, a missing rotation, failures injected at three stages, and the
  // MP4 and rear-off maps; a failed createRecorder still exits 0 after shutting the preview down.
  const std::vector<Case> cases = {
      {{"avi", "0", "0", "90"}, {}, false, 255, {"Enter the different cameras."},
       {"plix-write-alignemnt=8192"}, {"finalize", "ui::setup"}},
      {{"avi", "0", "1"}, {}, false, 255, {"USAGE: record_test", "to disable rear, record_test avi 0 -1 90"}, {},
       {"initialize"}},
      {{"avi", "0", "1", "90"}, {"fail initialize"}, false, 255, {"Corva init failed"}, {}, {"finalize"}},
      {{"avi", "0", "1", "90"}, {"fail setup"}, false, 255, {}, {}, {"configCameras", "finalize"}},
      {{"avi", "0", "1", "90"}, {"fail createRecorder"}, false, 0, {"recorder creation failed!"},
       {"ui::previewStop", "ui::cleanup", "finalize"}, {"startRecording"}},
      {{"MP4", "0", "1", "0"}, {}, true, 0, {"recorder created"},
       {"file-extension=MP4", "mp4-udta-size-max=19200", "system-font-path=/data/fonts/GenBasR.ttf",
        "rear-camera-id=1", "header=$IORBITAV0.13FCH:2", "ui::previewSetAdasFrameMode"},
       {"avi-strd-size-max", "flag"}},
      {{"avi", "0", "-1", "90"}, {}, true, 0, {}, {"avi-strd-size-max=19200", "rear-osd-font-size=10"},
       {"rear-camera-id", "rear-bitrate", "rear-media-wait-timeout", "rear-fps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + (c.controls.empty() ? "" : c.controls[0]));
    unlink(tree_.path("/tmp/cmd.txt").c_str());  // the last run's '0' is no sign of this one
    ToolRun r = run(c.args, c.controls, [&](pid_t) {
      if (c.needs_exit) {
        EXPECT_TRUE(command('x'));
      }
    });
    EXPECT_EQ(c.code, exitCode(r));
    // Every case, usage errors included, prints this start line.
    EXPECT_NE(std::string::npos, r.out.find("===start_info===: record_test_2018.10.24_v0.20.24"));
    for (const auto& o : c.out) EXPECT_NE(std::string::npos, r.out.find(o)) << o << "\n" << r.out;
    for (const auto& p : c.present) EXPECT_TRUE(has(r.journal, p)) << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(r.journal, a)) << a;
  }
}

TEST_F(RecordTestTool, CommandFileDrivesClipsSwapsAndAdas) {
  ToolRun r = run({"avi", "0", "1", "90"}, {}, [&](pid_t) {
    // Each byte waits for the previous one to be taken: the two 'w's swap the surfaces and back,
    // the two 'a's turn ADAS off and then on with parameters, and 'x' ends the loop.
    for (char c : std::string("swwaafx")) EXPECT_TRUE(command(c)) << c;
  });
  EXPECT_EQ(0, exitCode(r));
  EXPECT_TRUE(has(r.journal, "startEventRecording")) << "\"s\" is taken as \"e\"";
  EXPECT_NE(std::string::npos, r.out.find("[Menu] = e"));
  EXPECT_NE(std::string::npos, r.out.find("[Menu] = f"));
  int swap1 = lineOf(r.journal, "previewSwapSurfaces");
  ASSERT_GE(swap1, 0);
  EXPECT_NE(std::string::npos, r.journal[swap1].find("1,0")) << r.journal[swap1];
  int swap2 = lineOf(r.journal, "previewSwapSurfaces", swap1 + 1);
  ASSERT_GT(swap2, swap1);
  EXPECT_NE(std::string::npos, r.journal[swap2].find("0,1")) << r.journal[swap2];
  int off = lineOf(r.journal, "previewEnableADAS");
  // off also matches the with-parameters line, so on > off holds only if a plain previewEnableADAS
  // call came first.
  int on = lineOf(r.journal, "previewEnableADASWithParameters");
  ASSERT_GE(off, 0);
  EXPECT_GT(on, off);
  EXPECT_NE(std::string::npos, r.journal[on].find("adas-default-horz-view-angle=105"));
  EXPECT_NE(std::string::npos, r.out.find("disable adas"));
  EXPECT_NE(std::string::npos, r.out.find("enable adas"));
  int stop = lineOf(r.journal, "stopRecording");
  EXPECT_GT(lineOf(r.journal, "finalize", stop), stop);
}

TEST_F(RecordTestTool, EventClipIsNamedFromLocalTime) {
  const timespec start{1714550950, 0};  // 2024-05-01 08:09:10 UTC
  ToolRun r = run({"MP4", "0", "1", "0"}, {"fail setRecordingText", "fail addRecordingVideoStreamData"},
                  [&](pid_t) {
                    EXPECT_TRUE(command('e'));
                    EXPECT_TRUE(command('x'));
                  },
                  &start);
  EXPECT_EQ(0, exitCode(r));
  int event = lineOf(r.journal, "startEventRecording");
  ASSERT_GE(event, 0);
  // The stand-in's own threads may move the fake clock on by a second.
  EXPECT_NE(std::string::npos, r.journal[event].find("path=/mnt/extsd/EVENT/event_20240501_08091")) << r.journal[event];
  // The extension keeps the first argument's case, and the header follows the path.
  EXPECT_NE(std::string::npos, r.journal[event].find(".MP4 header=")) << r.journal[event];
}

TEST_F(RecordTestTool, InterruptEndsTheLoopLikeExit) {
  ToolRun r = run({"avi", "0", "1", "90"}, {}, [&](pid_t pid) {
    // A '0' leaves the file looking untaken; it only proves the loop is running before the signal.
    EXPECT_TRUE(command('0'));
    // SIGINT must leave the loop through the same stop and finalize steps as 'x'.
    kill(pid, SIGINT);
  });
  EXPECT_EQ(0, exitCode(r));
  int stop = lineOf(r.journal, "stopRecording");
  ASSERT_GE(stop, 0);
  EXPECT_GT(lineOf(r.journal, "finalize", stop), stop);
}

// What lies at /tmp/cmd.txt when the tool starts: only a regular file of
// our own user is read or written.
TEST_F(RecordTestTool, CommandFileThatIsNotOursIsNeverTakenNorWritten) {
  // Handing a file to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  // Beside the tree root rather than inside it, named with the pid, so the symbolic link points
  // out of the tree.
  std::string outside = tree_.root() + "/../outside-" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [&] {
         tree_.write("/outside.keep", "");
         // The target holds "x", so any write through the link would change it.
         FILE* f = fopen(outside.c_str(), "w");
         fputs("x", f);
         fclose(f);
         unlink(tree_.path("/tmp/cmd.txt").c_str());
         ASSERT_EQ(0, symlink(outside.c_str(), tree_.path("/tmp/cmd.txt").c_str()));
       }},
      {"fifo",
       [&] {
         unlink(tree_.path("/tmp/cmd.txt").c_str());
         ASSERT_EQ(0, mkfifo(tree_.path("/tmp/cmd.txt").c_str(), 0600));
       }},
      {"other user's file",
       [&] {
         unlink(tree_.path("/tmp/cmd.txt").c_str());
         tree_.write("/tmp/cmd.txt", "x");
         // Now owned by a user other than the one the tool runs as.
         ASSERT_EQ(0, chown(tree_.path("/tmp/cmd.txt").c_str(), 12345, 12345));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each make removes the previous case's /tmp/cmd.txt before putting its own there.
    c.make();
    ToolRun r = run({"avi", "0", "1", "90"}, {}, [&](pid_t pid) {
      // A few polls go by with the file refused, then Ctrl-C.
      for (int i = 0; i < kGuardSeconds * 100; ++i) {
        // Waits for the recording to start, so the tool is polling the command file when the two
        // seconds begin.
        if (tree_.read("/tmp/journal.txt").find("startRecording") != std::string::npos) break;
        usleep(10000);
      }
      sleep(2);
      kill(pid, SIGINT);
    });
    EXPECT_EQ(0, exitCode(r)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("/tmp/cmd.txt refused")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("[Menu]")) << "a refused file gave a command";
    struct stat st {};
    lstat(tree_.path("/tmp/cmd.txt").c_str(), &st);
    // lstat does not follow links, so only the other user's regular file is read back; its "x"
    // must be unchanged.
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ("x", tree_.read("/tmp/cmd.txt")) << "written through";
    }
  }
  // Checked after all cases: the link's target still starting with 'x' shows nothing was written
  // through it.
  FILE* f = fopen(outside.c_str(), "r");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ('x', fgetc(f)) << "the link's target was written";
  fclose(f);
  unlink(outside.c_str());
}

}  // namespace
