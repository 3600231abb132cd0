/*
 * Exercises the card monitor's event handlers against a fake device tree, and then runs the built
 * watcher program as a child process. The fixture gives each test an empty mount table, a card
 * disk node holding a partition table, and two partitions with boot sectors. Each handler case
 * runs with stdout and stderr captured, then compares three things: the printed text, the commands
 * recorded in the runner journal, and the CardState's mounted and device fields. The program tests
 * fork the watcher with its output sent to files under the tree. They feed it events through the
 * tree's block-event FIFO and poll the files for expected lines.
 */
#include "card_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "card_images.h"
#include "device_tree.h"
#include "disk_monitor.h"
#include "runner.h"
#include "volume_probe.h"

namespace {

using cardimages::BootFields;

// Only the OEM and file system type marks differ from the BootFields defaults, so the volume is
// read as plix or fat32 by these two strings alone.
std::string boot(const char* oem, const char* fs_type = "FAT32   ") {
  BootFields f;
  f.oem = oem;
  f.fs_type = fs_type;
  return cardimages::boot_sector(f);
}

// Captured standard output and standard error of one handler call.
struct Output {
  std::string out, err;
};

class CardMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty table means nothing counts as mounted until a test writes entries.
    tree.write("/proc/mounts", "");
    // The disk node holds a partition table with one type 0x0C entry; the event table shows a disk
    // with partitions is never probed itself.
    tree.write("/dev/mmcblk0", cardimages::mbr(0x0C) + std::string(4096, '\0'));
    tree.write("/dev/mmcblk0p1", boot("PLIX1.0N"));
    tree.write("/dev/mmcblk0p2", boot("PLIX1.0N"));
  }
  // Runs f with both streams captured.
  template <typename F>
  Output captured(F f) {
    // Both captures start before f and end with the Get calls, so f must not start or end a
    // capture of its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }
  Output event(CardState& s, unsigned code, const char* node) {
    // Every handler call through event must return 0; the last argument is always null here.
    return captured([&] { EXPECT_EQ(on_disk_event(&s, code, node, nullptr), 0); });
  }
  testsupport::DeviceTree tree;
};

using Journal = std::vector<std::string>;

// Each row starts from a fresh CardState with only plix_mode set, so the outcome depends on the
// mode, code and node alone.
TEST_F(CardMonitor, EventTableInBothModes) {
  const std::string plix_mount =
      "Detected plix volume from /dev/mmcblk0p1.\nMounting PLIX volume `/dev/mmcblk0p1`...\n"
      "Successfully mounted PLIX volume `/dev/mmcblk0p1` on `/mnt/extsd`\n fs type 0x4E\n";
  // In FAT32 mode the plix-marked partition is still detected as plix, but it is mounted as vfat.
  const std::string fat_mount =
      "Detected plix volume from /dev/mmcblk0p1.\nMounting FAT32 volume `/dev/mmcblk0p1`...\n"
      "Successfully mounted FAT32 volume `/dev/mmcblk0p1` on `/mnt/extsd`\n fs type 0x4E\n";
  // The exact command FAT32 mode runs, with the device and mount point unmapped in the journal.
  const std::string vfat_cmd = "/bin/mount -t vfat -o relatime,utf8,gid=100,umask=002 /dev/mmcblk0p1 /mnt/extsd";
  struct Case {
    bool plix;
    unsigned code;
    const char* node;
    std::string out;
    std::string err;
    Journal journal;
    // Decides both checks: mounted, and device equal to the event's node, or mounted false and
    // device empty.
    bool mounted_after;
  } cases[] = {
      {true, DiskAdded, "/dev/mmcblk0", "disk '/dev/mmcblk0' inserted\n", "", {}, false},  // has partitions
      {true, DiskChanged, "/dev/mmcblk0", "disk '/dev/mmcblk0' changed\n", "", {}, false},
      {true, DiskRemoved, "/dev/mmcblk0", "disk '/dev/mmcblk0' removed\n", "", {}, false},
      {true, PartitionRemoved, "/dev/mmcblk0p1", "partition '/dev/mmcblk0p1' removed\n", "", {}, false},
      {true, PartitionAdded, "/dev/mmcblk0p1", "partition '/dev/mmcblk0p1' inserted while 0\n" + plix_mount, "",
       {"/system/bin/plix.fuse /mnt/extsd"}, true},
      {true, PartitionChanged, "/dev/mmcblk0p1", "partition '/dev/mmcblk0p1' changed while 0\n" + plix_mount, "",
       {"/system/bin/plix.fuse /mnt/extsd"}, true},
      {true, PartitionAdded, "/dev/mmcblk0p2", "partition '/dev/mmcblk0p2' inserted while 0\n", "", {}, false},
      {true, PartitionChanged, "/dev/mmcblk0p2", "partition '/dev/mmcblk0p2' changed while 0\n", "", {}, false},
      {true, PartitionAdded, "/dev/mmcblk0p1/", "partition '/dev/mmcblk0p1/' inserted while 0\n", "", {}, false},
      {true, 6, "/dev/mmcblk0p1", "", "Unknown disk event 6\n", {}, false},
      {false, PartitionAdded, "/dev/mmcblk0p1", "partition '/dev/mmcblk0p1' inserted while 0\n" + fat_mount, "",
       {vfat_cmd}, true},
      {false, PartitionChanged, "/dev/mmcblk0p1", "partition '/dev/mmcblk0p1' changed while 0\n" + fat_mount, "",
       {vfat_cmd}, true},
      {false, PartitionAdded, "/dev/mmcblk0p2", "partition '/dev/mmcblk0p2' inserted while 0\n", "", {}, false},
      {false, DiskChanged, "/dev/mmcblk0", "disk '/dev/mmcblk0' changed\n", "", {}, false},
      {false, 77, "/dev/mmcblk0", "", "Unknown disk event 77\n", {}, false},
  };
  for (const Case& c : cases) {
    CardState s;
    s.plix_mode = c.plix;
    // Clearing per row keeps each row's journal to the commands that row started.
    runner::clear_journal();
    Output o = event(s, c.code, c.node);
    EXPECT_EQ(o.out, c.out) << c.plix << " " << c.code << " " << c.node;
    EXPECT_EQ(o.err, c.err) << c.code;
    EXPECT_EQ(runner::journal(), c.journal) << c.code << " " << c.node;
    EXPECT_EQ(s.mounted, c.mounted_after) << c.code << " " << c.node;
    EXPECT_EQ(s.device, c.mounted_after ? c.node : "");
  }
  // A null state does nothing.
  runner::clear_journal();
  // A null state returns 0 from both handlers and starts no command.
  EXPECT_EQ(on_disk_event(nullptr, PartitionAdded, "/dev/mmcblk0p1", nullptr), 0);
  EXPECT_EQ(on_volume(nullptr, VolumeDetected, "/dev/mmcblk0p1", "fat32"), 0);
  EXPECT_TRUE(runner::journal().empty());
}

// A detected volume of the mode's own type returns 0 and runs nothing. In FAT32 mode a plix volume
// is also accepted. Any other type is formatted and the handler returns 1.
TEST_F(CardMonitor, DetectedVolumesAreAcceptedOrFormattedByMode) {
  // Exit-0 stubs make every format succeed, so each row reaches the success line.
  tree.script("/system/bin/mkfs.plix", "exit 0\n");
  tree.script("/sbin/mkfs.vfat", "exit 0\n");
  // After a PLIX format the whole disk /dev/mmcblk0 gets its table re-read. A FAT32 format runs
  // only mkfs.vfat with the device.
  const Journal plix_format{"/system/bin/mkfs.plix /dev/mmcblk0p1 /system/etc/plix.cfg driving",
                            "hdparm -z /dev/mmcblk0"};
  struct Case {
    bool plix;
    const char* type;
    int answer;
    const char* formatting;  // mode word, or null when accepted
    Journal journal;
  } cases[] = {
      {true, "plix", 0, nullptr, {}},
      {true, "fat32", 1, "PLIX", plix_format},
      {true, "unknown", 1, "PLIX", plix_format},
      {false, "fat32", 0, nullptr, {}},
      {false, "plix", 0, nullptr, {}},  // a layout card is mounted as vfat
      {false, "unknown", 1, "FAT32", {"/sbin/mkfs.vfat /dev/mmcblk0p1"}},
  };
  for (const Case& c : cases) {
    CardState s;
    s.plix_mode = c.plix;
    runner::clear_journal();
    int answer = 0;
    Output o = captured([&] { answer = on_volume(&s, VolumeDetected, "/dev/mmcblk0p1", c.type); });
    EXPECT_EQ(answer, c.answer) << c.plix << c.type;
    std::string expect = std::string("Detected ") + c.type + " volume from /dev/mmcblk0p1.\n";
    if (c.formatting)
      expect += std::string("Formatting '/dev/mmcblk0p1' as new ") + c.formatting + " volume\nFormat success!\n";
    EXPECT_EQ(o.out, expect);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(runner::journal(), c.journal) << c.plix << c.type;
    // Even a successful format leaves the state unmounted.
    EXPECT_FALSE(s.mounted);  // a format does not change the record
  }
}

TEST_F(CardMonitor, AFailedFormatIsReportedAndNotMounted) {
  tree.script("/system/bin/mkfs.plix", "exit 1\n");
  // A mkfs.fat-marked partition under a default CardState leads to the PLIX formatter. Its exit 1
  // stops the run before any hdparm line.
  tree.write("/dev/mmcblk0p1", boot("mkfs.fat"));
  CardState s;
  runner::clear_journal();
  Output o = event(s, PartitionAdded, "/dev/mmcblk0p1");
  EXPECT_EQ(o.err, "Format failed\n");
  EXPECT_EQ(o.out.find("Format success"), std::string::npos);
  EXPECT_EQ(runner::journal(), Journal{"/system/bin/mkfs.plix /dev/mmcblk0p1 /system/etc/plix.cfg driving"});
  // No formatter at all fails the same way.
  std::filesystem::remove(tree.path("/system/bin/mkfs.plix"));
  o = event(s, PartitionChanged, "/dev/mmcblk0p1");
  EXPECT_EQ(o.err, "Format failed\n");
}

TEST_F(CardMonitor, AMountedVolumeIsAdoptedAndUnmountedWhenPulled) {
  struct Case {
    bool plix;
    std::string mounts;
  } cases[] = {
      // Any mount of the daemon counts in the layout mode.
      {true, "plix.fuse " + tree.root() + "/mnt/elsewhere fuse.plix.fuse rw 0 0\n"},
      {false, tree.root() + "/dev/mmcblk0p1 " + tree.root() + "/mnt/extsd vfat rw 0 0\n"},
  };
  // The daemon entry's mount point must exist; an entry whose mount point is gone is not counted.
  std::filesystem::create_directories(tree.path("/mnt/elsewhere"));
  for (const Case& c : cases) {
    tree.write("/proc/mounts", c.mounts);
    CardState s;
    s.plix_mode = c.plix;
    runner::clear_journal();
    Output o = event(s, PartitionAdded, "/dev/mmcblk0p1");
    // Adoption prints the already-mounted line, starts no command and records the partition as the
    // mounted device.
    EXPECT_NE(o.out.find(std::string(c.plix ? "PLIX" : "FAT32") + " volume is already mounted\n"), std::string::npos);
    EXPECT_TRUE(runner::journal().empty());
    EXPECT_TRUE(s.mounted);
    EXPECT_EQ(s.device, "/dev/mmcblk0p1");

    // A re-read while mounted shows 1.
    o = event(s, PartitionChanged, "/dev/mmcblk0p1");
    // The changed event's first line carries "while 1" because the state is mounted.
    EXPECT_EQ(o.out.rfind("partition '/dev/mmcblk0p1' changed while 1\n", 0), 0u);

    // Another device's removal is ignored; the card's unmounts lazily once.
    event(s, PartitionRemoved, "/dev/mmcblk0p2");
    event(s, DiskRemoved, "/dev/mmcblk0");
    EXPECT_TRUE(s.mounted);
    // The unmount call returns 0 despite the exit status 1, so the state is cleared.
    runner::set_status("/bin/umount", 1);  // not reported, state cleared all the same
    event(s, PartitionRemoved, "/dev/mmcblk0p1");
    // The second removal finds the state already cleared, so the journal holds exactly one umount.
    event(s, PartitionRemoved, "/dev/mmcblk0p1");
    EXPECT_EQ(runner::journal(), Journal{"/bin/umount -l /mnt/extsd"});
    EXPECT_FALSE(s.mounted);
    EXPECT_EQ(s.device, "");
  }
}

TEST_F(CardMonitor, MountFailuresLeaveTheState) {
  CardState s;
  // A failed daemon start prints the error and leaves mounted false and device empty.
  runner::set_status("/system/bin/plix.fuse", 1);
  Output o = event(s, PartitionAdded, "/dev/mmcblk0p1");
  EXPECT_EQ(o.err, "Failed to mount volume `/dev/mmcblk0p1`\n");
  EXPECT_FALSE(s.mounted);
  EXPECT_EQ(s.device, "");

  // An unreadable mount table counts as not mounted.
  std::filesystem::remove(tree.path("/proc/mounts"));
  runner::set_status("/system/bin/plix.fuse", 0);
  o = event(s, PartitionAdded, "/dev/mmcblk0p1");
  EXPECT_NE(o.out.find("Successfully mounted PLIX volume"), std::string::npos);
  EXPECT_TRUE(s.mounted);
}

TEST_F(CardMonitor, FsInfoFailureAfterAMountKeepsTheVolumeRecorded) {
  // The daemon's start changes the boot sector under the monitor.
  tree.script("/system/bin/plix.fuse",
              "printf '\\000' | dd of=\"$DEVICE_ROOT/dev/mmcblk0p1\" bs=1 seek=66 conv=notrunc 2>/dev/null\n");
  CardState s;
  int answer = 0;
  Output o = captured([&] { answer = on_volume(&s, VolumeMountRequest, "/dev/mmcblk0p1", nullptr); });
  // on_volume returns -1 for the fs info failure, yet mounted and device stay set because the
  // mount itself happened.
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(o.out,
            "Mounting PLIX volume `/dev/mmcblk0p1`...\n"
            "Successfully mounted PLIX volume `/dev/mmcblk0p1` on `/mnt/extsd`\nFailed to get fs info\n");
  EXPECT_TRUE(s.mounted);
  EXPECT_EQ(s.device, "/dev/mmcblk0p1");
}

TEST_F(CardMonitor, ACardWithoutPartitionTableIsHandledThroughItsDiskNode) {
  // The boot sector sits at the start of the disk node with no partition table, so the disk node
  // itself is detected and mounted.
  tree.write("/dev/mmcblk0", boot("PLIX1.0P") + std::string(4096, '\0'));
  CardState s;
  runner::clear_journal();
  Output o = event(s, DiskAdded, "/dev/mmcblk0");
  EXPECT_EQ(o.out,
            "disk '/dev/mmcblk0' inserted\nDetected plix volume from /dev/mmcblk0.\n"
            "Mounting PLIX volume `/dev/mmcblk0`...\n"
            "Successfully mounted PLIX volume `/dev/mmcblk0` on `/mnt/extsd`\n fs type 0x50\n");
  EXPECT_EQ(s.device, "/dev/mmcblk0");
  // The disk node is the recorded device, so its removal unmounts lazily.
  event(s, DiskRemoved, "/dev/mmcblk0");
  EXPECT_EQ(runner::journal().back(), "/bin/umount -l /mnt/extsd");
  EXPECT_FALSE(s.mounted);
}

TEST_F(CardMonitor, OtherDisksWithoutPartitionTableAreLeftAlone) {
  // A succeeding formatter stub means any format attempt would show up in the journal.
  tree.script("/system/bin/mkfs.plix", "exit 0\n");
  for (const char* node : {"/dev/sda", "/dev/loop0", "/dev/mmcblk1"}) {
    // A bare FAT volume on these disks is neither probed nor formatted; only the inserted line is
    // printed.
    tree.write(node, boot("mkfs.fat") + std::string(4096, '\0'));
    CardState s;
    runner::clear_journal();
    Output o = event(s, DiskAdded, node);
    EXPECT_EQ(o.out, std::string("disk '") + node + "' inserted\n");
    EXPECT_TRUE(runner::journal().empty()) << node;
  }
}

// ---- the program ----

class Watcher {
 public:
  // The child opens the output files under the tree's /tmp, puts them on descriptors 1 and 2, and
  // execs VOLUME_WATCHER with args; it exits 126 if exec fails. The parent keeps the child's pid
  // in pid_.
  Watcher(const testsupport::DeviceTree& tree, std::vector<std::string> args, const std::string& tag)
      : tree_(tree), out_(tree.path("/tmp/" + tag + ".out")), err_(tree.path("/tmp/" + tag + ".err")) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // argv[0] is the program path. a.data() gives writable pointers into the copied args, which
      // live until execv replaces the child.
      std::vector<char*> argv{const_cast<char*>(VOLUME_WATCHER)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VOLUME_WATCHER, argv.data());
      ::_exit(126);
    }
  }
  // Stopping in the destructor reaps the child even when an ASSERT leaves the test early.
  ~Watcher() { stop(); }
  // Waits until the standard output holds text; false after 20 s.
  bool wait_for(const std::string& text) {
    // 2000 rounds of 10 ms make the 20 s limit. Once the child has been reaped, the output cannot
    // grow, so a last read decides.
    for (int k = 0; k < 2000; ++k) {
      if (out().find(text) != std::string::npos) return true;
      int st;
      if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        pid_ = -1;
      }
      if (pid_ < 0) return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void send(const std::string& lines) {
    // A blocking write-only open of the FIFO waits until the program has its read end open, so
    // lines are not sent before the program listens.
    int fd = ::open(tree_.path(kBlockEventFifo).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fd);
  }
  // Stops the program (SIGTERM) unless it has ended; returns its wait status.
  int stop() {
    // The status is kept, so later calls return the same wait status without signalling again.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }
  // Waits with no signal, for a program expected to end by itself.
  int wait_exit() {
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }
  // At most 1 MiB (1 << 20 bytes) of each file is read.
  std::string out() const { return cardimages::head(out_, 1 << 20); }
  std::string err() const { return cardimages::head(err_, 1 << 20); }

 private:
  // A reference: the tree must outlive the Watcher, which holds here because each test declares
  // the tree first.
  const testsupport::DeviceTree& tree_;
  std::string out_, err_;
  // -1 means there is no child left to signal or wait for.
  pid_t pid_ = -1;
  int status_ = 0;
};

// The program runs in another process, so its commands are read from the journal file in the tree,
// not from runner::journal().
std::string journal_file(const testsupport::DeviceTree& tree) { return tree.read("/.runner/journal"); }

// The first run, in the default PLIX mode, formats a 40 MiB fat32 volume, whose stub rewrites the
// boot sector's OEM mark. The second run then sees a plix volume and mounts it.
TEST(VolumeWatcher, FormatsAFat32CardThenMountsItAfterARestart) {
  testsupport::DeviceTree tree;
  tree.write("/proc/mounts", "");
  tree.write("/system/etc/plix.cfg", "[driving]\n");
  ASSERT_TRUE(cardimages::mkfs_fat(tree.path("/dev/mmcblk0p1"), 32, 40 * 1024));
  // The formatter stub marks the volume the way the layout formatter does.
  tree.script("/system/bin/mkfs.plix",
              "printf '%s\\n' \"$@\" > \"$DEVICE_ROOT/tmp/mkfs.args\"\n"
              "printf 'PLIX1.0N' | dd of=\"$1\" bs=1 seek=3 conv=notrunc 2>/dev/null\n");
  tree.script("/system/bin/plix.fuse", "printf '%s\\n' \"$@\" > \"$DEVICE_ROOT/tmp/fuse.args\"\n");

  {
    Watcher w(tree, {}, "first");
    // The hdparm line is written after the success line, so this waits up to 500 rounds of 10 ms
    // for it.
    ASSERT_TRUE(w.wait_for("Format success!\n")) << w.out() << w.err();
    // The partition table is re-read right after the success line.
    for (int i = 0; i < 500 && journal_file(tree).find("hdparm -z /dev/mmcblk0\n") == std::string::npos; ++i)
      ::usleep(10000);
    w.stop();
    EXPECT_EQ(w.out().substr(0, 11), "Using PLIX.");
    EXPECT_NE(w.out().find("\nfd = "), std::string::npos);
    EXPECT_NE(w.out().find("Detected fat32 volume from /dev/mmcblk0p1.\n"
                           "Formatting '/dev/mmcblk0p1' as new PLIX volume\n"),
              std::string::npos);
    // The device and config path reach the formatter mapped under the tree root; the word driving
    // is passed as is.
    EXPECT_EQ(tree.read("/tmp/mkfs.args"),
              tree.path("/dev/mmcblk0p1") + "\n" + tree.path("/system/etc/plix.cfg") + "\ndriving\n");
    EXPECT_NE(journal_file(tree).find("hdparm -z /dev/mmcblk0\n"), std::string::npos);
    EXPECT_FALSE(tree.exists("/tmp/fuse.args"));  // not mounted in the formatting pass
  }
  {
    // The second Watcher gets the mode argument plix.
    Watcher w(tree, {"plix"}, "second");
    ASSERT_TRUE(w.wait_for(" fs type 0x4E\n")) << w.out() << w.err();
    EXPECT_NE(w.out().find("Detected plix volume from /dev/mmcblk0p1.\n"
                           "Mounting PLIX volume `/dev/mmcblk0p1`...\n"
                           "Successfully mounted PLIX volume `/dev/mmcblk0p1` on `/mnt/extsd`\n"),
              std::string::npos);
    EXPECT_EQ(tree.read("/tmp/fuse.args"), tree.path("/mnt/extsd") + "\n");

    // Pulling the card unmounts lazily; the disk's removal is ignored.
    w.send("remove partition /dev/mmcblk0p1\nremove disk /dev/mmcblk0\n");
    ASSERT_TRUE(w.wait_for("disk '/dev/mmcblk0' removed\n")) << w.out();
    w.stop();
    std::string j = journal_file(tree);
    EXPECT_NE(j.find("/bin/umount -l /mnt/extsd\n"), std::string::npos);
    // find equal to rfind means the journal holds only one umount, since the disk removal started
    // none.
    EXPECT_EQ(j.find("/bin/umount"), j.rfind("/bin/umount"));
  }
}

// Only an exact "fat32" as the first argument selects FAT32; "FAT32", "vfat", "plix", no argument
// or a second argument all leave PLIX.
TEST(VolumeWatcher, ChoosesTheModeFromTheFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    const char* using_line;
  } cases[] = {
      {{}, "Using PLIX.\n"},
      {{"plix"}, "Using PLIX.\n"},
      {{"FAT32"}, "Using PLIX.\n"},
      {{"vfat"}, "Using PLIX.\n"},
      {{"fat32"}, "Using FAT32.\n"},
      {{"fat32", "plix"}, "Using FAT32.\n"},
  };
  for (const Case& c : cases) {
    // A fresh tree with no card, so nothing is detected and no command is recorded.
    testsupport::DeviceTree tree;  // no card: nothing probed
    Watcher w(tree, c.args, "mode");
    // The fd line appears once the monitor is set up, so events are sent only after it.
    ASSERT_TRUE(w.wait_for("fd = ")) << w.out() << w.err();
    // Events still arrive and are handled.
    w.send("change disk /dev/mmcblk0\n");
    ASSERT_TRUE(w.wait_for("disk '/dev/mmcblk0' changed\n")) << w.out();
    w.stop();
    std::string out = w.out();
    EXPECT_EQ(out.substr(0, std::string(c.using_line).size()), c.using_line);
    EXPECT_EQ(out.find("Detected"), std::string::npos);
    EXPECT_EQ(journal_file(tree), "");
  }
}

TEST(VolumeWatcher, ExitsWhenTheDiskMonitorCannotBeCreated) {
  testsupport::DeviceTree tree;
  // A plain file at /run makes disk monitor creation fail; the program then exits with status 255
  // after one stderr line.
  tree.write("/run", "not a folder");
  Watcher w(tree, {}, "fail");
  int st = w.wait_exit();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 255);
  EXPECT_EQ(w.err(), "failed to create disk monitor\n");
}

}  // namespace
