/*
 * Tests volume_format, volume_mount, volume_unmount and volume_is_mounted against a device tree.
 * The runner journal records each command with tree paths as written, while stub programs receive
 * those paths mapped under the tree root. The mount check reads the tree's /proc/mounts and
 * matches devices and mount points by mapped path, by link target or by device number. Null or
 * non-UTF-8 arguments start nothing.
 */
#include "volume_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_tree.h"
#include "runner.h"

namespace {

class VolumeControl : public ::testing::Test {
 protected:
  testsupport::DeviceTree tree;
  const char* part = "/dev/mmcblk0p1";

  // A program stub that writes its arguments as "[a][b]" to /tmp/args and
  // exits with the given code.
  void stub(const std::string& device_path, int code = 0) {
    // Brackets around each argument make empty arguments visible, e.g. "[a][][b]".
    tree.script(device_path, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$DEVICE_ROOT/tmp/args\"\nexit " +
                                 std::to_string(code) + "\n");
  }
  std::string args() { return tree.read("/tmp/args"); }
  // Maps a device path to its host path under the tree root.
  std::string r(const std::string& device_path) { return tree.root() + device_path; }
};

// The first formatter found in /sbin, /usr/sbin, then /system/bin is run with the device alone.
// When none is found the call returns -1 and starts nothing.
TEST_F(VolumeControl, FormatterIsSearchedInSbinUsrSbinThenSystemBin) {
  struct Case {
    std::vector<const char*> present;
    const char* runs;  // "" when none
  } cases[] = {
      {{"/usr/sbin/mkfs.vfat"}, "/usr/sbin/mkfs.vfat"},
      {{"/system/bin/mkfs.vfat", "/sbin/mkfs.vfat", "/usr/sbin/mkfs.vfat"}, "/sbin/mkfs.vfat"},
      {{"/system/bin/mkfs.vfat", "/usr/sbin/mkfs.vfat"}, "/usr/sbin/mkfs.vfat"},
      {{"/system/bin/mkfs.vfat"}, "/system/bin/mkfs.vfat"},
      {{"/system/bin/mkfs.plix"}, ""},  // another type's formatter does not count
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The folders are emptied so stubs from earlier rows do not remain.
    std::filesystem::remove_all(tree.root() + "/sbin");
    std::filesystem::remove_all(tree.root() + "/usr");
    std::filesystem::remove_all(tree.root() + "/system/bin");
    for (const char* p : c.present) stub(p);
    runner::clear_journal();
    EXPECT_EQ(volume_format(part, "vfat", nullptr), *c.runs ? 0 : -1) << c.runs;
    std::vector<std::string> expect;
    if (*c.runs) expect.push_back(std::string(c.runs) + " /dev/mmcblk0p1");
    EXPECT_EQ(runner::journal(), expect);
  }
}

// Options are split at each single blank, so doubled, leading or trailing blanks give empty
// arguments. Null options give no arguments at all, while "" gives one empty argument.
TEST_F(VolumeControl, FormatterOptionsSplitAtEveryBlank) {
  stub("/system/bin/mkfs.plix");
  const std::string dev = "[" + r(part) + "]";
  struct Case {
    const char* options;
    std::string args;
  } cases[] = {
      {nullptr, dev},
      {"/system/etc/plix.cfg driving", dev + "[" + r("/system/etc/plix.cfg") + "][driving]"},
      {"a  b", dev + "[a][][b]"},
      {"a ", dev + "[a][]"},
      {"", dev + "[]"},
      {" x", dev + "[][x]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume_format(part, "plix", c.options), 0);
    EXPECT_EQ(args(), c.args) << (c.options ? c.options : "(null)");
  }
  // The journal joins the arguments with single blanks, so " x" shows as two blanks before x.
  EXPECT_EQ(runner::journal().back(), "/system/bin/mkfs.plix /dev/mmcblk0p1  x");
}

TEST_F(VolumeControl, FormatterExitStatusDecides) {
  stub("/system/bin/mkfs.plix", 1);
  EXPECT_EQ(volume_format(part, "plix", "/system/etc/plix.cfg driving"), -1);
  stub("/system/bin/mkfs.plix", 0);
  EXPECT_EQ(volume_format(part, "plix", "/system/etc/plix.cfg driving"), 0);
}

// plix runs the daemon with -o options and the mount point. Any other type runs /bin/mount -t with
// that type. Null, "" and "defaults" all drop the -o pair.
TEST_F(VolumeControl, MountRunsTheDaemonOrTheMountTool) {
  struct Case {
    const char* type;
    const char* options;
    const char* command;
  } cases[] = {
      {"plix", nullptr, "/system/bin/plix.fuse /mnt/extsd"},
      {"plix", "allow_other,ro", "/system/bin/plix.fuse -o allow_other,ro /mnt/extsd"},
      {"plix", "defaults", "/system/bin/plix.fuse /mnt/extsd"},
      {"plix", "", "/system/bin/plix.fuse /mnt/extsd"},
      {"vfat", "relatime,utf8,gid=100,umask=002",
       "/bin/mount -t vfat -o relatime,utf8,gid=100,umask=002 /dev/mmcblk0p1 /mnt/extsd"},
      {"vfat", "defaults", "/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd"},
      {"vfat", nullptr, "/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd"},
      {"ext4", "", "/bin/mount -t ext4 /dev/mmcblk0p1 /mnt/extsd"},
  };
  for (const Case& c : cases) {
    runner::clear_journal();
    EXPECT_EQ(volume_mount(part, "/mnt/extsd", c.type, c.options), 0);
    EXPECT_EQ(runner::journal(), std::vector<std::string>{c.command});
  }
  // The daemon gets the mapped mount point and never the device.
  stub("/system/bin/plix.fuse");
  // The stub sees -o, the options and the mapped mount point, and never the device.
  EXPECT_EQ(volume_mount(part, "/mnt/extsd", "plix", "ro"), 0);
  EXPECT_EQ(args(), "[-o][ro][" + r("/mnt/extsd") + "]");
}

TEST_F(VolumeControl, MountFailsOnAnUnsuccessfulExit) {
  // A mount exit status of 32 fails the call with -1, as does a daemon exit of 1.
  runner::set_status("/bin/mount", 32);
  EXPECT_EQ(volume_mount(part, "/mnt/extsd", "vfat", nullptr), -1);
  stub("/system/bin/plix.fuse", 1);
  EXPECT_EQ(volume_mount(part, "/mnt/extsd", "plix", nullptr), -1);
}

TEST_F(VolumeControl, LazyUnmountFailsOnlyWhenItCannotStart) {
  EXPECT_EQ(volume_unmount(part, "/mnt/extsd"), 0);
  EXPECT_EQ(runner::journal(), std::vector<std::string>{"/bin/umount -l /mnt/extsd"});
  runner::set_status("/bin/umount", 32);
  EXPECT_EQ(volume_unmount(part, "/mnt/extsd"), 0);
  // The script names an interpreter that does not exist, so the start itself fails and the call
  // returns -1. An exit status of 32 alone still gives 0.
  tree.write("/bin/umount", "#!/nonexistent/interpreter\n");
  ::chmod(tree.path("/bin/umount").c_str(), 0755);
  EXPECT_EQ(volume_unmount(part, "/mnt/extsd"), -1);
}

TEST_F(VolumeControl, BadArgumentsStartNothing) {
  stub("/system/bin/mkfs.plix");
  // Each of these has a null or non-UTF-8 argument: each returns -1, and the journal stays empty.
  EXPECT_EQ(volume_format(nullptr, "plix", nullptr), -1);
  EXPECT_EQ(volume_format(part, nullptr, nullptr), -1);
  EXPECT_EQ(volume_format(part, "plix", "\xff"), -1);
  EXPECT_EQ(volume_format("/dev/\xc3", "plix", nullptr), -1);
  EXPECT_EQ(volume_mount(part, nullptr, "vfat", nullptr), -1);
  EXPECT_EQ(volume_mount(part, "/mnt/extsd", nullptr, nullptr), -1);
  EXPECT_EQ(volume_mount(nullptr, "/mnt/extsd", "plix", nullptr), -1);
  EXPECT_EQ(volume_mount(part, "/mnt/extsd", "vfat", "\xe2\x82"), -1);
  EXPECT_EQ(volume_unmount("\xff", "/mnt/extsd"), -1);
  EXPECT_EQ(volume_unmount(part, nullptr), -1);
  EXPECT_EQ(volume_is_mounted(nullptr), -1);
  EXPECT_EQ(volume_is_mounted("/dev/\xff"), -1);
  EXPECT_TRUE(runner::journal().empty());
}

// The setup provides the card file, a mount point whose name has a blank, a second card file with
// a blank in its name, and a link to the card. Rows show that the whole table failing to parse
// gives -1, that daemon entries count only while their mount point exists, and that devices match
// by mapped path, link or decoded escape.
TEST_F(VolumeControl, MountCheckReadsTheTableWithMappedPaths) {
  tree.write(part, "card");
  std::filesystem::create_directories(r("/mnt/card one"));
  tree.write("/dev/my card", "other card");
  std::filesystem::create_symlink(r(part), r("/dev/link"));
  const std::string root = tree.root();
  const std::string daemon = "plix.fuse " + root + "/mnt/extsd fuse.plix.fuse rw,nosuid 0 0\n";
  const std::string host = "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n";
  struct Case {
    const char* what;
    std::string mounts;
    const char* name;
    int result;
  } cases[] = {
      {"daemon mounted", host + daemon, "plix.fuse", 1},
      {"daemon, mount point gone", "plix.fuse " + root + "/mnt/gone fuse.plix.fuse rw 0 0\n" + daemon, "plix.fuse", 0},
      {"daemon not mounted", host, "plix.fuse", 0},
      {"empty table", "", "plix.fuse", 0},
      {"comments and blank lines", "# table\n\n" + daemon + "\n# end\n", "plix.fuse", 1},
      {"last entry incomplete", daemon + "tmpfs /tmp tmpfs rw 0\n", "plix.fuse", -1},
      {"not UTF-8", daemon + "/dev/\xff /x vfat rw 0 0\n", "plix.fuse", -1},
      {"device by path", host + root + "/dev/mmcblk0p1 " + root + "/mnt/extsd vfat rw 0 0\n", part, 1},
      {"device, path spelled otherwise", root + "//dev/./mmcblk0p1/ " + root + "/mnt/extsd vfat rw 0 0\n", part, 1},
      {"device under another name", root + "/dev/link " + root + "/mnt/extsd vfat rw 0 0\n", part, 1},
      {"another device", root + "/dev/my\\040card " + root + "/mnt/extsd vfat rw 0 0\n", part, 0},
      {"host path of the device", "/dev/mmcblk0p1 /mnt/extsd vfat rw 0 0\n", part, 0},
      {"daemon entry is no device", daemon, part, 0},
      {"escaped mount point", root + "/dev/mmcblk0p1 " + root + "/mnt/card\\040one vfat rw 0 0\n", part, 1},
      {"escaped device", root + "/dev/my\\040card " + root + "/mnt/extsd vfat rw 0 0\n", "/dev/my card", 1},
  };
  for (const Case& c : cases) {
    tree.write("/proc/mounts", c.mounts);
    EXPECT_EQ(volume_is_mounted(c.name), c.result) << c.what;
  }
  // A missing table also gives -1.
  std::filesystem::remove(r("/proc/mounts"));
  EXPECT_EQ(volume_is_mounted("plix.fuse"), -1);
}

TEST_F(VolumeControl, BlockDevicesMatchByDeviceNumber) {
  // Making block nodes may need privileges the test lacks, so the test is skipped if any mknod
  // fails.
  if (::mknod(r("/dev/mmcblk0p1").c_str(), S_IFBLK | 0600, makedev(179, 1)) != 0 ||
      ::mknod(r("/dev/sdcard").c_str(), S_IFBLK | 0600, makedev(179, 1)) != 0 ||
      ::mknod(r("/dev/sdb1").c_str(), S_IFBLK | 0600, makedev(8, 17)) != 0)
    GTEST_SKIP() << "no block-device nodes here";
  const std::string root = tree.root();
  tree.write("/proc/mounts", root + "/dev/sdb1 /data ext4 rw 0 0\n" + root + "/dev/sdcard " + root +
                                 "/mnt/extsd vfat rw 0 0\n");
  // /dev/sdcard shares device number 179:1 with the card, so its entry counts although the names
  // differ; 8:17 does not match.
  EXPECT_EQ(volume_is_mounted(part), 1);
  tree.write("/proc/mounts", root + "/dev/sdb1 " + root + "/mnt/extsd vfat rw 0 0\n");
  EXPECT_EQ(volume_is_mounted(part), 0);
}

}  // namespace
