// The watchdog and real-time clock seams: what the in-tree stand-ins leave
// in their files, what the clock fake records, and that no host device is
// ever opened from a tree.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "device_tree.h"
#include "node_table.h"
#include "rtc_dev.h"
#include "util_devices.h"
#include "watchdog_dev.h"
#include <gtest/gtest.h>

using testsupport::DeviceTree;

namespace {

// The nine fields of a broken-down time, the last three 0 as the clock is set.
board::RtcTime fields_of(const struct tm& t) {
  board::RtcTime r;
  r.sec = t.tm_sec;
  r.min = t.tm_min;
  r.hour = t.tm_hour;
  r.mday = t.tm_mday;
  r.mon = t.tm_mon;
  r.year = t.tm_year;
  return r;
}

struct tm april_19_2021() {
  struct tm t{};
  t.tm_year = 121;
  t.tm_mon = 3;
  t.tm_mday = 19;
  t.tm_hour = 16;
  t.tm_min = 46;
  t.tm_sec = 38;
  return t;
}

// The controller's start sequence on the tree's stand-in file.
TEST(WatchdogStandIn, FileHoldsTheRequestsInOrder) {
  DeviceTree tree;
  ASSERT_EQ(board::lay_out(1, tree.root()), 0);
  testing::internal::CaptureStdout();
  int fd = WatchDog_Open_fd();
  ASSERT_GE(fd, 0);
  WatchDog_Set_Value('d', 0, fd);
  WatchDog_Set_Value('t', 10, fd);
  WatchDog_Set_Value('e', 0, fd);
  WatchDog_keep_alive(fd);
  WatchDog_keep_alive(fd);
  const std::string printed = testing::internal::GetCapturedStdout();
  close(fd);
  EXPECT_EQ(tree.read("/dev/watchdog"), "SetOptions 1\nSetTimeout 10\nSetOptions 2\nKeepAlive\nKeepAlive\n");
  // The time-out request answers with the value set.
  EXPECT_NE(printed.find("Watchdog timeout set to 10 seconds.\n"), std::string::npos);
}

TEST(WatchdogStandIn, MagicCloseIsALineToo) {
  DeviceTree tree;
  tree.write("/dev/watchdog", "KeepAlive\n");
  int fd = board::watchdog().open("/dev/watchdog");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(board::watchdog().write(fd, "V", 1), 1);
  board::watchdog().close(fd);
  EXPECT_EQ(tree.read("/dev/watchdog"), "KeepAlive\nwrite V\n");
}

TEST(RtcFake, RecordsTheNineFieldsOfTheTimeSet) {
  board::FakeRtc fake;
  board::set_rtc(&fake);
  int fd = board::rtc().open("/dev/rtc");
  EXPECT_GT(fd, 0);
  EXPECT_EQ(board::rtc().set_time(fd, fields_of(april_19_2021())), 0);
  board::rtc().close(fd);
  board::set_rtc(nullptr);
  ASSERT_EQ(fake.times.size(), 1u);
  const board::RtcTime want{38, 46, 16, 19, 3, 121, 0, 0, 0};
  EXPECT_EQ(fake.times[0], want);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open /dev/rtc", "SetTime 38 46 16 19 3 121 0 0 0", "close"}));
}

TEST(RtcFake, OneNodeCanBeMissing) {
  board::FakeRtc fake;
  fake.fail("open /dev/rtc", ENOENT);
  EXPECT_EQ(fake.open("/dev/rtc"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_GT(fake.open("/dev/rtc0"), 0);
  EXPECT_EQ(fake.opened_path, "/dev/rtc0");
  fake.fail("open", ENODEV);
  EXPECT_EQ(fake.open("/dev/rtc0"), -1);
  fake.fail("SetTime", EINVAL);
  EXPECT_EQ(fake.set_time(1021, {}), -1);
  EXPECT_TRUE(fake.times.empty());
}

TEST(RtcStandIn, WritesEachTimeSetAsALine) {
  DeviceTree tree;
  ASSERT_EQ(board::lay_out(3, tree.root()), 0);
  for (const char* node : {"/dev/rtc", "/dev/rtc0"}) {
    int fd = board::rtc().open(node);
    ASSERT_GT(fd, 0) << node;
    EXPECT_EQ(board::rtc().set_time(fd, fields_of(april_19_2021())), 0);
    board::rtc().close(fd);
  }
  // "/dev/rtc" is a link to "rtc0" as on the board.
  EXPECT_EQ(tree.read("/dev/rtc0"), "38 46 16 19 3 121 0 0 0\n38 46 16 19 3 121 0 0 0\n");
}

TEST(RtcStandIn, RefusesAnythingButAPlainFileOfTheTree) {
  DeviceTree tree;
  EXPECT_EQ(board::rtc().open("/dev/rtc"), -1);  // not in the tree
  // A character device reached through a link, even the harmless /dev/null,
  // is refused before it is opened.
  ASSERT_EQ(symlink("/dev/null", tree.path("/dev/rtc0").c_str()), 0);
  errno = 0;
  EXPECT_EQ(board::rtc().open("/dev/rtc0"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(board::watchdog().open("/dev/rtc0"), -1);
  EXPECT_EQ(board::i2c().open("/dev/rtc0"), -1);
  // A plain file outside the tree is not the stand-in's to write either.
  DeviceTree elsewhere;
  const std::string outside = elsewhere.path("/host_file");
  elsewhere.write("/host_file", "keep");
  setenv("DEVICE_ROOT", tree.root().c_str(), 1);
  ASSERT_EQ(unlink(tree.path("/dev/rtc0").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), tree.path("/dev/rtc0").c_str()), 0);
  EXPECT_EQ(board::rtc().open("/dev/rtc0"), -1);
  EXPECT_EQ(board::watchdog().open("/dev/rtc0"), -1);
  EXPECT_EQ(elsewhere.read("/host_file"), "keep");
}

}  // namespace
