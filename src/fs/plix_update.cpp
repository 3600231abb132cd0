// Entry updates, deletion and move; securing files and rewriting
// directories; child creation in ordinary folders.
#include <cerrno>
#include <cstring>
#include <new>

#include "Log.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_ondisk.h"

// Tag and file name that are passed to the __tassertf calls below, together with __func__ and
// __LINE__.
#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

using ondisk::store16;
using ondisk::store32;

namespace {

// Each read or write below sets errno to 0 just before the call, so a nonzero errno here came from
// that call. A short count that left errno at 0 is still reported, as the fallback (EIO), instead
// of as success.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

// Overwrites only the name, attribute, times, dates, the two cluster halves and the size of r from
// the in-memory fields; every other byte keeps what r held. Callers therefore fill r first, from
// the card or from dir_ent_. For example, start_cluster_ 0x00012345 is stored as high 0x0001 and
// low 0x2345. size_ is cut to 32 bits.
void PLIX::DirEntry::buildShortRecord(uint8_t r[32]) const {
  recordName83(short_name_, r);
  r[ondisk::kAttr] = attr_;
  store16(r + ondisk::kCrtTime, crt_time_);
  store16(r + ondisk::kCrtDate, crt_date_);
  store16(r + ondisk::kAccDate, acc_date_);
  store16(r + ondisk::kClusterHigh, static_cast<uint16_t>(start_cluster_ >> 16));
  store16(r + ondisk::kWrtTime, wrt_time_);
  store16(r + ondisk::kWrtDate, wrt_date_);
  store16(r + ondisk::kClusterLow, static_cast<uint16_t>(start_cluster_ & 0xFFFF));
  store32(r + ondisk::kFileSize, static_cast<uint32_t>(size_));
}

// Sets the access date and the write date and time from the caller's values; the time part of the
// access stamp is computed but dropped. Both pointers must be non-null and the entry must have a
// record offset. The record is read from the card first, so bytes that buildShortRecord does not
// set keep their on-card values. The result is cached in dir_ent_ before it is written back.
int PLIX::DirEntry::touch(const time_t* atime, const time_t* mtime) {
  if (dir_ent_disk_off_ == 0) {
    TASSERT_FAILED("dir_ent_disk_off_ != 0ll");
    return -EINVAL;
  }
  uint16_t t;
  atime_ = *atime;
  timeToFat(*atime, &acc_date_, &t);
  mtime_ = *mtime;
  timeToFat(*mtime, &wrt_date_, &wrt_time_);
  uint8_t r[32];
  errno = 0;
  if (plix_->read(r, 32, dir_ent_disk_off_, true) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] update error %d(%s)\n", fullPath().c_str(), e, strerror(e));
    return -e;
  }
  buildShortRecord(r);
  memcpy(dir_ent_, r, 32);
  errno = 0;
  if (plix_->write(r, 32, dir_ent_disk_off_, -10, -11) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] touch error %d(%s)\n", fullPath().c_str(), e, strerror(e));
    return -e;
  }
  return 0;
}

// Stamps the access date, and on modification the write date and time, with clk::now(). Unlinked
// entries return 0 and change nothing. Unlike touch, this never refreshes dir_ent_.
int PLIX::DirEntry::update(bool is_accessed, bool is_modified, uint8_t* out) {
  if (!is_accessed && !is_modified) TASSERT_FAILED("is_accessed || is_modified");
  if (!isArchive()) TASSERT_FAILED("isArchive()");
  if (is_unlinked_) return 0;
  if (dir_ent_disk_off_ == 0) {
    TASSERT_FAILED("dir_ent_disk_off_ != 0");
    return -EINVAL;
  }
  time_t now = clk::now();
  uint16_t date, time;
  timeToFat(now, &date, &time);
  if (is_accessed || is_modified) {
    atime_ = now;
    acc_date_ = date;
  }
  if (is_modified) {
    mtime_ = now;
    wrt_date_ = date;
    wrt_time_ = time;
  }
  // With out given, nothing is read or written: only the fields that buildShortRecord owns are
  // stored into out, so the caller's buffer must already hold the rest of the record, and the
  // caller writes it.
  if (out != nullptr) {
    buildShortRecord(out);
    return 0;
  }
  // A read-modify-write of the one 32-byte record, so bytes this entry does not track keep their
  // on-card values.
  uint8_t r[32];
  errno = 0;
  if (plix_->read(r, 32, dir_ent_disk_off_, true) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] update error %d(%s)\n", fullPath().c_str(), e, strerror(e));
    return -e;
  }
  buildShortRecord(r);
  errno = 0;
  if (plix_->write(r, 32, dir_ent_disk_off_, -10, -12) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] update error %d(%s)\n", fullPath().c_str(), e, strerror(e));
    return -e;
  }
  return 0;
}

// The times and size as the card holds them, so a later rewrite starts from
// these, never from older ones. Only these fields: the attribute byte may
// have been changed meanwhile by another handle (the flag ioctl).
void PLIX::DirEntry::keepWrittenTimesAndSize(const uint8_t* r) {
  for (size_t off : {ondisk::kAccDate, ondisk::kWrtDate, ondisk::kWrtTime}) memcpy(dir_ent_ + off, r + off, 2);
  memcpy(dir_ent_ + ondisk::kFileSize, r + ondisk::kFileSize, 4);
}

// Works from the cached dir_ent_ instead of reading the card, so it costs one write and no read.
// Only the name, access and write stamps and the size change; the attribute, cluster and other
// bytes stay as dir_ent_ has them. A reserved entry that is not yet secured is skipped with a
// warning and returns 0.
int PLIX::DirEntry::update2(bool is_accessed, bool is_modified, uint8_t* out) {
  if (!is_accessed && !is_modified) TASSERT_FAILED("is_accessed || is_modified");
  if (is_reserved_ && !is_secured_) {
    TLOG(kLogWarn,
         "DELAY_RESERVED_FILE_CREATE enabled, but not secured yet. ignore this request on \"%s\".\n",
         name_.c_str());
    return 0;
  }
  if (is_unlinked_) return 0;
  if (!isArchive()) TASSERT_FAILED("isArchive()");
  if (dir_ent_disk_off_ == 0) {
    TASSERT_FAILED("dir_ent_disk_off_ != 0");
    return -EINVAL;
  }
  uint8_t r[32];
  memcpy(r, dir_ent_, 32);
  recordName83(short_name_, r);
  time_t now = clk::now();
  uint16_t date, time;
  timeToFat(now, &date, &time);
  if (is_accessed || is_modified) {
    atime_ = now;
    acc_date_ = date;
    store16(r + ondisk::kAccDate, date);
  }
  if (is_modified) {
    mtime_ = now;
    wrt_date_ = date;
    wrt_time_ = time;
    store16(r + ondisk::kWrtDate, date);
    store16(r + ondisk::kWrtTime, time);
  }
  store32(r + ondisk::kFileSize, static_cast<uint32_t>(size_));
  if (out != nullptr) {
    // dir_ent_ takes the new times and size now, before the caller has written out to the card.
    memcpy(out, r, 32);
    keepWrittenTimesAndSize(r);
    return 0;
  }
  errno = 0;
  if (plix_->write(r, 32, dir_ent_disk_off_, -10, -13) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] update error %d(%s)\n", fullPath().c_str(), e, strerror(e));
    return -e;
  }
  keepWrittenTimesAndSize(r);
  return 0;
}

// Frees everything a non-reserved entry holds and sets its size to 0. This method writes no
// directory record itself: only start_cluster_ and the cached dir_ent_ lose the first cluster.
int PLIX::DirEntry::truncate() {
  // A reserved file keeps its pre-allocated chain: only the written length
  // goes back to 0.
  if (is_reserved_) {
    std::lock_guard<std::mutex> lock(files_mutex_);
    real_size_ = 0;
    return 0;
  }
  if (start_cluster_ != 0) {
    PBR* pbr = plix_->pbr_;
    std::lock_guard<std::mutex> lock(pbr->fat_mutex_);
    // The chain is freed and the FAT buffer flushed under fat_mutex_, so no other allocation sees
    // half-freed entries.
    pbr->__freeClusterChain(start_cluster_);
    pbr->__flushFatBuf();
    start_cluster_ = 0;
    ondisk::setFirstCluster(dir_ent_, 0);
  }
  size_ = real_size_ = 0;
  std::lock_guard<std::mutex> lock(chain_mutex_);
  // Swapping with empty containers releases their storage, not only their contents.
  std::vector<uint8_t>().swap(entry_map_);
  ClusterRuns().swap(fat_entries_);
  return 0;
}

// Turns the disk offset of a child's record into an index in this directory's entry_map_ and
// stores value there. A zero or negative offset, or an index outside the map, returns -1. A byte
// that differs from expected only raises an assertion: value is stored anyway. delChild and
// moveChild pass the child's first short-name character as expected and the deleted mark as value.
int PLIX::DirEntry::changeEntryMapValue(const DirEntry* child, int64_t offset, uint8_t expected, uint8_t value) {
  std::lock_guard<std::mutex> lock(chain_mutex_);
  if (offset == 0) {
    TASSERT_FAILED("disk_off != 0ll");
    return -1;
  }
  if (offset < 0) return -1;
  int s = __diskOffsetToEntryIndex(offset);
  if (s < 0 || static_cast<size_t>(s) >= entry_map_.size()) {
    __tassertf("entry_index >= 0 && entry_map_.size() > entry_index", LOG_TAG, __func__, LOG_FILE, __LINE__,
               ": [%s]'s entry [%s], %d >= 0 && %d > %d\n", fullPath().c_str(), child->fullPath().c_str(), s,
               static_cast<int>(entry_map_.size()), s);
    TLOG(kLogError, "[%s] can't get entry ([%s]) index from disk offset %jd\n", fullPath().c_str(),
         child->fullPath().c_str(), static_cast<intmax_t>(offset));
    return -1;
  }
  if (entry_map_[static_cast<size_t>(s)] != expected)
    __tassertf("entry_map_[entry_index] == org", LOG_TAG, __func__, LOG_FILE, __LINE__,
               ": [%s]'s [%s] @ %jd [%d] %02x == %02x\n", fullPath().c_str(), child->fullPath().c_str(),
               static_cast<intmax_t>(offset), s, entry_map_[static_cast<size_t>(s)], expected);
  entry_map_[static_cast<size_t>(s)] = value;
  return 0;
}

namespace {

// Marks a child's long-name records deleted on the card and in the map of
// the directory that holds them.
void deleteLongNameRecords(PLIX* plix, PLIX::DirEntry* dir, PLIX::DirEntry* child) {
  // Bounded by both the child's count and kMaxLfnEntries. An offset of 0 or less marks a slot that
  // was never set, and it is skipped.
  for (int k = 0; k < child->lfn_ent_count_ && k < kMaxLfnEntries; ++k) {
    int64_t off = child->lfn_ent_disk_offsets_[k];
    if (off <= 0) continue;
    uint8_t e5 = ondisk::kDeletedMark;
    // Only the first byte of each 32-byte record is rewritten. The map is updated only when that
    // byte reached the card, and failures are not reported to the caller.
    if (plix->write(&e5, 1, off, -10, -14) == 1) {
      std::lock_guard<std::mutex> lock(dir->chain_mutex_);
      int s = dir->__diskOffsetToEntryIndex(off);
      if (s >= 0 && static_cast<size_t>(s) < dir->entry_map_.size()) dir->entry_map_[static_cast<size_t>(s)] = ondisk::kDeletedMark;
    }
  }
}

}  // namespace

// Runs the checks first: it must be this entry's child and have a record, must not be a reserved
// folder, a non-empty directory or a file with open handles. It then marks the map slot deleted,
// rebuilds the record from the current fields and writes it with the deleted mark. Next it
// releases either the reserved-file slot or the long name and clusters, and finally detaches the
// child. A map failure returns -1, not an errno value.
int PLIX::DirEntry::delChild(const std::shared_ptr<DirEntry>& child) {
  if (child->parent_ != this) return -ENOENT;
  if (child->dir_ent_disk_off_ == 0) {
    TASSERT_FAILED("child->dir_ent_disk_off_ != 0ll");
    return -EINVAL;
  }
  if (child->isDir()) {
    if (child->plix_folder_ != nullptr || plix_->isPLIXFolderEntry(child)) {
      TLOG(kLogError, "PLIX reserved folder \"%s\" can not be deleted\n", child->fullPath().c_str());
      return -EACCES;
    }
    int n = child->getChildCount();
    if (n >= 1) {
      TLOG(kLogError, "[%s] is not empty. %d valid entries exist\n", child->fullPath().c_str(), n);
      return -ENOTEMPTY;
    }
  } else if (child->isArchive()) {
    std::lock_guard<std::mutex> lock(child->files_mutex_);
    if (!child->files_.empty()) {
      TLOG(kLogError, "[%s] is busy, opened files#%d\n", child->fullPath().c_str(),
           static_cast<int>(child->files_.size()));
      return -EBUSY;
    }
  }
  // The first short-name character is what the map holds for a live record; an empty name gives 0.
  uint8_t first = static_cast<uint8_t>(child->short_name_.empty() ? 0 : child->short_name_[0]);
  if (changeEntryMapValue(child.get(), child->dir_ent_disk_off_, first, ondisk::kDeletedMark) < 0) return -1;
  time_t now = clk::now();
  uint16_t t;
  timeToFat(now, &child->acc_date_, &t);
  child->atime_ = now;
  uint8_t r[32] = {};
  errno = 0;
  // Read first so bytes outside buildShortRecord's fields keep their on-card values.
  if (plix_->read(r, 32, child->dir_ent_disk_off_, true) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] delete error %d(%s)\n", child->fullPath().c_str(), e, strerror(e));
    return -e;
  }
  child->buildShortRecord(r);
  r[0] = ondisk::kDeletedMark;
  // Byte 0 becomes the deleted mark, so the original first character is kept in its own byte.
  r[ondisk::kDeletedFirstChar] = first;
  memcpy(child->dir_ent_, r, 32);
  errno = 0;
  if (plix_->write(r, 32, child->dir_ent_disk_off_, -10, -15) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] delete error %d(%s)\n", child->fullPath().c_str(), e, strerror(e));
    return -e;
  }
  // In a reserved folder a deleted file only frees its table slot and decrements the used count;
  // its long-name records and cluster chain are left on the card. A count already at 0 asserts
  // instead of wrapping.
  if (plix_folder_ != nullptr && child->isArchive()) {
    std::lock_guard<std::mutex> lock(plix_->tree_mutex_);
    if (plix_folder_->used == 0) {
      TASSERTF_FAILED("plix_folder->used >= 0", ": %d >= 0\n", -1);
    } else {
      --plix_folder_->used;
    }
    int i = __getPLIXFileIndex(child->dir_ent_disk_off_);
    if (i >= 0) {
      PLIXFile& f = plix_reserved_files_[static_cast<size_t>(i)];
      if (!f.used_) TASSERT_FAILED("plix_reserved_files_[index].used_ == true");
      f.used_ = false;
      f.entry_.reset();
    }
  } else {
    // Ordinary folders: the long name goes with the short record.
    deleteLongNameRecords(plix_, this, child.get());
    // The chain goes back to the FAT, but the child's start_cluster_ and cached record keep the
    // old value.
    if (child->start_cluster_ != 0) {
      PBR* pbr = plix_->pbr_;
      std::lock_guard<std::mutex> lock(pbr->fat_mutex_);
      pbr->__freeClusterChain(child->start_cluster_);
      pbr->__flushFatBuf();
    }
  }
  removeChild(child, true);
  return 0;
}

// A linear search of the reserved-file table by record offset. It returns -1 when nothing matches,
// or when this is not a reserved folder or the table is empty.
int PLIX::DirEntry::__getPLIXFileIndex(int64_t offset) {
  if (plix_folder_ == nullptr || plix_reserved_files_.empty()) {
    __tassertf("plix_folder_ != nullptr && plix_reserved_files_.size() > 0", LOG_TAG, __func__, LOG_FILE, __LINE__,
               ": %p != nullptr && %zd > 0\n", static_cast<void*>(plix_folder_),
               static_cast<ssize_t>(plix_reserved_files_.size()));
    return -1;
  }
  for (size_t i = 0; i < plix_reserved_files_.size(); ++i)
    if (plix_reserved_files_[i].dir_ent_disk_off_ == offset) return static_cast<int>(i);
  return -1;
}

// Returns the first child whose record sits at offset, searching under children_mutex_. On a
// folder that is not reserved it only asserts and still searches.
std::shared_ptr<PLIX::DirEntry> PLIX::DirEntry::findPLIXChild(int64_t offset) {
  if (plix_folder_ == nullptr)
    __tassertf("plix_folder_ != nullptr", LOG_TAG, __func__, LOG_FILE, __LINE__,
               "WARN: this call should be applied to plix folder only!\n");
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (const auto& c : children_) {
    if (c->dir_ent_disk_off_ != offset) continue;
    if (!c->isArchive()) TASSERT_FAILED("child->isArchive()");
    return c;
  }
  TLOG(kLogError, "[%s] no child found of dir_ent_disk_off %jd\n", fullPath().c_str(), static_cast<intmax_t>(offset));
  return nullptr;
}

// Takes no lock: the caller must hold children_mutex_, as removePLIXFile does. It only drops the
// child from children_; the card and entry_map_ are untouched. first_byte receives the first
// short-name character, or 0 if the name is empty.
int PLIX::DirEntry::__removePLIXFile(int64_t offset, uint8_t* first_byte) {
  if (plix_folder_ == nullptr)
    __tassertf("plix_folder_ != nullptr", LOG_TAG, __func__, LOG_FILE, __LINE__,
               "WARN: this call should be applied to plix folder only!\n");
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if ((*it)->dir_ent_disk_off_ != offset) continue;
    if (!(*it)->isArchive()) TASSERT_FAILED("child->isArchive()");
    if (first_byte != nullptr) *first_byte = static_cast<uint8_t>((*it)->short_name_.empty() ? 0 : (*it)->short_name_[0]);
    children_.erase(it);
    return 0;
  }
  TLOG(kLogError, "[%s] no child found of dir_ent_disk_off %jd\n", fullPath().c_str(), static_cast<intmax_t>(offset));
  return -1;
}

int PLIX::DirEntry::removePLIXFile(int64_t offset, uint8_t* first_byte) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  return __removePLIXFile(offset, first_byte);
}

// Writes the new records in `to` first, then deletes the old ones here, then moves the in-memory
// entry. Reserved entries and reserved targets are refused. A failure before the new short record
// is written returns -1 with the child still at its old place. Failures after that point are only
// logged.
int PLIX::DirEntry::moveChild(const std::shared_ptr<DirEntry>& child, const std::shared_ptr<DirEntry>& to,
                              const char* name) {
  if (!to) {
    TASSERT_FAILED("to_parent != nullptr");
    return -1;
  }
  if (child->dir_ent_disk_off_ == 0) {
    TASSERT_FAILED("child->dir_ent_disk_off_ != 0ll");
    TLOG(kLogError, "moving \"%s\" dir_ent_disk_off_ is 0!\n", child->fullPath().c_str());
    return -EINVAL;
  }
  if (plix_->isPLIXFolderEntry(child)) {
    TLOG(kLogError, "[%s] reserved from-entry can not be moved!\n", child->name_.c_str());
    return -1;
  }
  if (plix_->isPLIXFolderEntry(to) || to->plix_folder_ != nullptr) {
    TLOG(kLogError, "[%s] entry can not be moved to the reserved entry, \"%s\"!\n", child->name_.c_str(),
         to->name_.c_str());
    return -1;
  }
  // A directory is never moved below itself.
  for (const DirEntry* p = to.get(); p != nullptr; p = p->parent_)
    if (p == child.get()) return -EINVAL;

  // The new records are written first: a failure leaves the entry where it
  // was.
  std::string short_name;
  if (to->createUniqueShortName(name, &short_name) != 0) return -1;
  uint8_t name83[11];
  recordName83(short_name, name83);
  std::u16string units;
  int m = 0;
  // A long name is needed only when the short name differs from name. Each record holds 13 UTF-16
  // units, so for example 20 units give (20+12)/13 = 2 records.
  if (short_name != name) {
    if (!longNameUnits(name, &units)) {
      TLOG(kLogError, "[%s] failed to convert\n", name);
      return -1;
    }
    m = static_cast<int>((units.size() + 12) / 13);
    if (m <= 0 || m >= 0x1f || m > kMaxLfnEntries) {
      TASSERT_FAILED("lfn_count > 0 && lfn_count < 0x1f");
      return -1;
    }
  }
  // Returns the first of m+1 consecutive slots. The assertions below expect each one to hold
  // DIR_ENTRY_RESERVED_CHAR in entry_map_ until it is filled.
  int s = to->alloc(m + 1, true);
  if (s < 0) {
    TASSERT_FAILED("entry_index >= 0");
    return -1;
  }
  uint8_t sum = lfnChecksum(name83);
  int64_t new_lfn_offsets[kMaxLfnEntries] = {};
  uint8_t new_lfn[kMaxLfnEntries][32];
  // Records go out in slot order with ordinals counting down, m then m-1 and so on, and the first
  // one is flagged. The offsets array is filled back to front: for m=2 and s=5, slot 5 goes to
  // offsets[1], slot 6 to offsets[0], and the short record goes to slot 7.
  for (int i = 0; i < m; ++i, ++s) {
    buildLfnRecord(units, m - i, i == 0, sum, new_lfn[i]);
    {
      std::lock_guard<std::mutex> lock(to->chain_mutex_);
      if (to->entry_map_[static_cast<size_t>(s)] != DIR_ENTRY_RESERVED_CHAR)
        TASSERT_FAILED("entry_map_[entry_index] == DIR_ENTRY_RESERVED_CHAR");
      to->entry_map_[static_cast<size_t>(s)] = new_lfn[i][0];
    }
    new_lfn_offsets[m - 1 - i] = static_cast<int64_t>(to->entryIndexToDiskOffset(s));
    if (to->write(s, new_lfn[i], -10, -16) != 32) return -1;
  }
  time_t now = clk::now();
  uint16_t date, time;
  timeToFat(now, &date, &time);
  // The record carries the entry's current size and chain (a secure or a
  // write may have changed them since dir_ent_ was taken) and the attribute
  // byte of dir_ent_.
  uint8_t r[32];
  memcpy(r, child->dir_ent_, 32);
  child->buildShortRecord(r);
  // buildShortRecord stored attr_, so the cached attribute byte is put back over it.
  r[ondisk::kAttr] = child->dir_ent_[ondisk::kAttr];
  // The new 8.3 name replaces the old short name that buildShortRecord copied in.
  memcpy(r, name83, 11);
  store16(r + ondisk::kAccDate, date);
  store16(r + ondisk::kWrtTime, time);
  store16(r + ondisk::kWrtDate, date);
  {
    std::lock_guard<std::mutex> lock(to->chain_mutex_);
    if (to->entry_map_[static_cast<size_t>(s)] != DIR_ENTRY_RESERVED_CHAR)
      TASSERT_FAILED("to_parent->entry_map_[entry_index] == DIR_ENTRY_RESERVED_CHAR");
    to->entry_map_[static_cast<size_t>(s)] = name83[0];
  }
  int64_t new_off = static_cast<int64_t>(to->entryIndexToDiskOffset(s));
  if (to->write(s, r, -10, -17) != 32) return -1;

  // Now the old records go.
  uint8_t first = static_cast<uint8_t>(child->short_name_.empty() ? 0 : child->short_name_[0]);
  // The new records are already on the card, so from here on failures are only logged and the move
  // goes on.
  if (changeEntryMapValue(child.get(), child->dir_ent_disk_off_, first, ondisk::kDeletedMark) < 0)
    TLOG(kLogError, "moving \"%s\" changeEntryMapValue failed\n", child->fullPath().c_str());
  uint8_t old[32];
  child->buildShortRecord(old);
  // buildShortRecord does not set the two bytes at kCase, so they are taken from the cached
  // record.
  memcpy(old + ondisk::kCase, child->dir_ent_ + ondisk::kCase, 2);
  old[0] = ondisk::kDeletedMark;
  old[ondisk::kDeletedFirstChar] = first;
  errno = 0;
  if (plix_->write(old, 32, child->dir_ent_disk_off_, -10, -18) != 32) {
    int e = errnoOr(EIO);
    TLOG(kLogError, "[%s] move error %d(%s)\n", child->fullPath().c_str(), e, strerror(e));
  }
  // This still uses the child's old long-name offsets; they are replaced further down.
  deleteLongNameRecords(plix_, this, child.get());
  removeChild(child, false);

  // The cached state now describes the new location in `to`.
  child->short_name_ = short_name;
  child->name_ = name;
  child->acc_date_ = child->wrt_date_ = date;
  child->wrt_time_ = time;
  child->atime_ = child->mtime_ = now;
  child->lfn_ent_count_ = m;
  for (int k = 0; k < kMaxLfnEntries; ++k) child->lfn_ent_disk_offsets_[k] = new_lfn_offsets[k];
  for (int i = 0; i < m; ++i) memcpy(child->lfn_ents_[i], new_lfn[i], 32);
  // After the loop s is the short record's slot, so the long name starts at s - m; for example s=7
  // and m=2 give 5.
  child->lfn_entry_start_index_ = m > 0 ? s - m : -1;
  memcpy(child->dir_ent_, r, 32);
  child->dir_ent_disk_off_ = new_off;
  bool new_parent = to.get() != this;
  to->addChild(child);

  // A moved directory's ".." follows it to its new parent.
  if (child->isDir() && new_parent) {
    // ".." holds 0 when `to` is the root (it has no parent), and otherwise to's first cluster;
    // createChild applies the same rule.
    uint32_t up = to->parent_ == nullptr ? 0 : to->start_cluster_;
    std::shared_ptr<DirEntry> dotdot;
    {
      std::lock_guard<std::mutex> lock(child->children_mutex_);
      for (const auto& c : child->children_)
        if (c->short_name_ == "..") dotdot = c;
    }
    // Without a cached ".." child, slot 1 of the moved directory is used.
    int64_t off = dotdot ? dotdot->dir_ent_disk_off_ : static_cast<int64_t>(child->entryIndexToDiskOffset(1));
    uint8_t rec[32];
    // The record is patched only if it really carries the ".." name padded to 11 bytes. The
    // write's result is not checked.
    if (off > 0 && plix_->read(rec, 32, off, true) == 32 && memcmp(rec, "..         ", 11) == 0) {
      store16(rec + ondisk::kClusterHigh, static_cast<uint16_t>(up >> 16));
      store16(rec + ondisk::kClusterLow, static_cast<uint16_t>(up & 0xFFFF));
      plix_->write(rec, 32, off, -10, -19);
      if (dotdot) {
        dotdot->start_cluster_ = up;
        memcpy(dotdot->dir_ent_, rec, 32);
      }
    }
  }
  return 0;
}

// Grows the chain so it covers size bytes: __getCluster is asked for index (size-1)/l with
// extension allowed. For example, l=32768 and size=70000 give index 2, so three clusters. A size
// of 0 or an unlinked entry returns 0 with no change. The new size_ then goes out through update,
// or into out.
int PLIX::DirEntry::secure(int size, uint8_t* out) {
  if (plix_ == nullptr || plix_->pbr_ == nullptr || plix_->pbr_->cluster_length_ == 0) {
    TASSERT_FAILED("plix_ && plix_->pbr_ && plix_->pbr_->cluster_length_ > 0");
    return -EINVAL;
  }
  if (size == 0 || is_unlinked_) return 0;
  // Sizes are signed 32-bit: 2 GiB and more cannot be asked for.
  if (size < 0) return -EFBIG;
  if (!isArchive() || parent_ == nullptr || !parent_->isDir()) TASSERT_FAILED("isArchive() && parent_->isDir()");
  uint32_t l = plix_->pbr_->cluster_length_;
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    uint32_t c = __getCluster(static_cast<int>((static_cast<uint32_t>(size) - 1) / l), true);
    if (c == FAT_ENT_EOC) {
      TLOG(kLogError, "[%s] secure %d bytes error: no cluster available\n", fullPath().c_str(), size);
      return -ENOSPC;
    }
  }
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    size_ = size;
  }
  return update(true, true, out);
}

// Writes a reserved entry's long-name records and short record to the card, joining records that
// are adjacent on disk into one write. The entry must have exactly PLIX_LFN_ENTRY_COUNT_MAX
// long-name records; other counts only assert and are tolerated within 1..max. A second call
// returns -1.
int PLIX::DirEntry::secure2() {
  if (!is_reserved_) TASSERT_FAILED("is_reserved_ == true");
  if (is_secured_) {
    TLOG(kLogWarn, "\"%s\" already secured\n", name_.c_str());
    return -1;
  }
  if (lfn_entry_start_index_ == -1) {
    TASSERT_FAILED("lfn_entry_start_index_ != -1");
    TLOG(kLogError, "\"%s\" lfn_entry_start_index_ invalid!\n", name_.c_str());
    return -1;
  }
  if (parent_ == nullptr) {
    TASSERT_FAILED("parent_ != nullptr");
    TLOG(kLogError, "\"%s\" has no parent!\n", name_.c_str());
    return -1;
  }
  if (is_unlinked_) return 0;
  int n = lfn_ent_count_;
  if (n != PLIX_LFN_ENTRY_COUNT_MAX) {
    TASSERT_FAILED("lfn_ent_count_ == PLIX_LFN_ENTRY_COUNT_MAX");
    if (n < 1 || n > PLIX_LFN_ENTRY_COUNT_MAX) return -1;
  }
  uint8_t batch[(PLIX_LFN_ENTRY_COUNT_MAX + 1) * 32];
  // Offsets are stored back to front compared with lfn_ents_: record i sits at
  // lfn_ent_disk_offsets_[n-1-i], so record 0 starts the batch.
  int64_t batch_off = lfn_ent_disk_offsets_[n - 1];
  size_t batch_len = 0;
  // Writes the bytes gathered so far at batch_off and starts a new batch. Errors are only logged.
  auto flush = [&]() {
    if (batch_len == 0) return;
    if (plix_->write(batch, batch_len, batch_off, -10, -21) != static_cast<ssize_t>(batch_len))
      TLOG(kLogError, "[%s] update2() write error\n", fullPath().c_str());
    batch_len = 0;
  };
  memcpy(batch, lfn_ents_[0], 32);
  batch_len = 32;
  for (int i = 1; i < n; ++i) {
    int64_t off = lfn_ent_disk_offsets_[n - 1 - i];
    if (static_cast<int64_t>(parent_->entryIndexToDiskOffset(lfn_entry_start_index_ + i)) != off)
      TASSERT_FAILED("parent_->entryIndexToDiskOffset(lfn_entry_start_index_+i) == lfn_ent_disk_offsets_[lfn_ent_count_-i-1]");
    // A record that does not directly follow the batch, for example one past a cluster boundary,
    // starts a new batch.
    if (off != batch_off + static_cast<int64_t>(batch_len)) {
      flush();
      batch_off = off;
    }
    memcpy(batch + batch_len, lfn_ents_[i], 32);
    batch_len += 32;
  }
  // Set before update2, which would otherwise return early for a reserved entry that is not
  // secured.
  is_secured_ = true;
  if (dir_ent_disk_off_ != batch_off + static_cast<int64_t>(batch_len)) {
    flush();
    batch_off = dir_ent_disk_off_;
  }
  // With out given, update2 builds the short record into the batch tail without writing it; flush
  // then sends it with the long name. Its return value is ignored.
  update2(true, true, batch + batch_len);
  batch_len += 32;
  flush();
  return 0;
}

// Rewrites the directory's clusters without gaps: only current children's records (long names read
// back from the card), an optional volume label and a zero end record. The existing chain is
// reused from its start, the last used cluster is ended and the rest is freed. The chain and the
// children are then reloaded.
int PLIX::DirEntry::rebuildDirCluster(const char* volume_label) {
  if (!isDir()) TASSERT_FAILED("isDir()");
  int n_old;
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    n_old = getClusterCount();
  }
  if (n_old == 0) {
    if (!children_.empty()) TASSERT_FAILED("children_.size() == 0");
    return 0;
  }
  std::vector<uint8_t> image;
  for (const auto& c : children_) {
    // Counting k down walks the reversed offsets array, so the long-name records come out in disk
    // order.
    for (int k = c->lfn_ent_count_ - 1; k >= 0; --k) {
      uint8_t r[32];
      if (plix_->read(r, 32, c->lfn_ent_disk_offsets_[k], true) != 32) {
        TLOG(kLogError, "read error @ %jd\n", static_cast<intmax_t>(c->lfn_ent_disk_offsets_[k]));
        return -1;
      }
      image.insert(image.end(), r, r + 32);
    }
    image.insert(image.end(), c->dir_ent_, c->dir_ent_ + 32);
  }
  if (volume_label != nullptr) {
    // The label is padded with spaces to 11 bytes; a longer one asserts and is cut to 11.
    if (strlen(volume_label) > 11) TASSERT_FAILED("strlen(volume_label) <= 11");
    uint8_t r[32] = {};
    memset(r, ' ', 11);
    memcpy(r, volume_label, strlen(volume_label) < 11 ? strlen(volume_label) : 11);
    r[ondisk::kAttr] = ondisk::kAttrVolumeId;
    uint16_t date, time;
    timeToFat(clk::now(), &date, &time);
    store16(r + ondisk::kWrtTime, time);
    store16(r + ondisk::kWrtDate, date);
    image.insert(image.end(), r, r + 32);
  }
  // A zeroed 32-byte record ends the directory.
  image.insert(image.end(), 32, 0);
  PBR* pbr = plix_->pbr_;
  uint32_t l = pbr->cluster_length_;
  // This is a ceiling division: for example 4128 bytes with l=4096 need 2 clusters.
  int n_new = static_cast<int>((image.size() + l - 1) / l);
  if (n_new > n_old) TASSERTF_FAILED("new_cluster_count <= cluster_count", "%d <= %d\n", n_new, n_old);
  uint32_t c = start_cluster_;
  uint32_t last = c;
  size_t done = 0;
  // Stops after n_new clusters, when the image is fully written, or at the end of the chain.
  for (int i = 0; i < n_new && done < image.size() && !PBR::isEndOfChain(c); ++i) {
    // Each cluster is zeroed first, so whatever follows the image in the last cluster reads as
    // zeros.
    if (pbr->zeros_.size() == l)
      plix_->write(pbr->zeros_.data(), l, static_cast<int64_t>(pbr->clusterOffset(c)), -10, -22);
    else
      TASSERT_FAILED("plix_->pbr_->zeros_.size() == plix_->pbr_->cluster_length_");
    size_t len = image.size() - done < l ? image.size() - done : l;
    if (plix_->write(image.data() + done, len, static_cast<int64_t>(pbr->clusterOffset(c)), -10, -23) !=
        static_cast<ssize_t>(len)) {
      TLOG(kLogError, "cluster %d write error\n", static_cast<int>(c));
      return -1;
    }
    done += len;
    last = c;
    c = nextCluster(c);
  }
  // rest is the FAT successor of the last written cluster: last becomes the chain end, and when
  // fewer clusters are used, rest and everything after it are freed.
  uint32_t rest = pbr->getFatEntry(last);
  pbr->setFatEntry(last, FAT_ENT_EOC);
  if (n_new < n_old) {
    if (PBR::isEndOfChain(rest))
      TASSERT_FAILED("isEOC(current_cluster) == false");
    else
      pbr->freeClusterChain(rest);
  }
  pbr->flushFatBuf();
  {
    // Cleared so that loadClusterChains rebuilds the runs from the new FAT.
    std::lock_guard<std::mutex> lock(chain_mutex_);
    fat_entries_.clear();
  }
  loadClusterChains();
  return plix_->loadDirEntries(shared_from_this(), false);
}

// Builds a new child entry and writes its records, returning nullptr on failure. "." and ".." keep
// their names as short names and copy times and clusters from this directory or its parent.
// Regular files in a reserved folder go to __createReservedChild. When entry_image is given, the
// records of files and dot entries are copied there at slot*32 instead of being written.
std::shared_ptr<PLIX::DirEntry> PLIX::DirEntry::createChild(const char* name, bool use_max_lfn, bool is_dir,
                                                              uint32_t flags, uint8_t* entry_image) {
  if (!isDir()) TASSERT_FAILED("isDir()");
  if (!isValidFileName(name)) TASSERT_FAILED("isValidFileName(file_name)");
  bool dot = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
  std::string short_name;
  if (dot) {
    short_name = name;
  } else if (createUniqueShortName(name, &short_name) != 0) {
    return nullptr;
  }
  if (!isValidFileName(short_name.c_str())) TASSERT_FAILED("isValidFileName(short_name)");
  uint8_t name83[11];
  recordName83(short_name, name83);
  std::shared_ptr<DirEntry> e;
  try {
    e = std::make_shared<DirEntry>(plix_);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating a new child\n");
    return nullptr;
  }
  e->name_ = name;
  e->short_name_ = short_name;
  e->size_ = e->real_size_ = 0;
  e->is_dir_ = is_dir;
  if (strcmp(name, ".") == 0) {
    e->crt_time_ = crt_time_;
    e->crt_date_ = crt_date_;
    e->acc_date_ = acc_date_;
    e->wrt_time_ = wrt_time_;
    e->wrt_date_ = wrt_date_;
    e->start_cluster_ = start_cluster_;
  } else if (strcmp(name, "..") == 0) {
    if (parent_ == nullptr) {
      TASSERT_FAILED("parent_ != nullptr");
    } else {
      e->crt_time_ = parent_->crt_time_;
      e->crt_date_ = parent_->crt_date_;
      e->acc_date_ = parent_->acc_date_;
      e->wrt_time_ = parent_->wrt_time_;
      e->wrt_date_ = parent_->wrt_date_;
      // ".." points at cluster 0 when the parent is the root.
      e->start_cluster_ = parent_->parent_ == nullptr ? 0 : parent_->start_cluster_;
    }
  } else {
    time_t now = clk::now();
    struct tm tm{};
    clk::local(now, &tm);
    // Uses FAT packing with two-second resolution: for example 13:45:30 gives 15 + 45*32 + 13*2048
    // = 28079.
    uint16_t t = static_cast<uint16_t>(tm.tm_sec / 2 + tm.tm_min * 32 + tm.tm_hour * 2048);
    uint16_t d = static_cast<uint16_t>(tm.tm_mday + (tm.tm_mon + 1) * 32 + (tm.tm_year - 80) * 512);
    e->crt_time_ = e->wrt_time_ = t;
    e->crt_date_ = e->wrt_date_ = e->acc_date_ = d;
    e->ctime_ = e->atime_ = e->mtime_ = now;
  }
  // These are the FAT attribute bits: 0x10 directory and 0x20 archive, plus 0x02 hidden for
  // dot-names other than "." and "..", and 0x04 system for ".plixq".
  uint8_t attr = is_dir ? 0x10 : 0x20;
  if (!dot && name[0] == '.') attr |= 0x02;
  if (strcmp(name, ".plixq") == 0) attr |= 0x04;
  e->attr_ = attr;

  if (plix_->isFormattingOp() && plix_folder_ != nullptr)
    TASSERTF_FAILED("plix_folder_ == nullptr", ": %p == nullptr\n", static_cast<void*>(plix_folder_));
  // flags are only used on this path.
  if (plix_folder_ != nullptr && !is_dir && !dot) return __createReservedChild(e, flags);

  // Long-name records are skipped for dot entries, and for names that equal their short name
  // unless use_max_lfn is set. use_max_lfn raises the count to PLIX_LFN_ENTRY_COUNT_MAX, the count
  // that secure2 requires.
  bool need_lfn = !(dot || (!use_max_lfn && short_name == name));
  int lfn_count = 0;
  std::u16string units;
  if (need_lfn) {
    if (!longNameUnits(name, &units)) {
      TLOG(kLogError, "[%s] failed to convert\n", name);
      return nullptr;
    }
    lfn_count = static_cast<int>((units.size() + 12) / 13);
    if (lfn_count < PLIX_LFN_ENTRY_COUNT_MAX && use_max_lfn) lfn_count = PLIX_LFN_ENTRY_COUNT_MAX;
    if (lfn_count <= 0 || lfn_count >= 0x1f || lfn_count > kMaxLfnEntries) {
      TASSERT_FAILED("lfn_count > 0 && lfn_count < 0x1f");
      return nullptr;
    }
  }
  int s = alloc(lfn_count + 1, true);
  if (s < 0) {
    TASSERT_FAILED("entry_index >= 0");
    return nullptr;
  }
  // A new folder's own records always go to the card; only files and dot entries use entry_image.
  auto place = [&](int slot, const uint8_t* rec) -> bool {
    if (entry_image != nullptr && (!is_dir || dot)) {
      memcpy(entry_image + static_cast<size_t>(slot) * 32, rec, 32);
      return true;
    }
    return write(slot, rec, -10, -30) == 32;
  };
  uint8_t sum = lfnChecksum(name83);
  e->lfn_ent_count_ = lfn_count;
  // s still names the first allocated slot here; the loop advances it to the short record's slot.
  e->lfn_entry_start_index_ = lfn_count > 0 ? s : -1;
  for (int i = 0; i < lfn_count; ++i, ++s) {
    uint8_t rec[32];
    buildLfnRecord(units, lfn_count - i, i == 0, sum, rec);
    {
      std::lock_guard<std::mutex> lock(chain_mutex_);
      if (entry_map_[static_cast<size_t>(s)] != DIR_ENTRY_RESERVED_CHAR)
        TASSERT_FAILED("entry_map_[entry_index] == DIR_ENTRY_RESERVED_CHAR");
      entry_map_[static_cast<size_t>(s)] = rec[0];
    }
    e->lfn_ent_disk_offsets_[lfn_count - 1 - i] = static_cast<int64_t>(entryIndexToDiskOffset(s));
    memcpy(e->lfn_ents_[i], rec, 32);
    if (!place(s, rec)) return nullptr;
  }
  if (is_dir && !dot) {
    int r;
    {
      std::lock_guard<std::mutex> lock(e->chain_mutex_);
      // __allocClusters runs under the new entry's chain_mutex_.
      r = e->__allocClusters(1, true);
    }
    if (r != 0) return nullptr;
    if (PBR::isEndOfChain(e->start_cluster_)) TASSERT_FAILED("isEOC(entry->start_cluster_) == false");
    // The folder's cluster is on the card's FAT before anything uses it.
    plix_->pbr_->flushFatBuf();
  } else if (!dot && e->start_cluster_ != 0) {
    TASSERT_FAILED("entry->start_cluster_ == 0");
  }
  uint8_t rec[32] = {};
  e->buildShortRecord(rec);
  memcpy(e->dir_ent_, rec, 32);
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    if (entry_map_[static_cast<size_t>(s)] != DIR_ENTRY_RESERVED_CHAR)
      TASSERT_FAILED("entry_map_[entry_index] == DIR_ENTRY_RESERVED_CHAR");
    entry_map_[static_cast<size_t>(s)] = rec[0];
  }
  // The short record's offset comes from the slot left after the long names.
  e->dir_ent_disk_off_ = static_cast<int64_t>(entryIndexToDiskOffset(s));
  addChild(e);
  // A new folder's "." and ".." reach the card before the record that
  // points to it: a power cut in between leaves a lost cluster, never a
  // folder without them.
  bool made = !is_dir || dot ||
              (e->createChild(".", false, true, 0, entry_image) && e->createChild("..", false, true, 0, entry_image));
  // If either dot entry or the final placement fails, the new child is detached from this
  // directory and nullptr is returned.
  if (!made || !place(s, rec)) {
    removeChild(e, true);
    return nullptr;
  }
  return e;
}

}  // namespace plix
