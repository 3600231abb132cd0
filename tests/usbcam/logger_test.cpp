// The console logger: line form, streams, filtering, whole lines across
// threads, and a closed or broken standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "clock.h"
#include "console_logger.h"
#include "std_capture.h"

using lensport::ConsoleLogger;
using lensport::Severity;

namespace {

// Each *_from field adds its part to lines of that severity and every more verbose one. Time and
// level therefore appear on every line, the target only from Debug and the file:line only on
// Trace, while the filter passes Info and above.
ConsoleLogger installed_settings() {
  ConsoleLogger l;
  l.level_filter = Severity::Info;
  l.time_from = Severity::Error;
  l.level_from = Severity::Error;
  l.target_from = Severity::Debug;
  l.location_from = Severity::Trace;
  return l;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lensport::reset_logger_for_tests();
    clk::fake({5, 0}, {1000, 0});  // 00:00:05 UTC
    ASSERT_TRUE(lensport::install_logger(installed_settings(), Severity::Info));
  }
  void TearDown() override {
    lensport::reset_logger_for_tests();
    clk::real();
  }
};

// Info and Warn lines go to standard output and Error to standard error. Debug and Trace fall
// below the filter, and an empty message still gives a whole line.
TEST_F(LoggerTest, LinesGoToTheirStreamWithTimeAndName) {
  StdCapture cap;
  LP_INFO("hello");
  LP_WARN("careful {}", 7);
  LP_ERROR("broken");
  LP_DEBUG("not shown");
  LP_TRACE("not shown");
  LP_INFO("");
  EXPECT_EQ(cap.out(), "00:00:05 [INFO] hello\n00:00:05 [WARN] careful 7\n00:00:05 [INFO] \n");
  EXPECT_EQ(cap.err(), "00:00:05 [ERROR] broken\n");
}

// A refused second installation leaves the first logger's Info level in force.
TEST_F(LoggerTest, SecondInstallationIsRefused) {
  EXPECT_FALSE(lensport::install_logger(installed_settings(), Severity::Trace));
  EXPECT_FALSE(lensport::log_enabled(Severity::Debug));
  EXPECT_TRUE(lensport::log_enabled(Severity::Info));
}

// A default-built logger shows no time, so format_line starts at the level.
TEST(ConsoleLoggerParts, TargetAndLocationFromTheirSeverity) {
  ConsoleLogger l;
  l.level_filter = Severity::Trace;
  l.level_from = Severity::Error;
  l.target_from = Severity::Debug;
  l.location_from = Severity::Trace;
  const lensport::LogRecord debug{Severity::Debug, "lensport", "a.cpp", 12, "m"};
  const lensport::LogRecord trace{Severity::Trace, "lensport", "a.cpp", 12, "m"};
  const lensport::LogRecord info{Severity::Info, "lensport", "a.cpp", 12, "m"};
  EXPECT_EQ(l.format_line(info), "[INFO] m\n");
  EXPECT_EQ(l.format_line(debug), "[DEBUG] lensport: m\n");
  EXPECT_EQ(l.format_line(trace), "[TRACE] lensport: [a.cpp:12] m\n");
  EXPECT_TRUE(l.accepts(Severity::Trace));
  // With no level filter set the logger accepts nothing, not even Error.
  l.level_filter.reset();
  EXPECT_FALSE(l.accepts(Severity::Error));
}

// Every line read back must be one whole line from one writer, and all 4000 must arrive.
TEST_F(LoggerTest, ThreadsNeverMixLines) {
  StdCapture cap;
  constexpr int kLines = 2000;
  auto writer = [](char c) {
    const std::string body(60, c);
    for (int i = 0; i < kLines; ++i) LP_INFO("{}", body);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::istringstream lines(cap.out());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(line == "00:00:05 [INFO] " + std::string(60, 'a') || line == "00:00:05 [INFO] " + std::string(60, 'b'))
        << line;
  }
  EXPECT_EQ(count, 2 * kLines);
}

// A child whose standard output is closed, or a pipe whose reader is gone,
// goes on logging and exits normally.
TEST_F(LoggerTest, ClosedOrBrokenStandardOutputIsIgnored) {
  for (bool pipe_broken : {false, true}) {
    SCOPED_TRACE(pipe_broken ? "pipe without reader" : "closed");
    // Flushing before fork keeps buffered parent output from being written twice by the child.
    fflush(stdout);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Ignoring SIGPIPE turns writes to a reader-less pipe into failed writes instead of killing
      // the child. Exit code 42 then proves the child reached its end.
      signal(SIGPIPE, SIG_IGN);
      if (pipe_broken) {
        close(fds[0]);
        dup2(fds[1], 1);
      } else {
        close(1);
      }
      for (int i = 0; i < 100; ++i) LP_INFO("line {}", i);
      // _exit leaves the child without running the parent's exit handlers.
      _exit(42);
    }
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
  }
}

// After the first Warn, repeats within 10 s are left out. At 9.999999 s the message is still
// suppressed; at exactly 10 s it is printed with the count of the three left out. A window with
// nothing left out prints no count.
TEST_F(LoggerTest, RateLimitedWarnCountsWhatItLeftOut) {
  StdCapture cap;
  lensport::RateLimitedWarn limiter;
  for (int i = 0; i < 3; ++i) LP_WARN_LIMITED(limiter, "short {}", i);
  clk::fake_advance_us(9'999'999);
  LP_WARN_LIMITED(limiter, "short {}", 3);
  clk::fake_advance_us(1);
  LP_WARN_LIMITED(limiter, "short {}", 4);
  clk::fake_advance_us(10'000'000);
  LP_WARN_LIMITED(limiter, "short {}", 5);
  EXPECT_EQ(cap.out(),
            "00:00:05 [WARN] short 0\n00:00:15 [WARN] short 4 (3 more left out)\n00:00:25 [WARN] short 5\n");
}

}  // namespace
