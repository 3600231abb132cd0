// Single-key terminal input for the console test tools: raw mode only for
// the length of one read, and a cancel pipe a signal handler can close to
// wake a waiting read.
#pragma once
#include <termios.h>

class TTYRaw {
 public:
  TTYRaw();
  ~TTYRaw();
  TTYRaw(const TTYRaw&) = delete;
  TTYRaw& operator=(const TTYRaw&) = delete;

  void tty_setup();
  void tty_raw();
  // 0, or -1 when the saved settings could not be applied.
  int tty_reset();
  // The key byte as a signed char, or -1 (cancelled, error, end of input).
  int tty_getchar();
  // Safe in a signal handler: only closes the write end.
  void tty_cancel();
  void tty_cleanup();

 private:
  int readKey();
  int waitCancelled();

  struct termios saved_;
  int fd_;
  // Plain ints rather than an fd owner: the signal handler closes the write
  // end, and closing it is the wake-up.
  int cancel_rd_;
  int cancel_wr_;
  bool raw_;
  // Set once standard input reached its end; later reads only wait for
  // cancellation, so menu loops that ignore -1 never spin.
  bool input_ended_;
};
