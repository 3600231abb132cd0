// The volume object: one card partition in the pre-allocated layout. It owns
// the card driver descriptor, the partition table, the boot record, the
// sector cache and the open-file table. Held only by std::shared_ptr.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plix_layout.h"

namespace plix {

class MBR;
class PBR;

enum PLIXState : int32_t {
  kPLIXStateUnloaded = 0,
  kPLIXStateLoading = 1,
  kPLIXStateLoaded = 2,
};

// Trace bits of log_flags_.
enum : uint32_t {
  kTraceWriteStart = 0x1,
  kTraceWriteEnd = 0x2,
  kTraceReadStart = 0x4,
  kTraceReadEnd = 0x8,
};

struct PLIXCacheLine {
  PLIXCacheLine* prev;
  PLIXCacheLine* next;
  uint32_t sector;
  bool linked;  // in a hash chain (false once dropped after a failed write)
  uint8_t data[DEFAULT_SECTOR_SIZE];
};

class PLIX : public std::enable_shared_from_this<PLIX> {
 public:
  class DirEntry;
  class File;

  PLIX(const std::string& path, int disk_index, int partition_number, int op, unsigned flags);
  virtual ~PLIX();
  PLIX(const PLIX&) = delete;
  PLIX& operator=(const PLIX&) = delete;

  bool isFormattingOp() const { return op_ == 1; }
  bool isValidateOp() const { return op_ == 2; }
  bool isValidateAndRepairOp() const { return op_ == 2 && (flags_ & 0x4) == 0; }

  // Releases everything the start-up acquired.
  void __unload();

  // Opens /dev/plix read-write into dev_fd_; 0 or -1 (logged).
  int __openDevice();
  void __closeDevice();

  // ---- device I/O ----
  int __devIoctl(int fd, unsigned long request, void* arg);
  int __devIoctlCount() const { return dev_ioctl_count_.load(); }
  uint64_t __getDeviceSize();
  int __readSectors(void* buffer, uint32_t sector, int count);
  ssize_t __read(void* buffer, size_t size, int64_t offset, bool use_cache);
  ssize_t read(void* buffer, size_t size, int64_t offset, bool use_cache);
  ssize_t write(const void* buffer, size_t size, int64_t offset, int trace_a, int trace_b);

  // ---- sector cache ----
  int createCache(int bytes);
  void destroyCache();
  int __createCache(int bytes);
  void __destroyCache();
  int lookupCache(uint32_t sector, void* out);
  int updateCache(uint32_t sector, const void* data);
  void dumpCache(int line);

  // ---- tuning ----
  int setCmd25SizeMax(int bytes);
  int setCmd18SizeMax(int bytes);
  int setLogFlags(uint32_t flags);

  // Members, in the order of the volume record.
  std::mutex mutex_;
  std::string path_;
  std::string disk_path_;
  std::string mount_point_;
  int32_t disk_index_;
  int32_t partition_number_;
  int32_t partition_index_ = -1;
  int32_t dev_fd_ = -1;
  int32_t state_ = kPLIXStateUnloaded;
  uint64_t disk_size_ = 0;
  uint64_t sector_size_ = DEFAULT_SECTOR_SIZE;
  MBR* mbr_ = nullptr;
  PBR* pbr_ = nullptr;
  std::mutex tree_mutex_;
  int32_t op_;
  PLIXFormatInfo format_info_{};
  int32_t format_mode_ = 0;
  std::string volume_label_;
  uint32_t flags_;
  std::mutex io_mutex_;

  std::mutex cache_mutex_;
  int32_t cache_size_ = 0;
  int32_t cache_hash_size_ = 0;
  PLIXCacheLine* cache_pool_ = nullptr;
  PLIXCacheLine* next_cache_entry_ = nullptr;
  PLIXCacheLine** cache_lrus_ = nullptr;
  int32_t start_lru_index_ = 0;
  int32_t end_lru_index_ = 0;
  PLIXCacheLine** cache_hash_table_ = nullptr;

  int32_t cmd25_size_max_ = 1048576;
  int32_t cmd18_size_max_ = 1048576;
  bool raw_format_;
  bool format_failed_ = false;
  uint64_t write_alignment_ = 4096;
  uint64_t write_chunksize_ = 131072;
  uint32_t log_flags_ = 0;
  std::atomic<int32_t> dev_ioctl_count_{0};

 private:
  bool __cacheLineOk(const PLIXCacheLine* line) const;
  bool __cacheChainOk(PLIXCacheLine* line, uint32_t sector, uint32_t hash);
  void __resetCache();
  void __dropCache(uint32_t sector, uint32_t count);
  int __writeDevice(const void* buffer, uint32_t sector, uint32_t count, int trace_a, int trace_b);
  int __readOne(void* buffer, uint32_t sector, bool use_cache);
};

// The 32-bit integer hash of a sector number (before masking).
uint32_t hashSector(uint32_t sector);

}  // namespace plix
