/*
 * Runs the raw write test. run sets up the platform with its plix settings, starts writer on a
 * thread and reads keys until x, X or a negative key. The writer and the main thread share only
 * continuing_ and segments_. Clearing the flag ends the writer at the top of its next pass, and
 * run joins it before finalising. SIGINT's handler cancels the pending terminal read through
 * tty_for_handler.
 */
#include "plixperf.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "corva.h"

#define LOG_TAG "PLIXPERF"
#define LOG_FILE "plixperf"

namespace plixperf {

namespace {

constexpr uint32_t kLogQuiet = 0x80000;
constexpr int kWritesPerSegment = 4;
const char kDashes[] = "------------------------------------------------------\n";

// Lock-free, so the main thread may clear it while the writer reads it.
std::atomic<bool> continuing_{true};
// Wear levels carried across the whole run; zeroed when run starts.
Segments segments_;
// Set before SIGINT's handler is installed.
TTYRaw* tty_for_handler = nullptr;

void cancel_handler(int) {
  if (tty_for_handler != nullptr) tty_for_handler->tty_cancel();
}

void printMenu() {
  __tlog0(kLogQuiet, LOG_TAG, "%s", kDashes);
  __tlog0(kLogQuiet, LOG_TAG, "[Menu]\n");
  __tlog0(kLogNotice, LOG_TAG, "    x: exit\n");
  __tlog0(kLogQuiet, LOG_TAG, "%s", kDashes);
}

// Writes one chunk at a raw card offset and logs the kind, the offset in hex and the duration, at
// a level that rises with the time taken.
void writeChunk(const char* kind, int64_t offset, const void* buffer) {
  int64_t duration = 0;
  corva::fs::plixDiskWrite(offset, buffer, kChunkBytes, 0, &duration);
  std::string text = durationText(duration);
  __tlog0(levelOf(duration), LOG_TAG, "%s @%16llx %12s\n", kind, static_cast<unsigned long long>(offset),
          text.c_str());
}

// A file whose list came back short is never written.
bool pickFile(Segments& segments, int count, std::vector<int64_t>& offsets) {
  return allocSegments(segments, count, offsets) == count;
}

}  // namespace

// For each of count picks, scans first to last and keeps the segment with the strictly lowest wear
// level not yet chosen, so ties stay on the lowest number; the winner's level goes up by one.
// Example, first 6, last 7, count 3: picks 6 and 7, finds nothing left, flags the failed assertion
// and returns 2.
int allocSegments(Segments& segments, int count, std::vector<int64_t>& offsets) {
  offsets.clear();
  offsets.shrink_to_fit();
  for (int c = 0; c < count; ++c) {
    int x = -1;
    for (int n = segments.first; n <= segments.last; ++n) {
      // n widens to 64 bits in the product: segment 6 sits at 6 × 4194304 = 25165824 bytes.
      int64_t offset = n * kSegmentBytes;
      if (x != -1 && segments.wear_levels[n] >= segments.wear_levels[x]) continue;
      if (std::find(offsets.begin(), offsets.end(), offset) != offsets.end()) continue;
      x = n;
    }
    if (x == -1) {
      // No level at -1 to count.
      TASSERT_FAILED("x != -1");
      break;
    }
    ++segments.wear_levels[x];
    offsets.push_back(x * kSegmentBytes);
  }
  if (static_cast<int>(offsets.size()) != count) TASSERT_FAILED("offsets.size() == segment_count");
  if (!offsets.empty()) TLOG(kLogNotice, "new file @ x%jx\n", static_cast<uintmax_t>(offsets[0]));
  return static_cast<int>(offsets.size());
}

// Example: 600000 us is at least 500000, so a 0.6 s write logs as a warning.
uint32_t levelOf(int64_t duration_us) {
  if (duration_us >= 1000000) return kLogError;
  if (duration_us >= 500000) return kLogWarn;
  if (duration_us >= 100000) return kLogNotice;
  return kLogQuiet;
}

// Example: 1234567 us gives " 1.234567".
std::string durationText(int64_t duration_us) {
  return corva::format("%2d.%06d", static_cast<int>(duration_us / 1000000), static_cast<int>(duration_us % 1000000));
}

// Alternates a normal and an event write at the same offset p inside the current segment of each
// file. After four writes (4 × 1 MiB = one 4 MiB segment), both files move to their next segment
// and p returns to 0. Each list is walked from its second entry, and a new list is picked when the
// index reaches the last entry. Entries 0 and count - 1 are therefore not written: 46 normal and
// 10 event segments per file.
void writer(Segments& segments, const std::atomic<bool>& continuing, void* (*alloc)(size_t)) {
  void* buffer = alloc != nullptr ? alloc(kChunkBytes) : malloc(kChunkBytes);
  if (buffer == nullptr) {
    // Nothing to write from.
    TASSERT_FAILED("buffer");
    return;
  }
  std::vector<int64_t> normal, event;
  if (pickFile(segments, kNormalSegments, normal) && pickFile(segments, kEventSegments, event)) {
    size_t j = 1, k = 1;
    int i = 0;
    int64_t p = 0;
    while (continuing.load()) {
      writeChunk("N", normal[j] + p, buffer);
      ++i;
      // && skips ++j except on the fourth write, so the index moves once per segment; a short new
      // list ends the loop.
      if (i == kWritesPerSegment && ++j == normal.size() - 1) {
        if (!pickFile(segments, kNormalSegments, normal)) break;
        j = 1;
      }
      writeChunk("E", event[k] + p, buffer);
      if (i == kWritesPerSegment && ++k == event.size() - 1) {
        if (!pickFile(segments, kEventSegments, event)) break;
        k = 1;
      }
      if (i == kWritesPerSegment) {
        i = 0;
        p = 0;
      } else {
        p += static_cast<int64_t>(kChunkBytes);
      }
    }
  }
  free(buffer);
}

int run(int, char**, TTYRaw& tty) {
  std::fill(std::begin(segments_.wear_levels), std::end(segments_.wear_levels), 0);
  corva::KeyValueMap map;
  map["plix-qsize-max"] = corva::format("%d", 8192);
  map["plix-write-alignemnt"] = corva::format("%d", 524288);
  map["plix-cache-size"] = corva::format("%d", 1024);
  map["media-cache-size"] = corva::format("%d", 8192);
  map["plix-overwrite-if-exist"] = "1";
  if (corva::initialize(map) < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }
  tty_for_handler = &tty;
  signal(SIGINT, cancel_handler);
  // Set again so that a repeated run starts its writer.
  continuing_ = true;
  std::thread writer_thread([] { writer(segments_, continuing_); });
  for (;;) {
    printMenu();
    int key = tty.tty_getchar();
    // Masking 0x20 accepts both x and X.
    if (key < 0 || (key & ~0x20) == 'X') break;
  }
  continuing_ = false;
  writer_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace plixperf
