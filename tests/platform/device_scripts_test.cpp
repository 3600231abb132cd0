// The device scripts (recorder start scripts, killall) and the test fakes,
// run through the runner as the controller runs them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_programs.h"
#include "device_tree.h"
#include "runner.h"
#include <gtest/gtest.h>

using testsupport::DeviceTree;

namespace {

// Waits (bounded) until the file at a device path has content.
std::string await_file(const DeviceTree& tree, const std::string& device_path) {
  // Polls up to 500 times, 10 ms apart (about 5 s), and waits for a trailing newline, not just any
  // content, so a half-written line is never returned.
  for (int i = 0; i < 500; ++i) {
    std::string s = tree.read(device_path);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the bound it returns whatever is there, possibly empty, and the caller's checks then
  // fail.
  return tree.read(device_path);
}

// True while pid runs (a zombie does not count).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name in /proc/PID/stat sits in parentheses and may itself contain ')' or spaces.
  // The state letter is therefore read two characters after the last ')'.
  size_t close_paren = line.rfind(')');
  // A missing stat file, or a line too short to hold the letter, counts as not running.
  return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z';
}

bool await_gone(pid_t pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !running(pid);
}

// In the table, ff scripts pass 1080 and fh scripts pass 720. A trailing 1 passes -1 and a
// trailing 2 passes 1; the program depends on the s/m/p prefix letter or rtsp.
TEST(StartScripts, StartTheirProgramWithTheRecorderCommandLineAndRecordItsPid) {
  struct Case {
    const char* script;
    const char* program;
    const char* args;
  };
  const Case cases[] = {
      {"recff_s1.sh", "drive_recorder", "mp4 0 -1 270 1080"},
      {"recff_s2.sh", "drive_recorder", "mp4 0 1 270 1080"},
      {"recfh_s2.sh", "drive_recorder", "mp4 0 1 270 720"},
      {"recff_m1.sh", "motion_recorder", "mp4 0 -1 270 1080"},
      {"recff_m2.sh", "motion_recorder", "mp4 0 1 270 1080"},
      {"recfh_m1.sh", "motion_recorder", "mp4 0 -1 270 720"},
      {"recfh_m2.sh", "motion_recorder", "mp4 0 1 270 720"},
      {"recff_p1.sh", "lapse_recorder", "mp4 0 -1 270 1080"},
      {"recff_p2.sh", "lapse_recorder", "mp4 0 1 270 1080"},
      {"recfh_p1.sh", "lapse_recorder", "mp4 0 -1 270 720"},
      {"recfh_p2.sh", "lapse_recorder", "mp4 0 1 270 720"},
      {"rtspff_s1.sh", "rtsp_streamer", "mp4 0 -1 270 1080"},
      {"rtspff_s2.sh", "rtsp_streamer", "mp4 0 1 270 1080"},
      {"rtspfh_s1.sh", "rtsp_streamer", "mp4 0 -1 270 720"},
      {"rtspfh_s2.sh", "rtsp_streamer", "mp4 0 1 270 720"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case gets a fresh tree, so one case's .started and .pid files cannot satisfy the next.
    DeviceTree tree;
    testsupport::install_device_scripts(tree);
    const std::string prog = c.program;
    // The fake writes its own PID ($$) and its arguments, so the PID it reports can be compared
    // with the PID file the script leaves.
    tree.script("/system/bin/" + prog, "echo \"$$ $*\" > \"$DEVICE_ROOT/tmp/" + prog + ".started\"\n");
    EXPECT_EQ(runner::system(std::string("/system/app/") + c.script), 0);
    const std::string started = await_file(tree, "/tmp/" + prog + ".started");
    // The PID is the first field of "PID ARGS\n".
    const std::string pid = started.substr(0, started.find(' '));
    EXPECT_EQ(started, pid + " " + c.args + "\n");
    // The script records the program's own PID, newline-terminated, under /run.
    EXPECT_EQ(tree.read("/run/" + prog + ".pid"), pid + "\n");
  }
}

class Killall : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::install_device_scripts(tree);
    // A recorder that runs until killed.
    tree.script("/system/bin/drive_recorder", "echo \"$$\" > \"$DEVICE_ROOT/tmp/started\"\nwhile :; do sleep 1; done\n");
  }
  void TearDown() override {
    // Only children of the test are listed here; each is killed and reaped, so none outlives the
    // test or stays a zombie.
    for (pid_t p : children) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  // Starts a program of the tree as a child of the test, recorded nowhere.
  pid_t start_unrecorded(const std::string& device_path) {
    pid_t pid = fork();
    if (pid == 0) {
      const std::string p = tree.path(device_path);
      execl(p.c_str(), p.c_str(), static_cast<char*>(nullptr));
      // _exit, not exit, so a failed exec does not run the test process's exit handlers or flush
      // its copied buffers.
      _exit(127);
    }
    children.push_back(pid);
    return pid;
  }
  // Waits until the child has become the named program.
  static bool await_comm(pid_t pid, const std::string& name) {
    // Until the exec happens, the child still carries the test's own name, so this waits past the
    // fork for up to about 5 s.
    for (int i = 0; i < 500; ++i) {
      std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
      std::string comm;
      if (std::getline(f, comm) && comm == name) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  DeviceTree tree;
  std::vector<pid_t> children;
};

TEST_F(Killall, KillsOnlyTheRecordedPid) {
  ASSERT_EQ(runner::system("/system/app/recff_s1.sh"), 0);
  const pid_t recorded = std::stoi(await_file(tree, "/tmp/started"));
  // A second drive_recorder that is absent from the PID file, so it shows whether killall goes by
  // the file or by the name.
  const pid_t other = start_unrecorded("/system/bin/drive_recorder");
  ASSERT_TRUE(await_comm(other, "drive_recorder"));
  ASSERT_TRUE(running(recorded));

  EXPECT_EQ(runner::exit_code(runner::system("/usr/bin/killall -9 drive_recorder")), 0);
  EXPECT_TRUE(await_gone(recorded));
  // WNOHANG returns 0 only while the child lives; a killed child would be returned as a zombie.
  EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);  // still alive
  EXPECT_TRUE(running(other));
  // Killing the recorded program also removes its PID file, so a second killall finds nothing and
  // exits 1.
  EXPECT_FALSE(tree.exists("/run/drive_recorder.pid"));
  // Nothing recorded any more: nothing to signal.
  EXPECT_EQ(runner::exit_code(runner::system("/usr/bin/killall -9 drive_recorder")), 1);
  EXPECT_TRUE(running(other));
}

TEST_F(Killall, LeavesAReusedPidAlone) {
  // The recorded PID now belongs to another program.
  tree.script("/system/bin/other_program", "while :; do sleep 1; done\n");
  const pid_t other = start_unrecorded("/system/bin/other_program");
  ASSERT_TRUE(await_comm(other, "other_program"));
  // The drive_recorder PID file names a process whose name differs, so killall refuses it and
  // exits 1.
  tree.write("/run/drive_recorder.pid", std::to_string(other) + "\n");
  EXPECT_EQ(runner::exit_code(runner::system("killall -9 drive_recorder")), 1);
  EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
  // Plain killall sends TERM to a recorded program.
  tree.write("/run/other_program.pid", std::to_string(other) + "\n");
  EXPECT_EQ(runner::exit_code(runner::system("killall other_program")), 0);
  int st = 0;
  ASSERT_EQ(waitpid(other, &st, 0), other);
  // Without -9, the signal the child dies of is SIGTERM.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  // The child is already reaped, so TearDown must not kill or wait on its PID, which may be
  // reused.
  children.clear();
}

// A program the runner starts in the background leaves its PID where the
// tree's killall finds it, so a controller's "killall -9 gps_daemon"
// reaches the daemon it started.
TEST_F(Killall, ReachesAProgramTheRunnerStartedInTheBackground) {
  tree.script("/system/bin/gps_daemon", "while :; do sleep 1; done\n");
  // The runner returns at once for a background line, and the daemon's PID appears under /run.
  ASSERT_EQ(runner::system("/system/bin/gps_daemon 3 0 0 &"), 0);
  const pid_t started = std::stoi(await_file(tree, "/run/gps_daemon.pid"));
  ASSERT_TRUE(await_comm(started, "gps_daemon"));
  EXPECT_EQ(runner::exit_code(runner::system("killall -9 gps_daemon")), 0);
  EXPECT_TRUE(await_gone(started));
  EXPECT_FALSE(tree.exists("/run/gps_daemon.pid"));
}

TEST(Fakes, JournalTheirCommandLineAndDoTheirPart) {
  DeviceTree tree;
  // Only the listed fakes are installed into this tree.
  testsupport::install_fakes(tree, {"aplay", "dmesg", "reboot", "poweroff", "hwclock", "mount", "umount",
                                    "fsck.plix", "plix.fuse", "mkfs.plix"});
  // The dmesg and fsck.plix fakes print the text given under /.fake.
  tree.write("/.fake/dmesg.txt", "[    2.1] mmcblk0: mmc0:aaaa SC32G 29.7 GiB\n");
  tree.write("/.fake/fsck.plix.txt", "PLIX detected\nPLIX check passed\n");
  tree.write("/system/share/Audio/ring.wav", std::string(3200, 'w'));  // 100 ms of sound

  struct Case {
    const char* line;     // as the controller runs it
    const char* journal;  // what the fake saw
  };
  const Case cases[] = {
      {"/usr/bin/aplay /system/share/Audio/ring.wav", "aplay /system/share/Audio/ring.wav"},
      {"/usr/bin/aplay /system/share/Audio/missing.wav", "aplay /system/share/Audio/missing.wav"},
      {"/sbin/reboot", "reboot"},
      {"poweroff", "poweroff"},
      {"/sbin/hwclock -s --hctosys", "hwclock -s --hctosys"},
      {"/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd", "mount -t vfat /dev/mmcblk0p1 /mnt/extsd"},
      {"/bin/umount /mnt/extsd", "umount /mnt/extsd"},
      {"/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving",
       "mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving"},
      {"/system/bin/fsck.plix /dev/mmcblk0p1 > /tmp/sdcheck.txt", "fsck.plix /dev/mmcblk0p1"},
      {"/system/bin/plix.fuse /mnt/extsd/", "plix.fuse /mnt/extsd/"},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    // Every line succeeds, including aplay of a file that does not exist.
    EXPECT_EQ(runner::system(c.line), 0) << c.line;
    // The journal holds the fake's name and arguments without the path or the redirection.
    want.push_back(c.journal);
  }
  std::string out;
  // capture gives the fake's standard output, and dmesg is journaled last, after the lines above.
  EXPECT_EQ(runner::capture("dmesg", &out), 0);
  want.push_back("dmesg");
  EXPECT_EQ(out, "[    2.1] mmcblk0: mmc0:aaaa SC32G 29.7 GiB\n");
  EXPECT_EQ(testsupport::fake_journal(tree), want);

  // The redirection in the fsck.plix line lands in the tree's /tmp, not the host's.
  EXPECT_EQ(tree.read("/tmp/sdcheck.txt"), "PLIX detected\nPLIX check passed\n");
  // After the runs, the card holds the three movie folders.
  for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/mnt/extsd/MotionMovie"})
    EXPECT_TRUE(tree.exists(d)) << d;
}

TEST(Fakes, UnknownNameIsNotInstalled) {
  DeviceTree tree;
  // A name outside the set of fakes maps to an empty path, and umount maps to /bin/umount.
  EXPECT_EQ(testsupport::fake_device_path("amixer"), "");
  EXPECT_EQ(testsupport::fake_device_path("umount"), "/bin/umount");
}

}  // namespace
