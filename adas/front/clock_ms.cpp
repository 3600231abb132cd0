/*
 * Returns wall-clock milliseconds as a wrapping 32-bit stamp, unless GetTimeofMsSource supplies
 * one.
 */
#include "clock_ms.h"

#include <ctime>

#include "clock.h"

uint32_t (*GetTimeofMsSource)() = nullptr;

uint32_t GetTimeofMs() {
  if (auto source = GetTimeofMsSource) return source();
  struct timespec ts {};
  clk::gettime(CLOCK_REALTIME, &ts);
  // 32-bit arithmetic on purpose: the stamp wraps.
  return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000) / 1000u;
}
