// sniffer's body run in a child process on a device tree, with the media
// platform stand-in in the same process; keys come through a pipe (the
// terminal then reports that it is none, as on a script).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "command_queue.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "sniffer.h"
#include "tty_raw.h"

namespace {

constexpr int kGuardSeconds = 30;

struct ToolRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> journal;
};

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Index of the first journal line holding `text` after `from`, or -1.
int lineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

class SnifferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/mnt/extsd/DRIVING", "/mnt/extsd/EVENT", "/mnt/extsd/PARKING"})
      tree_.write(std::string(d) + "/.keep", "");
  }

  // Runs the body with `args` after the control lines; `keys` go to
  // standard input; `drive` runs in the parent while the child works (pid
  // given). The tree's /tmp/control.txt is the sim's control file.
  ToolRun run(std::vector<std::string> args, const std::vector<std::string>& controls, const std::string& keys,
              const timespec* fake_time = nullptr, const std::function<void(pid_t)>& drive = nullptr) {
    int in[2];
    EXPECT_EQ(0, pipe(in));
    std::string out_path = tree_.path("/tmp/out.txt"), err_path = tree_.path("/tmp/err.txt");
    tree_.write("/tmp/.keep", "");
    tree_.write("/tmp/control.txt", "");
    pid_t pid = fork();
    if (pid == 0) {
      alarm(kGuardSeconds);
      dup2(in[0], 0);
      close(in[1]);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      setenv("CORVA_SIM_JOURNAL", "/tmp/journal.txt", 1);
      setenv("CORVA_SIM_CONTROL", "/tmp/control.txt", 1);
      if (!time_scale_.empty()) setenv("CORVA_SIM_TIME_SCALE", time_scale_.c_str(), 1);
      if (fake_time != nullptr) {
        // Sleeps take real time and the wall clock stands still, so the
        // name shows the start time however long the OSD loop has run.
        static timespec wall = *fake_time;
        clk::fake(wall, timespec{1000, 0});
        clk::on_sleep([](uint64_t us) {
          usleep(static_cast<useconds_t>(us));
          clk::fake_set(CLOCK_REALTIME, wall);
        });
      }
      for (const auto& c : controls) corva::sim::inject(c);
      std::vector<char*> argv{const_cast<char*>("sniffer")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      static TTYRaw tty;
      static CommandQueue queue;
      int rc = sniffer::run(static_cast<int>(argv.size()) - 1, argv.data(), tty, queue);
      fflush(stdout);
      _exit(rc & 0xFF);
    }
    close(in[0]);
    if (!keys.empty()) {
      EXPECT_EQ(static_cast<ssize_t>(keys.size()), write(in[1], keys.data(), keys.size()));
    }
    if (drive) drive(pid);
    ToolRun r;
    waitpid(pid, &r.status, 0);
    close(in[1]);
    r.out = tree_.read("/tmp/out.txt");
    r.err = tree_.read("/tmp/err.txt");
    r.journal = journalLines();
    return r;
  }

  std::vector<std::string> journalLines() {
    std::vector<std::string> lines;
    std::string text = tree_.read("/tmp/journal.txt");
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  // Waits (bounded by the guard) until `done` holds for the journal and
  // the standard output so far.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&, const std::string&)>& done) {
    for (int i = 0; i < kGuardSeconds * 100; ++i) {
      if (done(journalLines(), tree_.read("/tmp/out.txt"))) return true;
      usleep(10000);
    }
    return false;
  }

  void control(const std::string& line) {
    std::ofstream(tree_.path("/tmp/control.txt"), std::ios::app) << line << "\n";
  }

  testsupport::DeviceTree tree_;
  std::string time_scale_;
};

size_t countOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int exitCode(const ToolRun& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

TEST_F(SnifferTest, ArgumentsGiveExitCodeErrorsAndMaps) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> controls;
    int code;
    std::string err;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{"avi", "0", "0", "90"}, {}, 255, "Enter the different cameras.\n",
       {"initialize {media-cache-size=4096, plix-cache-size=512, plix-event-qsize=10, plix-normal-qsize=10}"},
       {"finalize", "ui::setup"}},
      {{"avi", "0", "1", "90"}, {}, 0, "",
       {"avi-strd-size-max=9600", "front-camera-id=0", "rear-camera-id=1", "file-extension=avi",
        "system-font-path=/data/GenBasR.ttf", "front-subchannel-rotation=90", "header=$IORBITAV0.13FCH:2",
        "finalize"},
       {"mp4-udta-size-max"}},
      {{"MP4", "0", "1", "0"}, {}, 0, "", {"file-extension=MP4", "mp4-udta-size-max=9600"}, {"avi-strd-size-max"}},
      {{"mkv", "1", "0", "0"}, {}, 0, "", {"front-camera-id=1", "rear-camera-id=0"},
       {"avi-strd-size-max", "mp4-udta-size-max"}},
      {{"avi", "0", "1"}, {}, 255, "", {}, {"initialize"}},
      {{"avi", "0", "1", "90"}, {"fail initialize"}, 255, "", {}, {"finalize", "ui::setup"}},
      {{"avi", "0", "1", "90"}, {"fail setup"}, 255, "", {}, {"configCameras", "finalize"}},
      {{"avi", "0", "1", "90"}, {"fail createRecorder"}, 0, "", {"ui::previewStop", "ui::cleanup", "finalize"},
       {"startRecording"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 0 ? c.args[0] + " " + (c.controls.empty() ? "" : c.controls[0]) : "");
    tree_.write("/tmp/journal.txt", "");
    ToolRun r = run(c.args, c.controls, "x");
    EXPECT_EQ(c.code, exitCode(r));
    EXPECT_EQ(c.err, r.err);
    EXPECT_NE(std::string::npos, r.out.find("USAGE: sniffer <avi|mp4>")) << r.out;
    for (const auto& p : c.present) EXPECT_TRUE(has(r.journal, p)) << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(r.journal, a)) << a;
  }
}

TEST_F(SnifferTest, EventKeyNamesTheClipFromLocalTimeAndExitShutsDownInOrder) {
  const timespec start{1714550950, 0};  // 2024-05-01 08:09:10 UTC
  ToolRun r = run({"MP4", "0", "1", "0"}, {}, "ex", &start);
  EXPECT_EQ(0, exitCode(r));
  int event = lineOf(r.journal, "startEventRecording");
  ASSERT_GE(event, 0);
  EXPECT_NE(std::string::npos, r.journal[event].find("/mnt/extsd/EVENT/evt_20240501_080910.MP4"));
  EXPECT_NE(std::string::npos, r.journal[event].find("$IORBITAV0.13FCH:2"));
  int stop = lineOf(r.journal, "stopRecording", event);
  int destroy = lineOf(r.journal, "destroyRecorder", stop);
  int preview = lineOf(r.journal, "ui::previewStop", destroy);
  int cleanup = lineOf(r.journal, "ui::cleanup", preview);
  int fin = lineOf(r.journal, "finalize", cleanup);
  EXPECT_TRUE(stop > event && destroy > stop && preview > destroy && cleanup > preview && fin > cleanup)
      << stop << " " << destroy << " " << preview << " " << cleanup << " " << fin;
}

TEST_F(SnifferTest, ClipKeysBeforeRecordingLogNotRecording) {
  ToolRun r = run({"avi", "0", "1", "90"}, {"fail startRecording"}, "emx");
  EXPECT_EQ(0, exitCode(r));
  EXPECT_NE(std::string::npos, r.out.find("start recording failed"));
  EXPECT_NE(std::string::npos, r.out.find("not recording"));
  EXPECT_FALSE(has(r.journal, "startEventRecording"));
  EXPECT_FALSE(has(r.journal, "startMotionRecording"));
  EXPECT_FALSE(has(r.journal, "stopRecording")) << "stopped a recording that never ran";
  EXPECT_FALSE(has(r.journal, "addRecordingVideoStreamData"));
  EXPECT_FALSE(has(r.journal, "setRecordingText"));
}

TEST_F(SnifferTest, RestartKeyStopsAndStartsThePreview) {
  ToolRun r = run({"avi", "0", "1", "90"}, {}, "rx");
  EXPECT_EQ(0, exitCode(r));
  int stop = lineOf(r.journal, "ui::previewStop");
  ASSERT_GE(stop, 0);
  EXPECT_GT(lineOf(r.journal, "ui::previewStart", stop), stop);
  EXPECT_NE(std::string::npos, r.out.find("after restart(stop and start), camera0 md window scale"));
}

TEST_F(SnifferTest, InterruptShutsDownLikeExit) {
  ToolRun r = run({"avi", "0", "1", "90"}, {}, "", nullptr, [this](pid_t pid) {
    // Wait for the recording to run, then Ctrl-C.
    waitUntil([](const std::vector<std::string>& j, const std::string&) { return has(j, "startRecording"); });
    kill(pid, SIGINT);
  });
  EXPECT_EQ(0, exitCode(r));
  int stop = lineOf(r.journal, "stopRecording");
  ASSERT_GE(stop, 0);
  EXPECT_GT(lineOf(r.journal, "finalize", stop), stop);
}

// Which clips each auto type starts at start, after a completed clip and on
// detected motion. Post-record times are scaled down to 0.2 s; event and
// motion clips may run side by side.
TEST_F(SnifferTest, AutoTypesStartClipsAtStartAfterCompletionAndOnMotion) {
  struct Case {
    const char* type;
    size_t events;   // event clips started
    size_t motions;  // motion clips started
    bool motion_on_detect;
  };
  // Repeating types are stopped after a second clip of each repeating kind.
  const Case cases[] = {
      {"0", 0, 1, true}, {"1", 2, 2, false}, {"2", 0, 2, false}, {"3", 2, 1, true}, {"5", 0, 0, false},
  };
  time_scale_ = "0.02";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("auto type ") + c.type);
    tree_.write("/tmp/journal.txt", "");
    tree_.write("/tmp/out.txt", "");
    ToolRun r = run({"avi", "0", "1", "90", c.type}, {"clips side-by-side on"}, "", nullptr, [&](pid_t pid) {
      EXPECT_TRUE(waitUntil([](const std::vector<std::string>& j, const std::string&) { return has(j, "startRecording"); }));
      control("motion 0 1");
      EXPECT_TRUE(waitUntil([](const std::vector<std::string>& j, const std::string&) {
        return has(j, "control motion 0 1");
      }));
      // Every clip that will start has completed; repeats go on until
      // the second of each kind has.
      EXPECT_TRUE(waitUntil([&](const std::vector<std::string>&, const std::string& out) {
        return countOf(out, "Event Recording completed") >= c.events &&
               countOf(out, "Motion Recording completed") >= c.motions;
      }));
      kill(pid, SIGINT);
    });
    EXPECT_EQ(0, exitCode(r));
    size_t events = countOf(r.journal, "startEventRecording"), motions = countOf(r.journal, "startMotionRecording");
    // A repeating kind runs on until the shutdown: at least its count.
    if (c.events < 2) {
      EXPECT_EQ(c.events, events);
    } else {
      EXPECT_GE(events, c.events);
    }
    if (c.motions < 2) {
      EXPECT_EQ(c.motions, motions);
    } else {
      EXPECT_GE(motions, c.motions);
    }
    EXPECT_EQ(c.motion_on_detect, r.out.find("camera#0, detected? 1") != std::string::npos);
  }
}

// While recording, each OSD pass puts the date into the stream data (NUL
// counted) and the OSD text on track 2, then sleeps 40 ms.
TEST_F(SnifferTest, OsdWritesStreamDataAndTextEveryFortyMilliseconds) {
  ToolRun r = run({"avi", "0", "1", "90"}, {}, "", nullptr, [this](pid_t pid) {
    waitUntil([](const std::vector<std::string>& j, const std::string&) { return countOf(j, "setRecordingText") >= 20; });
    kill(pid, SIGINT);
  });
  EXPECT_EQ(0, exitCode(r));
  int start = lineOf(r.journal, "startRecording");
  int first = lineOf(r.journal, "addRecordingVideoStreamData");
  ASSERT_GE(start, 0);
  EXPECT_GT(first, start);
  std::vector<double> stamps;
  for (const auto& l : r.journal) {
    if (l.find("addRecordingVideoStreamData") != std::string::npos) {
      // "Main YYYY/MM/DD hh:mm:ss" and its NUL.
      EXPECT_NE(std::string::npos, l.find("len=25 nul=1")) << l;
    }
    if (l.find("setRecordingText") != std::string::npos) {
      EXPECT_NE(std::string::npos, l.find("track=2")) << l;
      EXPECT_NE(std::string::npos, l.find(" 12.0V 12H/11.9V")) << l;
      stamps.push_back(atof(l.c_str()));
    }
  }
  ASSERT_GE(stamps.size(), 20u);
  // Never faster than the sleep; loosely near it on average.
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 0.035) << i;
  EXPECT_LT((stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1), 0.5);
}

}  // namespace
