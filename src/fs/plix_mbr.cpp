/*
 * Keeps sector 0 of the card in memory as the partition table. read loads and checks it, format
 * and makeFAT32 rebuild entries for the single FAT32 partition at kRawPartitionStart, and write
 * flushes changes. Every change to the table ends in updateFreeSectors, which sizes the gap before
 * the lowest partition that alloc hands out.
 */
#include "plix_mbr.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "carddrv.h"
#include "plix.h"

#define LOG_TAG "PLIX.MBR"
#define LOG_FILE "plix_mbr"

namespace plix {

MBR::MBR(PLIX* plix) : plix_(plix) {
  if (plix_ == nullptr) TASSERT_FAILED("plix_ != nullptr");
}

// Returns 0 on success, -1 when sector 0 cannot be read in full and -2 when it lacks the 55 AA
// signature. Only success sets valid_.
int MBR::read() {
  if (plix_->read(sector_, DEFAULT_SECTOR_SIZE, 0, true) != DEFAULT_SECTOR_SIZE) {
    int e = errno;
    TLOG(kLogError, "MBR read error: %d(%s)\n", e, strerror(e));
    return -1;
  }
  if (sector_[510] != 0x55 || sector_[511] != 0xAA) {
    TLOG(kLogError, "MBR signature failed: %02x %02x, should be 55 aa\n", sector_[510], sector_[511]);
    return -2;
  }
  const auto* mbr = reinterpret_cast<const MBRSector*>(sector_);
  disk_signature_ = mbr->disk_signature;
  partition_count_ = 0;
  // Each of the four slots is decoded and counted, empty or not, so partition_count_ is 4 after a
  // successful read. The valid field marks the slots in use.
  for (int i = 0; i < 4; ++i) {
    const MBRPartitionEntry& e = mbr->entries[i];
    MBRPartition& p = partitions_[i];
    p = MBRPartition{};
    p.index = i;
    p.type = e.type;
    p.valid = e.type != 0;
    p.active = e.boot == 0x80;
    p.lba = e.lba;
    if (p.lba == 0 && p.type != 0) {
      TLOG(kLogWarn, "partition[%d] lba is zero, ignore this parition!\n", i);
      p.valid = 0;
    }
    p.total_sectors = e.sectors;
    if (p.total_sectors == 0 && p.type != 0) {
      TLOG(kLogWarn, "partition[%d] total sectors# is zero, ignore this parition!\n", i);
      p.valid = 0;
    }
    // An empty slot has lba 0, so its probe reads sector 0 itself, which has just passed the
    // signature check, and gets 512.
    p.bytes_per_sector = probeBytesPerSector(p.lba);
    if (p.bytes_per_sector == 0) {
      TLOG(kLogWarn, "partition[%d] bytes/sector is zero, set default %d!\n", i, 512);
      p.bytes_per_sector = 512;
    }
    ++partition_count_;
  }
  updateFreeSectors();
  valid_ = true;
  return 0;
}

// Returns the first size in kSizes at which the 512 bytes starting at lba*size carry a boot
// signature, or 0 if none does. For example, lba 8192 is tried first at byte 4194304.
uint32_t MBR::probeBytesPerSector(uint32_t lba) {
  static const uint32_t kSizes[] = {512, 128, 256, 1024, 2048, 4096};
  uint8_t buf[DEFAULT_SECTOR_SIZE];
  for (uint32_t size : kSizes) {
    int64_t off = static_cast<int64_t>(static_cast<uint64_t>(lba) * size);
    // Sizes that put the entry's first sector past the device are not tried.
    if (!plix_->__withinDevice(static_cast<uint64_t>(off) + sizeof buf)) continue;
    if (plix_->read(buf, sizeof buf, off, true) == static_cast<ssize_t>(sizeof buf) &&
        buf[510] == 0x55 && buf[511] == 0xAA)
      return size;
  }
  return 0;
}

// partition_number counts valid entries from 1. Returns that entry's slot index, or -1 when there
// are fewer valid entries or the entry is not type 0x0B or 0x0C. For example, with slots 0 and 2
// valid, number 2 yields slot 2.
int MBR::findFAT32Partition(int partition_number, MBRPartition* out) {
  if (partition_count_ <= 0) return -1;
  int n = 0;
  for (int i = 0; i < partition_count_ && i < 4; ++i) {
    if (!partitions_[i].valid) continue;
    if (++n != partition_number) continue;
    if (partitions_[i].type != kFat32TypeChs && partitions_[i].type != kFat32TypeLba) return -1;
    if (out != nullptr) *out = partitions_[i];
    return i;
  }
  return -1;
}

uint32_t MBR::firstPartitionSector() {
  uint32_t lowest = 0;
  for (int i = 0; i < partition_count_ && i < 4; ++i) {
    const MBRPartition& p = partitions_[i];
    if (p.valid && p.lba != 0 && (lowest == 0 || p.lba < lowest)) lowest = p.lba;
  }
  return lowest;
}

// The gap runs from kRecoveryFirstSector up to the lowest partition. A first partition at 8192
// leaves 8160 free sectors, while an empty table gives -32, so the result is -1 and alloc refuses
// every request. Allocation restarts at kRecoveryFirstSector on each call.
int MBR::updateFreeSectors() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t lowest = firstPartitionSector();
  // In 64 bits: a first partition at or above sector 2^31 is a late one,
  // never a negative gap.
  int64_t free = static_cast<int64_t>(lowest) - kRecoveryFirstSector;
  if (lowest == 0) free = -static_cast<int64_t>(kRecoveryFirstSector);
  free_sectors_ = static_cast<int32_t>(free < INT32_MAX ? free : INT32_MAX);
  next_free_sector_ = kRecoveryFirstSector;
  printf("MBR fs %d\n", free_sectors_);
  fflush(stdout);
  return free_sectors_ < 1 ? -1 : 0;
}

// Rounds bytes up to whole sectors (1000 bytes take 2) and returns the first of them, filling the
// gap front to back. A result of 0 means no room; it is never a real result because allocation
// starts at sector 32.
uint32_t MBR::alloc(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(bytes) + 511) / 512);
  if (free_sectors_ < 0 || sectors > static_cast<uint32_t>(free_sectors_)) {
    TLOG(kLogError, "MBR insufficient free sectors: %d free %d\n", static_cast<int>(sectors),
         free_sectors_);
    return 0;
  }
  uint32_t first = static_cast<uint32_t>(next_free_sector_);
  next_free_sector_ += static_cast<int32_t>(sectors);
  free_sectors_ -= static_cast<int32_t>(sectors);
  return first;
}

// Builds in memory only a table with one FAT32 LBA entry from sector 8192 to the end of the
// device, and marks it dirty for write. Fails when the device size is unknown or leaves no sector
// after 8192.
int MBR::format() {
  uint64_t disk_size = plix_->__getDeviceSize();
  if (disk_size == 0 || disk_size == ~0ULL) {
    TASSERT_FAILED("disk_size != 0ll");
    return -1;
  }
  uint64_t sectors = disk_size / 512;
  if (sectors <= kRawPartitionStart) {
    TASSERT_FAILED("disk_size != 0ll");
    return -1;
  }
  for (MBRPartition& p : partitions_) p = MBRPartition{};
  for (int i = 0; i < 4; ++i) partitions_[i].index = i;
  MBRPartition& p = partitions_[0];
  p.valid = 1;
  p.active = 0;
  p.lba = kRawPartitionStart;
  p.type = kFat32TypeLba;
  p.bytes_per_sector = 512;
  p.total_sectors = static_cast<uint32_t>(sectors - kRawPartitionStart);
  partition_count_ = 1;
  updateFreeSectors();
  memset(sector_, 0, sizeof sector_);
  auto* mbr = reinterpret_cast<MBRSector*>(sector_);
  mbr->entries[0].boot = 0;
  mbr->entries[0].type = kFat32TypeLba;
  mbr->entries[0].lba = p.lba;
  mbr->entries[0].sectors = p.total_sectors;
  memcpy(&mbr->disk_signature, "PLIX", 4);
  disk_signature_ = mbr->disk_signature;
  sector_[510] = 0x55;
  sector_[511] = 0xAA;
  valid_ = true;
  dirty_ = true;
  return 0;
}

// Re-aims slot partition_number (1-based, already valid) at the same span that format uses, sized
// by a fresh open of the device. It writes sector 0 at once, so dirty_ is left untouched.
int MBR::makeFAT32(int partition_number) {
  if (partition_number - 1 < 0 || partition_number - 1 >= partition_count_) {
    TLOG(kLogError, "parition#%d out of range, #%d\n", partition_number, partition_count_);
    return -1;
  }
  MBRPartition& p = partitions_[partition_number - 1];
  if (!p.valid) {
    TLOG(kLogError, "parition#%d not valid\n", partition_number);
    return -1;
  }
  p.type = kFat32TypeLba;
  int fd = carddrv::open(plix_->path_, O_RDONLY);
  if (fd < 0) {
    int e = errno;
    TLOG(kLogError, "failed to open %s: error %d(%s)\n", plix_->path_.c_str(), e, strerror(e));
    return -1;
  }
  uint64_t size = 0;
  int r = carddrv::sizeBytes(fd, &size);
  int e = errno;
  carddrv::close(fd);
  if (r != 0 || size == 0) {
    if (r == 0) e = 0;
    TLOG(kLogError, "failed to get the disk size of %s: error %d(%s)\n", plix_->path_.c_str(), e,
         strerror(e));
    return -1;
  }
  if (size / 512 <= kRawPartitionStart) {
    TLOG(kLogError, "failed to get the disk size of %s: error %d(%s)\n", plix_->path_.c_str(),
         EINVAL, strerror(EINVAL));
    return -1;
  }
  p.active = 0;
  p.type = kFat32TypeLba;
  p.lba = kRawPartitionStart;
  p.bytes_per_sector = 512;
  p.total_sectors = static_cast<uint32_t>(size / 512 - kRawPartitionStart);
  updateFreeSectors();
  // Only this slot's entry in the cached sector changes. The other entries and the boot code go
  // back as they were read.
  auto* mbr = reinterpret_cast<MBRSector*>(sector_);
  MBRPartitionEntry& ent = mbr->entries[partition_number - 1];
  ent.boot = p.active ? 0x80 : 0x00;
  ent.type = p.type;
  ent.lba = p.lba;
  ent.sectors = p.total_sectors;
  if (plix_->write(sector_, DEFAULT_SECTOR_SIZE, 0, -1, -1) != DEFAULT_SECTOR_SIZE) {
    int we = errno;
    TLOG(kLogError, "MBR write error: %d(%s)\n", we, strerror(we));
    return -1;
  }
  return 0;
}

// A table that was never read or built is formatted first, and a clean table is not rewritten.
// dirty_ stays set after a failed write, so a later call retries.
int MBR::write() {
  if (plix_ == nullptr) {
    TASSERT_FAILED("plix_ != nullptr");
    return -1;
  }
  if (!valid_) {
    if (format() != 0) return -1;
    dirty_ = true;
  } else if (!dirty_) {
    return 0;
  }
  if (plix_->write(sector_, DEFAULT_SECTOR_SIZE, 0, -1, -1) != DEFAULT_SECTOR_SIZE) {
    int e = errno;
    TLOG(kLogError, "MBR write error: %d(%s)\n", e, strerror(e));
    return -1;
  }
  dirty_ = false;
  return 0;
}

// Returns true for the partition type codes listed here. Any other type is logged at notice level.
bool MBR::hasLBA(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x0B: case 0x0C: case 0x0E: case 0x0F:
      return true;
    default:
      __tlog(kLogNotice, LOG_TAG, __func__, LOG_FILE, __LINE__, "partition type 0x%02x has no LBA\n", type);
      return false;
  }
}

}  // namespace plix
