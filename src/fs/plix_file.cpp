// Open file: reads in runs of contiguous clusters, disk offsets, flush and
// close; the aligned buffered writer.
#include "plix_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Log.h"
#include "Utils.h"
#include "carddrv.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX.File"
#define LOG_FILE "src/fs/plix_file"

namespace plix {

// Hook that checkFiles calls for every open file with a pending read once the furthest written
// byte moves on. When it is empty, nothing is called.
std::function<void(PLIX::File*)> PLIX::File::pending_read_service_;

namespace {

bool isPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Rounds up to a multiple of `a`: roundUp(1000, 512) is 1024.
int64_t roundUp(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// Returns a 4096-byte aligned block from posix_memalign, or nullptr. The destructor releases these
// blocks with free.
uint8_t* alignedAlloc(size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, 4096, size) != 0) return nullptr;
  return static_cast<uint8_t*>(p);
}

// Data clusters start at 2, and FAT32 values from 0x0FFFFFF8 up end a chain.
bool validCluster(uint32_t c) { return c >= 2 && c < 0x0FFFFFF8; }

}  // namespace

// The media buffer holds the larger of a cluster and a write chunk. SIZE_OFFSET_MAX spare bytes
// behind it take parked provisional bytes. Both sizes must be powers of two, because offsets are
// aligned with masks such as off & (A - 1).
PLIX::File::File(PLIX* plix, int file_no, bool is_dir, bool direct, std::shared_ptr<PLIX::DirEntry> entry)
    : plix_(plix), file_no_(file_no), is_dir_(is_dir), entry_(std::move(entry)), is_direct_(direct) {
  if (plix_ == nullptr) {
    TASSERT_FAILED("plix_ != nullptr");
    return;
  }
  cluster_length_ = plix_->pbr_ != nullptr ? plix_->pbr_->cluster_length_ : 0;
  if (!isPowerOfTwo(cluster_length_))
    TASSERT_FAILED("cluster_length_ != 0 && __builtin_popcount(cluster_length_) == 1");
  write_alignment_ = cluster_length_;
  write_chunksize_ = static_cast<int64_t>(plix_->write_chunksize_);
  if (write_alignment_ == 0 || write_chunksize_ == 0) {
    TASSERT_FAILED("write_alignment_ != 0 && write_chunksize_ != 0");
    return;
  }
  if (!isPowerOfTwo(write_alignment_) || !isPowerOfTwo(write_chunksize_))
    TASSERT_FAILED("__builtin_popcount(write_alignment_) == 1 && __builtin_popcount(write_chunksize_) == 1");
  mdat_buffer_size_ = static_cast<size_t>(write_alignment_ > write_chunksize_ ? write_alignment_ : write_chunksize_);
  mdat_buffer_ = alignedAlloc(mdat_buffer_size_ + SIZE_OFFSET_MAX);
  if (mdat_buffer_ == nullptr) {
    TASSERT_FAILED("err == 0");
    TASSERT_FAILED("mdat_buffer_");
  }
}

PLIX::File::~File() {
  free(mdat_buffer_);
  free(mhdr_buffer_);
  free(mhdr2_buffer_);
}

int64_t PLIX::File::fileSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry_ == nullptr) {
    TASSERT_FAILED("entry_ != nullptr");
    return 0;
  }
  return entry_->size_;
}

void PLIX::File::setDirty(bool accessed, bool modified) {
  std::lock_guard<std::mutex> lock(mutex_);
  accessed_ = accessed_ || accessed;
  modified_ = modified_ || modified;
}

// Reads file bytes and lays over them every open file's unflushed media buffer, so a reader sees
// data another handle has written but not flushed. The entry's files_mutex_ is taken first, then
// each listed file's mutex in list order. This handle's own mutex is taken separately only when it
// is not listed, so it is never locked twice.
ssize_t PLIX::File::read(void* buffer, size_t size, int64_t off) {
  if (entry_ == nullptr) {
    TASSERT_FAILED("entry_ != nullptr");
    return -EINVAL;
  }
  // Entry's open-file list first, then every file mutex in list order: no
  // writer can flush between the card read and the overlay of its buffer.
  std::lock_guard<std::mutex> files_lock(entry_->files_mutex_);
  std::vector<std::shared_ptr<File>> files(entry_->files_.begin(), entry_->files_.end());
  std::vector<std::unique_lock<std::mutex>> locks;
  bool listed = false;
  for (const auto& f : files) {
    locks.emplace_back(f->mutex_);
    listed = listed || f.get() == this;
  }
  std::unique_lock<std::mutex> own;
  if (!listed) own = std::unique_lock<std::mutex>(mutex_);
  ssize_t n = __read(buffer, size, off, true);
  if (n > 0)
    for (const auto& f : files) f->overlayBufferLocked(static_cast<uint8_t*>(buffer), static_cast<size_t>(n), off);
  // An unlisted handle's own buffer is laid over last.
  if (!listed && n > 0) overlayBufferLocked(static_cast<uint8_t*>(buffer), static_cast<size_t>(n), off);
  return n;
}

// Copies the part of the buffered range [mdat_offset_, mdat_offset_ + mdat_length_) that falls
// inside [off, off + size). For example, with a buffer at 0 of length 120 and a 50-byte read at
// 100, bytes 100..119 land at positions 0..19.
void PLIX::File::overlayBufferLocked(uint8_t* buffer, size_t size, int64_t off) const {
  if (mdat_length_ <= 0 || mdat_buffer_ == nullptr) return;
  int64_t from = off > mdat_offset_ ? off : mdat_offset_;
  int64_t end = off + static_cast<int64_t>(size);
  int64_t mend = mdat_offset_ + mdat_length_;
  if (mend < end) end = mend;
  if (end <= from) return;
  memcpy(buffer + (from - off), mdat_buffer_ + (from - mdat_offset_), static_cast<size_t>(end - from));
}

// With `clip` the read stops at the file size. Without it, as the writer's read-modify-write paths
// use, it reads whatever the clusters hold. Adjacent clusters are merged into one card read. For
// example, with 32 KiB clusters, off 40 KiB and size 60 KiB, it takes 24 KiB from index 1, 32 KiB
// from index 2 and 4 KiB from index 3: one request when the clusters are adjacent on the card.
ssize_t PLIX::File::__read(void* buffer, size_t size, int64_t off, bool clip) {
  if (plix_ == nullptr || plix_->pbr_ == nullptr || cluster_length_ < 1) {
    TASSERT_FAILED("plix_ && plix_->pbr_ && cluster_length_ > 0");
    return -ENODEV;
  }
  if (file_no_ == -1) return -EBADF;
  if (size == 0) return 0;
  if (off < 0) return -EINVAL;
  // A start beyond the end of the file returns -EAGAIN after the assert.
  if (entry_->size_ < off) {
    TASSERTF_FAILED("entry_->size_ >= off", ": handle %d, entry %p, %zu >= %jd\n", file_no_,
                    static_cast<void*>(entry_.get()), static_cast<size_t>(entry_->size_), static_cast<intmax_t>(off));
    if (entry_->size_ < off) return -EAGAIN;
  }
  if (clip && static_cast<int64_t>(size) > entry_->size_ - off) size = static_cast<size_t>(entry_->size_ - off);
  if (size == 0) return 0;

  PBR* pbr = plix_->pbr_;
  int64_t index = off / cluster_length_;
  int64_t in = off % cluster_length_;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t want = size;
  size_t total = 0;
  int64_t run_off = 0;
  size_t run_len = 0;
  uint32_t prev = 0;
  bool first = true;

  auto readRun = [&]() -> int {
    if (run_len == 0) return 0;
    errno = 0;
    ssize_t r = plix_->read(out, run_len, run_off, false);
    if (r != static_cast<ssize_t>(run_len)) {
      int e = errno != 0 ? errno : EIO;
      TLOG(kLogError, "[%s] read(%d bytes) error: %d(%s)\n", entry_->fullPath().c_str(), static_cast<int>(run_len), e,
           strerror(e));
      return -e;
    }
    out += run_len;
    total += run_len;
    run_len = 0;
    return 0;
  };

  while (want > 0) {
    uint32_t c;
    {
      // The chain lock is held for one lookup at a time, not across the card reads.
      std::lock_guard<std::mutex> lock(entry_->chain_mutex_);
      c = entry_->__getCluster(static_cast<int>(index), false);
    }
    if (c == 1) TASSERTF_FAILED("cluster_number >= 2", ": %d %x\n", static_cast<int>(c), c);
    if (!validCluster(c)) return -EINVAL;
    int64_t disk = static_cast<int64_t>(pbr->clusterOffset(c));
    int64_t piece;
    if (first) {
      run_off = disk + in;
      piece = cluster_length_ - in;
      first = false;
    } else if (c == prev + 1) {
      piece = cluster_length_;
    } else {
      int r = readRun();
      if (r < 0) return r;
      run_off = disk;
      piece = cluster_length_;
    }
    size_t take = static_cast<size_t>(piece) < want ? static_cast<size_t>(piece) : want;
    run_len += take;
    want -= take;
    prev = c;
    ++index;
  }
  int r = readRun();
  if (r < 0) return r;
  accessed_ = true;
  return static_cast<ssize_t>(total);
}

// Maps a file offset to its card offset, passing `grow` to __getCluster, and returns -1 when no
// cluster is found. For example, with 32 KiB clusters, offset 70 KiB maps to cluster index 2 plus
// 6 KiB.
int64_t PLIX::File::__diskOffsetOf(int64_t off, bool grow) {
  if (plix_ == nullptr || plix_->pbr_ == nullptr || cluster_length_ < 1 || entry_ == nullptr || off < 0) return -1;
  // No chain reaches an index past int: such an offset has no cluster
  // (cut to int, it would name one of the first ones).
  const int64_t index = off / cluster_length_;
  uint32_t c = FAT_ENT_EOC;
  if (index <= INT32_MAX) {
    std::lock_guard<std::mutex> lock(entry_->chain_mutex_);
    c = entry_->__getCluster(static_cast<int>(index), grow);
  }
  if (c == 1) TASSERTF_FAILED("cluster_number >= 2", ": %d %x\n", static_cast<int>(c), c);
  if (!validCluster(c)) {
    TLOG(kLogError, "[%s] __diskOffsetOf error: no cluster available\n", entry_->fullPath().c_str());
    return -1;
  }
  return static_cast<int64_t>(plix_->pbr_->clusterOffset(c)) + off % cluster_length_;
}

// Errors from flushing the buffer are dropped here; sync returns them.
int PLIX::File::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  __flushBuffer();
  return 0;
}

// Writes the buffered data, then the FAT window, then the directory record, each under its own
// lock. A reserved entry that is not yet secured keeps its record unchanged.
int PLIX::File::sync() {
  ssize_t r;
  bool rewrite;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_no_ == -1) return -EBADF;
    r = __flushBuffer();
    rewrite = modified_ && entry_ != nullptr && (!entry_->is_reserved_ || entry_->is_secured_);
  }
  if (r < 0) return static_cast<int>(r);
  if (plix_->pbr_ != nullptr) {
    std::lock_guard<std::mutex> lock(plix_->pbr_->fat_mutex_);
    if (plix_->pbr_->__flushFatBuf() < 0) return -EIO;
  }
  if (rewrite) {
    std::lock_guard<std::mutex> lock(entry_->files_mutex_);
    return entry_->update2(true, true, nullptr);
  }
  return 0;
}

int PLIX::File::close() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (file_no_ == -1) return -1;
  // Handles opened more than once share this object. Only the last close flushes and releases it.
  if (--open_count_ > 0) return 0;
  __flushBuffer();
  // Reading writes nothing: the record is rewritten only for a change.
  bool rewrite = modified_ && entry_ != nullptr && (!entry_->is_reserved_ || entry_->is_secured_);
  int handle = file_no_;
  // A file_no_ of -1 marks the handle closed, so later reads, writes and syncs return -EBADF.
  file_no_ = -1;
  bool accessed = accessed_, modified = modified_;
  // The file lock is dropped before freeFile and the FAT and record updates, which take the FAT
  // and entry locks.
  lock.unlock();
  int result = plix_->freeFile(handle);
  if (rewrite) {
    if (modified && plix_->pbr_ != nullptr) {
      std::lock_guard<std::mutex> fat(plix_->pbr_->fat_mutex_);
      plix_->pbr_->__flushFatBuf();
    }
    std::lock_guard<std::mutex> files(entry_->files_mutex_);
    entry_->update2(accessed, modified, nullptr);
  }
  return result;
}

// Runs under the entry's files_mutex_, which write holds when it calls here.
void PLIX::File::checkFiles(PLIX::DirEntry* entry) {
  if (!pending_read_service_) return;
  for (const auto& f : entry->files_)
    if (f->pending_read_ != nullptr) pending_read_service_(f.get());
}

// Writes under the file lock, then grows the entry size under files_mutex_. A reserved circular
// file keeps its pre-allocated size, and a reserved non-circular one grows with a warning.
// real_size_ follows the furthest byte written, and each advance lets pending readers run through
// checkFiles.
ssize_t PLIX::File::write(const void* data, size_t size, int64_t off, int32_t size_offset, uint32_t flags) {
  if (off < 0) return -EINVAL;
  ssize_t n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    n = __write(data, size, off, size_offset, flags);
  }
  if (n <= 0) return n;
  std::lock_guard<std::mutex> lock(entry_->files_mutex_);
  int64_t end = off + n;
  if (end > entry_->size_) {
    if (!entry_->is_reserved_) {
      entry_->size_ = end;
    } else if (!entry_->is_circular_) {
      TLOG(kLogWarn, "write: reserved file size changed to %zd (offset %jd, size %d) circular?%d\n",
           static_cast<ssize_t>(end), static_cast<intmax_t>(off), static_cast<int>(n), 0);
      entry_->size_ = end;
    }
  }
  if (end > entry_->real_size_) {
    entry_->real_size_ = end;
    checkFiles(entry_.get());
  }
  return n;
}

// size_offset is how many bytes at the end of this write are provisional. They stay in memory, so
// a later write can replace them before they reach the card. Header writes (MHDR, MHDR2) apply
// only to direct handles, and MHDR wins when both flags are set.
ssize_t PLIX::File::__write(const void* data, size_t size, int64_t off, int32_t size_offset, uint32_t flags) {
  if (file_no_ == -1) return -EBADF;
  if (off < 0) return -EINVAL;
  // A FAT32 record holds sizes below 4 GiB; nothing is written past that.
  if (off > kFileBytesMax || size > static_cast<uint64_t>(kFileBytesMax - off)) return -EFBIG;
  // The provisional tail must fit the spare area behind the buffer.
  if (size_offset < 0 || size_offset > SIZE_OFFSET_MAX) {
    TASSERTF_FAILED("size_offset <= SIZE_OFFSET_MAX", ": %d\n", size_offset);
    return -EINVAL;
  }
  if (mdat_buffer_ == nullptr || write_alignment_ < 512) return -ENOMEM;
  if (size == 0) return 0;
  bool header = is_direct_ && (flags & kWriteFlagMHDR) != 0;
  bool index = is_direct_ && (flags & kWriteFlagMHDR2) != 0 && !header;
  // Ordinary writes make sure the chain covers the range first. Header writes and writes flagged
  // no-prepare skip this.
  if ((flags & (kWriteFlagMHDR | kWriteFlagMHDR2 | kWriteFlagNoPrepare)) == 0) {
    if (size_offset != 0) TASSERT_FAILED("size_offset == 0");
    // Reserved and circular files keep their pre-allocated chains.
    if (!entry_->is_reserved_ && !entry_->is_circular_ && !entry_->is_dir_) {
      std::lock_guard<std::mutex> lock(entry_->chain_mutex_);
      entry_->__prepareClustersForWrite(off, size);
    }
  }
  const auto* p = static_cast<const uint8_t*>(data);
  if (header || index) {
    if (size_offset != 0) TASSERT_FAILED("size_offset == 0");
    return __writeHeader(p, size, off, index);
  }
  return __writeMdat(p, size, off, size_offset);
}

// Fills buffer[from, to) with the file bytes at off + from. Bytes past the file size stay zero,
// the rest come from the card unclipped, and any unflushed media bytes then replace them.
int PLIX::File::loadRegionLocked(uint8_t* buffer, int64_t off, size_t from, size_t to) {
  if (to <= from) return 0;
  memset(buffer + from, 0, to - from);
  int64_t start = off + static_cast<int64_t>(from);
  int64_t end = off + static_cast<int64_t>(to);
  if (end > entry_->size_) end = entry_->size_;
  if (end > start) {
    ssize_t r = __read(buffer + from, static_cast<size_t>(end - start), start, false);
    if (r < 0) return static_cast<int>(r);
    if (r != end - start) return -EIO;
  }
  // Media bytes not yet on the card win over the card's.
  overlayBufferLocked(buffer + from, to - from, start);
  return 0;
}

// Writes a header through its own cluster-aligned buffer (the MHDR2 buffer when `index` is set),
// rewriting the whole clusters around it. For example, with 32 KiB alignment, off 40 KiB and size
// 1 KiB: base is 32 KiB, lead 8 KiB and aligned 32 KiB. Bytes 0..8 KiB and 9..32 KiB are loaded,
// the header is copied in, and 32 KiB are written at 32 KiB. Returns `size`, not the aligned
// length.
ssize_t PLIX::File::__writeHeader(const uint8_t* data, size_t size, int64_t off, bool index) {
  const int64_t A = write_alignment_;
  if (index && size % 512 != 0) TASSERT_FAILED("(size%512) == 0");
  // The media data a header describes reaches the card before the header:
  // a cut between the two must never leave a header that promises records
  // the card does not hold.
  if (mdat_length_ > 0) {
    ssize_t f = __flushBuffer();
    if (f < 0) return f;
  }
  uint8_t*& buffer = index ? mhdr2_buffer_ : mhdr_buffer_;
  size_t& capacity = index ? mhdr2_buffer_size_ : mhdr_buffer_size_;
  size_t& length = index ? mhdr2_length_ : mhdr_length_;
  // The whole clusters around the header are rewritten.
  int64_t base = off - off % A;
  size_t lead = static_cast<size_t>(off - base);
  size_t aligned = static_cast<size_t>(roundUp(static_cast<int64_t>(lead + size), A));
  // The buffer only grows, and the old contents are copied across. A failed growth leaves the
  // previous buffer in use.
  if (aligned > capacity) {
    uint8_t* grown = alignedAlloc(aligned);
    if (grown == nullptr) {
      TASSERT_FAILED(index ? "mhdr2_buffer_" : "mhdr_buffer_");
      if (buffer == nullptr) {
        capacity = 0;
        length = 0;
      }
      return -1;
    }
    if (buffer != nullptr) memcpy(grown, buffer, capacity);
    free(buffer);
    buffer = grown;
    capacity = aligned;
  }
  if (index && capacity % 512 != 0) TASSERT_FAILED("(mhdr2_buffer_size_%512) == 0");
  if (!index && capacity % 512 != 0) TASSERT_FAILED("(mhdr_buffer_size_%512) == 0");
  // Read-modify-write: what the clusters hold around the header stays.
  int r = loadRegionLocked(buffer, base, 0, lead);
  if (r == 0) r = loadRegionLocked(buffer, base, lead + size, aligned);
  if (r < 0) return r;
  if (!index) mhdr_loaded_ = true;
  memcpy(buffer + lead, data, size);
  length = aligned;
  (index ? mhdr2_offset_ : mhdr_offset_) = off;
  bool& checked = index ? mhdr2_checked_ : mhdr_checked_;
  // The header's disk placement is checked once per buffer kind, and a misaligned header is only
  // logged.
  if (!checked) {
    checked = true;
    int64_t disk = __diskOffsetOf(off, false);
    bool misaligned = disk % A != 0;
    (index ? mhdr2_misaligned_ : mhdr_misaligned_) = misaligned;
    if (misaligned)
      TLOG(kLogWarn,
           index ? "MHDR2 (IDX) offset misaligned: offset 0x%jx (0x%jx) wr 0x%jx ==> may cause poor write performance!\n"
                 : "MHDR offset misaligned: offset 0x%jx (0x%jx) wr 0x%jx ==> may cause poor write performance!\n",
           static_cast<uintmax_t>(disk), static_cast<uintmax_t>(off), static_cast<uintmax_t>(A));
  }
  ssize_t w = __write2(buffer, aligned, base, true, file_no_, index ? 639 : 588);
  if (w < 0) return w;
  modified_ = true;
  accessed_ = true;
  return static_cast<ssize_t>(size);
}

// Buffers media data so that the card mostly sees aligned writes of whole buffers of B bytes. The
// last S bytes of each call are provisional and stay in memory. mdat_size_offset_ is the length of
// that provisional tail inside the buffer.
ssize_t PLIX::File::__writeMdat(const uint8_t* p, size_t n, int64_t off, int32_t S) {
  const size_t size = n;
  const size_t B = mdat_buffer_size_;
  const int64_t A = write_alignment_;
  const int64_t start_off = off;
  for (;;) {
    if (mdat_length_ > 0) {
      if (static_cast<size_t>(mdat_length_) > B + SIZE_OFFSET_MAX)
        TASSERTF_FAILED("mdat_length_ <= mdat_buffer_size_", ": %zd <= %zd, size offset %lld\n",
                        static_cast<ssize_t>(mdat_length_), static_cast<ssize_t>(B),
                        static_cast<long long>(mdat_size_offset_));
      if ((mdat_offset_ & (A - 1)) != 0)
        TASSERTF_FAILED("(mdat_offset_&(write_alignment_-1)) == 0", ": file %d, %jx %zx %jx\n", file_no_,
                        static_cast<uintmax_t>(mdat_offset_), B, static_cast<uintmax_t>(mdat_offset_ % B));
      // E is where committed data ends. A write continues the buffer only when it starts exactly
      // there, and it overwrites the provisional tail.
      int64_t E = mdat_offset_ + mdat_length_ - mdat_size_offset_;
      // Any other start flushes the buffer and restarts it empty at off; the lookahead below then
      // realigns it.
      if (off != E) {
        if (plix_->log_flags_ & kTraceWriteEnd)
          __tlog0(kWriterTraceLevel, LOG_TAG, "WRITE(%d) **** discontinous: x%jx != x%jx\n", file_no_,
                  static_cast<uintmax_t>(off), static_cast<uintmax_t>(E));
        __flushBuffer();
        mdat_offset_ = off;
        mdat_length_ = 0;
        mdat_size_offset_ = 0;
        continue;
      }
      mdat_length_ -= static_cast<int32_t>(mdat_size_offset_);
      if (mdat_length_ < 0 || static_cast<size_t>(mdat_length_) >= B)
        TASSERTF_FAILED("mdat_length_ >= 0 && mdat_length_ < mdat_buffer_size_", ": fd %d %zd %zd\n", file_no_,
                        static_cast<ssize_t>(mdat_length_), n);
      size_t L = static_cast<size_t>(mdat_length_);
      // Strictly below B, the bytes are appended and the new tail stays provisional.
      if (L + n < B) {
        memcpy(mdat_buffer_ + L, p, n);
        mdat_length_ += static_cast<int32_t>(n);
        mdat_size_offset_ = S < mdat_length_ ? S : mdat_length_;
        modified_ = accessed_ = true;
        return static_cast<ssize_t>(size);
      }
      size_t fill = B - L;
      memcpy(mdat_buffer_ + L, p, fill);
      size_t rest = n - fill;
      // rest < S means the provisional tail reaches back into the full buffer, so the buffer
      // cannot be written yet. mdat_length_ then exceeds B until a flush.
      if (rest < static_cast<size_t>(S)) {
        // Everything left is provisional: park it behind the buffer.
        memcpy(mdat_buffer_ + B, p + fill, rest);
        mdat_length_ = static_cast<int32_t>(B + rest);
        mdat_size_offset_ = S;
        modified_ = accessed_ = true;
        return static_cast<ssize_t>(size);
      }
      // A full buffer goes to the card, and the remaining input continues at the next aligned
      // offset.
      ssize_t w = __write2(mdat_buffer_, B, mdat_offset_, false, file_no_, 712);
      if (w != static_cast<ssize_t>(B)) {
        TASSERT_FAILED("length == mdat_buffer_size_");
        mdat_length_ = static_cast<int32_t>(B);
        mdat_size_offset_ = 0;
        return w < 0 ? w : -EIO;
      }
      mdat_offset_ += static_cast<int64_t>(B);
      mdat_length_ = 0;
      mdat_size_offset_ = 0;
      p += fill;
      n = rest;
      off = mdat_offset_;
      if (n == 0) {
        modified_ = accessed_ = true;
        return static_cast<ssize_t>(size);
      }
    }
    if (mdat_length_ != 0) TASSERT_FAILED("mdat_length_ == 0");
    // An unaligned start with an empty buffer needs a lookahead first.
    if (off % A == 0) break;
    // Lookahead: the head of the cluster comes from the card.
    int64_t aligned_offset = off - off % A;
    int64_t lookahead = off - aligned_offset;
    // The lookahead must already be a multiple of 512. For example, off 40 KiB with A of 32 KiB
    // reads 8 KiB of the cluster head.
    int64_t read_size = roundUp(lookahead, 512);
    if (read_size > A) read_size = A;
    if (lookahead % 512 != 0) TASSERT_FAILED("lookahead_size%512 == 0");
    memset(mdat_buffer_, 0, static_cast<size_t>(read_size));
    int64_t have = entry_->size_ - aligned_offset;
    if (have > read_size) have = read_size;
    // Only bytes inside the file are read; beyond the size the head stays zero.
    if (have > 0) {
      ssize_t r = __read(mdat_buffer_, static_cast<size_t>(read_size), aligned_offset, false);
      if (r != read_size) {
        TASSERTF_FAILED("read_size == lookahead_size", ": %zd == %zd\n", static_cast<ssize_t>(r),
                        static_cast<ssize_t>(read_size));
        return -1;
      }
    }
    // The next pass appends at E = aligned_offset + lookahead, which equals off.
    mdat_offset_ = aligned_offset;
    mdat_length_ = static_cast<int32_t>(lookahead);
    mdat_size_offset_ = 0;
  }

  // Aligned placement.
  size_t rem = n % B;
  size_t whole = n - rem;
  if (whole > 0 && rem >= static_cast<size_t>(S)) {
    ssize_t w = __write2(p, whole, off, false, file_no_, 786);
    if (w != static_cast<ssize_t>(whole)) {
      TASSERT_FAILED("length == size");
      return w < 0 ? w : -1;
    }
    off += static_cast<int64_t>(whole);
    p += whole;
  } else if (whole > 0) {
    size_t chunk_count = whole / B;
    if (chunk_count > 1) {
      ssize_t w = __write2(p, whole - B, off, false, file_no_, 774);
      if (w != static_cast<ssize_t>(whole - B)) {
        TASSERT_FAILED("length == size");
        return w < 0 ? w : -1;
      }
      off += static_cast<int64_t>(whole - B);
      p += whole - B;
    }
    rem += B;
  }
  if (rem >= static_cast<size_t>(S)) {
    if (rem > B + SIZE_OFFSET_MAX)
      TASSERTF_FAILED("unaligned_size <= mdat_buffer_size_ + SIZE_OFFSET_MAX", ": file %d %zd <= %zd\n", file_no_, rem,
                      B + SIZE_OFFSET_MAX);
    mdat_offset_ = off;
    mdat_length_ = static_cast<int32_t>(rem);
    memcpy(mdat_buffer_, p, rem);
  } else {
    // The provisional tail reaches back before `off`: keep the bytes in
    // front of it so that the next write can start over inside them.
    int64_t back = off < static_cast<int64_t>(B) ? off : static_cast<int64_t>(B);
    if (back > 0) {
      // The bytes before off come from this call's input when it started early enough, and
      // otherwise from the card. For example, with off 128 KiB, n 4 KiB, S 8 KiB and B 64 KiB, the
      // buffer covers 64..132 KiB with 8 KiB provisional. The committed end is then 124 KiB, so a
      // write starting there continues it.
      if (start_off <= off - back) {
        memcpy(mdat_buffer_, p - back, static_cast<size_t>(back));
      } else {
        ssize_t r = __read(mdat_buffer_, static_cast<size_t>(back), off - back, false);
        if (r != back) {
          TASSERT_FAILED("length == (ssize_t)mdat_buffer_size_");
          return -1;
        }
      }
    }
    mdat_offset_ = off - back;
    memcpy(mdat_buffer_ + back, p, rem);
    mdat_length_ = static_cast<int32_t>(back + static_cast<int64_t>(rem));
  }
  // The provisional tail never exceeds the buffered length.
  mdat_size_offset_ = S < mdat_length_ ? S : mdat_length_;
  modified_ = true;
  accessed_ = true;
  return static_cast<ssize_t>(size);
}

// Writes out the buffer and returns the bytes released, or a write error. Parked bytes go first:
// one full B chunk is written and the overflow moved to the front. The rest is written as whole
// alignment units, padded with the card's bytes up to the file size and zeros after it. For
// example, with A 32 KiB, B 64 KiB, 10 KiB buffered and the file reaching 50 KiB past
// mdat_offset_, 64 KiB are written.
ssize_t PLIX::File::__flushBuffer() {
  if (mdat_length_ <= 0) return 0;
  const int64_t B = static_cast<int64_t>(mdat_buffer_size_);
  const int64_t A = write_alignment_;
  if (cluster_length_ != write_alignment_) TASSERT_FAILED("cluster_length_ == write_alignment_");
  if ((mdat_offset_ & (A - 1)) != 0)
    TASSERTF_FAILED("(mdat_offset_&(write_alignment_-1)) == 0", ": file %d, %jx %zx %jx\n", file_no_,
                    static_cast<uintmax_t>(mdat_offset_), static_cast<size_t>(B),
                    static_cast<uintmax_t>(mdat_offset_ % B));
  ssize_t released = mdat_length_;
  ssize_t result = 0;
  // Parked bytes behind the buffer are written too.
  if (mdat_length_ > B) {
    ssize_t w = __write2(mdat_buffer_, static_cast<size_t>(B), mdat_offset_, false, file_no_, 917);
    if (w < 0) result = w;
    memmove(mdat_buffer_, mdat_buffer_ + B, static_cast<size_t>(mdat_length_ - B));
    mdat_offset_ += B;
    mdat_length_ -= static_cast<int32_t>(B);
  }
  int64_t L = mdat_length_;
  int64_t want = entry_->size_ - mdat_offset_;
  if (want < L) want = L;
  int64_t aligned_length = roundUp(want, A);
  if (aligned_length > B) aligned_length = B;
  if (aligned_length <= 0) TASSERT_FAILED("aligned_length > 0 && aligned_length <= mdat_buffer_size_");
  memset(mdat_buffer_ + L, 0, static_cast<size_t>(aligned_length - L));
  int64_t card_end = entry_->size_ - mdat_offset_;
  if (card_end > aligned_length) card_end = aligned_length;
  if (card_end > L) {
    // File data behind the buffered bytes stays as the card holds it.
    ssize_t r = __read(mdat_buffer_ + L, static_cast<size_t>(card_end - L), mdat_offset_ + L, false);
    if (r != card_end - L)
      TASSERTF_FAILED("length == aligned_length", ": %zd == %zd\n", static_cast<ssize_t>(r),
                      static_cast<ssize_t>(card_end - L));
  }
  ssize_t w = __write2(mdat_buffer_, static_cast<size_t>(aligned_length), mdat_offset_, false, file_no_, 917);
  if (w < 0) result = w;
  // mdat_offset_ ends right after the buffered bytes, possibly unaligned. Because the buffer is
  // then empty, the next write realigns through the lookahead.
  mdat_offset_ += L;
  mdat_length_ = 0;
  mdat_size_offset_ = 0;
  return result < 0 ? result : released;
}

// Writes `length` bytes at the aligned file offset `off` straight to the card as sector-write
// requests. `head` only picks the trace tag, and call_site only appears in traces.
ssize_t PLIX::File::__write2(const void* data, size_t length, int64_t off, bool head, int file_no, int call_site) {
  const int64_t cl = cluster_length_;
  if ((off & (write_alignment_ - 1)) != 0) {
    TASSERTF_FAILED("(off&(write_alignment_-1)) == 0", ": file %d, off %jx size %zx\n", file_no,
                    static_cast<uintmax_t>(off), length);
    return -EINVAL;
  }
  if (length == 0) return 0;
  // Every cluster of the range must exist before anything is written.
  if (__diskOffsetOf(off + static_cast<int64_t>(length) - 1, true) < 0) return -ENOSPC;
  int64_t D = __diskOffsetOf(off, true);
  if (D < 0) return -ENOSPC;
  const auto* ptr = static_cast<const uint8_t*>(data);
  ssize_t written = 0;
  const int64_t B = static_cast<int64_t>(mdat_buffer_size_);
  const int64_t limit = plix_->cmd25_size_max_;

  // Sends one request of len bytes, a multiple of 512, at disk offset `disk` from ptr. A short
  // count returns -1, and earlier requests stay on the card.
  auto device = [&](int64_t disk, int64_t len, bool last, int64_t next_disk, int64_t piece) -> int {
    if (len <= 0 || len % 512 != 0) TASSERTF_FAILED("length > 0 && (length%512) == 0", ": %d\n", static_cast<int>(len));
    int sectors = static_cast<int>(len / 512);
    const char* tag = head ? "HEAD" : last ? "DAT1" : "DAT0";
    if (plix_->log_flags_ & kTraceWriteStart) {
      if (last)
        __tlog0(kWriterTraceLevel, LOG_TAG, "{ %s.WR %5d %6d offset@%16jx length %8zx sectors#%5d\n", tag, file_no,
                call_site, static_cast<uintmax_t>(disk), static_cast<size_t>(len), sectors);
      else
        __tlog0(kWriterTraceLevel, LOG_TAG,
                "{ %s.WR %5d %6d offset@%16jx length %8zx sectors#%5d disk offset@%jx, sublength %zd\n", tag, file_no,
                call_site, static_cast<uintmax_t>(disk), static_cast<size_t>(len), sectors,
                static_cast<uintmax_t>(next_disk), static_cast<ssize_t>(piece));
    }
    carddrv::SectorRequest req{static_cast<uint32_t>(disk / 512), static_cast<uint32_t>(sectors),
                               const_cast<uint8_t*>(ptr)};
    uint64_t t0 = corva::getMonotonicTimeUsec();
    int result = plix_->__devIoctl(plix_->dev_fd_, carddrv::kWriteSectors, &req);
    if (result != sectors) TASSERTF_FAILED("result == data.count", ": %d == %d\n", result, sectors);
    if (plix_->log_flags_ & kTraceWriteEnd)
      __tlog0(kWriterTraceLevel, LOG_TAG, "} %s.WR %5d %6d offset@%16jx length %8zx sectors#%5d of %5d %8lld usec\n",
              tag, file_no, call_site, static_cast<uintmax_t>(disk), static_cast<size_t>(len), result, sectors,
              static_cast<long long>(corva::getMonotonicTimeUsec() - t0));
    if (result != sectors) return -1;
    ptr += len;
    written += len;
    return 0;
  };

  int64_t piece = cl - off % cl;
  if (piece > static_cast<int64_t>(length)) piece = static_cast<int64_t>(length);
  int64_t run_start = D;
  int64_t run_len = piece;
  int64_t remaining = static_cast<int64_t>(length) - piece;
  int64_t next = off + piece;
  // Pieces whose disk offsets continue the run join it while the run stays below cmd25_size_max_.
  // For example, with B 64 KiB, adjacent 32 KiB clusters and a 256 KiB limit: at 224 KiB the next
  // piece would reach the limit, so 192 KiB are written and the run goes on with 64 KiB. A gap
  // writes the whole run and starts a new one at Dn.
  while (remaining > 0) {
    int64_t Dn = __diskOffsetOf(next, true);
    if (Dn < 0) return -ENOSPC;
    piece = cl - next % cl;
    if (piece > remaining) piece = remaining;
    bool continues = Dn == run_start + run_len;
    if (continues && run_len + piece < limit) {
      run_len += piece;
    } else {
      int64_t count = run_len;
      // A run cut by the limit alone ends on a chunk boundary.
      if (continues && B < run_len) count = B * (run_len / B);
      if (device(run_start, count, false, Dn, piece) < 0) return -1;
      if (continues) {
        run_start += count;
        run_len = run_len - count + piece;
      } else {
        run_start = Dn;
        run_len = piece;
      }
    }
    next += piece;
    remaining -= piece;
  }
  if (run_len % 512 != 0) TASSERT_FAILED("(length%512) == 0");
  if (device(run_start, run_len, true, 0, 0) < 0) return -1;
  // After the final request, sleeps 10 ms for each request that __devIoctlCount reports.
  int in_flight = plix_->__devIoctlCount();
  if (in_flight >= 1) clk::sleep_ms(10 * static_cast<uint64_t>(in_flight));
  return written;
}

}  // namespace plix
