/*
 * Checks the log sink's line formats and its crash helpers. LogTest sends corvaLog to a file in a
 * temporary tree and fixes the monotonic clock, so every line starts with the same time stamp and
 * text() can compare the whole file. The __tlog family is checked for colour, tag and location,
 * and assertion lines for their layout and their 1023-byte cut. The terminate handler is checked
 * through death tests. printBacktrace is run with and without an addr2line script, and the runner
 * journal records the script's calls.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "Log.h"
#include "clock.h"
#include "device_tree.h"
#include "runner.h"

namespace {

// Captures the sink into a temporary file and reads back what was written.
class LogTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    file_ = tree()->path("/tmp/log.txt");
    // Every later log call writes to this file until TearDown sends the sink back to standard
    // output.
    ASSERT_EQ(corvaLog.redirect(file_.c_str()), 0);
    // 12.5 s after boot.
    clk::fake_set(CLOCK_MONOTONIC, {12, 500000000});
  }
  void TearDown() override {
    corvaLog.redirect("/dev/stdout");
    DeviceTreeTest::TearDown();
  }
  std::string text() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string file_;
};

TEST_F(LogTest, LocatedLineCarriesTimeColourTagAndLocation) {
  // The arguments are level, tag, function, file, line and format. The line reads time, colour,
  // [tag], function()@file:line, then the message; the colour reset comes after the message's own
  // newline.
  __tlog(16, "PLIX.Fuse", "__init", "plix_fuse", 196, "PLIX::create() failed, err %d (%s)\n", 3,
         "No device found");
  EXPECT_EQ(text(),
            "[12.500000] \033[31m[PLIX.Fuse] __init()@plix_fuse:196: PLIX::create() failed, err 3 "
            "(No device found)\n\033[39m");
}

// Level bits pick the colour: 0x10 gives red (31), else 0x08 green (32), else 0x04 yellow (33),
// else 0x80 cyan (36), otherwise white (37). kLogNoLocation removes @file:line, and bits such as
// 0x100000 or 0x8000000 leave the colour alone.
TEST_F(LogTest, LevelBitsChooseColourAndLocation) {
  struct Case {
    uint32_t level;
    const char* expected;
  } cases[] = {
      {0x10 | kLogNoLocation, "[12.500000] \033[31m[T] f(): m\n\033[39m"},
      {0, "[12.500000] \033[37m[T] f()@x:7: m\n\033[39m"},
      {0x18, "[12.500000] \033[31m[T] f()@x:7: m\n\033[39m"},
      {0x100010, "[12.500000] \033[31m[T] f()@x:7: m\n\033[39m"},
      {0x8000000, "[12.500000] \033[37m[T] f()@x:7: m\n\033[39m"},
      {0x08, "[12.500000] \033[32m[T] f()@x:7: m\n\033[39m"},
      {0x0c, "[12.500000] \033[32m[T] f()@x:7: m\n\033[39m"},
      {0x84, "[12.500000] \033[33m[T] f()@x:7: m\n\033[39m"},
      {0x80, "[12.500000] \033[36m[T] f()@x:7: m\n\033[39m"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(corvaLog.redirect(file_.c_str()), 0);
    // Emptied before each case so that text() holds only that case's line.
    truncate(file_.c_str(), 0);
    __tlog(c.level, "T", "f", "x", 7, "m\n");
    EXPECT_EQ(text(), c.expected) << std::hex << c.level;
  }
}

TEST_F(LogTest, PlainLineNeverPrintsTheTag) {
  __tlog0(4, "PLIX", "PLIX Cache size: %d MB\n", 1);
  EXPECT_EQ(text(), "[12.500000] \033[33mPLIX Cache size: 1 MB\n\033[39m");
}

TEST_F(LogTest, AssertionLinesAndTheirCut) {
  // Assertion lines read "tag: ASSERT file@line function: expression". __tassert resets the colour
  // before \r\n, while __tassertf adds its formatted text after a space and ends like __tlog.
  __tassert("plix_ != nullptr", "PLIX.MBR", "MBR", "plix_mbr", 42);
  __tassertf("result == count", "PLIX", "write", "plix", 9, ": %d == %d\n", 0, 1);
  EXPECT_EQ(text(),
            "[12.500000] \033[31mPLIX.MBR: ASSERT plix_mbr@42 MBR: plix_ != nullptr\033[39m\r\n"
            "[12.500000] \033[31mPLIX: ASSERT plix@9 write: result == count : 0 == 1\n\033[39m");
  truncate(file_.c_str(), 0);
  std::string expr(2000, 'e');
  __tassert(expr.c_str(), "T", "f", "x", 1);
  std::string line = text();
  // The 2000-character expression is cut so that the whole line is 1023 bytes.
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.rfind("[12.500000] \033[31mT: ASSERT x@1 f: eee", 0), 0u);
}

TEST_F(LogTest, LongMessageIsNeverCut) {
  // Plain log lines have no such limit: all 5000 characters appear.
  std::string msg(5000, 'm');
  __tlog(4, "T", "f", "x", 1, "%s\n", msg.c_str());
  EXPECT_EQ(text(), "[12.500000] \033[33m[T] f()@x:1: " + msg + "\n\033[39m");
}

TEST_F(LogTest, RedirectToAnUnopenableFileFails) {
  EXPECT_EQ(corvaLog.redirect(tree()->path("/no/such/dir/log").c_str()), -1);
}

TEST(LogDeathTest, UncaughtExceptionNamesTheHandlerAndAborts) {
  // The threadsafe style re-runs the test binary for each death check instead of forking this
  // multi-threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Thrown on a thread of its own so nothing catches it before terminate.
  EXPECT_DEATH(std::thread([] { throw std::runtime_error("card gone"); }).join(),
               "corva_terminate caught unhandled exception. what\\(\\): card gone");
  EXPECT_DEATH(std::thread([] { throw 42; }).join(),
               "corva_terminate caught unknown/unhandled exception.");
}

TEST(LogBacktrace, WithoutToolPrintsSymbolsAndEmptyLines) {
  testsupport::DeviceTree tree;  // no address-to-line tool inside
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // With no addr2line in the tree, each of the 3 frames prints an empty line on stdout, and stderr
  // gets symbol text, which is checked only for ": ".
  printBacktrace(3);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "\n\n\n");
  EXPECT_NE(err.find(": "), std::string::npos);
}

TEST(LogBacktrace, ToolRunsWithAnArgumentVector) {
  testsupport::DeviceTree tree;
  // The script prints "resolved" each time it is run as /bin/addr2line, so stdout shows one line
  // per frame.
  tree.script("/bin/addr2line", "echo resolved\n");
  runner::clear_journal();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  printBacktrace(2);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  std::vector<std::string> journal = runner::journal();
  // One tool call per frame, each run with "-f -p -e", the binary and a hex address.
  ASSERT_EQ(journal.size(), 2u);
  for (const std::string& line : journal) {
    EXPECT_EQ(line.rfind("/bin/addr2line -f -p -e ", 0), 0u) << line;
    EXPECT_NE(line.find(" 0x"), std::string::npos) << line;
  }
  EXPECT_EQ(out, "resolved\nresolved\n");
}

}  // namespace
