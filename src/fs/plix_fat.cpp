// The FAT window and the cluster allocator of the boot record.
#include <cerrno>
#include <cstring>

#include "Log.h"
#include "plix.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX.PBR"
#define LOG_FILE "plix_pbr"

namespace plix {

namespace {
constexpr uint64_t k4MiB = 4ULL << 20;
}

// Returns how many bytes of the FAT window `window` covers: a full kFatWindowBytes, except that
// the last window may be shorter and a window past the FAT's end gets 0. A sector size of 0 is
// read as 512. With 3-sector FATs and 1024-byte windows, windows 0, 1 and 2 get 1024, 512 and 0.
uint32_t PBR::windowBytes(int32_t window) const {
  uint64_t fat_bytes = static_cast<uint64_t>(fat_sectors_) * (bytes_per_sector_ ? bytes_per_sector_ : 512);
  uint64_t start = static_cast<uint64_t>(window) * kFatWindowBytes;
  if (start >= fat_bytes) return 0;
  uint64_t left = fat_bytes - start;
  return left < kFatWindowBytes ? static_cast<uint32_t>(left) : kFatWindowBytes;
}

// Brings the window holding `cluster` in; false when it cannot be read or
// the index lies beyond the FAT.
bool PBR::__loadWindowSlow(uint32_t cluster) {
  // Cluster indices at or past fat_clusters_ have no FAT entry to load.
  if (cluster >= fat_clusters_) return false;
  int32_t w = static_cast<int32_t>(cluster / kFatWindowEntries);
  if (w == fatbuf_index_) return true;
  // A dirty window is written out before the shared buffer is reused. If that flush fails, the
  // buffer stays dirty and nothing is read over the unsaved entries.
  if (fatbuf_dirty_) {
    __flushFatBuf();
    if (fatbuf_dirty_) {
      TASSERT_FAILED("fatbuf_dirty_ == false");
      return false;
    }
  }
  // One buffer for every window: only a short last window's tail is
  // cleared, the rest is read over.
  fatbuf_.resize(kFatWindowEntries);
  // The buffer counts as holding no window while it is read, so a failed read never leaves it
  // labelled with a window it does not hold.
  fatbuf_index_ = -1;
  uint32_t len = windowBytes(w);
  if (len < kFatWindowBytes) memset(reinterpret_cast<uint8_t*>(fatbuf_.data()) + len, 0, kFatWindowBytes - len);
  // The first FAT copy starts right after the reserved sectors, and window w lies w window sizes
  // into it.
  int64_t off = static_cast<int64_t>(sectorOffset(reserved_sectors_)) + static_cast<int64_t>(w) * kFatWindowBytes;
  if (len == 0 || plix_->read(fatbuf_.data(), len, off, true) != static_cast<ssize_t>(len)) {
    TLOG(kLogError, "fatbuf#%d read error \n", w);
    return false;
  }
  fatbuf_index_ = w;
  return true;
}

int PBR::clearFatRangeLocked(uint32_t from, uint32_t to) {
  // Clears entries window by window. `end` is the first cluster of the next window, clipped to
  // `to`, so each pass works inside one loaded buffer.
  for (uint32_t c = from; c < to;) {
    if (!loadWindowLocked(c)) return -1;
    uint32_t end = (c / kFatWindowEntries + 1) * kFatWindowEntries;
    if (end > to) end = to;
    uint32_t* first = &fatbuf_[c % kFatWindowEntries];
    uint32_t n = end - c;
    for (uint32_t k = 0; k < n; ++k) {
      // Free entries are skipped, so the free count rises and the window is dirtied only for
      // entries that really change.
      if (first[k] == 0) continue;
      // The free count follows, as for single entries.
      if (c + k >= 2 && c + k < num_clusters_ && free_count_ < num_clusters_ - 2) ++free_count_;
      first[k] = 0;
      fatbuf_dirty_ = true;
    }
    c = end;
  }
  return 0;
}

// The caller holds fat_mutex_, as the public wrappers take it before calling the __ helpers.
bool PBR::readFatEntryLocked(uint32_t cluster, uint32_t* value) {
  if (!loadWindowLocked(cluster)) return false;
  *value = fatbuf_[cluster % kFatWindowEntries];
  return true;
}

uint32_t PBR::__getFatEntry(uint32_t cluster) {
  uint32_t value = 0;
  // A read failure looks like an end-of-chain value, so a caller walking a chain stops there.
  return readFatEntryLocked(cluster, &value) ? value : FAT_ENT_EOC;
}

uint32_t PBR::getFatEntry(uint32_t cluster) {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  return __getFatEntry(cluster);
}

// Returns 0 when the entry is set or already holds `value`, and FAT_ENT_EOC when its window cannot
// be loaded.
uint32_t PBR::__setFatEntry(uint32_t cluster, uint32_t value) {
  if (!loadWindowLocked(cluster)) return FAT_ENT_EOC;
  uint32_t& slot = fatbuf_[cluster % kFatWindowEntries];
  // An unchanged entry neither dirties the window nor moves the free count.
  if (slot == value) return 0;
  fatbuf_dirty_ = true;
  // The free count follows every change between free and used.
  if (cluster >= 2 && cluster < num_clusters_) {
    if (slot == 0 && value != 0 && free_count_ > 0) --free_count_;
    if (slot != 0 && value == 0 && free_count_ < num_clusters_ - 2) ++free_count_;
  }
  // The search hint moves past a cluster that has just become used. Past the last cluster it wraps
  // to the first cluster after the root's start cluster.
  if (value != 0 && cluster == next_free_) {
    next_free_ = cluster + 1;
    if (next_free_ >= num_clusters_) next_free_ = root_start_cluster_ + 1;
  }
  slot = value;
  return 0;
}

uint32_t PBR::setFatEntry(uint32_t cluster, uint32_t value) {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  return __setFatEntry(cluster, value);
}

int PBR::__flushFatBuf() {
  // Writes the window to the first FAT, then the same bytes to the second copy, which lies
  // fat_sectors_ sectors further on. The dirty flag is cleared only after every write succeeds, so
  // a failed flush is tried again at the next flush or window switch.
  if (!fatbuf_dirty_) return 0;
  uint32_t len = windowBytes(fatbuf_index_);
  int64_t first =
      static_cast<int64_t>(sectorOffset(reserved_sectors_)) + static_cast<int64_t>(fatbuf_index_) * kFatWindowBytes;
  if (plix_->write(fatbuf_.data(), len, first, -20, -1) != static_cast<ssize_t>(len)) {
    TLOG(kLogError, "fatbuf#%d write error \n", fatbuf_index_);
    return -1;
  }
  if (num_fats_ == 2) {
    int64_t second = first + static_cast<int64_t>(fat_sectors_) * bytes_per_sector_;
    if (plix_->write(fatbuf_.data(), len, second, -20, -1) != static_cast<ssize_t>(len)) {
      TLOG(kLogError, "fatbuf#%d write error \n", fatbuf_index_);
      return -1;
    }
  }
  fatbuf_dirty_ = false;
  // Counts successful flushes since allocClusters last reset the counter.
  ++flush_count_;
  return 0;
}

int PBR::flushFatBuf() {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  return __flushFatBuf();
}

bool PBR::clusterOnBoundary(uint32_t cluster, uint64_t boundary) const {
  return clusterOffset(cluster) % boundary == 0;
}

// Returns false only when a FAT window cannot be read. A search that finds nothing returns true
// with *found left at 0. A nonzero boundary skips every cluster whose disk offset is not a
// multiple of it.
bool PBR::findFreeLocked(uint32_t from, uint32_t to, uint64_t boundary, uint32_t* found) {
  *found = 0;
  for (uint32_t c = from; c < to; ++c) {
    if (boundary != 0 && !clusterOnBoundary(c, boundary)) continue;
    uint32_t v = 0;
    // An unreadable window ends the search: no read is retried per cluster.
    if (!readFatEntryLocked(c, &v)) return false;
    if (v == 0) {
      *found = c;
      return true;
    }
  }
  return true;
}

// Picks a free cluster without marking it, in up to three stages: 4 MiB-aligned when `aligned` and
// aligned_4m_ allow it, cluster-aligned when aligned_cluster_ is set, then any cluster. Each stage
// scans from the hint to the end, then from lo up to the hint. For example, with hint 500 and
// nothing aligned above it, lo..499 are checked before the next stage. A read error ends every
// stage.
uint32_t PBR::__findFirstFreeFatEntry(bool aligned) {
  uint32_t lo = root_start_cluster_ + 1;
  uint32_t hint = next_free_;
  if (hint < lo || hint >= num_clusters_) hint = lo;
  uint64_t stages[3];
  int n = 0;
  if (aligned && aligned_4m_) stages[n++] = k4MiB;
  if (aligned_cluster_) stages[n++] = cluster_length_;
  stages[n++] = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t c = 0;
    if (!findFreeLocked(hint, num_clusters_, stages[i], &c)) break;
    if (c == 0 && !findFreeLocked(lo, hint, stages[i], &c)) break;
    if (c != 0) {
      next_free_ = c;
      return c;
    }
  }
  TLOG(kLogWarn, "no free first cluster\n");
  return FAT_ENT_EOC;
}

// Finds a free cluster after `cluster`, wrapping to the start of the data area, and links
// `cluster` to it. The found cluster stays free until it is linked onward or marked as the end of
// the chain.
uint32_t PBR::__linkNextFreeCluster(uint32_t cluster) {
  uint32_t c = 0;
  if (!findFreeLocked(cluster + 1, num_clusters_, 0, &c)) return FAT_ENT_EOC;
  if (c == 0 && !findFreeLocked(root_start_cluster_ + 1, cluster, 0, &c)) return FAT_ENT_EOC;
  if (c == 0) return FAT_ENT_EOC;
  if (__setFatEntry(cluster, c) != 0) return FAT_ENT_EOC;
  return c;
}

// Reads each link before clearing it. The walk stops at any value isValidCluster rejects or at a
// read error, and the result is always 0.
int PBR::__freeClusterChain(uint32_t cluster) {
  // Bounded: a looping chain ends once every cluster could have been seen.
  for (uint32_t steps = 0; isValidCluster(cluster) && steps < num_clusters_; ++steps) {
    uint32_t next = 0;
    if (!readFatEntryLocked(cluster, &next)) break;
    __setFatEntry(cluster, 0);
    cluster = next;
  }
  return 0;
}

int PBR::freeClusterChain(uint32_t cluster) {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  return __freeClusterChain(cluster);
}

// Allocates a chain of `count` clusters and appends its contiguous runs to `runs`. It returns the
// first cluster, or FAT_ENT_EOC on failure. For example, clusters 10, 11, 12 and 20 give the runs
// {10,3} and {20,1}. With zero_fill, each cluster is zeroed on the card as it is taken.
uint32_t PBR::allocClusters(int count, bool zero_fill, bool aligned, ClusterRuns* runs) {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  flush_count_ = 0;
  if (count < 1) {
    TASSERT_FAILED("cluster_count > 0");
    return FAT_ENT_EOC;
  }
  uint32_t first = __findFirstFreeFatEntry(aligned);
  if (first == FAT_ENT_EOC) return FAT_ENT_EOC;
  auto zero = [&](uint32_t c) {
    if (!zero_fill) return;
    if (zeros_.size() != cluster_length_) TASSERT_FAILED("zeros_.size() == cluster_length_");
    plix_->write(zeros_.data(), zeros_.size(), static_cast<int64_t>(clusterOffset(c)), -20, -7);
  };
  PLIXClusterRun run{first, 1, {}};
  zero(first);
  uint32_t prev = first;
  for (int i = 1; i < count; ++i) {
    uint32_t next = __linkNextFreeCluster(prev);
    if (next == FAT_ENT_EOC) {
      // Undo the links made so far; the first cluster was never marked.
      __setFatEntry(prev, FAT_ENT_EOC);
      __freeClusterChain(first);
      return FAT_ENT_EOC;
    }
    if (next == run.entry + run.count) {
      ++run.count;
    } else {
      runs->push_back(run);
      run = PLIXClusterRun{next, 1, {}};
    }
    zero(next);
    prev = next;
  }
  // The last cluster is marked end of chain. When count is 1 this is also what marks the first
  // cluster used.
  __setFatEntry(prev, FAT_ENT_EOC);
  runs->push_back(run);
  return first;
}

// Rebuilds `runs` from the FAT starting at `first` and returns the chain length in bytes, one
// cluster_length_ per cluster. A start of 0 is an empty chain. `damaged` is set for an invalid
// start that is not an end marker, an unreadable window, an invalid link, or num_clusters_ steps,
// which only a loop can reach.
uint64_t PBR::getClusterChain(uint32_t first, ClusterRuns* runs, bool* damaged) {
  runs->clear();
  if (damaged != nullptr) *damaged = false;
  if (first == 0) return 0;
  if (!isValidCluster(first)) {
    if (damaged != nullptr && !isEndOfChain(first)) *damaged = true;
    return 0;
  }
  std::lock_guard<std::mutex> lock(fat_mutex_);
  uint64_t bytes = 0;
  uint32_t c = first;
  for (uint32_t steps = 0;; ++steps) {
    if (!runs->empty() && runs->back().entry + runs->back().count == c)
      ++runs->back().count;
    else
      runs->push_back(PLIXClusterRun{c, 1, {}});
    bytes += cluster_length_;
    uint32_t v = 0;
    if (!readFatEntryLocked(c, &v)) {
      if (damaged != nullptr) *damaged = true;
      break;
    }
    if (isEndOfChain(v)) break;
    if (!isValidCluster(v) || steps + 1 >= num_clusters_) {
      if (damaged != nullptr) *damaged = true;
      break;
    }
    c = v;
  }
  return bytes;
}

// Rewrites the whole FAT from the chains. Every data entry is cleared first. Then, inside a run,
// each cluster points to the next, and a run's last cluster points to the next run's first or to
// end of chain. For example, runs {10,3},{20,1} give 10→11, 11→12, 12→20 and 20→end.
int PBR::rebuildFatEntries(const std::vector<const ClusterRuns*>& chains) {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  if (clearFatRangeLocked(2, num_clusters_) != 0) return -1;
  // The hint and the free count are reset after clearing, so each __setFatEntry below takes one
  // cluster off a full free count.
  next_free_ = 2;
  free_count_ = num_clusters_ - 2;
  for (const ClusterRuns* runs : chains) {
    for (auto it = runs->begin(); it != runs->end(); ++it) {
      auto next = std::next(it);
      for (uint32_t i = 0; i < it->count; ++i) {
        uint32_t c = it->entry + i;
        if (!isValidCluster(c)) continue;
        uint32_t v = i + 1 < it->count ? c + 1 : (next != runs->end() ? next->entry : FAT_ENT_EOC);
        __setFatEntry(c, v);
      }
    }
  }
  // Only the window still in the buffer is flushed here; earlier windows were written when the
  // loader switched away from them.
  if (fatbuf_dirty_) __flushFatBuf();
  return 0;
}

// Returns false on a read error, leaving *count partial.
bool PBR::countFreeClustersLocked(uint32_t* count) {
  *count = 0;
  for (uint32_t c = 2; c < num_clusters_; ++c) {
    uint32_t v = 0;
    if (!readFatEntryLocked(c, &v)) return false;
    if (v == 0) ++*count;
  }
  return true;
}

// Compares the second FAT with the first, window by window, and returns how many windows differ,
// or -1 on an I/O error. With `repair`, each differing window of the second copy is overwritten
// with the first copy's bytes. The pending window is flushed first, so the first copy on the card
// matches the buffer.
int PBR::syncFatCopies(bool repair) {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  if (num_fats_ < 2) return 0;
  if (__flushFatBuf() != 0) return -1;
  std::vector<uint32_t> second(kFatWindowEntries);
  int differed = 0;
  for (uint32_t first = 0; first < num_clusters_; first += kFatWindowEntries) {
    if (!loadWindowLocked(first)) return -1;
    uint32_t len = windowBytes(fatbuf_index_);
    int64_t off = static_cast<int64_t>(sectorOffset(static_cast<uint64_t>(reserved_sectors_) + fat_sectors_)) +
                  static_cast<int64_t>(fatbuf_index_) * kFatWindowBytes;
    if (plix_->read(second.data(), len, off, false) != static_cast<ssize_t>(len)) {
      TLOG(kLogError, "fatbuf#%d (second copy) read error \n", fatbuf_index_);
      return -1;
    }
    if (memcmp(second.data(), fatbuf_.data(), len) == 0) continue;
    ++differed;
    if (repair && plix_->write(fatbuf_.data(), len, off, -20, -1) != static_cast<ssize_t>(len)) {
      TLOG(kLogError, "fatbuf#%d write error \n", fatbuf_index_);
      return -1;
    }
  }
  return differed;
}

// Counts used clusters that no walked chain reached. Free entries, entries marked bad and clusters
// set in `reached` are skipped, and clusters past the end of `reached` count as unreached. With
// `repair` they are freed. Returns -1 on a read error.
int64_t PBR::lostClusters(const std::vector<bool>& reached, bool repair) {
  constexpr uint32_t kBadCluster = 0x0FFFFFF7;
  std::lock_guard<std::mutex> lock(fat_mutex_);
  int64_t lost = 0;
  for (uint32_t c = 2; c < num_clusters_; ++c) {
    uint32_t v = 0;
    if (!readFatEntryLocked(c, &v)) return -1;
    if (v == 0 || (v & FAT_ENT_MASK) == kBadCluster || (c < reached.size() && reached[c])) continue;
    ++lost;
    if (repair) __setFatEntry(c, 0);
  }
  return lost;
}

}  // namespace plix
