// Child creation in a reserved folder: a pre-allocated file is taken over
// (a free one, else the oldest reusable one) and renamed in place.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "Log.h"
#include "Utils.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

namespace {

// The long-name slots of a reserved file for `units`, in directory order:
// fillers first, then the name's records, highest sequence first. False
// when the name needs more than the file's slots.
bool reservedLfnRecords(const std::u16string& units, uint8_t checksum,
                        uint8_t out[PLIX_LFN_ENTRY_COUNT_MAX][32], uint8_t map[PLIX_LFN_ENTRY_COUNT_MAX]) {
  // Slots needed at 13 UTF-16 units per long-name record, rounded up. With three slots, 20 units
  // give 2: one filler, then order 2 (flagged as the first record written) and order 1. An empty
  // name gives 0 and is refused on the next line.
  int count = static_cast<int>((units.size() + 12) / 13);
  if (count < 1 || count > PLIX_LFN_ENTRY_COUNT_MAX) return false;
  int fillers = PLIX_LFN_ENTRY_COUNT_MAX - count;
  // Fillers take the low slots so that the name's own records end right above the short record.
  // Each filler is all 0xFF except its order byte, attribute, type, checksum and cluster fields.
  // Its entry-map byte is 0.
  for (int s = 0; s < fillers; ++s) {
    memset(out[s], 0xFF, 32);
    out[s][0] = 0x41;
    out[s][ondisk::kAttr] = ondisk::kAttrLongName;
    out[s][12] = 0x00;
    out[s][13] = 0x00;
    out[s][26] = out[s][27] = 0x00;
    map[s] = 0;
  }
  for (int s = fillers; s < PLIX_LFN_ENTRY_COUNT_MAX; ++s) {
    // Orders count down from `count` at the first real slot to 1 at the last.
    int order = count - (s - fillers);
    buildLfnRecord(units, order, s == fillers, checksum, out[s]);
    // The entry map keeps each real slot's order byte, the record's first byte.
    map[s] = out[s][0];
  }
  return true;
}

}  // namespace

// Slots the name would need, or -1 when it cannot be converted. It is not capped at the reserved
// file's slot count.
int reservedLfnCount(const char* name) {
  std::u16string units;
  if (!longNameUnits(name, &units)) return -1;
  return static_cast<int>((units.size() + 12) / 13);
}

// The caller holds children_mutex_, since children_ is walked here. The search starts from the
// highest N among siblings named base(N).ext, compared case-insensitively, or from 1 when there is
// none. It then counts up until no sibling has exactly that name. For example, siblings "a(3).txt"
// and "a(4).txt" give n = 4 and return "a(5).txt".
std::string PLIX::DirEntry::__freeReservedName(const std::string& name, const DirEntry* except) {
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // The pattern needs a dot, so names without an extension never raise n above 1.
  static const std::regex kNumbered("^(.*)\\(([0-9]+)\\)\\.(.*)$");
  long n = 1;
  for (const auto& c : children_) {
    // `except` is the file being renamed, so its own name neither raises n nor blocks a candidate.
    if (c.get() == except) continue;
    std::smatch m;
    if (!std::regex_match(c->name_, m, kNumbered)) continue;
    if (m.size() != 4) TASSERT_FAILED("loc_match.size() == 4");
    if (strcasecmp(m[1].str().c_str(), base.c_str()) != 0 || strcasecmp(m[3].str().c_str(), ext.c_str()) != 0)
      continue;
    long v = strtol(m[2].str().c_str(), nullptr, 10);
    if (v > n) n = v;
  }
  for (;;) {
    std::string candidate = base + "(" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
    bool taken = false;
    // This check is case-sensitive, unlike the case-insensitive match that found n.
    for (const auto& c : children_) taken = taken || (c.get() != except && c->name_ == candidate);
    if (!taken) return candidate;
    ++n;
  }
}

std::shared_ptr<PLIX::DirEntry> PLIX::DirEntry::__createReservedChild(const std::shared_ptr<DirEntry>& e,
                                                                        uint32_t flags) {
  PLIXFolder* folder = plix_folder_;
  if (plix_reserved_files_.size() != folder->count)
    TASSERTF_FAILED("plix_reserved_files_.size() == plix_folder_->count", ": %d == %d\n",
                    static_cast<int>(plix_reserved_files_.size()), static_cast<int>(folder->count));
  // With no pre-allocated files there is nothing to take over.
  if (plix_reserved_files_.empty() || folder->count == 0) {
    TLOG(kLogError, "[%s] PLIX foler has no reserved files\n", fullPath().c_str());
    return nullptr;
  }
  // A name is never written past the file's own long-name slots.
  std::u16string units;
  if (!longNameUnits(e->name_.c_str(), &units)) {
    TLOG(kLogError, "[%s] failed to convert\n", e->name_.c_str());
    return nullptr;
  }
  // The length is checked before the tree lock is taken, so a name that cannot fit fails without
  // touching any record.
  if ((units.size() + 12) / 13 > static_cast<size_t>(PLIX_LFN_ENTRY_COUNT_MAX)) {
    TLOG(kLogError, "[%s] name too long for a reserved file\n", e->name_.c_str());
    return nullptr;
  }
  // The tree lock is held until return, so the clash handling, the choice of record and the
  // rewrite run as one step against other creations.
  std::lock_guard<std::mutex> tree_lock(plix_->tree_mutex_);

  // A file in use with the same name is renamed to name(N).ext, or dropped.
  for (size_t r = 0; r < plix_reserved_files_.size(); ++r) {
    PLIXFile& rec = plix_reserved_files_[r];
    if (!rec.used_) continue;
    // This is a shared copy, so the entry stays alive after rec.entry_ is reset further down.
    std::shared_ptr<DirEntry> cand = rec.entry_;
    if (!cand) {
      TASSERT_FAILED("candidate != nullptr");
      continue;
    }
    if (cand->dir_ent_disk_off_ != rec.dir_ent_disk_off_)
      TASSERTF_FAILED("candidate->dir_ent_disk_off_ == plix_reserved_files_[i].dir_ent_disk_off_", ": %llx == %llx\n",
                      static_cast<unsigned long long>(cand->dir_ent_disk_off_),
                      static_cast<unsigned long long>(rec.dir_ent_disk_off_));
    // A file already unlinked keeps its record but no longer holds the name.
    if (cand->is_unlinked_) continue;
    bool same;
    {
      std::lock_guard<std::mutex> lock(cand->children_mutex_);
      same = strcasecmp(cand->name_.c_str(), e->name_.c_str()) == 0;
    }
    // The loop does not stop at a match, so every used file with the name is handled.
    if (!same) continue;
    int slot = diskOffsetToEntryIndex(cand->dir_ent_disk_off_);
    if (!(slot == rec.entry_index_ && cand->lfn_ent_count_ >= 1))
      TASSERTF_FAILED("entry_index == plix_reserved_files_[i].entry_index_ && lfn_ent_count_ >= 1",
                      ": %d(%jd) == %d && %d >= 1\n", slot, static_cast<intmax_t>(cand->dir_ent_disk_off_),
                      rec.entry_index_, cand->lfn_ent_count_);
    // Without the replace flag, the old file keeps its data and short name. Only its long-name
    // records are rewritten on the card for the free name(N).ext.
    if ((flags & kCreateFlagReplace) == 0) {
      std::string new_name;
      {
        std::lock_guard<std::mutex> lock(children_mutex_);
        new_name = __freeReservedName(e->name_, cand.get());
      }
      std::u16string new_units;
      uint8_t recs[PLIX_LFN_ENTRY_COUNT_MAX][32], map[PLIX_LFN_ENTRY_COUNT_MAX];
      uint8_t name83[11];
      // The checksum comes from the old file's own short name, which does not change.
      recordName83(cand->short_name_, name83);
      if (cand->lfn_ent_count_ != PLIX_LFN_ENTRY_COUNT_MAX || !longNameUnits(new_name.c_str(), &new_units) ||
          !reservedLfnRecords(new_units, lfnChecksum(name83), recs, map)) {
        TLOG(kLogError, "[%s] cannot be renamed to \"%s\"\n", cand->fullPath().c_str(), new_name.c_str());
        return nullptr;
      }
      for (int s = 0; s < PLIX_LFN_ENTRY_COUNT_MAX; ++s) {
        // Offsets are held by order, with order k + 1 at index k. Slot s, with the highest order
        // at s = 0, therefore reads index MAX-1-s. Each slot must sit right before the short
        // record at `slot`.
        int64_t off = cand->lfn_ent_disk_offsets_[PLIX_LFN_ENTRY_COUNT_MAX - 1 - s];
        int idx = diskOffsetToEntryIndex(off);
        if (idx < 0 || idx != slot - PLIX_LFN_ENTRY_COUNT_MAX + s) {
          TASSERTF_FAILED("entry_index == lfn_slot", ": %d == %d(%jd)\n", slot - PLIX_LFN_ENTRY_COUNT_MAX + s, idx,
                          static_cast<intmax_t>(off));
          return nullptr;
        }
        // The card is written before the entry map and the cached records, so memory never shows a
        // name the card lacks.
        if (plix_->write(recs[s], 32, off, -10, -31) != 32) return nullptr;
        {
          std::lock_guard<std::mutex> lock(chain_mutex_);
          entry_map_[static_cast<size_t>(idx)] = map[s];
        }
        memcpy(cand->lfn_ents_[s], recs[s], 32);
      }
      std::lock_guard<std::mutex> lock(cand->children_mutex_);
      cand->name_ = new_name;
    } else {
      // Replacing marks the old short record deleted in memory, in the entry map and on the card,
      // unless it is already marked.
      if (cand->dir_ent_[0] != ondisk::kDeletedMark) {
        cand->dir_ent_[0] = ondisk::kDeletedMark;
        if (slot >= 0) {
          std::lock_guard<std::mutex> lock(chain_mutex_);
          entry_map_[static_cast<size_t>(slot)] = ondisk::kDeletedMark;
        }
        if (plix_->write(cand->dir_ent_, 32, cand->dir_ent_disk_off_, -10, -32) != 32) return nullptr;
      }
      bool open;
      {
        std::lock_guard<std::mutex> lock(cand->files_mutex_);
        open = !cand->files_.empty();
      }
      // An open file is only flagged unlinked and keeps its record in use. A closed one leaves the
      // tree and frees its record.
      if (open) {
        cand->is_unlinked_ = true;
      } else {
        {
          std::lock_guard<std::mutex> lock(children_mutex_);
          __removePLIXFile(cand->dir_ent_disk_off_, nullptr);
        }
        rec.used_ = false;
        rec.entry_.reset();
        // The guard keeps the folder's use count from wrapping below zero.
        if (folder->used > 0) --folder->used;
      }
    }
  }

  int index = -1;
  // A free file's short record carries the deleted mark. That is what the entry map must still
  // hold at the short slot, unless a take-over reports another first byte.
  uint8_t old_first = ondisk::kDeletedMark;
  bool take_over = false;
  // A persistent-cache file is reused only from the first such child with no open handles. A bad
  // index sends the choice on to the free records.
  if (flags & kCreateFlagPersistentCache) {
    std::lock_guard<std::mutex> lock(children_mutex_);
    for (const auto& c : children_) {
      if (!c->is_persistent_cache_) continue;
      std::lock_guard<std::mutex> flock(c->files_mutex_);
      if (!c->files_.empty()) continue;
      if (c->is_secured_) TASSERT_FAILED("child->is_secured_ == false");
      index = c->reserved_index_;
      take_over = index >= 0 && static_cast<size_t>(index) < plix_reserved_files_.size();
      if (!take_over) index = -1;
      break;
    }
  }
  if (index < 0) {
    // The first free record is claimed here and counted in the folder's use count at once.
    for (size_t r = 0; r < plix_reserved_files_.size() && index < 0; ++r) {
      if (plix_reserved_files_[r].used_) continue;
      index = static_cast<int>(r);
      plix_reserved_files_[r].used_ = true;
      ++folder->used;
    }
  }
  // With no free record, the choice is a closed file whose attribute bit 0x80 is clear and whose
  // ctime differs most from the new file's. Since best starts at 0, a file with the same ctime is
  // never picked.
  if (index < 0) {
    int64_t best = 0;
    for (size_t r = 0; r < plix_reserved_files_.size(); ++r) {
      const PLIXFile& rec = plix_reserved_files_[r];
      if (!rec.entry_) continue;
      {
        std::lock_guard<std::mutex> lock(rec.entry_->files_mutex_);
        if (!rec.entry_->files_.empty()) continue;
      }
      if (rec.entry_->dir_ent_[ondisk::kAttr] & 0x80) continue;
      int64_t d = static_cast<int64_t>(rec.ctime_) - static_cast<int64_t>(e->ctime_);
      if (d < 0) d = -d;
      if (d > best) {
        best = d;
        index = static_cast<int>(r);
      }
    }
    if (index < 0) {
      TASSERT_FAILED("oldest_index != -1");
      TLOG(kLogError, "cannot create the reserved file: no freed reserved files!!!\n");
      return nullptr;
    }
    take_over = true;
  }
  PLIXFile& rec = plix_reserved_files_[static_cast<size_t>(index)];
  if (take_over) {
    if (!rec.used_) TASSERT_FAILED("plix_reserved_files_[oldest_index].used_ == true");
    std::lock_guard<std::mutex> lock(children_mutex_);
    // old_first receives the removed short record's first byte for the entry-map check below. The
    // old entry stays usable only through earlier references, marked unlinked.
    if (rec.entry_ && __removePLIXFile(rec.dir_ent_disk_off_, &old_first) == 0) rec.entry_->is_unlinked_ = true;
  }
  rec.entry_ = e;

  e->start_cluster_ = rec.start_cluster_;
  // The size is the folder's file size in MiB shifted to bytes. real_size_ starts at 0 because no
  // data is written yet.
  e->size_ = static_cast<int64_t>(folder->size) << 20;
  e->real_size_ = 0;
  e->lfn_ent_count_ = rec.lfn_ent_count_;
  if (rec.lfn_ent_count_ != PLIX_LFN_ENTRY_COUNT_MAX) TASSERT_FAILED("lfn_ent_count_ == PLIX_LFN_ENTRY_COUNT_MAX");
  for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) e->lfn_ent_disk_offsets_[k] = rec.lfn_ent_disk_offsets_[k];
  e->dir_ent_disk_off_ = rec.dir_ent_disk_off_;
  {
    std::lock_guard<std::mutex> lock(e->chain_mutex_);
    e->fat_entries_ = rec.fat_entries_;
  }
  e->reserved_index_ = index;
  // The new ctime goes into the record, so the next take-over weighs this file by it.
  rec.ctime_ = e->ctime_;

  int slot = diskOffsetToEntryIndex(rec.dir_ent_disk_off_);
  if (slot != rec.entry_index_) {
    TASSERT_FAILED("assert_index == entry_index");
    TLOG(kLogError, "[%s] bad SFN entry index %d\n", e->name_.c_str(), slot);
    return nullptr;
  }
  if (e->lfn_ent_count_ < 1) {
    TLOG(kLogError, "[%s] bad lfn count# %d\n", e->name_.c_str(), e->lfn_ent_count_);
    return nullptr;
  }
  // The long-name records must start `count` slots before the short record. The highest order's
  // offset, at index count-1, must be that slot's offset.
  int first_lfn = slot - e->lfn_ent_count_;
  if (first_lfn < 0 ||
      static_cast<int64_t>(entryIndexToDiskOffset(first_lfn)) != e->lfn_ent_disk_offsets_[e->lfn_ent_count_ - 1]) {
    TLOG(kLogError, "[%s] bad entry index %d\n", e->name_.c_str(), first_lfn);
    return nullptr;
  }
  uint8_t name83[11];
  recordName83(e->short_name_, name83);
  uint8_t recs[PLIX_LFN_ENTRY_COUNT_MAX][32], map[PLIX_LFN_ENTRY_COUNT_MAX];
  if (!reservedLfnRecords(units, lfnChecksum(name83), recs, map)) return nullptr;
  e->lfn_entry_start_index_ = first_lfn;
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    // The new long-name records are only cached and mapped here. The one write to the card below
    // is of the short record.
    for (int s = 0; s < PLIX_LFN_ENTRY_COUNT_MAX; ++s) {
      memcpy(e->lfn_ents_[s], recs[s], 32);
      entry_map_[static_cast<size_t>(first_lfn + s)] = map[s];
    }
  }
  e->is_reserved_ = true;
  // 0x20 is the FAT archive attribute.
  e->attr_ = 0x20;
  e->is_secured_ = false;
  uint8_t short_rec[32] = {};
  e->buildShortRecord(short_rec);
  short_rec[11] = 0x20;
  memcpy(e->dir_ent_, short_rec, 32);
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    if (entry_map_[static_cast<size_t>(slot)] != old_first)
      TASSERTF_FAILED("entry_map_[entry_index] == old_first_char", ": 0x%02x == 0x%02x\n",
                      entry_map_[static_cast<size_t>(slot)], old_first);
    // From here the entry map shows the live short record, while the card still holds the deleted
    // form.
    entry_map_[static_cast<size_t>(slot)] = short_rec[0];
  }
  // Hidden and deleted-marked until the file is secured.
  uint8_t hidden[32];
  memcpy(hidden, short_rec, 32);
  // On the card the group keeps a deleted short record, so a scan reads it as an unused
  // pre-allocated file.
  hidden[0] = ondisk::kDeletedMark;
  hidden[11] = 0x22;
  if (plix_->write(hidden, 32, e->dir_ent_disk_off_, -10, -33) != 32) {
    TLOG(kLogError, "create reserved file \"%s\" write dir_ent failed\n", e->name_.c_str());
    return nullptr;
  }
  // The entry joins the tree only after the card write succeeds.
  addChild(e);
  return e;
}

}  // namespace plix
