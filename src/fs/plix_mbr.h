// The card's partition table: read and checked, rebuilt for a raw format,
// one entry turned into the layout's FAT32 partition, and the gap in front
// of the first partition handed out for recovery data.
#pragma once
#include <cstdint>
#include <mutex>

#include "plix_layout.h"

namespace plix {

class PLIX;

struct MBRPartition {
  int32_t index;
  uint8_t valid;
  uint8_t active;
  uint8_t type;
  uint32_t lba;
  uint32_t bytes_per_sector;
  uint32_t total_sectors;
};

class MBR {
 public:
  explicit MBR(PLIX* plix);
  ~MBR() = default;
  MBR(const MBR&) = delete;
  MBR& operator=(const MBR&) = delete;

  int read();
  int findFAT32Partition(int partition_number, MBRPartition* out);
  int format();
  int makeFAT32(int partition_number);
  uint32_t alloc(uint32_t bytes);
  int write();
  int updateFreeSectors();
  // First sector of the lowest partition (the end of the recovery area);
  // 0 when the table has none.
  uint32_t firstPartitionSector();
  uint32_t probeBytesPerSector(uint32_t lba);
  static bool hasLBA(uint8_t type);

  uint32_t disk_signature_ = 0;
  PLIX* plix_;
  int32_t partition_count_ = 0;
  MBRPartition partitions_[4]{};
  bool valid_ = false;
  bool dirty_ = false;
  uint8_t sector_[DEFAULT_SECTOR_SIZE]{};
  // Guards sector_ and dirty_; taken alone.
  std::mutex mutex_;
  int32_t free_sectors_ = 0;
  int32_t next_free_sector_ = 0;
};

}  // namespace plix
