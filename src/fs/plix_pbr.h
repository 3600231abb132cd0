// The boot record, FSInfo and FAT of the volume's FAT32 partition: read and
// checked with their backups, the layout mark recognised, the geometry
// derived, a new record built for a format, and the 512 KiB FAT window with
// the cluster allocator.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "plix_layout.h"
#include "plix_mbr.h"

namespace plix {

class PLIX;
class DirEntryBase;

// One run of consecutive clusters of a chain.
struct PLIXClusterRun {
  uint32_t entry;  // first cluster
  uint32_t count;
  uint8_t reserved[24];
};
using ClusterRuns = std::list<PLIXClusterRun>;

class PBR {
 public:
  static constexpr uint32_t kFatWindowEntries = 131072;
  static constexpr uint32_t kFatWindowBytes = kFatWindowEntries * 4;

  PBR(PLIX* plix, int partition_number, const MBRPartition* partition);
  ~PBR() = default;
  PBR(const PBR&) = delete;
  PBR& operator=(const PBR&) = delete;

  int read();
  int markPLIX(const char* label);
  int write();
  int format();
  uint32_t calcSecorsPerCluster();
  int emptyFatEntries();
  int __updateFSInfo();
  int updateFSInfo();
  void verifyFirstFatEntryAlignment();
  void dumpRootCluster(const char* title);

  // Card byte offset of the partition and of partition sectors.
  uint64_t partitionOffset() const;
  uint64_t sectorOffset(uint64_t partition_sector) const;
  uint64_t clusterToSector(uint32_t cluster) const;
  uint32_t sectorToCluster(uint64_t partition_sector) const;
  uint64_t clusterOffset(uint32_t cluster) const { return sectorOffset(clusterToSector(cluster)); }
  // A value that links to another cluster of this volume.
  bool isValidCluster(uint32_t value) const { return value >= 2 && value < num_clusters_; }
  static bool isEndOfChain(uint32_t value) { return value >= FAT_ENT_EOC; }

  // ---- FAT window and allocator ----
  // The entry of `cluster`, or FAT_ENT_EOC when its window cannot be had
  // (so an end of chain and a failed read look alike: code of ours reads
  // through readFatEntryLocked).
  uint32_t __getFatEntry(uint32_t cluster);
  uint32_t getFatEntry(uint32_t cluster);
  uint32_t __setFatEntry(uint32_t cluster, uint32_t value);
  uint32_t setFatEntry(uint32_t cluster, uint32_t value);
  int __flushFatBuf();
  int flushFatBuf();
  uint32_t __findFirstFreeFatEntry(bool aligned);
  uint32_t __linkNextFreeCluster(uint32_t cluster);
  int __freeClusterChain(uint32_t cluster);
  int freeClusterChain(uint32_t cluster);
  uint32_t allocClusters(int count, bool zero_fill, bool aligned, ClusterRuns* runs);
  // Chain length in bytes. A chain that ends on anything but an end mark
  // (a free or out-of-range link, a loop) sets *damaged.
  uint64_t getClusterChain(uint32_t first, ClusterRuns* runs, bool* damaged = nullptr);
  // Rewrites the FAT from chains given as run lists.
  int rebuildFatEntries(const std::vector<const ClusterRuns*>& chains);
  // Compares the second FAT copy with the first, window by window; with
  // `repair` rewrites the second where it differs. The number of windows
  // that differed, or -1 when a window cannot be read.
  int syncFatCopies(bool repair);
  // Clusters marked used in the FAT that `reached` does not hold (bad
  // cluster marks aside); with `repair` they are freed. Their number, or
  // -1 when a window cannot be read.
  int64_t lostClusters(const std::vector<bool>& reached, bool repair);
  // Free clusters counted from the FAT (under the FAT mutex) into *count;
  // false when a window cannot be read (*count holds the count up to it).
  bool countFreeClustersLocked(uint32_t* count);

  PLIX* plix_;
  int32_t partition_number_;
  bool is_plix_partition_ = false;
  bool primary_damaged_ = false;
  bool primary_fsinfo_damaged_ = false;
  char oem_name_[8]{};
  uint32_t bytes_per_sector_ = 0;
  uint32_t sectors_per_cluster_ = 0;
  uint32_t reserved_sectors_ = 0;
  uint32_t num_fats_ = 0;
  uint32_t media_ = 0;
  uint32_t total_sectors_ = 0;
  uint32_t fat_sectors_ = 0;
  uint32_t ext_flags_ = 0;
  uint32_t root_start_cluster_ = 0;
  uint32_t fsinfo_sector_ = 0;
  uint32_t backup_boot_sector_ = 0;
  uint32_t volume_id_ = 0;
  char volume_label_[11]{};
  char fs_type_[8]{};
  uint32_t data_sectors_ = 0;
  uint32_t num_clusters_ = 0;
  uint32_t first_data_sector_ = 0;
  uint32_t fat_clusters_ = 0;
  uint32_t cluster_length_ = 0;
  uint32_t free_count_ = 0;
  uint32_t next_free_ = 0;
  MBRPartition partition_{};
  std::vector<uint8_t> zeros_;
  bool valid_ = false;
  uint8_t boot_sector_[DEFAULT_SECTOR_SIZE]{};
  uint8_t fsinfo_[DEFAULT_SECTOR_SIZE]{};
  // Guards the FAT window and the free-cluster count and hint; taken after a
  // directory's chain_mutex_ and before the volume's io_mutex_.
  std::mutex fat_mutex_;
  bool fatbuf_dirty_ = false;
  std::vector<uint32_t> fatbuf_;
  int32_t fatbuf_index_ = -1;
  uint32_t flush_count_ = 0;
  bool aligned_4m_ = false;
  bool aligned_cluster_ = false;

 private:
  // The directory scan reads a directory's chain through readFatEntryLocked.
  friend class PLIX;

  // The entry of `cluster` into *value (under the FAT mutex); false when its
  // window cannot be had: beyond the FAT, unreadable, or the dirty window
  // before it could not be written.
  bool readFatEntryLocked(uint32_t cluster, uint32_t* value);
  int readFSInfo(uint64_t sector, bool backup);
  bool geometryOk();
  // The card byte offset `end` lies within the device (or its size is
  // unknown).
  bool withinDevice(uint64_t end);
  uint32_t windowBytes(int32_t window) const;
  // The window holding `cluster` is in (the common case, kept inline: the
  // allocator asks for every cluster), or brought in.
  bool loadWindowLocked(uint32_t cluster) {
    return (cluster < fat_clusters_ && static_cast<int32_t>(cluster / kFatWindowEntries) == fatbuf_index_) ||
           __loadWindowSlow(cluster);
  }
  bool __loadWindowSlow(uint32_t cluster);
  // Frees the entries of clusters [from, to) window by window; -1 when a
  // window cannot be read.
  int clearFatRangeLocked(uint32_t from, uint32_t to);
  bool clusterOnBoundary(uint32_t cluster, uint64_t boundary) const;
  // The first free cluster in [from, to) on the boundary (0 = any) into
  // *found, 0 when there is none; false when a window cannot be read.
  bool findFreeLocked(uint32_t from, uint32_t to, uint64_t boundary, uint32_t* found);
};

}  // namespace plix
