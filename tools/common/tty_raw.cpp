/*
 * Keeps the terminal's saved settings and a cancel pipe. tty_getchar switches to raw mode, waits
 * with select on standard input and the pipe's read end, and then restores the saved settings.
 * tty_cancel closes the write end, which makes the read end readable at end-of-file and wakes the
 * wait. Once standard input has ended, later calls wait only on the pipe.
 */
#include "tty_raw.h"

#include <sys/select.h>
#include <unistd.h>

#include <cstring>

#include "Log.h"

namespace {
constexpr int kSelectCount = 1024;
constexpr cc_t kRawVmin = 1;
constexpr cc_t kRawVtime = 8;
}  // namespace

#define TTY_LOG(...) __tlog(kLogError, "", __func__, "ttyraw", __LINE__, __VA_ARGS__)

// fd_ 0 is standard input.
TTYRaw::TTYRaw() : fd_(0), cancel_rd_(-1), cancel_wr_(-1), raw_(false), input_ended_(false) {
  memset(&saved_, 0, sizeof(saved_));
  tty_setup();
}

TTYRaw::~TTYRaw() { tty_cleanup(); }

void TTYRaw::tty_setup() {
  // If the settings can't be read, the pipe is never made either, so cancel_rd_ stays -1.
  if (tcgetattr(fd_, &saved_) < 0) {
    TTY_LOG("can't get tty settings\n");
    return;
  }
  int ends[2];
  if (pipe(ends) == 0) {
    cancel_rd_ = ends[0];
    cancel_wr_ = ends[1];
  }
}

void TTYRaw::tty_raw() {
  if (raw_) {
    TTY_LOG("already raw\n");
    return;
  }
  struct termios raw = saved_;
  // Turns off line buffering and echo; with VMIN 1, a read returns as soon as one byte arrives.
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = kRawVmin;
  raw.c_cc[VTIME] = kRawVtime;
  if (tcsetattr(fd_, TCSAFLUSH, &raw) < 0) {
    TTY_LOG("can't set raw mode\n");
    return;
  }
  raw_ = true;
}

int TTYRaw::tty_reset() {
  // The saved settings are applied only when raw mode is on, and raw_ is cleared in either case.
  if (raw_ && tcsetattr(fd_, TCSAFLUSH, &saved_) < 0) {
    TTY_LOG("reset error\n");
    return -1;
  }
  raw_ = false;
  return 0;
}

int TTYRaw::tty_getchar() {
  tty_raw();
  int result = input_ended_ ? waitCancelled() : readKey();
  tty_reset();
  return result;
}

int TTYRaw::readKey() {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd_, &readable);
    if (cancel_rd_ >= 0) FD_SET(cancel_rd_, &readable);
    if (select(kSelectCount, &readable, nullptr, nullptr, nullptr) < 0) return -1;
    if (FD_ISSET(0, &readable)) {
      char key;
      ssize_t n = read(fd_, &key, 1);
      if (n < 0) {
        TTY_LOG("read error\n");
        return -1;
      }
      // A read of 0 means end of input; input_ended_ then sends every later call to waitCancelled.
      if (n == 0) {
        input_ended_ = true;
        return -1;
      }
      // The cast makes bytes above 127 come back negative; for example, 0xE9 returns -23.
      return static_cast<signed char>(key);
    }
    // The pipe turns readable only when its write end has been closed by tty_cancel.
    if (cancel_rd_ >= 0 && FD_ISSET(cancel_rd_, &readable)) return -1;
  }
}

// Without a cancel pipe the empty set blocks until a signal fails select.
int TTYRaw::waitCancelled() {
  fd_set readable;
  FD_ZERO(&readable);
  if (cancel_rd_ >= 0) FD_SET(cancel_rd_, &readable);
  select(kSelectCount, &readable, nullptr, nullptr, nullptr);
  return -1;
}

void TTYRaw::tty_cancel() {
  if (cancel_wr_ >= 0) {
    close(cancel_wr_);
    cancel_wr_ = -1;
  }
}

void TTYRaw::tty_cleanup() {
  // Restores the terminal before closing both ends of the pipe.
  tty_reset();
  if (cancel_rd_ >= 0) {
    close(cancel_rd_);
    cancel_rd_ = -1;
  }
  tty_cancel();
}
