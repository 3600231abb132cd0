// The kit under the load of many connections: a thread that sends a file
// leaves the processor to the app's own requests, and what a burst of
// connections made resident goes back to the system when the burst ends.
#pragma once
#include <mutex>

namespace httpkit {

// Counts the open connections. closed() is true once per burst: when the
// last connection closes after at least kBurstConnections were open at
// once since the previous time (single requests of the app never are one).
class LoadTracker {
 public:
  static constexpr int kBurstConnections = 4;
  void opened();
  bool closed();
  int open_now() const;

 private:
  mutable std::mutex mutex_;  // guards open_ and peak_
  int open_ = 0;
  int peak_ = 0;
};

// The free memory of every heap arena back to the system.
void release_free_heap();
// The pages of the calling thread's stack below its current frame back to
// the system (a worker between connections touched them for the last one).
void release_unused_stack();

// For its lifetime the calling thread runs kBulkNice below its priority,
// when the process can raise it back afterwards; otherwise nothing changes.
class BulkPriority {
 public:
  static constexpr int kBulkNice = 10;
  BulkPriority();
  ~BulkPriority();
  BulkPriority(const BulkPriority&) = delete;
  BulkPriority& operator=(const BulkPriority&) = delete;
  bool lowered() const { return lowered_; }

 private:
  int saved_ = 0;
  bool lowered_ = false;
};

// True when a thread of this process can lower its priority and raise it
// again (found once, on a thread of its own).
bool priority_restorable();

}  // namespace httpkit
