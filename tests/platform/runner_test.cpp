/*
 * Checks that runner::system, systemf and capture emulate common shell commands in the process, on
 * paths mapped into a DeviceTree. Other commands are recorded in the journal and answered with a
 * status the test chooses, and tree scripts run with their arguments mapped. Shell syntax that
 * could run a hidden command is refused. Every test builds its DeviceTree before issuing commands.
 */
#include <sys/wait.h>

#include <thread>

#include "clock.h"
#include "device_tree.h"
#include "runner.h"

namespace {

using testsupport::DeviceTree;

// The cases build on each other: /tmp/n first holds "5\n", is then replaced by "7\n", and is
// appended to with "boot ok".
TEST(Runner, FileCommandsAreDoneInProcessOnMappedPaths) {
  DeviceTree tree;
  tree.write("/data/src.txt", "abc");
  struct Case {
    const char* line;
    const char* file;
    const char* expect;
  } cases[] = {
      {"echo 5 > /tmp/n", "/tmp/n", "5\n"},
      {"echo 7 > /tmp/n", "/tmp/n", "7\n"},  // replaces
      {"echo \"boot ok\" >> /tmp/n", "/tmp/n", "7\nboot ok\n"},
      {"echo -n x >/tmp/m", "/tmp/m", "x"},
      {"cat /data/src.txt >> /tmp/m", "/tmp/m", "xabc"},
      {"cp /data/src.txt /tmp/copy", "/tmp/copy", "abc"},
      {"mkdir -p /data/a/b; echo 1 > /data/a/b/c", "/data/a/b/c", "1\n"},
      {"mv /tmp/copy /tmp/moved", "/tmp/moved", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runner::system(c.line), 0) << c.line;
    EXPECT_EQ(tree.read(c.file), c.expect) << c.line;
  }
  // mv leaves nothing at its source path.
  EXPECT_FALSE(tree.exists("/tmp/copy"));
  EXPECT_EQ(runner::system("rm /tmp/moved"), 0);
  EXPECT_FALSE(tree.exists("/tmp/moved"));
  // Removing a missing file fails, while rm -f succeeds on the same path.
  EXPECT_NE(runner::system("rm /tmp/moved"), 0);
  EXPECT_EQ(runner::system("rm -f /tmp/moved"), 0);
  tree.write("/tmp/a.log", "");
  tree.write("/tmp/b.log", "");
  // The glob is expanded inside the mapped /tmp, matching both log files.
  EXPECT_EQ(runner::system("rm -f /tmp/*.log"), 0);
  EXPECT_FALSE(tree.exists("/tmp/a.log"));
  EXPECT_FALSE(tree.exists("/tmp/b.log"));
}

TEST(Runner, FormattedLinesRunWhole) {
  DeviceTree tree;
  // Longer than any fixed line buffer: a cut line would write elsewhere.
  const std::string word(300, 'w');
  const std::string dir = "/data/" + std::string(200, 'd');
  ASSERT_EQ(runner::systemf("mkdir -p %s", dir.c_str()), 0);
  // The expanded line is over 500 characters (a 300-character word and a 200-character folder), so
  // it must be formatted at full length.
  EXPECT_EQ(runner::systemf("echo %s%d > %s/f", word.c_str(), 7, dir.c_str()), 0);
  EXPECT_EQ(tree.read(dir + "/f"), word + "7\n");
}

TEST(Runner, RecordsTheDeviceTextAndNeverStartsHostPrograms) {
  DeviceTree tree;
  for (const char* line : {"reboot", "/sbin/reboot", "poweroff", "hwclock -s", "date -s 2024.01.01-00:00:00",
                           "/usr/bin/killall -9 drive_recorder", "amixer -q cset numid=5 4", "mount -t vfat /dev/mmcblk0p1 /mnt/extsd",
                           "umount -l /mnt/extsd", "hdparm -z /dev/mmcblk0", "/system/bin/i2c 0 write 0x34 0x23 0x16",
                           "killall -9 mevserver", "killall mevserver", "/system/app/svr_off.sh", "/system/bin/backup.sh"}) {
    EXPECT_EQ(runner::system(line), 0) << line;
  }
  auto j = runner::journal();
  // One journal line per command above; index 6 is the seventh, the amixer line.
  ASSERT_EQ(j.size(), 15u);
  EXPECT_EQ(j[0], "reboot");
  EXPECT_EQ(j[6], "amixer -q cset numid=5 4");
  // The journal file in the tree has the same lines.
  EXPECT_NE(tree.read("/.runner/journal").find("hwclock -s\n"), std::string::npos);
}

TEST(Runner, TestChosenStatusAnswersRecordedCommands) {
  DeviceTree tree;
  // The status and output are keyed by program path; exit_code extracts the exit status from the
  // value the runner returns.
  runner::set_status("/usr/sbin/fsck.plix", 3);
  runner::set_output("/usr/sbin/fsck.plix", "result 3\n");
  std::string out;
  int st = runner::capture("/usr/sbin/fsck.plix -n /dev/mmcblk0", &out);
  EXPECT_EQ(runner::exit_code(st), 3);
  EXPECT_EQ(out, "result 3\n");
  // A "<status> <name>" line in the tree's status file also answers a command, here by its bare
  // program name.
  tree.write("/.runner/status", "9 mkfs.plix\n");
  EXPECT_EQ(runner::exit_code(runner::system("mkfs.plix -f /dev/plix /data/plix.cfg plix")), 9);
}

TEST(Runner, RunsStubsInsideTheTreeWithMappedArguments) {
  DeviceTree tree;
  tree.script("/system/app/recff_s1.sh", "echo \"$@\" > \"$1.args\"\nexit 4\n");
  int st = runner::system("/system/app/recff_s1.sh /tmp/run avi 0 1 270");
  EXPECT_EQ(runner::exit_code(st), 4);
  // Only the path argument is mapped into the tree; the plain words pass through as given.
  EXPECT_EQ(tree.read("/tmp/run.args"), tree.path("/tmp/run") + " avi 0 1 270\n");
  // Bare names are looked up in the tree's program folders.
  tree.script("/system/bin/lcd_bl", "echo lit\n");
  std::string out;
  EXPECT_EQ(runner::capture("lcd_bl 5", &out), 0);
  EXPECT_EQ(out, "lit\n");
  // Redirection of an external program's output into a mapped file.
  EXPECT_EQ(runner::system("lcd_bl 3 > /tmp/bl.txt 2>&1"), 0);
  EXPECT_EQ(tree.read("/tmp/bl.txt"), "lit\n");
}

TEST(Runner, BackgroundStartReturnsAtOnce) {
  DeviceTree tree;
  tree.script("/system/bin/slow", "sleep 0.3; echo done > \"$1\"\n");
  // The trailing & returns at once, before the script's 0.3 s sleep ends. The loop then waits up
  // to 100 × 20 ms for the output to appear.
  EXPECT_EQ(runner::system("/system/bin/slow /tmp/slow.out &"), 0);
  EXPECT_FALSE(tree.exists("/tmp/slow.out"));
  for (int i = 0; i < 100 && tree.read("/tmp/slow.out").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tree.read("/tmp/slow.out"), "done\n");
  EXPECT_EQ(runner::journal().back(), "/system/bin/slow /tmp/slow.out &");
}

TEST(Runner, OutsideTextNeverReachesAShell) {
  DeviceTree tree;
  tree.write("/mnt/extsd/a", "1");
  // A name with shell syntax is refused or taken literally, never run.
  struct Case {
    const char* line;
    bool refused;
  } cases[] = {
      {"cat /mnt/extsd/a | reboot", true},
      {"echo $(reboot) > /tmp/x", true},
      {"echo `reboot` > /tmp/x", true},
      {"echo \"a;reboot\" > /tmp/x", false},
  };
  for (const Case& c : cases) {
    int st = runner::system(c.line);
    EXPECT_EQ(runner::exit_code(st) == 127, c.refused) << c.line;
  }
  EXPECT_EQ(tree.read("/tmp/x"), "a;reboot\n");
  // "false" is not in the tree: recorded and answered 0 unless a test says otherwise.
  EXPECT_EQ(runner::exit_code(runner::system("false && echo yes > /tmp/y0")), 0);
  EXPECT_TRUE(tree.exists("/tmp/y0"));
  runner::set_status("false", 1);
  EXPECT_EQ(runner::exit_code(runner::system("false && echo no > /tmp/y")), 1);
  EXPECT_FALSE(tree.exists("/tmp/y"));
}

TEST(Runner, SleepCommandUsesTheClockSeam) {
  DeviceTree tree;
  // sleep advances the faked clock instead of waiting: monotonic time starts at 5 s here and reads
  // 7 s after "sleep 2".
  clk::fake({100, 0}, {5, 0});
  EXPECT_EQ(runner::system("sleep 2"), 0);
  timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  EXPECT_EQ(ts.tv_sec, 7);
  // Restores the real clock so later tests are not affected by the fake.
  clk::real();
}

}  // namespace

#include <sys/resource.h>

#include <csignal>

namespace {

// A file command whose redirected output cannot be written completely (here
// a file-size limit stands in for a full card) reports failure.
TEST(Runner, IncompleteRedirectedWriteIsAFailure) {
  // A 4-byte file-size limit makes both the 10-byte append and the 7-byte echo come up short.
  // SIGXFSZ is ignored so the oversized write fails with an error instead of ending the process.
  DeviceTree tree;
  tree.write("/data/log.txt", "0123456789");
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int append = runner::system("cat /data/log.txt >> /tmp/card.txt");
  const int echo = runner::system("echo 123456 > /tmp/n");
  // The limit and handler are restored before any expectation, so a failing check cannot leave
  // them in place.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_NE(append, 0);
  EXPECT_NE(echo, 0);
  // With the limit lifted, the same append succeeds.
  EXPECT_EQ(runner::system("cat /data/log.txt >> /tmp/card2.txt"), 0);
}

}  // namespace
