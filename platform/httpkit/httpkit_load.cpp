/*
 * Tracks open connections to spot the end of a burst, hands free heap memory and the unused part
 * of a thread's stack back to the system, and lowers a sending thread's scheduling priority for a
 * scope. LoadTracker keeps its counts under one mutex, and closed() reports true once when a burst
 * has drained. BulkPriority lowers a thread only after priority_restorable() has shown, once per
 * process on a probe thread, that a lowered thread can be raised back.
 */
#include "httpkit_load.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace httpkit {

namespace {

// Left alone below the current frame: the red zone and the release's own
// call into the system.
constexpr uintptr_t kStackMargin = 4 * 1024;

// errno is reset first because getpriority can return -1 as a valid nice value; only a changed
// errno marks a failure.
int thread_nice(bool* ok) {
  errno = 0;
  const int v = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  *ok = errno == 0;
  return v;
}

bool set_thread_nice(int v) { return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), v) == 0; }

}  // namespace

void LoadTracker::opened() {
  std::lock_guard<std::mutex> l(mutex_);
  ++open_;
  if (open_ > peak_) peak_ = open_;
}

// Example: five connections were open at once; when the last one closes, open_ reaches 0, it
// returns true and clears peak_, so the next burst is counted afresh. A lone request leaves peak_
// at 1 and returns false.
bool LoadTracker::closed() {
  std::lock_guard<std::mutex> l(mutex_);
  // Never goes below zero, so an unmatched close cannot skew later counts.
  if (open_ > 0) --open_;
  if (open_ > 0 || peak_ < kBurstConnections) return false;
  peak_ = 0;
  return true;
}

int LoadTracker::open_now() const {
  std::lock_guard<std::mutex> l(mutex_);
  return open_;
}

void release_free_heap() { malloc_trim(0); }

// The stack grows down, so its base is the lowest address. Example with 4 KiB pages: base 0x10000
// and the frame at 0x19100 give low 0x10000 and high 0x18000, so eight pages go back and read as
// zeros if touched again.
void release_unused_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  volatile char here = 0;
  const uintptr_t frame = reinterpret_cast<uintptr_t>(&here);
  const uintptr_t low = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
  if (frame < low + kStackMargin) return;
  const uintptr_t high = (frame - kStackMargin) & ~(page - 1);
  if (high > low) madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

// Restoring a lower nice value needs privilege on Linux, so a probe lowers by one and restores;
// the function-local static runs the probe once, even under concurrent first calls.
bool priority_restorable() {
  static const bool restorable = [] {
    bool ok = false;
    // A thread of its own: a failed raise leaves only that thread lowered.
    pthread_t probe;
    auto body = [](void* result) -> void* {
      bool known = false;
      const int v = thread_nice(&known);
      *static_cast<bool*>(result) = known && set_thread_nice(v + 1) && set_thread_nice(v);
      return nullptr;
    };
    if (pthread_create(&probe, nullptr, body, &ok) != 0) return false;
    pthread_join(probe, nullptr);
    return ok;
  }();
  return restorable;
}

// The destructor restores only when this constructor actually lowered, so a failed read or set
// leaves the thread as it was.
BulkPriority::BulkPriority() {
  if (!priority_restorable()) return;
  bool known = false;
  saved_ = thread_nice(&known);
  lowered_ = known && set_thread_nice(saved_ + kBulkNice);
}

BulkPriority::~BulkPriority() {
  if (lowered_) set_thread_nice(saved_);
}

}  // namespace httpkit
