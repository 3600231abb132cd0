// Cost of the log prefix against a plain strftime of the same fields.
#include <benchmark/benchmark.h>

#include <ctime>

#include "time_base.h"

// A 32-byte stack buffer is reused each iteration; passing the result to DoNotOptimize keeps the
// call from being optimised away.
static void BM_GetReal_hhmmss_msec(benchmark::State& state) {
  char buf[32];
  for (auto _ : state) benchmark::DoNotOptimize(GetReal_hhmmss_msec(buf));
}
BENCHMARK(BM_GetReal_hhmmss_msec);

// Each iteration reads the clock, converts to local time and formats "%H:%M:%S", without
// milliseconds.
static void BM_strftime_baseline(benchmark::State& state) {
  char buf[32];
  for (auto _ : state) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t{};
    localtime_r(&ts.tv_sec, &t);
    benchmark::DoNotOptimize(strftime(buf, sizeof buf, "%H:%M:%S", &t));
  }
}
BENCHMARK(BM_strftime_baseline);

// Times the clock read alone, with no formatting.
static void BM_sysTime_tnus(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sysTime_tnus());
}
BENCHMARK(BM_sysTime_tnus);
