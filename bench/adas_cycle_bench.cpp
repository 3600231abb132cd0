// The driver-assistance library's fast cycle on the synthetic road, stepped
// in-process on one thread (tools/adas_host/road_stepper.h): 640x360 frames
// drawn before the run and handed in turn (drawing is not timed), a found
// lane and three tracked cars by day (class templates) and by night (tail
// lights). After a warm-up it times every fast cycle and its stages (input,
// lane, tracking, warnings, result) and every slow cycle, and counts the
// heap allocations of each fast cycle with the interposer below.
//
// Usage: bench_adas_cycle [--scene day|night|both] [--warmup N] [--cycles N]
// Under `valgrind --tool=callgrind --instr-atstart=no` only the measured
// cycles are instrumented.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "adas_threads.h"
#include "road_stepper.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Without the callgrind header these macros become empty statements that still take a trailing
// semicolon, so the start and stop calls around the measured loop compile unchanged.
#define CALLGRIND_START_INSTRUMENTATION do { } while (0)
#define CALLGRIND_STOP_INSTRUMENTATION do { } while (0)
#endif

// ---- heap allocation counter ----
// The program's own malloc, calloc, realloc, free and operator new count
// every call of the process (the library's included) and hand on to the C
// library's allocator. Not with a sanitizer, which brings its own.
namespace {
// Plain counters, not atomic: the bench steps on one thread, and RunScene reads them before and
// after a step and keeps only the difference.
uint64_t heapAllocations = 0;
uint64_t heapFrees = 0;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
// The C library's own allocator entry points. The replacements below hand on to these, because
// calling malloc from inside them would recurse into the counting wrapper.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
  ++heapAllocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++heapAllocations;
  return __libc_calloc(count, size);
}
// A realloc counts as one allocation even when it shrinks the block, so a cycle that only resizes
// still shows a nonzero count.
void* realloc(void* p, size_t size) {
  ++heapAllocations;
  return __libc_realloc(p, size);
}
// Only non-null pointers count, so free(nullptr) leaves heapFrees unchanged.
void free(void* p) {
  if (p) ++heapFrees;
  __libc_free(p);
}
}

namespace {
// A size of 0 is rounded up to 1 so each new returns its own pointer. On failure it aborts instead
// of throwing std::bad_alloc.
void* CountedNew(size_t size) {
  ++heapAllocations;
  void* p = __libc_malloc(size ? size : 1);
  if (!p) std::abort();
  return p;
}
void CountedDelete(void* p) {
  if (p) ++heapFrees;
  __libc_free(p);
}
}  // namespace

void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
// The nothrow forms count the same way but return null on failure instead of aborting.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++heapAllocations;
  return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  ++heapAllocations;
  return __libc_malloc(size ? size : 1);
}
// Every delete form, sized or not, goes through CountedDelete, and the size is ignored.
void operator delete(void* p) noexcept { CountedDelete(p); }
void operator delete[](void* p) noexcept { CountedDelete(p); }
void operator delete(void* p, size_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, size_t) noexcept { CountedDelete(p); }
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640, kHeight = 360;
// 600 mm a frame: the 12 m dash period every 20 frames, so the drawn frames
// loop without a jump in the markings.
constexpr float kTravelMm = 600.0f;
// 40 is a multiple of the 20-frame dash period, so going from the last drawn frame back to the
// first advances the markings by exactly one period.
constexpr int kDrawnFrames = 40;
// The order matches the stage marks: the time for name k is mark k+1 minus mark k.
constexpr const char* kStageNames[] = {"input", "lane", "tracking", "warnings", "result"};
constexpr int kStages = 5;

// MarkStage fills these through FastStageProbe. The loop reads marks 0 to kStages, giving five
// intervals.
Clock::time_point stageMarks[kFastEnd + 1];
void MarkStage(FastStage stage) { stageMarks[stage] = Clock::now(); }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median = 0, p99 = 0, max = 0;
  size_t n = 0;
};

// Takes v by value because it sorts it. For an even count the median averages the two middle
// values; for n=4 that is (v[1]+v[2])/2. p99 is the nearest rank rounded up: for n=3000,
// p=(297000+99)/100=2970, so the result is v[2969]. For n=1, p=1, so the result is v[0].
Stats Summarise(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  const size_t p = (v.size() * 99 + 99) / 100;
  s.p99 = v[std::min(v.size() - 1, p - 1)];
  s.max = v.back();
  return s;
}

void PrintStats(const char* name, const Stats& s, const char* note = "") {
  printf("  %-14s median %7.3f ms  p99 %7.3f ms  max %7.3f ms%s\n", name, s.median, s.p99, s.max, note);
}

struct Scene {
  const char* name;
  bool night;
  int32_t lightLevel;
  std::vector<RoadCar> cars;
  const char* text;
};

// Returns copies of the matching scenes. An unknown name gives an empty vector, which main reports
// as nothing to run.
std::vector<Scene> Scenes(const std::string& which) {
  std::vector<Scene> all = {
      {"day", false, 800,
       {RoadCar{16000.0f, 0.0f, 1800, 0}, RoadCar{22000.0f, -3000.0f, 1800, 0},
        RoadCar{26000.0f, 3000.0f, 1800, 0}},
       "class-0 templates at 16 m (own lane), 22 m (left lane) and 26 m (right lane)"},
      {"night", true, 100,
       {RoadCar{12000.0f, 0.0f, 1800}, RoadCar{13000.0f, -3000.0f, 1800},
        RoadCar{14000.0f, 3000.0f, 1800}},
       "tail-light pairs at 12 m (own lane), 13 m (left lane) and 14 m (right lane)"},
  };
  std::vector<Scene> out;
  for (const Scene& s : all)
    if (which == "both" || which == s.name) out.push_back(s);
  return out;
}

struct Options {
  std::string scene = "both";
  int warmup = 3000;
  int cycles = 3000;
};

// Returns false when set-up fails, when a warm-up step fails, or when a fast step fails before all
// n cycles are measured.
bool RunScene(const Scene& sc, const Options& o) {
  RoadStepper st;
  if (!st.StartRoad(kWidth, kHeight)) {
    fprintf(stderr, "set-up failed\n");
    return false;
  }
  st.keepRecords = false;
  st.scene.night = sc.night;
  st.scene.cars = sc.cars;
  st.inputs.lightLevel = sc.lightLevel;
  st.inputs.travelMm = kTravelMm;
  // 600 mm a frame at 29 frames a second gives 17.4 m/s.
  st.inputs.speed = kTravelMm * 29.0f / 1000.0f;  // the frames' own speed, m/s
  st.Prerender(kDrawnFrames);

  // Warm-up uses Step and is not timed. The probe is still unset here, so no stage marks are
  // taken.
  for (int i = 0; i < o.warmup; ++i)
    if (!st.Step()) return false;

  const size_t n = static_cast<size_t>(o.cycles);
  // trackingRan gets the tracking stage time only for cycles in which trackCnt changed.
  std::vector<double> fast, slow, trackingRan, stage[kStages];
  fast.reserve(n);
  slow.reserve(n);
  trackingRan.reserve(n);
  for (auto& v : stage) v.reserve(n);
  std::vector<uint64_t> fastAllocs;
  fastAllocs.reserve(n);
  uint64_t fastFrees = 0, slowAllocs = 0;
  size_t laneValid = 0, minCars = SIZE_MAX, maxCars = 0, threeCars = 0;
  // Indexed by the uint8_t class value, so 256 entries cover every value.
  bool classSeen[256] = {};

  // The probe is installed only around the measured loop, so steps outside it leave stageMarks
  // alone.
  FastStageProbe = MarkStage;
  CALLGRIND_START_INSTRUMENTATION;
  for (size_t i = 0; i < n; ++i) {
    const int32_t tracksBefore = trackCnt;
    // The counters are read right around FastStep. The push_backs into reserved vectors and the
    // slow step fall outside this window.
    const uint64_t a0 = heapAllocations, f0 = heapFrees;
    const Clock::time_point t0 = Clock::now();
    const bool ok = st.FastStep();
    const Clock::time_point t1 = Clock::now();
    const uint64_t a1 = heapAllocations, f1 = heapFrees;
    // A failed step is not recorded. Because measured then stays below n, RunScene returns false.
    if (!ok) break;
    fastAllocs.push_back(a1 - a0);
    fastFrees += f1 - f0;
    fast.push_back(Ms(t1 - t0));
    for (int k = 0; k < kStages; ++k) stage[k].push_back(Ms(stageMarks[k + 1] - stageMarks[k]));
    if (trackCnt != tracksBefore) trackingRan.push_back(stage[kFastTracking].back());

    const WARN& w = thd.fast.data.warn;
    laneValid += w.bothLines != 0;
    minCars = std::min(minCars, w.carBoxes.size());
    maxCars = std::max(maxCars, w.carBoxes.size());
    threeCars += w.carBoxes.size() == 3;
    for (uint8_t c : w.carTypes) classSeen[c] = true;

    // The slow step runs only when due. It is timed on its own, and its allocations go to
    // slowAllocs because a1 was already taken.
    if (st.SlowDue()) {
      const uint64_t s0 = heapAllocations;
      const Clock::time_point u0 = Clock::now();
      st.SlowStep();
      slow.push_back(Ms(Clock::now() - u0));
      slowAllocs += heapAllocations - s0;
    }
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  FastStageProbe = nullptr;

  const size_t measured = fast.size();
  uint64_t totalAllocs = 0, maxAllocs = 0;
  size_t allocCycles = 0;
  for (uint64_t a : fastAllocs) {
    totalAllocs += a;
    maxAllocs = std::max(maxAllocs, a);
    allocCycles += a != 0;
  }
  printf("scene %s: %dx%d, %s; %d frames drawn before the run and handed in turn; "
         "%d warm-up + %zu measured fast cycles, one thread\n",
         sc.name, kWidth, kHeight, sc.text, kDrawnFrames, o.warmup, measured);
  // Builds a list such as " 0 3" of every class seen, in ascending order.
  char classes[256] = "";
  for (int c = 0; c < 256; ++c)
    if (classSeen[c]) snprintf(classes + strlen(classes), sizeof classes - strlen(classes), " %d", c);
  printf("  lane valid in %zu/%zu cycles; cars tracked per cycle min %zu max %zu, three in %zu "
         "cycles (classes%s)\n",
         laneValid, measured, minCars == SIZE_MAX ? 0 : minCars, maxCars, threeCars, classes);
  PrintStats("fast cycle", Summarise(fast));
  for (int k = 0; k < kStages; ++k) PrintStats(kStageNames[k], Summarise(stage[k]));
  char note[64];
  snprintf(note, sizeof note, "  (the %zu cycles it ran)", trackingRan.size());
  PrintStats("tracking run", Summarise(trackingRan), note);
  printf("  heap allocations per fast cycle: %.3f (total %llu, most in one cycle %llu, cycles "
         "with any %zu; frees %llu)\n",
         measured ? static_cast<double>(totalAllocs) / static_cast<double>(measured) : 0.0,
         static_cast<unsigned long long>(totalAllocs), static_cast<unsigned long long>(maxAllocs),
         allocCycles, static_cast<unsigned long long>(fastFrees));
  snprintf(note, sizeof note, "  (%zu cycles, %.1f allocations each)", slow.size(),
           slow.empty() ? 0.0 : static_cast<double>(slowAllocs) / static_cast<double>(slow.size()));
  PrintStats("slow cycle", Summarise(slow), note);
  printf("  counts %s: fast %zu tracking %zu slow %zu\n", sc.name, measured, trackingRan.size(),
         slow.size());
  // The figure assumes one byte a pixel: 40*640*360 = 9,216,000 bytes, about 8.8 MiB.
  printf("  drawn frames: %.1f MiB of the heap\n",
         static_cast<double>(kDrawnFrames) * kWidth * kHeight / (1024.0 * 1024.0));
  st.EndRoad();
  return measured == n;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument by advancing i, or gives "" when none is left. atoi("") gives 0,
    // so a bare --cycles fails the check below.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--scene") {
      o.scene = value();
    } else if (a == "--warmup") {
      o.warmup = atoi(value());
    } else if (a == "--cycles") {
      o.cycles = atoi(value());
    } else {
      fprintf(stderr, "usage: %s [--scene day|night|both] [--warmup N] [--cycles N]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<Scene> scenes = Scenes(o.scene);
  // Rejects an unknown scene name, a cycle count of zero or less, or a negative warm-up.
  if (scenes.empty() || o.cycles <= 0 || o.warmup < 0) {
    fprintf(stderr, "nothing to run\n");
    return 2;
  }
  bool ok = true;
  // RunScene comes first in the expression, so every scene still runs after an earlier one has
  // failed.
  for (const Scene& s : scenes) ok = RunScene(s, o) && ok;
  return ok ? 0 : 1;
}
