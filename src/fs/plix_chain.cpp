// Cluster chains of entries: loading, walking, mapping to card offsets and
// growing; directory slots and record writes.
#include <cerrno>
#include <cstring>

#include "Log.h"
#include "plix_dirent.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

// Sums the run lengths in fat_entries_ and takes no lock; __getCluster and
// __prepareClustersForWrite call it with chain_mutex_ already held.
int PLIX::DirEntry::getClusterCount() const {
  int n = 0;
  for (const auto& r : fat_entries_) n += static_cast<int>(r.count);
  return n;
}

// Runs must be empty on entry. The PBR fills them from start_cluster_ and returns how many bytes
// the chain covers. Example: with 32768-byte clusters, a size_ of 100000 and a 3-cluster chain
// (98304 bytes) gives -1. A size_ of zero skips the length check.
int PLIX::DirEntry::loadClusterChains() {
  std::lock_guard<std::mutex> lock(chain_mutex_);
  if (!fat_entries_.empty()) TASSERT_FAILED("fat_entries_.empty()");
  bool damaged = false;
  uint64_t bytes = plix_->pbr_->getClusterChain(start_cluster_, &fat_entries_, &damaged);
  chain_damaged_ = damaged;
  if (size_ != 0 && bytes < static_cast<uint64_t>(size_)) {
    TLOG(kLogError, "[%s] cluster chains size %jd < real size %jd. loading cluster chains failed\n",
         fullPath().c_str(), static_cast<intmax_t>(bytes), static_cast<intmax_t>(size_));
    TLOG(kLogNotice, "Clusters:\n");
    int i = 0;
    for (const auto& r : fat_entries_)
      TLOG(kLogNotice, "    [%d] %d~%d, #%d\n", i++, static_cast<int>(r.entry),
           static_cast<int>(r.entry + r.count - 1), static_cast<int>(r.count));
    return -1;
  }
  return 0;
}

// A cluster in the middle of a run is followed by the next number; the last cluster of a run is
// followed by the first of the next run. Example: runs {10,3},{40,2} give 11→12, 12→40 and
// 41→FAT_ENT_EOC. A cluster outside the chain also gives FAT_ENT_EOC.
uint32_t PLIX::DirEntry::nextCluster(uint32_t cluster) {
  std::lock_guard<std::mutex> lock(chain_mutex_);
  for (auto it = fat_entries_.begin(); it != fat_entries_.end(); ++it) {
    if (cluster < it->entry || cluster >= it->entry + it->count) continue;
    if (cluster + 1 < it->entry + it->count) return cluster + 1;
    auto next = std::next(it);
    return next == fat_entries_.end() ? FAT_ENT_EOC : next->entry;
  }
  TLOG(kLogError, "next cluster of cluster number %d is not found. no more fat_ent!\n", static_cast<int>(cluster));
  return FAT_ENT_EOC;
}

// Finds the cluster's position counted along the chain. Example: runs {10,3},{40,2} put cluster 41
// at index 3+1=4. Returns -1 when the cluster is not in the chain.
int PLIX::DirEntry::__clusterNumberToIndex(uint32_t cluster) {
  int base = 0;
  for (const auto& r : fat_entries_) {
    if (cluster >= r.entry && cluster < r.entry + r.count) return base + static_cast<int>(cluster - r.entry);
    base += static_cast<int>(r.count);
  }
  TLOG(kLogError, "cluster number %d is not found in the fat entries of [%s]: ", static_cast<int>(cluster),
       fullPath().c_str());
  return -1;
}

// Turns the card byte offset of a directory record into its slot in entry_map_. It finds the
// cluster from the partition-relative sector, then the cluster's place in the chain. Example: with
// 4096-byte clusters, byte 64 of the chain's third cluster is slot (2*4096+64)/32 = 258.
int PLIX::DirEntry::__diskOffsetToEntryIndex(int64_t offset) {
  if (!isDir()) TASSERT_FAILED("isDir()");
  PBR* pbr = plix_->pbr_;
  uint64_t part = static_cast<uint64_t>(offset) - pbr->partitionOffset();
  uint64_t sector = part / pbr->bytes_per_sector_;
  if (sector < pbr->first_data_sector_) {
    TASSERT_FAILED("sector >= data_start_sector_");
    return -1;
  }
  uint32_t cluster = pbr->sectorToCluster(sector);
  int64_t in_cluster = static_cast<int64_t>(static_cast<uint64_t>(offset) - pbr->clusterOffset(cluster));
  if (in_cluster < 0 || in_cluster >= pbr->cluster_length_)
    TASSERT_FAILED("cluster_offset >= 0 && cluster_offset < plix_->pbr_->cluster_length_");
  if (in_cluster % 32 != 0) TASSERT_FAILED("(cluster_offset % 32) == 0");
  int index = __clusterNumberToIndex(cluster);
  if (index < 0) {
    TASSERT_FAILED("cluster_index >= 0");
    return -1;
  }
  int slot = static_cast<int>((static_cast<int64_t>(index) * pbr->cluster_length_ + in_cluster) / 32);
  if (slot < 0 || static_cast<size_t>(slot) >= entry_map_.size())
    TASSERT_FAILED("entry_index >= 0 && entry_index < entry_map_.size()");
  return slot;
}

int PLIX::DirEntry::diskOffsetToEntryIndex(int64_t offset) {
  std::lock_guard<std::mutex> lock(chain_mutex_);
  return __diskOffsetToEntryIndex(offset);
}

// The inverse of __diskOffsetToEntryIndex: slot*32 bytes into the chain, split into a cluster
// index and an offset in that cluster. 0 is the failure value, which write() turns into -EINVAL.
uint64_t PLIX::DirEntry::__entryIndexToDiskOffset(int slot) {
  if (plix_ == nullptr || plix_->pbr_ == nullptr || plix_->pbr_->cluster_length_ == 0) {
    TASSERT_FAILED("plix_ && plix_->pbr_ && plix_->pbr_->cluster_length_ > 0");
    return 0;
  }
  if (!isDir()) TASSERT_FAILED("isDir()");
  if (start_cluster_ < 2 || PBR::isEndOfChain(start_cluster_)) {
    TASSERT_FAILED("start_cluster_ >= 2 && isEOC(start_cluster_) == false");
    return 0;
  }
  uint32_t l = plix_->pbr_->cluster_length_;
  uint64_t byte = static_cast<uint64_t>(slot) * 32;
  // grow is false so that a lookup never allocates clusters.
  uint32_t c = __getCluster(static_cast<int>(byte / l), false);
  if (PBR::isEndOfChain(c)) {
    // Never an offset for a slot beyond the chain.
    TASSERT_FAILED("isEOC(cluster_number) == false");
    return 0;
  }
  return plix_->pbr_->clusterOffset(c) + byte % l;
}

uint64_t PLIX::DirEntry::entryIndexToDiskOffset(int slot) {
  std::lock_guard<std::mutex> lock(chain_mutex_);
  return __entryIndexToDiskOffset(slot);
}

// Maps an index in the chain to a cluster number. A circular entry wraps the index (5 clusters,
// index 12 → cluster at index 2). Otherwise an index past the end gives FAT_ENT_EOC, or with grow
// first allocates index-n+1 clusters, zero-filled for folders.
uint32_t PLIX::DirEntry::__getCluster(int index, bool grow) {
  int n = getClusterCount();
  if (is_circular_) {
    // A ring without clusters has no cluster for any index.
    if (n <= 0) {
      TASSERT_FAILED("cluster_count > 0");
      return FAT_ENT_EOC;
    }
    index %= n;
  } else if (index >= n) {
    int need = index - n + 1;
    if (!grow) {
      TLOG(kLogWarn, "[%s] cluster map index out of range: index %d map size %d (read lookahead?)\n",
           fullPath().c_str(), index, n);
      return FAT_ENT_EOC;
    }
    if (is_reserved_ && !is_dir_)
      TLOG(kLogWarn,
           "[%s] reserved file need more clusters#%d (new index %d, current clusters#%d), real size %jd, size %jd!!!\n",
           fullPath().c_str(), need, index, n, static_cast<intmax_t>(real_size_), static_cast<intmax_t>(size_));
    if (__allocClusters(need, is_dir_) != 0) return FAT_ENT_EOC;
  }
  for (const auto& r : fat_entries_) {
    if (static_cast<uint32_t>(index) < r.count) return r.entry + static_cast<uint32_t>(index);
    index -= static_cast<int>(r.count);
  }
  TASSERT_FAILED("cluster_number != FAT_ENT_EOC");
  return FAT_ENT_EOC;
}

// Caller holds chain_mutex_. A new chain sets start_cluster_. An existing chain gets its last
// cluster linked in the FAT to the first new one, under fat_mutex_, which comes after chain_mutex_
// in the lock order. Returns -ENOSPC when the PBR has no clusters left.
int PLIX::DirEntry::__allocClusters(int count, bool zero_fill) {
  if (plix_ == nullptr || plix_->pbr_ == nullptr) {
    TASSERT_FAILED("plix_ && plix_->pbr_");
    return -1;
  }
  if (count < 1) {
    TASSERT_FAILED("cluster_count > 0");
    return -1;
  }
  PBR* pbr = plix_->pbr_;
  bool new_chain = start_cluster_ == 0;
  if (new_chain) {
    if (!entry_map_.empty()) TASSERT_FAILED("entry_map_.size() == 0");
    if (!fat_entries_.empty()) TASSERT_FAILED("fat_entries_.size() == 0");
  }
  ClusterRuns fresh;
  uint32_t first = pbr->allocClusters(count, zero_fill, new_chain, &fresh);
  if (first >= FAT_ENT_EOC) return -ENOSPC;
  if (new_chain) {
    start_cluster_ = first;
  } else if (!fat_entries_.empty()) {
    if (fresh.empty()) TASSERT_FAILED("fat_entries.size() > 0");
    PLIXClusterRun& last = fat_entries_.back();
    {
      std::lock_guard<std::mutex> lock(pbr->fat_mutex_);
      pbr->__setFatEntry(last.entry + last.count - 1, first);
    }
    // Merges runs that touch: last {100,4} followed by fresh {104,2} becomes {100,6}.
    if (!fresh.empty() && last.entry + last.count == fresh.front().entry) {
      last.count += fresh.front().count;
      fresh.pop_front();
    }
  }
  fat_entries_.splice(fat_entries_.end(), fresh);
  if (is_dir_) {
    if (!zero_fill) TASSERT_FAILED("set_zeros");
    // Each new folder cluster adds cluster_length_/32 free slots, e.g. 128 for 4096-byte clusters.
    entry_map_.resize(entry_map_.size() + static_cast<size_t>(pbr->cluster_length_ / 32) * count, 0);
  }
  if (new_chain) {
    // Only the in-memory record dir_ent_ gets the start cluster; nothing here writes the record to
    // the card.
    ondisk::setFirstCluster(dir_ent_, first);
  }
  return 0;
}

// Only for plain files that are neither circular nor reserved. The count needed is offset/l plus
// the clusters that size bytes take, rounded up. Example: l 32768, offset 65536, size 32768 gives
// 2+1 = 3. Clusters already there are kept; only the shortfall is allocated.
int PLIX::DirEntry::__prepareClustersForWrite(int64_t offset, size_t size) {
  if (is_circular_ || is_reserved_ || is_dir_) {
    TASSERTF_FAILED("is_circular_ == false && is_reserved_ == false && is_dir_ == false", ": %d && %d && %d\n",
                    is_circular_, is_reserved_, is_dir_);
    return -1;
  }
  int64_t l = plix_->pbr_->cluster_length_;
  int need = static_cast<int>(offset / l + (static_cast<int64_t>(size) + l - 1) / l);
  int have = getClusterCount();
  if (have >= need) return 0;
  return __allocClusters(need - have, false);
}

// Reserves count consecutive free slots (0 in entry_map_) in a folder and returns the first one.
// count is limited to 1..slots per cluster, so that one new cluster can always hold the run.
int PLIX::DirEntry::alloc(int count, bool reserve_it) {
  if (!reserve_it) TASSERT_FAILED("reserve_it == true");
  if (!isDir()) {
    TASSERTF_FAILED("isDir()", ": [%s] is not directory\n", fullPath().c_str());
    return -1;
  }
  int per_cluster = static_cast<int>(plix_->pbr_->cluster_length_ / 32);
  if (count > per_cluster || count < 1) {
    TASSERTF_FAILED("request_dir_entry_count <= entry_count_per_cluster", ": %d <= %d\n", count, per_cluster);
    return -1;
  }
  // Returns the first slot of the first run of count free slots at or after from, or -1.
  auto find = [&](size_t from) -> int {
    size_t run = 0;
    for (size_t i = from; i < entry_map_.size(); ++i) {
      run = entry_map_[i] == 0 ? run + 1 : 0;
      if (run == static_cast<size_t>(count)) return static_cast<int>(i + 1 - run);
    }
    return -1;
  };
  auto mark = [&](int s) {
    if (reserve_it)
      for (int i = 0; i < count; ++i) entry_map_[static_cast<size_t>(s + i)] = DIR_ENTRY_RESERVED_CHAR;
  };
  size_t from = 0;
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    int s = find(0);
    if (s >= 0) {
      mark(s);
      return s;
    }
    // Start of the free run that ends the map, if any.
    from = entry_map_.size();
    while (from > 0 && entry_map_[from - 1] == 0) --from;
    if (__allocClusters(1, true) != 0) return -1;
    // Writes out the buffered FAT, now holding the new link, before any slot in the new cluster is
    // handed out.
    std::lock_guard<std::mutex> fat(plix_->pbr_->fat_mutex_);
    plix_->pbr_->__flushFatBuf();
  }
  // chain_mutex_ was released in between and another thread may have taken slots, so if the search
  // from the tail fails it searches again from slot 0.
  std::lock_guard<std::mutex> lock(chain_mutex_);
  int s = find(from < entry_map_.size() ? from : 0);
  if (s < 0) s = find(0);
  if (s < 0) {
    TLOG(kLogError, "alloc(#%d) FAILED\n", count);
    return -1;
  }
  mark(s);
  return s;
}

// Writes one 32-byte record at the slot's card offset and returns 32 or -errno; errno 0 is
// reported as EIO.
int PLIX::DirEntry::write(int slot, const uint8_t record[32], int trace_a, int trace_b) {
  if (!is_dir_) TASSERT_FAILED("is_dir_");
  if (plix_->pbr_ == nullptr || plix_->pbr_->cluster_length_ == 0) {
    TASSERT_FAILED("plix_ && plix_->pbr_ && plix_->pbr_->cluster_length_ > 0");
    return -EINVAL;
  }
  uint64_t off = entryIndexToDiskOffset(slot);
  if (off == 0) return -EINVAL;
  if (plix_->write(record, 32, static_cast<int64_t>(off), trace_a, trace_b) != 32) {
    int e = errno != 0 ? errno : EIO;
    TLOG(kLogError, "[%s] dir ent write error: %d(%s)\n", fullPath().c_str(), e, strerror(e));
    return -e;
  }
  return 32;
}

// Writes length bytes at offset, growing the chain as needed; returns the byte count or -errno.
// Each pass sends one device write over clusters that are consecutive on the card. Example:
// 4096-byte clusters, offset 6000, length 10000, with indexes 1-3 on clusters 7, 8 and 9: run
// grows 2192→6288→10384, so all 10000 bytes go in a single write.
int PLIX::DirEntry::write(const void* buffer, size_t length, int64_t offset) {
  std::lock_guard<std::mutex> lock(chain_mutex_);
  uint32_t l = plix_->pbr_->cluster_length_;
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    int64_t pos = offset + static_cast<int64_t>(done);
    uint32_t c = __getCluster(static_cast<int>(pos / l), true);
    if (PBR::isEndOfChain(c)) {
      TLOG(kLogError, "[%s] write error: no cluster available\n", fullPath().c_str());
      return -ENOSPC;
    }
    // Extend over following clusters that are consecutive on the card.
    size_t in = static_cast<size_t>(pos % l);
    size_t run = l - in;
    int idx = static_cast<int>(pos / l);
    while (done + run < length) {
      uint32_t n = __getCluster(idx + 1, true);
      if (n != c + 1) break;
      c = n;
      ++idx;
      run += l;
    }
    size_t len = length - done < run ? length - done : run;
    // Looks up the first cluster again, since c has moved on to the end of the run.
    uint64_t at = plix_->pbr_->clusterOffset(__getCluster(static_cast<int>(pos / l), false)) + in;
    if (plix_->write(p + done, len, static_cast<int64_t>(at), -10, -1) != static_cast<ssize_t>(len)) {
      int e = errno != 0 ? errno : EIO;
      TLOG(kLogError, "[%s] write(%d bytes @ %jd, write %d @ %jd) error: %d(%s)\n", fullPath().c_str(),
           static_cast<int>(length), static_cast<intmax_t>(offset), static_cast<int>(len),
           static_cast<intmax_t>(pos), e, strerror(e));
      return -e;
    }
    done += len;
  }
  return static_cast<int>(done);
}

}  // namespace plix
