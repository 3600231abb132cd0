// One seam for wall clock, monotonic clock, local time and sleeps.
// Programs read time only through here; tests replace it with a fake.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

namespace clk {

// clock_gettime() through the seam: CLOCK_REALTIME or CLOCK_MONOTONIC.
// Returns 0, or -1 when the clock cannot be read.
int gettime(clockid_t id, struct timespec* ts);

// Wall-clock seconds (time()).
time_t now();

// Local broken-down time of t; false on failure.
bool local(time_t t, struct tm* out);

// Sets the wall clock (settimeofday); recorded only under the fake.
int set_realtime(const struct timespec& ts);

void sleep_us(uint64_t us);
inline void sleep_ms(uint64_t ms) { sleep_us(ms * 1000); }
inline void sleep_s(uint64_t s) { sleep_us(s * 1000000); }

// Sleeps up to `us` with `lock` released, returning earlier when `cv` is
// notified. Under the fake it is sleep_us (whole interval, at once).
void wait_us(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t us);

// ---- test controls ----
// Switches to a fake clock starting at the given readings. Sleeps then
// return at once and move both clocks forward by the slept time.
void fake(const struct timespec& realtime, const struct timespec& monotonic);
// Back to the system clocks.
void real();
bool is_fake();
void fake_set(clockid_t id, const struct timespec& ts);
void fake_advance_us(uint64_t us);
// While set, gettime() fails with -1 (and leaves its output untouched).
void fake_fail(bool fail);
// Called on every sleep under the fake, with the slept microseconds.
void on_sleep(std::function<void(uint64_t)> hook);

}  // namespace clk
