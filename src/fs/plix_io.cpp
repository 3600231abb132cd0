// Byte-granular card access in whole sectors through the card driver, the
// multi-block split, and the sector cache.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "Utils.h"
#include "carddrv.h"
#include "plix.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

namespace {

constexpr uint32_t kSector = DEFAULT_SECTOR_SIZE;
constexpr uint32_t kTraceLevel = 0x80;

// Turns a byte limit into a sector count for one device request, e.g. 65536 bytes give 128
// sectors, and anything under one sector gives 1.
int chunkSectors(int32_t bytes) {
  // Limits are kept positive by their setters; never loop on a zero chunk.
  int n = bytes / static_cast<int>(kSector);
  return n > 0 ? n : 1;
}

}  // namespace

// Mixes the sector number with shifts and constants so neighbouring sectors spread over the
// buckets; callers keep only the low bits with cache_hash_size_ - 1.
uint32_t hashSector(uint32_t a) {
  a = (a + 0x7ed55d16) + (a << 12);
  a = (a ^ 0xc761c23c) ^ (a >> 19);
  a = (a + 0x165667b1) + (a << 5);
  a = (a + 0xd3a2646c) ^ (a << 9);
  a = (a + 0xfd7046c5) + (a << 3);
  a = (a ^ 0xb55a4f09) ^ (a >> 16);
  return a;
}

int PLIX::openDevice() {
  // dev_fd_ keeps the result even on failure, so it stays negative and closeDevice and
  // __getDeviceSize treat the device as not open.
  dev_fd_ = carddrv::open("/dev/plix", O_RDWR | O_LARGEFILE);
  if (dev_fd_ < 0) {
    int e = errno;
    TLOG0(kLogError, "\"/dev/plix\" open failed: %d(%s)\n", e, strerror(e));
    return -1;
  }
  return 0;
}

void PLIX::closeDevice() {
  if (dev_fd_ >= 0) carddrv::close(dev_fd_);
  dev_fd_ = -1;
}

int PLIX::__devIoctl(int fd, unsigned long request, void* arg) {
  // dev_ioctl_count_ counts the requests now in the driver; errno is saved across the decrement so
  // callers see the driver's errno.
  dev_ioctl_count_.fetch_add(1, std::memory_order_seq_cst);
  int r = carddrv::ioctl(fd, request, arg);
  int e = errno;
  dev_ioctl_count_.fetch_sub(1, std::memory_order_seq_cst);
  errno = e;
  return r;
}

uint64_t PLIX::__getDeviceSize() {
  // ~0 means no device is open and 0 that the driver gave no sector count; otherwise the size is
  // the count times the sector size, e.g. 15523840 sectors of 512 bytes give 7948206080 bytes.
  if (dev_fd_ < 0) return ~0ULL;
  uint32_t count = 0;
  if (__devIoctl(dev_fd_, carddrv::kGetSectors, &count) < 0) return 0;
  return static_cast<uint64_t>(count) * kSector;
}

bool PLIX::__withinDevice(uint64_t end) {
  uint64_t device = __getDeviceSize();
  // 0: the size is unknown (no driver answer); ~0: no device open.
  return device == 0 || device == ~0ULL || end <= device;
}

int PLIX::__readSectors(void* buffer, uint32_t sector, int count) {
  // The read is split into requests of at most the CMD18 limit, taken once at entry: with a
  // 65536-byte limit, 300 sectors go as 128, 128 and 44. Each chunk read goes into the cache; a
  // short read returns -1 with the driver's errno, leaving earlier chunks already in the buffer
  // and the cache.
  int limit = chunkSectors(cmd18_size_max_);
  auto* ptr = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int n = count < limit ? count : limit;
    carddrv::SectorRequest req{sector, static_cast<uint32_t>(n), ptr};
    uintmax_t off = static_cast<uintmax_t>(sector) * kSector;
    size_t len = static_cast<size_t>(n) * kSector;
    if (log_flags_ & kTraceReadStart)
      TLOG0(kTraceLevel, "{ RD offset@%16jx length %8zx sectors#%5d\n", off, len, n);
    uint64_t t0 = corva::getMonotonicTimeUsec();
    int result = __devIoctl(dev_fd_, carddrv::kReadSectors, &req);
    int e = errno;
    if (log_flags_ & kTraceReadEnd)
      TLOG0(kTraceLevel, "} RD offset@%16jx length %8zx sectors#%5d of %5d %8lld usec\n", off, len,
            result, n, static_cast<long long>(corva::getMonotonicTimeUsec() - t0));
    if (result != n) {
      TASSERTF_FAILED("result == xcount", ": %d == %d\n", result, n);
      TLOG(kLogError, "read sectors error (%zd@x%jx): %d(%s)\n", static_cast<ssize_t>(len), off, e,
           strerror(e));
      errno = e;
      return -1;
    }
    for (int i = 0; i < n; ++i) updateCache(sector + i, ptr + static_cast<size_t>(i) * kSector);
    sector += n;
    ptr += len;
    count -= n;
  }
  return 0;
}

// One sector for a partial head or tail: from the cache, else the card.
int PLIX::__readOne(void* buffer, uint32_t sector, bool use_cache) {
  // A cache hit returns without touching the card; a sector read here is not cached, which the
  // callers do themselves after copying from it.
  if (use_cache && lookupCache(sector, buffer) == 0) return 0;
  carddrv::SectorRequest req{sector, 1, buffer};
  uintmax_t off = static_cast<uintmax_t>(sector) * kSector;
  if (log_flags_ & kTraceReadStart)
    TLOG0(kTraceLevel, "{ RD offset@%16jx length %8zx sectors#%5d\n", off, static_cast<size_t>(kSector), 1);
  uint64_t t0 = corva::getMonotonicTimeUsec();
  int result = __devIoctl(dev_fd_, carddrv::kReadSectors, &req);
  int e = errno;
  if (log_flags_ & kTraceReadEnd)
    TLOG0(kTraceLevel, "} RD offset@%16jx length %8zx sectors#%5d of %5d %8lld usec\n", off,
          static_cast<size_t>(kSector), result, 1,
          static_cast<long long>(corva::getMonotonicTimeUsec() - t0));
  errno = e;
  return result == 1 ? 0 : -1;
}

// Reads any byte range as a partial head sector, whole sectors and a partial tail sector,
// returning size or -1; read() and write() call it with io_mutex_ held. For offset 700 and size
// 1200: 324 bytes come from sector 1, sector 2 is read whole, and 364 bytes come from sector 3.
ssize_t PLIX::__read(void* buffer, size_t size, int64_t offset, bool use_cache) {
  TASSERT(sector_size_ == DEFAULT_SECTOR_SIZE);
  auto* ptr = static_cast<uint8_t*>(buffer);
  uint64_t off = static_cast<uint64_t>(offset);
  size_t left = size;
  uint8_t local[kSector];

  if (left > 0 && off % kSector != 0) {
    uint64_t a = off / kSector * kSector;
    if (__readOne(local, static_cast<uint32_t>(a / kSector), use_cache) != 0) {
      int e = errno;
      TASSERT_FAILED("result == count");
      TLOG(kLogError, "read.read lookahead buffer error @ x%jx: %d(%s)\n", static_cast<uintmax_t>(a),
           e, strerror(e));
      return -1;
    }
    // k is the part of the head sector from off to its end, cut to the request: offset 700 starts
    // 188 bytes in, so k = 324 unless size is smaller.
    size_t k = kSector - (off - a);
    if (k > left) k = left;
    memcpy(ptr, local + (off - a), k);
    updateCache(static_cast<uint32_t>(a / kSector), local);
    ptr += k;
    off += k;
    left -= k;
  }

  // Whole sectors: runs of misses become one read each.
  uint32_t run_sector = 0;
  int run_count = 0;
  uint8_t* run_ptr = nullptr;
  // Sends the pending run of consecutive misses as one __readSectors call and empties it; true
  // when there was nothing to read.
  auto flush = [&]() -> bool {
    if (run_count == 0) return true;
    bool ok = __readSectors(run_ptr, run_sector, run_count) == 0;
    run_count = 0;
    return ok;
  };
  while (left >= kSector) {
    uint32_t sector = static_cast<uint32_t>(off / kSector);
    // A hit ends the current run first, so every run stays a block of consecutive sectors landing
    // at consecutive buffer positions; with use_cache false every whole sector joins one run.
    if (use_cache && lookupCache(sector, local) == 0) {
      if (!flush()) return -1;
      memcpy(ptr, local, kSector);
    } else {
      if (run_count == 0) {
        run_sector = sector;
        run_ptr = ptr;
      }
      if (run_sector + run_count != sector) TASSERT_FAILED("xsector+xcount == sector");
      ++run_count;
    }
    ptr += kSector;
    off += kSector;
    left -= kSector;
  }
  if (!flush()) return -1;
  if (static_cast<uint64_t>(ptr - static_cast<uint8_t*>(buffer)) != off - static_cast<uint64_t>(offset))
    TASSERT_FAILED("ptr-(__u8*)buffer == off-start_off");

  // The tail is less than one sector; the whole sector is fetched and only its first left bytes
  // are copied out.
  if (left > 0) {
    if (left >= kSector) TASSERT_FAILED("size < sector_size_");
    if (__readOne(local, static_cast<uint32_t>(off / kSector), use_cache) != 0) {
      int e = errno;
      TASSERT_FAILED("result == count");
      TLOG(kLogError, "read trailing buffer error @ x%jx: %d(%s)\n", static_cast<uintmax_t>(off), e,
           strerror(e));
      return -1;
    }
    memcpy(ptr, local, left);
    updateCache(static_cast<uint32_t>(off / kSector), local);
  }
  return static_cast<ssize_t>(size);
}

ssize_t PLIX::read(void* buffer, size_t size, int64_t offset, bool use_cache) {
  // The public read serialises with writes and limit changes through io_mutex_.
  std::lock_guard<std::mutex> lock(io_mutex_);
  return __read(buffer, size, offset, use_cache);
}

// One device write with its trace lines; 0, or -1 with errno.
int PLIX::__writeDevice(const void* buffer, uint32_t sector, uint32_t count, int trace_a,
                        int trace_b) {
  // trace_a and trace_b appear only in the trace lines, and the end line is logged on failure even
  // when its trace flag is off.
  uintmax_t off = static_cast<uintmax_t>(sector) * kSector;
  size_t len = static_cast<size_t>(count) * kSector;
  if (log_flags_ & kTraceWriteStart)
    TLOG0(kTraceLevel, "{ PLIX.WR %5d %6d offset@%16jx length %8zx sectors#%5d\n", trace_a, trace_b,
          off, len, static_cast<int>(count));
  carddrv::SectorRequest req{sector, count, const_cast<void*>(buffer)};
  uint64_t t0 = corva::getMonotonicTimeUsec();
  int result = __devIoctl(dev_fd_, carddrv::kWriteSectors, &req);
  int e = errno;
  bool ok = result == static_cast<int>(count);
  if (!ok) TASSERTF_FAILED("result == count", ": %d == %d\n", result, static_cast<int>(count));
  if ((log_flags_ & kTraceWriteEnd) || !ok)
    TLOG0(kTraceLevel, "} PLIX.WR %5d %6d offset@%16jx length %8zx sectors#%5d of %5d %8lld usec\n",
          trace_a, trace_b, off, len, result, static_cast<int>(count),
          static_cast<long long>(corva::getMonotonicTimeUsec() - t0));
  errno = e;
  return ok ? 0 : -1;
}

// Writes any byte range while keeping the bytes around a partial head or tail: those sectors are
// read (from the cache when possible), patched and written back one at a time, while whole sectors
// go out directly. For offset 700 and size 1200, sector 1 keeps its first 188 bytes, sector 2 is
// written whole and sector 3 keeps all but its first 364 bytes. Returns size or -1.
ssize_t PLIX::write(const void* buffer, size_t size, int64_t offset, int trace_a, int trace_b) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  TASSERT(sector_size_ == DEFAULT_SECTOR_SIZE && DEFAULT_SECTOR_SIZE == 512);
  auto* ptr = static_cast<const uint8_t*>(buffer);
  uint64_t off = static_cast<uint64_t>(offset);
  size_t left = size;
  uint8_t local[kSector];

  if (left > 0 && off % kSector != 0) {
    uint64_t a = off / kSector * kSector;
    // __read and not read() is used because io_mutex_ is already held here.
    if (__read(local, kSector, static_cast<int64_t>(a), true) != static_cast<ssize_t>(kSector)) {
      int e = errno;
      TLOG(kLogError, "write.read lookahead error (%zd@x%jx): %d(%s)\n",
           static_cast<ssize_t>(kSector), static_cast<uintmax_t>(a), e, strerror(e));
      return -1;
    }
    size_t k = kSector - (off - a);
    if (k > left) k = left;
    memcpy(local + (off - a), ptr, k);
    uint32_t s = static_cast<uint32_t>(a / kSector);
    // The cache follows the card: it takes the sector only once written.
    if (__writeDevice(local, s, 1, trace_a, trace_b) != 0) {
      int e = errno;
      // After a failed write the card may hold either version of the sectors, so the cache forgets
      // them rather than keep one.
      dropCache(s, 1);
      TLOG(kLogError, "write.write aligned buffer error @ x%jx #1: %d(%s)\n",
           static_cast<uintmax_t>(a), e, strerror(e));
      return -1;
    }
    updateCache(s, local);
    ptr += k;
    off += k;
    left -= k;
  }

  while (left >= kSector) {
    // The limit is taken anew for each chunk and always covers whole sectors: with a 131072-byte
    // limit, 300 whole sectors go as 256 and 44.
    size_t max = static_cast<size_t>(chunkSectors(cmd25_size_max_)) * kSector;
    size_t whole = left / kSector * kSector;
    size_t len = whole < max ? whole : max;
    if ((len % sector_size_) != 0) TASSERT_FAILED("(len%sector_size_) == 0");
    uint32_t s = static_cast<uint32_t>(off / kSector);
    uint32_t n = static_cast<uint32_t>(len / kSector);
    if (__writeDevice(ptr, s, n, trace_a, trace_b) != 0) {
      int e = errno;
      dropCache(s, n);
      TLOG(kLogError, "write.write buffer error (%zd@x%jx): %d(%s)\n", static_cast<ssize_t>(len),
           static_cast<uintmax_t>(off), e, strerror(e));
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) updateCache(s + i, ptr + static_cast<size_t>(i) * kSector);
    ptr += len;
    off += len;
    left -= len;
  }

  if (left > 0) {
    if (left >= sector_size_) TASSERT_FAILED("size < sector_size_");
    if (__read(local, kSector, static_cast<int64_t>(off), true) != static_cast<ssize_t>(kSector)) {
      int e = errno;
      TLOG(kLogError, "write.read trailing error (%zd@x%jx): %d(%s)\n",
           static_cast<ssize_t>(kSector), static_cast<uintmax_t>(off), e, strerror(e));
      return -1;
    }
    // Only the first left bytes are replaced; the rest of the sector keeps what was read.
    memcpy(local, ptr, left);
    uint32_t s = static_cast<uint32_t>(off / kSector);
    if (__writeDevice(local, s, 1, trace_a, trace_b) != 0) {
      int e = errno;
      dropCache(s, 1);
      TLOG(kLogError, "write.write trailing buffer error @ x%jx #1: %d(%s)\n",
           static_cast<uintmax_t>(off), e, strerror(e));
      return -1;
    }
    updateCache(s, local);
  }
  return static_cast<ssize_t>(size);
}

// ---- sector cache ----

int PLIX::createCache(int bytes) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return __createCache(bytes);
}

void PLIX::destroyCache() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  __destroyCache();
}

// Refuses a second cache and sizes below one sector. cache_size_ is the line count, bytes / 512,
// and the bucket count is the smallest power of two above half the size in KiB, at least 1024: 4
// MiB gives 8192 lines and 4096 buckets.
int PLIX::__createCache(int bytes) {
  if (cache_pool_ != nullptr) return -1;
  // A cache needs at least one line.
  if (bytes < static_cast<int>(kSector)) return -1;
  cache_size_ = bytes / static_cast<int>(kSector);
  if (bytes / 1024 != 0) {
    int h = 1;
    while (h <= (bytes / 1024) / 2) h <<= 1;
    cache_hash_size_ = h;
  }
  if (cache_hash_size_ < 1024) cache_hash_size_ = 1024;
  cache_pool_ = static_cast<PLIXCacheLine*>(calloc(static_cast<size_t>(cache_size_), sizeof(PLIXCacheLine)));
  if (cache_pool_ == nullptr) TASSERT(cache_pool_ != nullptr);
  // The eviction ring has one slot more than the pool, so a full ring of cache_size_ entries and
  // an empty one (start equal to end) can be told apart.
  cache_lrus_ = static_cast<PLIXCacheLine**>(calloc(static_cast<size_t>(cache_size_) + 1, sizeof(PLIXCacheLine*)));
  if (cache_lrus_ == nullptr) TASSERT(cache_lrus_ != nullptr);
  cache_hash_table_ = static_cast<PLIXCacheLine**>(calloc(static_cast<size_t>(cache_hash_size_), sizeof(PLIXCacheLine*)));
  if (cache_hash_table_ == nullptr) TASSERT(cache_hash_table_ != nullptr);
  // On any failed allocation all three are freed and the cache is left absent, so lookups and
  // updates return -1.
  if (cache_pool_ == nullptr || cache_lrus_ == nullptr || cache_hash_table_ == nullptr) {
    free(cache_pool_);
    free(cache_lrus_);
    free(cache_hash_table_);
    cache_pool_ = nullptr;
    cache_lrus_ = nullptr;
    cache_hash_table_ = nullptr;
    cache_size_ = 0;
    cache_hash_size_ = 0;
    return -1;
  }
  // Unused lines are handed out from the pool in order until it is used up; after that lines are
  // reused through the ring.
  next_cache_entry_ = cache_pool_;
  start_lru_index_ = 0;
  end_lru_index_ = 0;
  // cache_size_ is in 512-byte lines: 2048 lines make one MB and 2 lines one KB.
  if (static_cast<int64_t>(cache_size_) * kSector > 0xfffff)
    TLOG0(0x80004, "PLIX Cache size: %d MB\n", cache_size_ / 2048);
  else
    TLOG0(0x80004, "PLIX Cache size: %d KB\n", cache_size_ / 2);
  return 0;
}

void PLIX::__destroyCache() {
  if (cache_pool_ == nullptr) return;
  free(cache_pool_);
  free(cache_lrus_);
  free(cache_hash_table_);
  cache_pool_ = nullptr;
  cache_lrus_ = nullptr;
  cache_hash_table_ = nullptr;
  next_cache_entry_ = nullptr;
  start_lru_index_ = 0;
  end_lru_index_ = 0;
}

// A line pointer counts as valid only if it points into the pool on a line boundary; a null
// pointer fails while a pool exists.
bool PLIX::cacheLineOkLocked(const PLIXCacheLine* line) const {
  auto p = reinterpret_cast<uintptr_t>(line);
  auto lo = reinterpret_cast<uintptr_t>(cache_pool_);
  auto hi = reinterpret_cast<uintptr_t>(cache_pool_ + cache_size_);
  return p >= lo && p < hi && (p - lo) % sizeof(PLIXCacheLine) == 0;
}

// Checks a chain line and its neighbours before it is followed. On a bad pointer it logs, rebuilds
// the cache empty through resetCacheLocked and returns false; the caller must then drop the old
// line, and cache_pool_ may be null if the rebuild failed.
bool PLIX::__cacheChainOk(PLIXCacheLine* line, uint32_t sector, uint32_t hash) {
  bool inside = cacheLineOkLocked(line);
  if (inside && (line->prev == nullptr || cacheLineOkLocked(line->prev)) &&
      (line->next == nullptr || cacheLineOkLocked(line->next)))
    return true;
  if (!inside)
    __tassertf("entry >= cache_pool_ && entry < cache_pool_+ cache_size_", LOG_TAG, __func__,
               LOG_FILE, __LINE__, ": %p >= %p && %p < %p, sector %d, hash %d\n",
               static_cast<void*>(line), static_cast<void*>(cache_pool_), static_cast<void*>(line),
               static_cast<void*>(cache_pool_ + cache_size_), static_cast<int>(sector),
               static_cast<int>(hash));
  TLOG(kLogError, "cache corrupted, hash %d, head %p, entry %p, prev %p, next %p!\n",
       static_cast<int>(hash), static_cast<void*>(cache_hash_table_[hash]), static_cast<void*>(line),
       inside ? static_cast<void*>(line->prev) : nullptr,
       inside ? static_cast<void*>(line->next) : nullptr);
  TLOG(kLogNotice, "reset cache...\n");
  resetCacheLocked();
  return false;
}

// Rebuilds the cache at its current size, which drops every cached sector; cache_mutex_ must be
// held.
void PLIX::resetCacheLocked() {
  int bytes = cache_size_ * static_cast<int>(kSector);
  __destroyCache();
  __createCache(bytes);
}

// Copies a cached sector to out and returns 0, or returns -1 on a miss, with no cache, or after a
// corrupt chain. A hit does not move the line in the ring, so eviction follows the order lines
// were filled, not their use.
int PLIX::lookupCache(uint32_t sector, void* out) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_pool_ == nullptr) return -1;
  uint32_t hash = hashSector(sector) & static_cast<uint32_t>(cache_hash_size_ - 1);
  // A walk longer than the pool means the chain loops.
  int steps = 0;
  for (PLIXCacheLine* line = cache_hash_table_[hash]; line != nullptr; line = line->next) {
    // When __cacheChainOk fails the cache is already rebuilt; a walk longer than the pool is
    // rebuilt here.
    if (!__cacheChainOk(line, sector, hash) || ++steps > cache_size_) {
      if (steps > cache_size_) {
        TLOG(kLogNotice, "reset cache...\n");
        resetCacheLocked();
      }
      return -1;
    }
    if (line->sector == sector) {
      memcpy(out, line->data, kSector);
      return 0;
    }
  }
  return -1;
}

// Stores a copy of the sector: an existing line is overwritten in place, otherwise a fresh pool
// line is taken while the pool lasts, or else the oldest ring entry is reused; the new line is
// pushed at the head of its chain. Returns -1 with no cache or after a corrupt line forced a
// rebuild.
int PLIX::updateCache(uint32_t sector, const void* data) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_pool_ == nullptr) return -1;
  uint32_t hash = hashSector(sector) & static_cast<uint32_t>(cache_hash_size_ - 1);
  int steps = 0;
  for (PLIXCacheLine* line = cache_hash_table_[hash]; line != nullptr; line = line->next) {
    bool ok = __cacheChainOk(line, sector, hash);
    if (ok && ++steps > cache_size_) {
      TLOG(kLogNotice, "reset cache...\n");
      resetCacheLocked();
      ok = false;
    }
    if (!ok) {
      if (cache_pool_ == nullptr) return -1;
      // After a rebuild the chains are empty, so the sector is simply added to the fresh cache.
      break;  // go on in the fresh cache
    }
    if (line->sector == sector) {
      memcpy(line->data, data, kSector);
      return 0;
    }
  }

  int ring = cache_size_ + 1;
  // used is the ring's fill level: with cache_size_ 4 (ring 5), start 3 and end 1 give (1 - 3 + 5)
  // % 5 = 3.
  int used = (end_lru_index_ - start_lru_index_ + ring) % ring;
  PLIXCacheLine* line = nullptr;
  // Every line taken from the pool enters the ring once and eviction moves start and end together,
  // so used equals the lines handed out and next_cache_entry_ stays inside the pool.
  if (used < cache_size_) {
    line = next_cache_entry_++;
    cache_lrus_[end_lru_index_] = line;
    end_lru_index_ = (end_lru_index_ + 1) % ring;
  } else {
    line = cache_lrus_[start_lru_index_];
    if (!cacheLineOkLocked(line) || (line->prev != nullptr && !cacheLineOkLocked(line->prev)) ||
        (line->next != nullptr && !cacheLineOkLocked(line->next))) {
      TLOG(kLogNotice, "reset cache...\n");
      resetCacheLocked();
      return -1;
    }
    // The reused line goes from the ring's front to its back, becoming the newest.
    start_lru_index_ = (start_lru_index_ + 1) % ring;
    cache_lrus_[end_lru_index_] = line;
    end_lru_index_ = (end_lru_index_ + 1) % ring;
    // A line dropped by dropCache is already out of every chain and is not unlinked again; a chain
    // head is found through the hash of its old sector.
    if (line->linked) {
      if (line->prev != nullptr) {
        line->prev->next = line->next;
        if (line->next != nullptr) line->next->prev = line->prev;
      } else {
        uint32_t old = hashSector(line->sector) & static_cast<uint32_t>(cache_hash_size_ - 1);
        cache_hash_table_[old] = line->next;
        if (line->next != nullptr) line->next->prev = nullptr;
      }
    }
    line->prev = nullptr;
    line->next = nullptr;
  }
  line->sector = sector;
  line->linked = true;
  line->next = cache_hash_table_[hash];
  if (line->next != nullptr) line->next->prev = line;
  cache_hash_table_[hash] = line;
  memcpy(line->data, data, kSector);
  return 0;
}

// Takes the sectors out of their chains; their lines stay in the ring and
// are reused in turn.
void PLIX::dropCache(uint32_t sector, uint32_t count) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_pool_ == nullptr) return;
  // The != test covers count sectors even across 32-bit wraparound, and a count of 0 does nothing;
  // a bad chain ends the whole drop early.
  for (uint32_t s = sector; s != sector + count; ++s) {
    uint32_t hash = hashSector(s) & static_cast<uint32_t>(cache_hash_size_ - 1);
    int steps = 0;
    for (PLIXCacheLine* line = cache_hash_table_[hash]; line != nullptr; line = line->next) {
      if (!__cacheChainOk(line, s, hash) || ++steps > cache_size_) return;
      if (line->sector != s) continue;
      if (line->prev != nullptr)
        line->prev->next = line->next;
      else
        cache_hash_table_[hash] = line->next;
      if (line->next != nullptr) line->next->prev = line->prev;
      line->prev = nullptr;
      line->next = nullptr;
      line->linked = false;
      break;
    }
  }
}

void PLIX::dumpCache(int line) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  printf("dump cache from %d line\n", line);
  printf("cache pool: %p, end+1: %p\n", static_cast<void*>(cache_pool_),
         static_cast<void*>(cache_pool_ + cache_size_ + 1));
  printf("lru range: %d ~ %d\n", start_lru_index_, end_lru_index_);
  printf("lru list:\n");
  if (cache_pool_ != nullptr) {
    // All cache_size_ + 1 ring slots are shown, including ones outside start..end, and each chain
    // is cut at cache_size_ + 1 lines so a looping chain still ends.
    for (int i = 0; i <= cache_size_; ++i) {
      PLIXCacheLine* l = cache_lrus_[i];
      if (cacheLineOkLocked(l))
        printf("lru[%5d] %p %p %p\n", i, static_cast<void*>(l), static_cast<void*>(l->next),
               static_cast<void*>(l->prev));
      else
        printf("lru[%5d] %p *** broken *** !!!\n", i, static_cast<void*>(l));
    }
    printf("hash table:\n");
    for (int h = 0; h < cache_hash_size_; ++h) {
      printf("hash[%5d]: \n", h);
      int n = 0;
      for (PLIXCacheLine* l = cache_hash_table_[h]; l != nullptr && n <= cache_size_; l = l->next, ++n) {
        if (!cacheLineOkLocked(l)) {
          printf("    [%d] %p *** broken *** !!!\n", n, static_cast<void*>(l));
          break;
        }
        printf("    [%d] %p %p %p #%d\n", n, static_cast<void*>(l), static_cast<void*>(l->next),
               static_cast<void*>(l->prev), static_cast<int>(l->sector));
      }
    }
  }
  fflush(stdout);
}

// ---- tuning of the multi-block limits ----

int PLIX::setCmd25SizeMax(int bytes) {
  // Taken under io_mutex_ so a transfer in progress sees one limit throughout. Values from one
  // sector to 1 MiB are accepted; others return -22 and keep the old limit.
  std::lock_guard<std::mutex> lock(io_mutex_);
  // Zero or negative limits would stall the split loops.
  if (bytes > 1048576 || bytes < static_cast<int>(kSector)) {
    TLOG(kLogError, "CMD25 max size %d bytes, out of range: must be <= %dKB\n", bytes, 1024);
    return -22;
  }
  cmd25_size_max_ = bytes;
  TLOG0(kLogNotice, "PLIX CMD25 Size Max: %dKB\n", bytes / 1024);
  return 0;
}

int PLIX::setCmd18SizeMax(int bytes) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  // Same range and result as the CMD25 limit; __readSectors takes this limit once per call.
  if (bytes > 1048576 || bytes < static_cast<int>(kSector)) {
    TLOG(kLogError, "CMD18 max size %d bytes, out of range: must be <= %dKB\n", bytes, 1024);
    return -22;
  }
  cmd18_size_max_ = bytes;
  TLOG0(kLogNotice, "PLIX CMD18 Size Max: %dKB\n", bytes / 1024);
  return 0;
}

int PLIX::setLogFlags(uint32_t flags) {
  // Written without a lock; each transfer tests the flags as it logs.
  log_flags_ = flags;
  TLOG0(kLogNotice, "PLIX Log flags: 0x%08x\n", flags);
  return 0;
}

}  // namespace plix
