// New name and new start of a circular cache file: the file keeps its slots
// in its reserved folder and its clusters; the ring is turned so that the
// file starts at the requested cluster.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "Log.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_pbr.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

using ondisk::store16;
using ondisk::store32;

namespace {


}  // namespace

// Renames a reserved file in place, reusing its long-name slots, and can turn its cluster ring so
// that it starts at a chosen cluster. It returns the byte offset within the old cluster order
// where the file now starts: 0 when `offset` is 0, a whole multiple of the cluster length when an
// aligned cluster is found, `offset` itself otherwise, and -1 on failure.
int64_t PLIX::DirEntry::rename(const char* new_name, int64_t offset, int64_t mdat_start_offset) {
  DirEntry* parent = parent_;
  if (parent == nullptr) {
    TASSERT_FAILED("parent_ != nullptr");
    return -1;
  }
  // Only a file with a record in the parent's plix_reserved_files_ is handled. The index is
  // checked again against that list once tree_mutex_ is held.
  if (!(is_reserved_ && reserved_index_ >= 0)) {
    TASSERTF_FAILED("is_reserved_ && reserved_index_ >= 0", ": %d && %d >= 0\n", is_reserved_ ? 1 : 0,
                    reserved_index_);
    return -1;
  }
  PBR* pbr = plix_->pbr_;
  if (pbr == nullptr || pbr->cluster_length_ == 0) {
    TASSERT_FAILED("plix_->pbr_ != nullptr");
    return -1;
  }
  std::string short_name;
  // The short name is made unique among the parent's entries before anything is changed.
  if (parent->createUniqueShortName(new_name, &short_name) != 0) return -1;
  uint8_t name83[11];
  recordName83(short_name, name83);
  // The new long name must fit the entry's own slots; checked before any
  // change.
  std::u16string units;
  if (!longNameUnits(new_name, &units)) {
    TLOG(kLogError, "[%s] failed to convert\n", new_name);
    return -1;
  }
  // Each long-name record holds 13 UTF-16 units, rounded up. For example, 27 units give (27+12)/13
  // = 3 records.
  int m = static_cast<int>((units.size() + 12) / 13);

  // tree_mutex_ is held to the end of the method. chain_mutex_ and then fat_mutex_ are taken
  // inside it, in that order.
  std::lock_guard<std::mutex> tree_lock(plix_->tree_mutex_);
  if (!(reserved_index_ < static_cast<int>(parent->plix_reserved_files_.size()))) {
    TASSERT_FAILED("reserved_index_ >= 0 && reserved_index_ < parent_->plix_reserved_files_.size()");
    return -1;
  }
  PLIXFile& record = parent->plix_reserved_files_[static_cast<size_t>(reserved_index_)];
  // The record's entry index must equal the slot worked out from the short record's card offset.
  // If they disagree, nothing is written.
  int short_slot = parent->diskOffsetToEntryIndex(dir_ent_disk_off_);
  if (short_slot != record.entry_index_) {
    TASSERTF_FAILED("assert_index == entry_index", ": %d(%jd) == %d\n", short_slot,
                    static_cast<intmax_t>(dir_ent_disk_off_), record.entry_index_);
    TLOG(kLogError, "[%s] bad SFN entry index %d\n", new_name, record.entry_index_);
    return -1;
  }
  int n = lfn_ent_count_;
  if (n < 1 || n > kMaxLfnEntries) {
    TASSERT_FAILED("lfn_ent_count_ >= 1");
    TLOG(kLogError, "[%s] bad lfn count# %d\n", new_name, n);
    return -1;
  }
  // The long-name records sit directly before the short record, and lfn_ent_disk_offsets_[n - 1]
  // is the lowest of them. For example, a short record at slot 10 with n = 4 gives first = 6.
  int first = record.entry_index_ - n;
  int first_check = first >= 0 ? parent->diskOffsetToEntryIndex(lfn_ent_disk_offsets_[n - 1]) : -1;
  if (!(first >= 0 && first == first_check)) {
    TASSERTF_FAILED("entry_index >= 0 && entry_index == assert_index", ": %d == %d(%jd)\n", first, first_check,
                    static_cast<intmax_t>(lfn_ent_disk_offsets_[n - 1]));
    TLOG(kLogError, "[%s] bad entry index %d\n", new_name, first);
    return -1;
  }
  // A shorter name is allowed because the spare slots become filler records below. The group keeps
  // its n + 1 slots, so the short record does not move.
  if (m > n) {
    TLOG(kLogError, "[%s] name needs %d long-name records, the file has %d\n", new_name, m, n);
    return -1;
  }

  time_t now = clk::now();
  timeToFat(now, &crt_date_, &crt_time_);
  acc_date_ = wrt_date_ = crt_date_;
  wrt_time_ = crt_time_;
  ctime_ = atime_ = mtime_ = now;
  record.ctime_ = now;

  const uint32_t l = pbr->cluster_length_;
  int64_t result = 0;
  uint32_t start = 0;
  bool rotated = false;
  uint32_t first_old = 0, last_old = 0, cut = 0;
  {
    std::lock_guard<std::mutex> chain_lock(chain_mutex_);
    if (offset == 0) {
      start = __getCluster(0, false);
    } else {
      if (mdat_start_offset == 0) TASSERT_FAILED("mdat_start_offset != 0ll");
      bool found = false;
      // Walks back from the cluster that holds `offset` to the nearest cluster whose card byte
      // offset is a multiple of the cluster length. For example, with l = 32768 and offset =
      // 100000, k starts at 3, and if that cluster is aligned the result is 98304.
      for (int64_t k = offset / l; k >= 0; --k) {
        start = __getCluster(static_cast<int>(k), false);
        if (!PBR::isEndOfChain(start) && start != 0 && pbr->clusterOffset(start) % l == 0) {
          result = k * l;
          found = true;
          break;
        }
      }
      // If no aligned cluster is found, the cluster holding `offset` is used, and the result is
      // `offset` itself, not rounded.
      if (!found) {
        start = __getCluster(static_cast<int>(offset / l), false);
        TLOG(kLogWarn,
             "rename %s->%s error, aligned cluster NOT available (start disk offset 0x%jx), use as it is (poor "
             "performance may occur).\n",
             name_.c_str(), new_name, static_cast<uintmax_t>(pbr->clusterOffset(start)));
        result = offset;
      }
    }
    if (start == 0 || PBR::isEndOfChain(start)) {
      TASSERT_FAILED("start_cluster != 0 && isEOC(start_cluster) == false");
      TLOG(kLogError, "[%s] bad offset %jd, cluster number wrong\n", new_name, static_cast<intmax_t>(offset));
      return -1;
    }
    // Finds the run that contains `start`. Runs are kept in chain order.
    auto it = fat_entries_.begin();
    while (it != fat_entries_.end() && !(start >= it->entry && start - it->entry < it->count)) ++it;
    if (it == fat_entries_.end()) {
      TASSERT_FAILED("it != fat_entries_.end()");
      TLOG(kLogError, "[%s] fat entry not found for cluster %d\n", new_name, start);
      return -1;
    }
    // Splits the run so that `start` begins a run of its own. For example, {100, 10} with start
    // 104 becomes {100, 4} and {104, 6}.
    if (it->entry != start) {
      PLIXClusterRun rest{};
      rest.entry = start;
      rest.count = it->count - (start - it->entry);
      it->count = start - it->entry;
      it = fat_entries_.insert(std::next(it), rest);
    }
    // The runs before `start` move to the end of the list. first_old is the old first cluster,
    // last_old is the old last cluster, and cut is the cluster just before `start`, which becomes
    // the new end. The FAT itself is changed only after the directory record is written.
    if (it != fat_entries_.begin()) {
      rotated = true;
      first_old = fat_entries_.front().entry;
      last_old = fat_entries_.back().entry + fat_entries_.back().count - 1;
      cut = std::prev(it)->entry + std::prev(it)->count - 1;
      fat_entries_.splice(fat_entries_.end(), fat_entries_, fat_entries_.begin(), it);
      // Joins runs that became contiguous after the move. For example, a run ending at 99 followed
      // by one starting at 100 merges into one run.
      for (auto r = fat_entries_.begin(); r != fat_entries_.end();) {
        auto next = std::next(r);
        if (next != fat_entries_.end() && r->entry + r->count == next->entry) {
          r->count += next->count;
          fat_entries_.erase(next);
        } else {
          r = next;
        }
      }
    }
    {
      // Any pending FAT window changes are written out before the directory record is changed.
      std::lock_guard<std::mutex> fat_lock(pbr->fat_mutex_);
      pbr->__flushFatBuf();
    }
    start_cluster_ = start;
    // The reserved record takes a copy of the turned run list and the new start, so that recovery
    // data rebuilt from plix_reserved_files_ follows the new order.
    record.fat_entries_ = fat_entries_;
    record.start_cluster_ = start;
  }

  if (!(n > 0 && n < 0x1f)) TASSERT_FAILED("lfn_count > 0 && lfn_count < 0x1f");
  if (lfn_entry_start_index_ != first) TASSERT_FAILED("lfn_entry_start_index_ == entry_index");
  uint8_t checksum = lfnChecksum(name83);
  // The lowest n - m slots become standalone records, each with order 1 plus the last flag, 0xFF
  // name units and checksum 0. Their entry_map_ value is 0.
  int fillers = m < n ? n - m : 0;
  for (int j = 0; j < fillers; ++j) {
    uint8_t* r = lfn_ents_[j];
    memset(r, 0xFF, ondisk::kRecordSize);
    r[ondisk::kLfnOrder] = 1 | ondisk::kLfnLastFlag;
    r[ondisk::kAttr] = ondisk::kAttrLongName;
    r[ondisk::kLfnType] = 0;
    r[ondisk::kLfnChecksum] = 0;
    store16(r + ondisk::kLfnZero, 0);
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    parent->entry_map_[static_cast<size_t>(first + j)] = 0;
  }
  // The new name's records follow the fillers, highest order first, with order m - i and the i ==
  // 0 record flagged as last. For example, with m = 2, slot first+fillers gets order 2 and the
  // next slot gets order 1.
  for (int i = 0; i < m; ++i) {
    uint8_t* r = lfn_ents_[fillers + i];
    buildLfnRecord(units, m - i, i == 0, checksum, r);
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    parent->entry_map_[static_cast<size_t>(first + fillers + i)] = r[0];
  }
  // The short record is rebuilt from the member fields. The start cluster is split into its two
  // halves: 0x12345 stores 0x0001 high and 0x2345 low.
  memcpy(dir_ent_, name83, 11);
  dir_ent_[ondisk::kAttr] = attr_;
  dir_ent_[ondisk::kCase] = 0;
  dir_ent_[ondisk::kCrtTenth] = 0;
  store16(dir_ent_ + ondisk::kCrtTime, crt_time_);
  store16(dir_ent_ + ondisk::kCrtDate, crt_date_);
  store16(dir_ent_ + ondisk::kAccDate, acc_date_);
  store16(dir_ent_ + ondisk::kClusterHigh, static_cast<uint16_t>(start >> 16));
  store16(dir_ent_ + ondisk::kWrtTime, wrt_time_);
  store16(dir_ent_ + ondisk::kWrtDate, wrt_date_);
  store16(dir_ent_ + ondisk::kClusterLow, static_cast<uint16_t>(start & 0xFFFF));
  store32(dir_ent_ + ondisk::kFileSize, static_cast<uint32_t>(size_));
  // fillers + m equals n, so the short record keeps its old slot.
  int slot = first + fillers + m;
  if (slot != parent->diskOffsetToEntryIndex(dir_ent_disk_off_))
    TASSERTF_FAILED("entry_index == parent_->diskOffsetToEntryIndex(dir_ent_disk_off_)", ": %d == %d\n", slot,
                    parent->diskOffsetToEntryIndex(dir_ent_disk_off_));
  {
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    parent->entry_map_[static_cast<size_t>(slot)] = name83[0];
  }
  // On the card the file stays a deleted, hidden placeholder until it is
  // secured.
  uint8_t placeholder[32];
  // Only the card copy is marked deleted and hidden; dir_ent_ in memory keeps the live name.
  memcpy(placeholder, dir_ent_, 32);
  placeholder[0] = ondisk::kDeletedMark;
  placeholder[11] = 0x22;
  if (parent->write(slot, placeholder, -1, -1) != 32) {
    TLOG(kLogError, "renaming dir ent write failed\n");
    return -1;
  }
  // Closes the old ring and opens it at the new start. For example, with chain 100..109 and start
  // 104, cluster 109 links to 100 and cluster 103 becomes the end of chain.
  if (rotated) {
    std::lock_guard<std::mutex> fat_lock(pbr->fat_mutex_);
    if (pbr->__getFatEntry(last_old) != FAT_ENT_EOC)
      TASSERT_FAILED("plix_->pbr_->getFatEntry(fat_fixes[0][0]) == FAT_ENT_EOC");
    pbr->__setFatEntry(last_old, first_old);
    pbr->__setFatEntry(cut, FAT_ENT_EOC);
    pbr->__flushFatBuf();
  }
  // The names change in memory only after the directory write has succeeded.
  name_ = new_name;
  short_name_ = short_name;
  return result;
}

}  // namespace plix
