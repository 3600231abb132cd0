#include "clock_ms.h"

#include <ctime>

#include "clock.h"

uint32_t (*GetTimeofMsSource)() = nullptr;

uint32_t GetTimeofMs() {
  if (auto source = GetTimeofMsSource) return source();
  struct timespec ts {};
  clk::gettime(CLOCK_REALTIME, &ts);
  // Unsigned 32-bit arithmetic: the stamp wraps without undefined behaviour.
  return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000) / 1000u;
}
