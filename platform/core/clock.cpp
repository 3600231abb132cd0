/*
 * Serves wall-clock, monotonic and sleep calls either straight from the system or from one
 * process-wide fake held in a mutex-guarded static. While the fake is on, gettime() hands back the
 * stored readings, set_realtime() only stores, and every sleep moves both readings forward and
 * then calls the test hook. wait_us() under the fake ignores the condition variable and becomes a
 * plain fake sleep with the caller's lock released. The test controls fake(), real(), fake_set(),
 * fake_advance_us(), fake_fail() and on_sleep() change the same state, so they can be called from
 * any thread.
 */
#include "clock.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace clk {

namespace {

// Fake readings and switches; every member is read and written only with mu held.
struct Fake {
  std::mutex mu;
  bool on = false;
  bool fail = false;
  timespec rt{};
  timespec mono{};
  // Run after each fake sleep; it survives fake() and is cleared only by real().
  std::function<void(uint64_t)> hook;
};

Fake& state() {
  static Fake f;
  return f;
}

// Adds microseconds with carry into seconds, e.g. {5 s, 999999000 ns} plus 2 us gives ns
// 1000001000, so {6 s, 1000 ns}.
void add_us(timespec& ts, uint64_t us) {
  uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + (us % 1000000) * 1000;
  ts.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
}

}  // namespace

int gettime(clockid_t id, struct timespec* ts) {
  Fake& f = state();
  {
    std::lock_guard<std::mutex> lock(f.mu);
    if (f.on) {
      // Fails before touching ts, so the caller's output keeps its old value.
      if (f.fail) {
        errno = EINVAL;
        return -1;
      }
      *ts = (id == CLOCK_REALTIME) ? f.rt : f.mono;
      return 0;
    }
  }
  return clock_gettime(id, ts);
}

time_t now() {
  timespec ts{};
  // A failed read gives (time_t)-1, the value time() uses for an error.
  if (gettime(CLOCK_REALTIME, &ts) != 0) return static_cast<time_t>(-1);
  return ts.tv_sec;
}

bool local(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

int set_realtime(const struct timespec& ts) {
  Fake& f = state();
  {
    std::lock_guard<std::mutex> lock(f.mu);
    if (f.on) {
      f.rt = ts;
      return 0;
    }
  }
  // settimeofday takes microseconds, so sub-microsecond nanoseconds are dropped.
  timeval tv{ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
  return settimeofday(&tv, nullptr);
}

void sleep_us(uint64_t us) {
  Fake& f = state();
  std::function<void(uint64_t)> hook;
  bool faked = false;
  {
    std::lock_guard<std::mutex> lock(f.mu);
    if (f.on) {
      add_us(f.rt, us);
      add_us(f.mono, us);
      // The hook is copied under the lock and called after it is released, so a hook may call back
      // into clk without deadlocking on the non-recursive mutex.
      hook = f.hook;
      faked = true;
    }
  }
  if (faked) {
    if (hook) hook(us);
    return;
  }
  timespec req{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  // nanosleep writes the unslept remainder into req, so an interrupted sleep resumes for only the
  // time that is left.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void wait_us(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t us) {
  if (is_fake()) {
    // The lock is released for the fake sleep as it would be during a real wait, letting the hook
    // or other threads take it.
    lock.unlock();
    sleep_us(us);
    lock.lock();
    return;
  }
  // May return early on notify or spuriously; callers must recheck their condition.
  cv.wait_for(lock, std::chrono::microseconds(us));
}

void fake(const struct timespec& realtime, const struct timespec& monotonic) {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  f.on = true;
  // Switching on also clears any earlier forced failure, but the sleep hook is kept.
  f.fail = false;
  f.rt = realtime;
  f.mono = monotonic;
}

void real() {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  f.on = false;
  f.fail = false;
  f.hook = nullptr;
}

bool is_fake() {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.on;
}

void fake_set(clockid_t id, const struct timespec& ts) {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  (id == CLOCK_REALTIME ? f.rt : f.mono) = ts;
}

// Moves both clocks without calling the sleep hook.
void fake_advance_us(uint64_t us) {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  add_us(f.rt, us);
  add_us(f.mono, us);
}

void fake_fail(bool fail) {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  f.fail = fail;
}

void on_sleep(std::function<void(uint64_t)> hook) {
  Fake& f = state();
  std::lock_guard<std::mutex> lock(f.mu);
  f.hook = std::move(hook);
}

}  // namespace clk
