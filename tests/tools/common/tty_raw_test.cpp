// Single-key input, run in child processes whose standard input is a pty
// slave (or a pipe); the child reports what it saw through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tty_raw.h"

namespace {

constexpr int kGuardSeconds = 10;  // a hung child is killed, never waited on forever

// The parent's handles on one child; finish closes them.
struct Child {
  pid_t pid = -1;
  int master = -1;  // pty master, or -1
  int report = -1;  // read end of the child's reports
};

// A short write ends the child with exit 3, so the failure shows in its status.
void report(int fd, int value) {
  if (write(fd, &value, sizeof(value)) != sizeof(value)) _exit(3);
}

// Reads one int the child reported; false when it ended first.
bool nextReport(const Child& c, int* value) {
  // A report that is not ready within the guard time counts as missing; a pipe closed by a child
  // that has ended reads 0 bytes and fails too.
  pollfd p{c.report, POLLIN, 0};
  if (poll(&p, 1, kGuardSeconds * 1000) <= 0) return false;
  return read(c.report, value, sizeof(*value)) == sizeof(*value);
}

// The report pipe is made before forkpty so that both sides share it. The child keeps only the
// write end, runs body and exits 0, and its alarm kills it after kGuardSeconds if it hangs. The
// parent keeps only the read end.
template <class Body>
Child startInPty(Body body) {
  int ends[2];
  EXPECT_EQ(0, pipe(ends));
  Child c;
  c.pid = forkpty(&c.master, nullptr, nullptr, nullptr);
  if (c.pid == 0) {
    close(ends[0]);
    alarm(kGuardSeconds);
    body(ends[1]);
    _exit(0);
  }
  close(ends[1]);
  c.report = ends[0];
  return c;
}

// Waits for the child to end before closing the parent's ends, and returns the raw wait status.
int finish(Child& c) {
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (c.master >= 0) close(c.master);
  close(c.report);
  return status;
}

// On a pty the master reports the slave's local modes, so this tells whether the child's terminal
// echoes.
bool echoOn(int fd) {
  termios t;
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO);
}

// Raw mode flushes pending input, so keys are sent only once it is on.
bool waitRaw(int master) {
  // Polls every 10 ms, up to 1000 times, about 10 s.
  for (int i = 0; i < kGuardSeconds * 100; ++i) {
    if (!echoOn(master)) return true;
    usleep(10000);
  }
  return false;
}

std::string drain(int fd, int wait_ms) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  // Reads until nothing arrives within wait_ms, or until read returns end of input or an error.
  while (poll(&p, 1, wait_ms) > 0) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

// Compares the four flag words and the control characters; the line discipline and speeds are left
// out.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

TEST(TtyRaw, ReturnsOneKeyWithoutEnterOrEchoAndRestoresTheTerminal) {
  struct Case {
    unsigned char key;
    int expected;
  };
  // The byte 0xE9 is expected back as -23, its value as a signed char (233 − 256), so the test
  // requires the signed value and not the unsigned byte.
  for (Case k : std::vector<Case>{{'a', 97}, {'x', 120}, {0xE9, -23}}) {
    SCOPED_TRACE(k.expected);
    Child c = startInPty([](int out) {
      termios before;
      tcgetattr(0, &before);
      TTYRaw tty;
      report(out, tty.tty_getchar());
      termios after;
      tcgetattr(0, &after);
      report(out, sameSettings(before, after));
    });
    // The key is written only once raw mode is on, because entering raw mode would flush it.
    ASSERT_TRUE(waitRaw(c.master));
    ASSERT_EQ(1, write(c.master, &k.key, 1));
    int key = 0, restored = 0;
    ASSERT_TRUE(nextReport(c, &key));
    ASSERT_TRUE(nextReport(c, &restored));
    EXPECT_EQ(k.expected, key);
    EXPECT_TRUE(restored);
    // Anything the child echoed would show up on the master; 100 ms of silence ends the check.
    EXPECT_EQ(std::string::npos, drain(c.master, 100).find(static_cast<char>(k.key)))
        << "the key was echoed";
    // Echo is back once the call returned.
    EXPECT_TRUE(echoOn(c.master));
    int status = finish(c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(TtyRaw, CancelEndsThePendingReadAndEveryLaterOneClosingNothingTwice) {
  Child c = startInPty([](int out) {
    // The two lowest free descriptors become the cancel pipe.
    int rd = dup(0), wr = dup(0);
    close(rd);
    close(wr);
    TTYRaw tty;
    std::thread canceller([&] {
      usleep(100000);
      tty.tty_cancel();
    });
    // The first call blocks until the canceller cancels it 100 ms later; the second must return -1
    // at once, because the cancel stays in effect.
    report(out, tty.tty_getchar());
    canceller.join();
    report(out, tty.tty_getchar());
    int probe = dup(0);  // takes the closed write end's number
    tty.tty_cancel();
    tty.tty_cleanup();
    // If cleanup closed the write end's number a second time, it would close probe instead. probe
    // still open and the read end's number closed show that each end was closed exactly once.
    report(out, probe == wr && fcntl(probe, F_GETFD) >= 0);
    report(out, fcntl(rd, F_GETFD) < 0);
    report(out, echoOn(0));
  });
  int first = 0, second = 0, probe_open = 0, read_end_closed = 0, echo = 0;
  ASSERT_TRUE(nextReport(c, &first));
  ASSERT_TRUE(nextReport(c, &second));
  ASSERT_TRUE(nextReport(c, &probe_open));
  ASSERT_TRUE(nextReport(c, &read_end_closed));
  ASSERT_TRUE(nextReport(c, &echo));
  EXPECT_EQ(-1, first);
  EXPECT_EQ(-1, second);
  EXPECT_TRUE(probe_open) << "a descriptor was closed twice";
  EXPECT_TRUE(read_end_closed);
  EXPECT_TRUE(echo);
  finish(c);
}

// Set by the SIGUSR1 handler and read after the blocked call returns; it is atomic because a
// handler writes it.
std::atomic<bool> g_signalled{false};
void onSignal(int) { g_signalled = true; }

TEST(TtyRaw, PipeInputComesAsItIsThenEndOfInputWaitsForASignal) {
  int in[2], logs[2], out[2];
  ASSERT_EQ(0, pipe(in));
  ASSERT_EQ(0, pipe(logs));
  ASSERT_EQ(0, pipe(out));
  pid_t pid = fork();
  if (pid == 0) {
    // stdin becomes a pipe and stdout the log pipe, so every message TTYRaw prints about failed
    // terminal calls is captured.
    dup2(in[0], 0);
    dup2(logs[1], 1);
    close(in[1]);
    close(logs[0]);
    close(out[0]);
    alarm(kGuardSeconds);
    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: the signal fails select
    sigaction(SIGUSR1, &sa, nullptr);
    TTYRaw tty;
    report(out[1], tty.tty_getchar());
    report(out[1], tty.tty_getchar());
    report(out[1], tty.tty_getchar());  // end of input
    // A marker sent just before the blocking call; the parent reads it as the fourth report
    // without checking its value.
    report(out[1], -100);               // now waiting for a signal
    int after = tty.tty_getchar();
    report(out[1], after == -1 && g_signalled.load());
    fflush(stdout);
    _exit(0);
  }
  close(in[0]);
  close(logs[1]);
  close(out[1]);
  // "a" and then the byte 0xE9, followed by a close, which gives end of input on the third read.
  ASSERT_EQ(2, write(in[1], "a\xE9", 2));
  close(in[1]);
  Child c{pid, -1, out[0]};
  int v[4] = {0, 0, 0, 0};
  for (int& x : v) ASSERT_TRUE(nextReport(c, &x));
  EXPECT_EQ(97, v[0]);
  EXPECT_EQ(-23, v[1]);
  EXPECT_EQ(-1, v[2]);
  // The blocked call has not returned on its own: nothing more is reported.
  pollfd p{c.report, POLLIN, 0};
  // 200 ms without a report shows that the fourth call is still blocked.
  EXPECT_EQ(0, poll(&p, 1, 200));
  kill(pid, SIGUSR1);
  int woke = 0;
  ASSERT_TRUE(nextReport(c, &woke));
  EXPECT_TRUE(woke);
  finish(c);
  std::string text = drain(logs[0], 100);
  close(logs[0]);
  auto count = [&](const std::string& s) {
    int n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
    return n;
  };
  // The child made four tty_getchar calls; the test expects one settings message and four raw-mode
  // messages.
  EXPECT_EQ(1, count("can't get tty settings")) << text;
  EXPECT_EQ(4, count("can't set raw mode")) << text;
}

TEST(TtyRaw, HungUpTerminalGivesMinusOneThenWaitsForCancel) {
  Child c = startInPty([](int out) {
    // SIGHUP is ignored so that closing the master does not kill the child.
    signal(SIGHUP, SIG_IGN);
    TTYRaw tty;
    report(out, 0);  // ready
    usleep(200000);
    report(out, tty.tty_getchar());
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
      usleep(200000);
      cancelled = true;
      tty.tty_cancel();
    });
    int second = tty.tty_getchar();
    report(out, second == -1 && cancelled.load());
    canceller.join();
  });
  int ready = 1;
  ASSERT_TRUE(nextReport(c, &ready));
  // Closing the master hangs up the slave, and the child's first call after its 200 ms sleep sees
  // the hang-up.
  close(c.master);
  c.master = -1;
  int first = 0, waited = 0;
  ASSERT_TRUE(nextReport(c, &first));
  ASSERT_TRUE(nextReport(c, &waited));
  EXPECT_EQ(-1, first);
  // After the hang-up, the second call must block until the cancel instead of returning -1 at once
  // again.
  EXPECT_TRUE(waited) << "the second call returned before the cancel";
  finish(c);
}

}  // namespace
