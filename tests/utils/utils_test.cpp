/*
 * Tests the corva helpers for paths, strings, formatting, /proc readers and process control. Tests
 * that read system files first create a DeviceTree and write the /proc text they need through it,
 * so each expected value follows from that text, and removing a file checks the fallback when it
 * is absent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Log.h"
#include "Utils.h"
#include "device_tree.h"
#include "runner.h"

namespace {

using testsupport::DeviceTree;

// Both '/' and '\\' separate: "/a" gives dir "" and base "a", and a trailing separator leaves an
// empty base with the rest as the directory.
TEST(Utils, PathParts) {
  struct Case {
    const char* in;
    const char* dir;
    const char* base;
  } cases[] = {
      {"a", "", "a"},     {"/a", "", "a"},       {"/a/b", "/a", "b"},
      {"a/", "a", ""},    {"c:\\x\\y", "c:\\x", "y"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(corva::dirName(c.in), c.dir) << c.in;
    EXPECT_EQ(corva::baseName(c.in), c.base) << c.in;
  }
  EXPECT_EQ(corva::fileExtension("clip.tar.gz"), "gz");
  EXPECT_EQ(corva::fileExtension("README"), "");
}

// Inserted text is never searched again: "aaa" with "a" -> "aa" stops at six letters instead of
// growing forever, and "/./" matches do not overlap.
TEST(Utils, ReplaceAllDoesNotRescanReplacements) {
  std::string s = "aaa";
  corva::replaceAll(s, "a", "aa");
  EXPECT_EQ(s, "aaaaaa");
  s = "x/./y/./z";
  corva::replaceAll(s, "/./", "/");
  EXPECT_EQ(s, "x/y/z");
}

TEST(Utils, FormatAndSmallPredicates) {
  EXPECT_EQ(corva::format("%s", ""), "");
  EXPECT_EQ(corva::format("%05d-%s", 42, std::string(300, 'x').c_str()),
            "00042-" + std::string(300, 'x'));
  // An empty string counts as numeric; a single non-digit makes the result 0.
  EXPECT_EQ(corva::isNumeric(""), 1);
  EXPECT_EQ(corva::isNumeric("123"), 1);
  EXPECT_EQ(corva::isNumeric("12a"), 0);
  EXPECT_TRUE(corva::isPlainName("clip.avi"));
  EXPECT_FALSE(corva::isPlainName("a/b"));
  EXPECT_FALSE(corva::isPlainName(nullptr));
  EXPECT_EQ(corva::timeToString(0), "1970/01/01 00:00:00");
  auto d = corva::demangle("_ZN4plix4PLIX4readEv");
  ASSERT_TRUE(d);
  EXPECT_STREQ(d.get(), "plix::PLIX::read()");
  EXPECT_FALSE(corva::demangle("not mangled"));
}

TEST(Utils, FreeMemoryAddsFreeBuffersAndFirstCached) {
  DeviceTree tree;
  // Free memory is MemFree + Buffers + the first Cached line, in kB times 1024: 100 + 20 + 3 = 123
  // kB. SwapCached must not be read as Cached, and a missing file gives 0.
  tree.write("/proc/meminfo",
             "MemTotal:       1000 kB\nMemFree:         100 kB\nBuffers:          20 kB\n"
             "Cached:           3 kB\nSwapCached:     5000 kB\n");
  EXPECT_EQ(corva::getFreeMemorySize(), 123u * 1024);
  tree.write("/proc/meminfo", "MemFree: 7 kB\n");
  EXPECT_EQ(corva::getFreeMemorySize(), 7u * 1024);
  std::remove(tree.path("/proc/meminfo").c_str());
  EXPECT_EQ(corva::getFreeMemorySize(), 0u);
}

TEST(Utils, DiskSpaceMeasuresNearestExistingAncestor) {
  DeviceTree tree;
  std::string missing = tree.path("/data/not/yet/here.avi");
  EXPECT_EQ(corva::hasEnoughDiskSpace(missing.c_str(), 1), 0);
}

TEST(Utils, MountTableFindsTheDaemonMountAndDecodesEscapes) {
  DeviceTree tree;
  tree.write("/proc/mounts",
             "/dev/sda1 / ext4 rw 0 0\n"
             "  plix.fuse /mnt/extsd fuse.plix.fuse rw 0 0\n");
  char buf[64];
  // The daemon's line is found despite its leading spaces; an 8-byte buffer cuts the path to 7
  // characters plus the terminator.
  ASSERT_NE(corva::getPLIXMountedPoint(buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "/mnt/extsd");
  char small[8];
  ASSERT_NE(corva::getPLIXMountedPoint(small, sizeof small), nullptr);
  EXPECT_STREQ(small, "/mnt/ex");

  // The octal escapes of /proc/mounts are decoded: \040 is a space and \134 a backslash.
  tree.write("/proc/mounts", "/dev/fuse /mnt/my\\040card fuse rw 0 0\nplix.fuse /mnt/a\\134b fuse rw 0 0\n");
  std::vector<corva::MountEntry> m;
  ASSERT_TRUE(corva::readMounts(&m));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].dir, "/mnt/my card");
  EXPECT_EQ(m[1].dir, "/mnt/a\\b");

  tree.write("/proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  EXPECT_EQ(corva::getPLIXMountedPoint(buf, sizeof buf), nullptr);
  std::remove(tree.path("/proc/mounts").c_str());
  EXPECT_EQ(corva::getPLIXMountedPoint(buf, sizeof buf), nullptr);
}

TEST(Utils, PidOfReadsCommNamesOfTheTree) {
  DeviceTree tree;
  tree.write("/proc/17/comm", "plix.fuse\n");
  tree.write("/proc/18/comm", "other\n");
  tree.write("/proc/19/comm", "plix.fuse\n");
  tree.write("/proc/self/comm", "plix.fuse\n");
  // The list ends with -1 and the caller frees it; /proc/self is not a number, so it is skipped
  // although its name matches.
  pid_t* list = corva::pidOf("plix.fuse");
  ASSERT_NE(list, nullptr);
  std::vector<pid_t> got;
  for (int i = 0; list[i] != -1; ++i) got.push_back(list[i]);
  free(list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<pid_t>{17, 19}));

  list = corva::pidOf("a_name_longer_than_15");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], -1);
  free(list);

  // Many matches grow the list past its first block.
  for (int i = 100; i < 170; ++i) tree.write("/proc/" + std::to_string(i) + "/comm", "many\n");
  list = corva::pidOf("many");
  int n = 0;
  while (list[n] != -1) ++n;
  free(list);
  EXPECT_EQ(n, 70);
}

TEST(Utils, KillProcessUnderATreeOnlyRecords) {
  DeviceTree tree;
  tree.write("/proc/4242/comm", "volume_watcher\n");
  runner::clear_journal();
  // Under a DeviceTree the kill is only written to the runner journal, as signal 15 to the one pid
  // found.
  corva::killProcess("volume_watcher");
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"kill -15 4242"}));
}

TEST(Utils, PidOfWithoutProcLogsAndFails) {
  DeviceTree tree;
  std::filesystem::remove_all(tree.path("/proc"));
  EXPECT_EQ(corva::pidOf("x"), nullptr);
}

TEST(Utils, VirtualToPhysicalWithoutPagemapIsTheOffset) {
  DeviceTree tree;
  // Without a pagemap only the offset within a 4096-byte page is left: 0x12345 & 0xFFF = 0x345.
  EXPECT_EQ(corva::virtualToPhysical(0x12345), 0x345u);
}

TEST(Utils, ThreadPriorityOutOfRangeIsRefused) {
  testsupport::DeviceTree tree;
  EXPECT_EQ(corva::setThreadPriority("worker", pthread_self(), 1000), -1);
}

TEST(Utils, MonotonicMicrosecondsIncrease) {
  uint64_t a = corva::getMonotonicTimeUsec();
  usleep(2);
  uint64_t b = corva::getMonotonicTimeUsec();
  EXPECT_GT(b, a);
}

}  // namespace
