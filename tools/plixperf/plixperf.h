// Raw card write performance test: a writer thread imitates a recorder
// writing a normal and an event clip side by side, as 1 MiB raw card writes
// into 4 MiB segments picked by a wear-levelling rule, and logs each
// write's duration.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tty_raw.h"

namespace plixperf {

constexpr int kWearLevels = 8192;
constexpr int kFirstSegment = 6;
constexpr int kLastSegment = 7124;
constexpr int64_t kSegmentBytes = 4194304;
constexpr size_t kChunkBytes = 1048576;
constexpr int kNormalSegments = 48;
constexpr int kEventSegments = 12;

// Wear levels and the candidate segments; tests narrow the range.
struct Segments {
  int wear_levels[kWearLevels] = {};
  int first = kFirstSegment;
  int last = kLastSegment;
};

// Picks a new file of `count` segments: each time the least-worn segment
// not yet in the list (ties to the lowest number). The count of offsets.
int allocSegments(Segments& segments, int count, std::vector<int64_t>& offsets);

// Log level of a write line by its duration.
uint32_t levelOf(int64_t duration_us);
// "%2d.%06d" seconds and microseconds.
std::string durationText(int64_t duration_us);

// The writer thread's body: passes until `continuing` is cleared. `alloc`
// gives the write buffer (tests stub it).
void writer(Segments& segments, const std::atomic<bool>& continuing, void* (*alloc)(size_t) = nullptr);

// The program's body; the tool's main passes its static terminal.
int run(int argc, char** argv, TTYRaw& tty);

}  // namespace plixperf
