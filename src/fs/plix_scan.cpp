// Root build and the directory scan with its repairs.
#include <utf8cpp/utf8.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>

#include "Log.h"
#include "Utils.h"
#include "plix_dirent.h"
#include "plix_pbr.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

using ondisk::load16;
using ondisk::load32;
using ondisk::store16;
using ondisk::store32;

namespace {

constexpr int FAT32_LFN_ENTRY_COUNT_MAX = 20;
// Deeper trees than this are taken as a directory loop.
constexpr size_t kMaxDirDepth = 128;

std::string trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// UTF-16 units to UTF-8; false for unpaired surrogates.
bool utf16ToUtf8(const std::u16string& units, std::string* out) {
  out->clear();
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    utf8::unchecked::append(u, std::back_inserter(*out));
  }
  return true;
}

// A FAT value that links outside the data area: neither a cluster of the
// volume nor an end mark (a free link is not one).
bool linksOutside(const PBR* pbr, uint32_t v) { return v == 1 || (v >= pbr->num_clusters_ && v < FAT_ENT_EOC); }

// The chain from `first` ends on a link out of range: *last is its last
// good cluster and *bytes what the chain holds up to it.
bool endsOutside(PBR* pbr, uint32_t first, uint32_t* last, uint64_t* bytes) {
  ClusterRuns runs;
  bool damaged = false;
  *bytes = pbr->getClusterChain(first, &runs, &damaged);
  if (!damaged || runs.empty()) return false;
  *last = runs.back().entry + runs.back().count - 1;
  return linksOutside(pbr, pbr->getFatEntry(*last));
}

// The chain a pre-allocated file has: the runs of its recovery record,
// entered at `start` (a circular file may have a new start inside them).
ClusterRuns recordedChain(const uint8_t* info, uint32_t start) {
  ClusterRuns runs, head;
  uint32_t n = load32(info + 8);
  bool seen = false;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* r = info + sizeof(RecoverFileInfo) + 32 * k;
    uint32_t first = load32(r), count = load32(r + 4);
    if (!seen && start >= first && start - first < count) {
      seen = true;
      if (start > first) head.push_back(PLIXClusterRun{first, start - first, {}});
      runs.push_back(PLIXClusterRun{start, count - (start - first), {}});
    } else {
      (seen ? runs : head).push_back(PLIXClusterRun{first, count, {}});
    }
  }
  runs.splice(runs.end(), head);
  // Neighbouring runs that continue each other read as one from the FAT.
  for (auto it = runs.begin(); it != runs.end() && std::next(it) != runs.end();) {
    auto next = std::next(it);
    if (it->entry + it->count == next->entry) {
      it->count += next->count;
      runs.erase(next);
    } else {
      ++it;
    }
  }
  return runs;
}

// The FAT chain from the first recorded cluster follows the recorded runs
// and ends on an end mark; a file that grew past them may go on.
bool chainFollows(PBR* pbr, const ClusterRuns& want) {
  if (want.empty()) return false;
  ClusterRuns have;
  bool damaged = false;
  pbr->getClusterChain(want.front().entry, &have, &damaged);
  if (damaged || have.size() < want.size()) return false;
  auto h = have.begin();
  for (auto w = want.begin(); w != want.end(); ++w, ++h) {
    bool last = std::next(w) == want.end();
    if (h->entry != w->entry || (last ? h->count < w->count : h->count != w->count)) return false;
  }
  return true;
}

// Links the runs in the FAT: each cluster to the next, the last to the end.
void linkRuns(PBR* pbr, const ClusterRuns& runs) {
  std::lock_guard<std::mutex> lock(pbr->fat_mutex_);
  for (auto it = runs.begin(); it != runs.end(); ++it) {
    auto next = std::next(it);
    for (uint32_t j = 0; j < it->count; ++j) {
      uint32_t c = it->entry + j;
      pbr->__setFatEntry(c, j + 1 < it->count ? c + 1 : (next != runs.end() ? next->entry : FAT_ENT_EOC));
    }
  }
}

}  // namespace

int PLIX::buildRoot() {
  if (mbr_ == nullptr || pbr_ == nullptr) {
    TASSERT_FAILED("mbr_ != nullptr && pbr_ != nullptr");
    return -1;
  }
  if (root_) __resetRoot();
  try {
    root_ = std::make_shared<DirEntry>(this);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating a root entry!\n");
    return -1;
  }
  if (initRootEntry(root_) != 0) {
    TLOG(kLogError, "FATAL: root init failed!\n");
    if (!isFormattingOp()) return -1;
    if (pbr_->emptyFatEntries() < 0) {
      TLOG(kLogError, "FATAL: creating empty root fat entry failed for formatting.\n");
      return -1;
    }
    if (initRootEntry(root_) != 0) {
      TLOG(kLogError, "FATAL: root init failed for formatting!\n");
      return -1;
    }
  }
  if (isFormattingOp() && (raw_format_ || (flags_ & kOptKeepRootFiles) == 0)) {
    pbr_->flushFatBuf();
    return 0;
  }
  bool validate_only = isValidateOp() && !isValidateAndRepairOp();
  int r = loadDirEntries(root_, isFormattingOp());
  bool missing = false;
  if (r == 0 && pbr_->is_plix_partition_) {
    if (isFormattingOp()) {
      pbr_->flushFatBuf();
      return 0;
    }
    if (!isPLIXFormatInfo(format_info_))
      TASSERT_FAILED("format_info_.magic1 == PLIX_FSINFO_MAGIC1 && format_info_.magic2 == PLIX_FSINFO_MAGIC2");
    printf("\nConfiguration:\n");
    uint32_t n = format_info_.folder_count < 4 ? format_info_.folder_count : 4;
    for (uint32_t i = 0; i < n; ++i) {
      const PLIXFolder& f = format_info_.folders[i];
      char name[13] = {};
      memcpy(name, f.name, 12);
      printf("%10s %4d%% %5d MB #%-4d -%-4d %d %d #%d\n", name, f.percent, f.size, f.count, f.used,
             f.start_cluster, f.recovery_start_sector, f.recovery_sectors);
    }
    fflush(stdout);
    for (uint32_t i = 0; i < n; ++i) {
      char name[13] = {};
      memcpy(name, format_info_.folders[i].name, 12);
      std::string path = corva::format("/%s", name);
      if (findEntry(path)) continue;
      printf("reserved folder \"%s\" not found\n", path.c_str());
      fflush(stdout);
      missing = true;
      if (validate_only) {
        r = kScanFoundNotRepaired;
        continue;
      }
      r = recoverReservedFolder(&format_info_.folders[i]);
      if (r < 0) break;
    }
    if (missing) {
      if (validate_only) return kScanFoundNotRepaired;
      {
        std::lock_guard<std::mutex> lock(pbr_->fat_mutex_);
        pbr_->__flushFatBuf();
      }
      pbr_->updateFSInfo();
      pbr_->flushFatBuf();
      return r == 0 ? kRootRebuilt : r;
    }
  }
  if (r == 0 && isValidateOp()) r = checkFat();
  if (validate_only) return r;
  pbr_->flushFatBuf();
  return r;
}

namespace {

void markRuns(const ClusterRuns& runs, std::vector<bool>* reached) {
  for (const auto& r : runs)
    for (uint32_t c = r.entry; c - r.entry < r.count && c < reached->size(); ++c) (*reached)[c] = true;
}

void markTree(PLIX::DirEntry* entry, std::vector<bool>* reached) {
  {
    std::lock_guard<std::mutex> lock(entry->chain_mutex_);
    markRuns(entry->fat_entries_, reached);
  }
  for (const PLIXFile& f : entry->plix_reserved_files_) markRuns(f.fat_entries_, reached);
  std::lock_guard<std::mutex> lock(entry->children_mutex_);
  for (const auto& c : entry->children_)
    if (!c->isDotEntry()) markTree(c.get(), reached);
}

}  // namespace

int PLIX::checkFat() {
  const bool repair = isValidateAndRepairOp();
  bool found = false;
  // What the scan's tree holds; the rest is lost (a power cut between the
  // FAT write of a new chain and the record that points to it).
  std::vector<bool> reached(pbr_->num_clusters_, false);
  markTree(root_.get(), &reached);
  int64_t lost = pbr_->lostClusters(reached, repair);
  if (lost < 0) return kScanIoError;
  if (lost > 0) {
    printf("%lld clusters used in the FAT but in no chain%s\n", static_cast<long long>(lost), repair ? ", freed" : "");
    found = true;
  }
  // The card core reads the first copy only; other readers may take
  // either (a power cut between the writes of the two copies).
  int windows = pbr_->syncFatCopies(repair);
  if (windows < 0) return kScanIoError;
  if (windows > 0) {
    printf("FAT copies differ in %d window(s)%s\n", windows, repair ? ", second copy rewritten from the first" : "");
    found = true;
  }
  fflush(stdout);
  return found && !repair ? kScanFoundNotRepaired : 0;
}

int PLIX::loadDirEntries(const std::shared_ptr<DirEntry>& parent, bool shallow) {
  std::vector<uint32_t> ancestors;
  return loadDirEntries(parent, shallow, &ancestors);
}

int PLIX::loadDirEntries(const std::shared_ptr<DirEntry>& parent, bool shallow, std::vector<uint32_t>* ancestors) {
  if (!parent || !parent->isDir()) {
    TASSERT_FAILED("parent && parent->isDir()");
    return -1;
  }
  parent->removeAllChildren();
  parent->plix_folder_ = nullptr;
  parent->plix_reserved_files_.clear();
  int clusters = 0;
  {
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    clusters = parent->getClusterCount();
  }
  const uint32_t l = pbr_->cluster_length_;
  const std::string path = parent->fullPath();
  size_t entry_count = static_cast<size_t>(clusters) * l / 32;
  if (entry_count == 0) {
    __tassertf("entry_count > 0", LOG_TAG, __func__, LOG_FILE, __LINE__,
               ": [%s] start cluster 0x%08x, clusters#%d, entries#%d > 0\n", path.c_str(), parent->start_cluster_,
               clusters, 0);
    return -1;
  }
  std::vector<uint8_t> parse, repaired;
  try {
    parse.assign(static_cast<size_t>(clusters) * l, 0);
    repaired.assign(static_cast<size_t>(clusters) * l, 0);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating cluster data: %d bytes\n", clusters * static_cast<int>(l));
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    parent->entry_map_.assign(entry_count, 0);
  }
  std::vector<uint32_t> cluster_list;
  uint32_t c = parent->start_cluster_;
  while (static_cast<int>(cluster_list.size()) < clusters && pbr_->isValidCluster(c)) {
    uint8_t* dst = parse.data() + cluster_list.size() * l;
    if (read(dst, l, static_cast<int64_t>(pbr_->clusterOffset(c)), true) != static_cast<ssize_t>(l)) {
      TLOG0(kLogError, "%s cluster %d read error\n", path.c_str(), static_cast<int>(c));
      return kScanIoError;
    }
    cluster_list.push_back(c);
    std::lock_guard<std::mutex> lock(pbr_->fat_mutex_);
    uint32_t next = 0;
    if (!pbr_->readFatEntryLocked(c, &next)) {
      TLOG0(kLogError, "%s cluster %d read error\n", path.c_str(), static_cast<int>(c));
      return kScanIoError;
    }
    c = next;
  }
  repaired = parse;

  // Reserved folder: a child of the root named like a used folder record.
  PLIXFolder* folder = nullptr;
  if (parent->parent_ != nullptr && parent->parent_ == root_.get() && pbr_->is_plix_partition_ &&
      isPLIXFormatInfo(format_info_)) {
    uint32_t n = format_info_.folder_count < 4 ? format_info_.folder_count : 4;
    for (uint32_t k = 0; k < n && folder == nullptr; ++k) {
      char fname[13] = {};
      memcpy(fname, format_info_.folders[k].name, 12);
      if (strcasecmp(fname, parent->name_.c_str()) == 0) folder = &format_info_.folders[k];
    }
  }
  const bool reserved = folder != nullptr && !isFormattingOp();
  std::string folder_name;
  uint32_t reserved_file_size = 0;
  std::vector<uint8_t> recovery;
  std::vector<std::array<uint8_t, 32>> recovery_dir_runs;
  std::vector<const uint8_t*> infos;
  bool recoverable = false;
  if (reserved) {
    char fname[13] = {};
    memcpy(fname, folder->name, 12);
    folder_name = fname;
    if (folder->start_cluster != parent->start_cluster_) {
      __tassertf("plix_folder->start_cluster == parent->start_cluster_", LOG_TAG, __func__, LOG_FILE, __LINE__,
                 ": [%s] %d == %d\n", path.c_str(), static_cast<int>(folder->start_cluster),
                 static_cast<int>(parent->start_cluster_));
      TLOG(kLogWarn, "PLIX reserved folder [%s] moved? cluster mismatach: %d (configured) != %d (current)\n",
           path.c_str(), static_cast<int>(folder->start_cluster), static_cast<int>(parent->start_cluster_));
      return -1;
    }
    parent->plix_folder_ = folder;
    reserved_file_size = folder->size << 20;
    try {
      parent->plix_reserved_files_.assign(folder->count, PLIXFile());
    } catch (const std::bad_alloc&) {
      TLOG(kLogError, "got exception when resizing PLIXFile map table...\n");
      return -1;
    }
    if (folder->recovery_sectors >= 1 && folder->recovery_start_sector != 0) {
      recoverable = loadRecoveryData(parent.get(), folder, &recovery, &recovery_dir_runs, &infos) >= 0;
      printf(recoverable ? "%s repairable\n" : "%s irrepairable\n", folder_name.c_str());
      fflush(stdout);
    }
  }
  const uint8_t* cur = nullptr;    // recovery record of the group being read
  const uint8_t* guard = nullptr;  // recovery record restored last
  bool past_area = false, end_seen = false;
  uint32_t detected = 0;
  auto infoRunsContain = [&](const uint8_t* ri, uint32_t cluster) {
    uint32_t n = load32(ri + 8);
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* r = ri + sizeof(RecoverFileInfo) + 32 * k;
      if (cluster >= load32(r) && cluster - load32(r) < load32(r + 4)) return true;
    }
    return false;
  };

  auto diskOffset = [&](size_t i) -> int64_t {
    size_t k = i * 32 / l;
    if (k >= cluster_list.size()) return 0;
    return static_cast<int64_t>(pbr_->clusterOffset(cluster_list[k]) + (i * 32) % l);
  };

  const bool validate_only = isValidateOp() && !isValidateAndRepairOp();
  bool dirty = false;
  // Damage outside the directory's records that a check without repair
  // found (a repair fixes it in the FAT).
  bool findings = false;
  // A pre-allocated file's chain differs from its recovery runs: relinked
  // from them (the records are kept); true when the chain is as recorded
  // now, or in a check without repair would be.
  // A new folder whose own "." and ".." never reached the card (its
  // parent's record landed first): both are fully determined by the folder
  // and its parent.
  if (parent != root_ && parent->parent_ != nullptr && parse[0] == 0 && parse[32] == 0) {
    const DirEntry* up = parent->parent_;
    auto dotRecord = [](uint8_t* r, const char* name83, const DirEntry* times, uint32_t start) {
      memcpy(r, name83, 11);
      r[ondisk::kAttr] = ondisk::kAttrDirectory;
      store16(r + ondisk::kCrtTime, times->crt_time_);
      store16(r + ondisk::kCrtDate, times->crt_date_);
      store16(r + ondisk::kAccDate, times->acc_date_);
      store16(r + ondisk::kClusterHigh, static_cast<uint16_t>(start >> 16));
      store16(r + ondisk::kWrtTime, times->wrt_time_);
      store16(r + ondisk::kWrtDate, times->wrt_date_);
      store16(r + ondisk::kClusterLow, static_cast<uint16_t>(start & 0xFFFF));
    };
    dotRecord(&repaired[0], ".          ", parent.get(), parent->start_cluster_);
    dotRecord(&repaired[32], "..         ", up, up->parent_ == nullptr ? 0 : up->start_cluster_);
    memcpy(parse.data(), repaired.data(), 64);
    printf("%s has no \".\" and \"..\" records%s\n", path.c_str(), validate_only ? "" : ", written");
    fflush(stdout);
    if (validate_only)
      findings = true;
    else
      dirty = true;
  }
  auto relinkReserved = [&](size_t index, uint32_t start, ClusterRuns* want) {
    *want = recordedChain(cur, start);
    if (chainFollows(pbr_, *want)) return false;
    printf("%s file %d chain differs from its recovery data%s\n", folder_name.c_str(),
           static_cast<int>((index - 2) / 4 + 1), validate_only ? "" : ", relinked");
    fflush(stdout);
    if (validate_only)
      findings = true;
    else
      linkRuns(pbr_, *want);
    return true;
  };
  bool lfn_mode = false, lfn_valid = false;
  int lfn_ent_count = 0, lfn_ord = 0, lfn_xord = 0;
  uint8_t lfn_chksum = 0;
  int64_t lfn_off[FAT32_LFN_ENTRY_COUNT_MAX];
  int lfn_pos[FAT32_LFN_ENTRY_COUNT_MAX];
  std::u16string units;
  auto resetLfn = [&]() {
    lfn_mode = false;
    lfn_valid = false;
    lfn_ent_count = 0;
    for (int k = 0; k < FAT32_LFN_ENTRY_COUNT_MAX; ++k) lfn_pos[k] = -1;
  };
  auto markSequence = [&]() {
    for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0; --k)
      if (lfn_pos[k] >= 0) repaired[static_cast<size_t>(lfn_pos[k]) * ondisk::kRecordSize] = ondisk::kDeletedMark;
  };
  // A clean-up of stray long-name records: not a finding of a validation.
  auto softRepair = [&]() {
    if (validate_only)
      TLOG(kLogWarn, "skip this entry (not error)\n");
    else
      dirty = true;
  };
  auto dumpRecord = [&](const char* title, size_t i) { corva::hexDump(title, &parse[i * ondisk::kRecordSize], 32); };
  resetLfn();

  size_t i = 0;
  // Puts the group being read back into its formatted, unused state and
  // rewinds the scan to its first record; false when it cannot.
  auto restore = [&](int check) -> bool {
    if (cur == guard) {
      TLOG(kLogError, "%s recover the damaged file infinitely!\n", path.c_str());
      return false;
    }
    if (cur == nullptr) return false;
    int index = static_cast<int>(i);
    uint8_t* pp = &parse[i * ondisk::kRecordSize];
    uint8_t* org_pp = &repaired[i * ondisk::kRecordSize];
    if (recoverReservedFileAndRewind(folder_name.c_str(), cur, &index, &pp, &org_pp, check) != 0) return false;
    resetLfn();
    guard = cur;
    dirty = true;
    // The loop's step lands on the group's first record.
    i = static_cast<size_t>(index);
    return true;
  };
  // A finding in a reserved folder: restore the group or fail the scan.
  auto reservedError = [&](int check) -> bool {
    TLOG0(kLogError, "Reserved folder [%s] has error, try repair now @ %d\n", path.c_str(), check);
    return restore(check);
  };
  auto isShortSlot = [](size_t k) { return k >= 2 && (k - 2) % 4 == 3; };

  for (i = 0; i < entry_count; ++i) {
    const uint8_t* p = &parse[i * ondisk::kRecordSize];
    parent->entry_map_[i] = p[0];
    if (reserved && recoverable && !past_area && i >= 2 && (i - 2) % 4 == 0) {
      size_t k = (i - 2) / 4;
      if (k >= infos.size()) {
        past_area = true;
        cur = nullptr;
      } else {
        cur = infos[k];
        const auto* ri = reinterpret_cast<const RecoverFileInfo*>(cur);
        if (ri->dir_offsets_[0] != diskOffset(i))
          TASSERTF_FAILED("current_recover_file_info->dir_offsets_[0] == current_disk_off", ": %jd == %jd\n",
                          static_cast<intmax_t>(ri->dir_offsets_[0]), static_cast<intmax_t>(diskOffset(i)));
        if (load32(cur + 12) != i)
          TASSERTF_FAILED("current_recover_file_info->lfn_start_entry_index == entry_index", ": %d == %d\n",
                          static_cast<int>(load32(cur + 12)), static_cast<int>(i));
      }
    }
    if (reserved && recoverable) {
      if (past_area || end_seen) {
        if (cur != nullptr) TASSERT_FAILED("current_recover_file_info == nullptr");
        static const uint8_t kZero[32] = {};
        if (memcmp(p, kZero, 32) != 0) {
          printf("clear %s non-empty dir ent\n", folder_name.c_str());
          fflush(stdout);
          // A plain file copied in by another system: its chain is freed
          // unless it runs into the pre-allocated files.
          uint32_t first = ondisk::firstCluster(p);
          bool plain = p[0] != ondisk::kDeletedMark && !ondisk::isLongName(p) && (p[ondisk::kAttr] & ondisk::kAttrTypeMask) == 0;
          if (plain && !validate_only && pbr_->isValidCluster(first)) {
            ClusterRuns runs;
            pbr_->getClusterChain(first, &runs);
            bool shared = false;
            for (const auto& r : runs)
              for (const uint8_t* ri : infos)
                for (uint32_t c = r.entry; c - r.entry < r.count && !shared; ++c) shared = infoRunsContain(ri, c);
            if (!shared) {
              TLOG0(kLogWarn, "%s free the chain of a cleared entry, start cluster %d\n", path.c_str(),
                    static_cast<int>(first));
              pbr_->freeClusterChain(first);
            }
          }
          memset(&repaired[i * ondisk::kRecordSize], 0, 32);
          dirty = true;
        }
        continue;
      }
      if (cur != nullptr && i > load32(cur + 12) + 3) {
        --i;
        if (!restore(1)) return -1;
        continue;
      }
    }
    if (p[0] == 0 && reserved) {
      if (cur != nullptr) {
        if (!restore(2)) return -1;
        continue;
      }
      if (lfn_mode) {
        TLOG(kLogWarn, "Empty(last) entry met while LFN valid, mark deleted ones (order %d~%d)\n", lfn_xord,
             lfn_ent_count);
        if (!restore(3)) return -1;
        continue;
      }
      if (detected == folder->count) {
        end_seen = true;
        continue;
      }
      __tassertf("plix_folder->count == detected_reserved_file_count", LOG_TAG, __func__, LOG_FILE, __LINE__,
                 ": %s %d (defined) == %d (detected)\n", folder_name.c_str(), static_cast<int>(folder->count),
                 static_cast<int>(detected));
      TLOG0(kLogWarn, "Reserved folder's file count is not correct. cluster linear offset %d\n",
            static_cast<int>(i * 32));
      dumpRecord("BadEnt", i);
      return -1;
    }
    if (p[0] == ondisk::kDeletedMark && reserved) {
      // An unused pre-allocated file: a deleted short record behind its
      // three long-name records, on an intact chain of the reserved size.
      if (!isShortSlot(i)) {
        TLOG0(kLogWarn, "Reserved folder [%s] has the deleted dir ent at wrong entry index %d, try repair now!\n",
              path.c_str(), static_cast<int>(i));
        if (cur != nullptr) {
          if (!restore(4)) return -1;
          continue;
        }
      }
      if (p[ondisk::kAttr] & ondisk::kAttrTypeMask) {
        TLOG0(kLogWarn, "Reserved folder [%s] has the deleted dir ent, try repair now!\n", path.c_str());
        size_t from = i >= 2 ? i - 2 : 0;
        size_t to = i + 2 < entry_count ? i + 2 : entry_count - 1;
        corva::hexDump("BnFEntries", &parse[from * 32], static_cast<int>((to - from + 1) * 32));
        if (!restore(5)) return -1;
        continue;
      }
      if (lfn_ent_count != PLIX_LFN_ENTRY_COUNT_MAX || !lfn_mode) {
        TLOG0(kLogWarn, "Reserved folder has the deleted invalid file entry: lfn#%d != %d, try repair now\n",
              lfn_ent_count, PLIX_LFN_ENTRY_COUNT_MAX);
        if (!restore(6)) return -1;
        continue;
      }
      uint32_t first = ondisk::firstCluster(p);
      if (cur != nullptr && !infoRunsContain(cur, first)) {
        TLOG0(kLogWarn, "Reserved file (marked as deleted) start cluster wrong, start cluster %d(0x%08x), try repair now!\n",
              static_cast<int>(first), first);
        if (!restore(7)) return -1;
        continue;
      }
      ClusterRuns runs;
      bool damaged = false;
      uint64_t loaded = 0;
      if (cur != nullptr && relinkReserved(i, first, &runs) && validate_only) {
        for (const auto& r : runs) loaded += static_cast<uint64_t>(r.count) * pbr_->cluster_length_;
      } else {
        runs.clear();
        loaded = pbr_->isValidCluster(first) ? pbr_->getClusterChain(first, &runs, &damaged) : 0;
      }
      uint32_t size_field = load32(p + ondisk::kFileSize);
      if (damaged || runs.empty() || loaded != size_field || loaded < reserved_file_size) {
        TLOG0(kLogWarn,
              "Reserved file (marked as deleted) cluster chains broken, start cluster %d(0x%08x), size loaded %jd, "
              "reserved %d, %d, try repair now! dir_ent_disk_off 0x%jx\n",
              static_cast<int>(first), first, static_cast<intmax_t>(loaded), static_cast<int>(reserved_file_size),
              static_cast<int>(size_field), static_cast<intmax_t>(diskOffset(i)));
        dumpRecord("InvEntry", i);
        if (!restore(8)) return -1;
        continue;
      }
      if (detected + 1 > parent->plix_reserved_files_.size()) {
        TASSERT_FAILED("parent->plix_reserved_files_.size() >= detected_reserved_file_count");
        TLOG0(kLogError, "Reserved folder has too much reserved files, try repair now!\n");
        return -1;
      }
      PLIXFile& rec = parent->plix_reserved_files_[detected++];
      rec.dir_ent_disk_off_ = diskOffset(i);
      rec.lfn_ent_count_ = lfn_ent_count;
      for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) rec.lfn_ent_disk_offsets_[k] = lfn_off[k];
      rec.start_cluster_ = first;
      rec.size_ = reserved_file_size;
      rec.entry_index_ = static_cast<int32_t>(i);
      rec.fat_entries_ = runs;
      rec.ctime_ = 0;
      rec.used_ = false;
      rec.entry_.reset();
      resetLfn();
      continue;
    }
    if (p[0] == 0) {
      if (lfn_mode) {
        TLOG(kLogWarn, "Empty(last) entry met while LFN valid, mark deleted ones (order %d~%d)\n", lfn_xord,
             lfn_ent_count);
        markSequence();
        softRepair();
      }
      resetLfn();
      continue;
    }
    if (p[0] == ondisk::kDeletedMark) {
      resetLfn();
      continue;
    }
    if (ondisk::isLongName(p)) {
      uint8_t o = p[0];
      if (o & 0x40) {
        lfn_ord = o & 0xBF;
        if (lfn_mode && reserved) {
          // A shorter name leaves filler records ahead of its own: the
          // collected ones move up and the new sequence takes the low slots.
          int n = lfn_ord, c = lfn_ent_count;
          if (n < 1 || n + c > PLIX_LFN_ENTRY_COUNT_MAX) {
            TLOG0(kLogError, "LFN extended for reserved file failed, lfn_order %d, new lfn# %d, FATAL\n", n, n + c);
            if (!restore(9)) return -1;
            continue;
          }
          for (int k = c - 1; k >= 0; --k) {
            lfn_pos[k + n] = lfn_pos[k];
            lfn_off[k + n] = lfn_off[k];
            lfn_pos[k] = -1;
          }
          lfn_pos[n - 1] = static_cast<int>(i);
          lfn_off[n - 1] = diskOffset(i);
          lfn_ent_count = n + c;
          lfn_chksum = p[ondisk::kLfnChecksum];
          units.assign(static_cast<size_t>(n) * 13, 0);
          uint16_t lo = load16(p + ondisk::kClusterLow);
          if (lo != 0 || p[ondisk::kLfnType] != 0) {
            TLOG(kLogWarn, "LFN FstClusLO is not zero, mark all LFNs as deleted (order %d~%d)\n", n, lfn_ent_count);
            if (!reservedError(10)) return -1;
            continue;
          }
          lfn_xord = n;
          for (int u = 0; u < ondisk::kLfnUnits; ++u)
            units[static_cast<size_t>(n - 1) * 13 + static_cast<size_t>(u)] =
                static_cast<char16_t>(load16(p + ondisk::kLfnUnitOffsets[u]));
          continue;
        }
        if (lfn_mode) {
          int hi = -1;
          for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0 && hi < 0; --k) hi = lfn_pos[k];
          TLOG(kLogWarn, "invEntries of [%s]: lfn ord %d lfn xord %d, lfn entries#%d, org_p %p, xp %p\n",
               path.c_str(), lfn_ord, lfn_xord, lfn_ent_count, static_cast<const void*>(p),
               static_cast<const void*>(hi >= 0 ? &parse[static_cast<size_t>(hi) * 32] : p));
          if (hi >= 0)
            corva::hexDump("invEntries.old", &parse[static_cast<size_t>(hi) * 32],
                           static_cast<int>((i - static_cast<size_t>(hi) + 1) * 32));
          markSequence();
          softRepair();
          resetLfn();
        }
        if (lfn_ord <= 0 || lfn_ord > FAT32_LFN_ENTRY_COUNT_MAX) {
          TASSERTF_FAILED("lfn_ord > 0 && lfn_ord <= FAT32_LFN_ENTRY_COUNT_MAX", ": %d > 0 && %d <= %d\n", lfn_ord,
                          lfn_ord, FAT32_LFN_ENTRY_COUNT_MAX);
          TLOG(kLogWarn, "invalid LFN order number, mark it deleted one\n");
          dumpRecord("InvLFN", i);
          if (reserved) {
            if (!reservedError(11)) return -1;
            continue;
          }
          repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
          dirty = true;
          continue;
        }
        lfn_pos[lfn_ord - 1] = static_cast<int>(i);
        lfn_off[lfn_ord - 1] = diskOffset(i);
        lfn_ent_count += lfn_ord;
        lfn_chksum = p[ondisk::kLfnChecksum];
        units.assign(static_cast<size_t>(lfn_ord) * 13, 0);
      } else {
        lfn_ord = o;
        if (!lfn_mode) {
          TASSERT_FAILED("lfn_mode");
          TLOG(kLogWarn, "invalid LFN order number %d (no start flag), mark it deleted one\n", lfn_ord);
          dumpRecord("InvLFN", i);
          if (reserved) {
            if (!reservedError(12)) return -1;
            continue;
          }
          repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
          softRepair();
          continue;
        }
        bool ok = true;
        if (lfn_chksum != p[ondisk::kLfnChecksum]) {
          TASSERTF_FAILED("lfn_chksum == p[13]", ": LFN check mismatach %02x == %02x, lfn ent#%d %d->%d\n", lfn_chksum,
                          p[ondisk::kLfnChecksum], lfn_ent_count, lfn_xord, lfn_ord);
          ok = false;
        }
        if (lfn_ord + 1 != lfn_xord) {
          TASSERTF_FAILED("lfn_ord + 1 == lfn_xord", ": %d + 1 == %d\n", lfn_ord, lfn_xord);
          ok = false;
        }
        if (!(lfn_ord > 0 && lfn_ord < lfn_xord)) {
          TASSERTF_FAILED("lfn_ord > 0 && lfn_ord < lfn_xord", ": %d > 0 && %d <= %d\n", lfn_ord, lfn_ord, lfn_xord);
          ok = false;
        }
        if (!ok) {
          TLOG(kLogWarn, "invalid LFN order number seq %d, mark it deleted one\n", lfn_ord);
          if (reserved) {
            if (!reservedError(13)) return -1;
            continue;
          }
          for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0; --k)
            if (lfn_pos[k] >= 0) dumpRecord(corva::format("InvLFN[%d]", k + 1).c_str(), static_cast<size_t>(lfn_pos[k]));
          dumpRecord(corva::format("*InvLFN[%d, entry.%d]", lfn_ord, static_cast<int>(i)).c_str(), i);
          if (i + 1 < entry_count) dumpRecord(corva::format("DIRENT[%d+1]", static_cast<int>(i)).c_str(), i + 1);
          if (i + 2 < entry_count) dumpRecord(corva::format("DIRENT[%d+2]", static_cast<int>(i)).c_str(), i + 2);
          repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
          TLOG(kLogWarn, "and mark deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
          markSequence();
          softRepair();
          resetLfn();
          continue;
        }
        if (lfn_ord - 1 < FAT32_LFN_ENTRY_COUNT_MAX) {
          lfn_pos[lfn_ord - 1] = static_cast<int>(i);
          lfn_off[lfn_ord - 1] = diskOffset(i);
        }
      }
      uint16_t lo = load16(p + ondisk::kClusterLow);
      if (lo != 0 || p[ondisk::kLfnType] != 0) {
        TASSERTF_FAILED("cluster_lo_zero == 0 && p[12] == 0", ": %d == 0\n", lo);
        TLOG(kLogWarn, "LFN FstClusLO is not zero, mark all LFNs as deleted (order %d~%d)\n", lfn_ord, lfn_ent_count);
        if (reserved) {
          if (!reservedError(14)) return -1;
          continue;
        }
        markSequence();
        softRepair();
        resetLfn();
        lfn_xord = lfn_ord;
        continue;
      }
      lfn_mode = true;
      lfn_xord = lfn_ord;
      for (int u = 0; u < ondisk::kLfnUnits; ++u) {
        size_t idx = static_cast<size_t>(lfn_ord - 1) * 13 + static_cast<size_t>(u);
        if (idx < units.size()) units[idx] = static_cast<char16_t>(load16(p + ondisk::kLfnUnitOffsets[u]));
      }
      continue;
    }

    // Short record.
    uint8_t calc_chksum = lfnChecksum(p);
    uint8_t name_bytes[11];
    memcpy(name_bytes, p, 11);
    if (name_bytes[0] == ondisk::kEscapedE5) name_bytes[0] = 0xE5;
    std::string base = trimmed(name_bytes, 8), ext = trimmed(name_bytes + 8, 3);
    if (base.empty()) {
      TASSERT_FAILED("name_len > 0");
      dumpRecord("dir.Bad", i);
    }
    if (reserved && !(base == "." || base == "..")) {
      uint32_t first = ondisk::firstCluster(p);
      if (p[ondisk::kAttr] & ondisk::kAttrTypeMask) {
        TLOG0(kLogError, "Reserved folder has a directory entry %s. error, try repair now\n", base.c_str());
        if (!restore(15)) return -1;
        continue;
      }
      if (!lfn_mode) {
        TLOG0(kLogError, "Reserved folder's file entry has no LFN entries. error, try repair now\n");
        if (!restore(16)) return -1;
        continue;
      }
      if (cur != nullptr && !infoRunsContain(cur, first)) {
        TLOG0(kLogWarn, "Reserved file start cluster wrong, start cluster %d(0x%08x), try repair now!\n",
              static_cast<int>(first), first);
        if (!restore(17)) return -1;
        continue;
      }
      if (lfn_xord != 1) {
        TLOG(kLogWarn, "incomplete LFN entries, mark deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
        if (!reservedError(18)) return -1;
        continue;
      }
      if (lfn_ent_count != PLIX_LFN_ENTRY_COUNT_MAX) {
        TLOG0(kLogError, "Reserved folder's has wrong LFN entry count, %d (%d required), try repair now\n",
              lfn_ent_count, PLIX_LFN_ENTRY_COUNT_MAX);
        return -1;
      }
      ClusterRuns want;
      if (cur != nullptr && relinkReserved(i, first, &want) && validate_only) {
        resetLfn();
        continue;
      }
    }
    if (lfn_mode) {
      if (lfn_xord == 1) {
        lfn_valid = true;
      } else {
        TLOG(kLogWarn, "incomplete LFN entries, mark deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
        markSequence();
        softRepair();
        resetLfn();
      }
    }
    bool base_ok = base.empty() || base == "." || base == ".." || isValidShortName(base.c_str());
    bool ext_ok = ext.empty() || isValidShortName(ext.c_str());
    if (!ext_ok) TLOG(kLogError, "SFN ext has invalid character, mark all as deleted ones\n");
    if (!base_ok || !ext_ok) {
      TLOG(kLogError, "invalid name, reserved?%d, lfn_valid?%d\n", reserved ? 1 : 0, lfn_valid ? 1 : 0);
      dumpRecord("invName", i);
      if (reserved) {
        if (!reservedError(19)) return -1;
        continue;
      }
      repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
      if (lfn_valid) {
        TLOG(kLogError, "SFN has invalid character, mark all as deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
        markSequence();
      }
      dirty = true;
      resetLfn();
      continue;
    }
    if ((p[ondisk::kAttr] & ondisk::kAttrMask) == ondisk::kAttrVolumeId) {
      resetLfn();
      continue;
    }
    std::string short_name = ext.empty() ? base : base + "." + ext;
    for (char& ch : short_name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    std::shared_ptr<DirEntry> e;
    try {
      e = std::make_shared<DirEntry>(this);
    } catch (const std::bad_alloc&) {
      TLOG(kLogError, "got exception when creating DirEntry!\n");
      return -1;
    }
    std::string name;
    if (lfn_valid) {
      std::u16string u = units;
      while (!u.empty() && u.back() == 0xFFFF) u.pop_back();
      size_t z = u.find(char16_t(0));
      if (z != std::u16string::npos) u.resize(z);
      std::string utf8;
      bool usable = utf16ToUtf8(u, &utf8) && isValidFileName(utf8.c_str());
      if (usable && lfn_chksum != calc_chksum) {
        TASSERTF_FAILED("lfn_chksum == calc_chksum", ": 0x%02x == 0x%02x\n", lfn_chksum, calc_chksum);
        TLOG(kLogWarn, "[%s] chksum mismatched: lfn == calc, 0x%02x == 0x%02x\n", utf8.c_str(), lfn_chksum, calc_chksum);
        for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0; --k)
          if (lfn_pos[k] >= 0) dumpRecord(corva::format("InvLFN[%d]", k + 1).c_str(), static_cast<size_t>(lfn_pos[k]));
        dumpRecord("InvEnt", i);
        if (reserved) {
          if (!reservedError(20)) return -1;
          continue;
        }
        TLOG(kLogError, "LFN checksum error, mark all LFNs as deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
        repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
        markSequence();
        dirty = true;
        resetLfn();
        continue;
      }
      if (!usable) {
        corva::hexDump("InvName", utf8.data(), static_cast<int>(utf8.size()));
        corva::hexDump("InvName16", u.data(), static_cast<int>(u.size() * 2));
        TLOG(kLogError, "LFN has invalid character, mark all as deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
        if (reserved) {
          if (!reservedError(21)) return -1;
          continue;
        }
        repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
        markSequence();
        dirty = true;
        resetLfn();
        continue;
      }
      name = utf8;
      e->lfn_ent_count_ = lfn_ent_count;
      for (int k = 0; k < lfn_ent_count && k < kMaxLfnEntries; ++k) {
        e->lfn_ent_disk_offsets_[k] = lfn_off[k];
        if (lfn_pos[k] >= 0) memcpy(e->lfn_ents_[lfn_ent_count - 1 - k], &parse[static_cast<size_t>(lfn_pos[k]) * 32], 32);
      }
      e->lfn_entry_start_index_ = lfn_pos[lfn_ent_count - 1];
    } else {
      std::string b = base, x = ext;
      if (p[ondisk::kCase] & ondisk::kCaseLowerBase)
        for (char& ch : b) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (p[ondisk::kCase] & ondisk::kCaseLowerExt)
        for (char& ch : x) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      name = x.empty() ? b : b + "." + x;
    }
    e->dir_ent_disk_off_ = diskOffset(i);
    parent->addChild(e);
    uint8_t record[32];
    memcpy(record, p, 32);
    // A chain that leaves the data area ends at its last good cluster, and
    // the size is cut to what it holds (as other FAT checkers do).
    uint32_t first_cluster = ondisk::firstCluster(p);
    uint32_t last_good = 0;
    uint64_t held = 0;
    if (!reserved && base != "." && base != ".." && pbr_->isValidCluster(first_cluster) &&
        endsOutside(pbr_, first_cluster, &last_good, &held)) {
      uint32_t size = load32(p + ondisk::kFileSize);
      uint32_t cut = (p[ondisk::kAttr] & ondisk::kAttrDirectory) != 0 || held >= size ? size : static_cast<uint32_t>(held);
      printf("%s/%s: cluster %u links out of range, chain ended there, size %u -> %u%s\n",
             path == "/" ? "" : path.c_str(), name.c_str(), last_good, size, cut, validate_only ? "" : " (repaired)");
      fflush(stdout);
      store32(record + ondisk::kFileSize, cut);
      if (validate_only) {
        findings = true;
      } else {
        pbr_->setFatEntry(last_good, FAT_ENT_EOC);
        store32(&repaired[i * 32 + 28], cut);
        dirty = true;
      }
    }
    if (e->init(name.c_str(), short_name.c_str(), p[ondisk::kAttr], record) != 0) {
      if (reserved && !e->isDotEntry()) {
        parent->removeChild(e, true);
        if (!reservedError(22)) return -1;
        continue;
      }
      repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
      if (lfn_valid) markSequence();
      dirty = true;
      parent->removeChild(e, true);
      resetLfn();
      continue;
    }
    if (reserved && e->isArchive()) {
      if (detected + 1 > parent->plix_reserved_files_.size()) {
        TASSERT_FAILED("parent->plix_reserved_files_.size() >= detected_reserved_file_count");
        TLOG0(kLogError, "Reserved folder has too much reserved files, try repair now!\n");
        return -1;
      }
      PLIXFile& rec = parent->plix_reserved_files_[detected];
      rec.dir_ent_disk_off_ = e->dir_ent_disk_off_;
      rec.lfn_ent_count_ = e->lfn_ent_count_;
      for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) rec.lfn_ent_disk_offsets_[k] = e->lfn_ent_disk_offsets_[k];
      rec.start_cluster_ = e->start_cluster_;
      rec.entry_index_ = static_cast<int32_t>(i);
      {
        std::lock_guard<std::mutex> lock(e->chain_mutex_);
        rec.fat_entries_ = e->fat_entries_;
      }
      rec.size_ = reserved_file_size;
      rec.ctime_ = e->ctime_;
      rec.entry_ = e;
      rec.used_ = true;
      e->is_reserved_ = true;
      e->is_secured_ = true;
      e->reserved_index_ = static_cast<int32_t>(detected);
      ++detected;
    }
    bool subdir = e->isDir() && e->start_cluster_ != 0 && e->start_cluster_ != parent->start_cluster_ &&
                  !e->isDotEntry();
    if (subdir) {
      if (shallow && parent == root_) {
        parent->removeChild(e, true);
      } else {
        bool loop = ancestors->size() >= kMaxDirDepth;
        for (uint32_t a : *ancestors) loop = loop || a == e->start_cluster_;
        loop = loop || e->start_cluster_ == root_->start_cluster_;
        int sr = -1;
        if (!loop) {
          ancestors->push_back(parent->start_cluster_);
          sr = loadDirEntries(e, false, ancestors);
          ancestors->pop_back();
          if (sr == kScanIoError) return kScanIoError;
        }
        if (sr < 0) {
          TLOG0(kLogError, "loading [%s] failed, mark deleted one\n", e->fullPath().c_str());
          repaired[i * ondisk::kRecordSize] = ondisk::kDeletedMark;
          if (lfn_valid) markSequence();
          dirty = true;
          parent->removeChild(e, true);
        }
      }
    }
    resetLfn();
  }
  if (reserved) {
    uint32_t used = 0;
    for (const auto& f : parent->plix_reserved_files_) used += f.used_ ? 1 : 0;
    folder->used = used;
  }
  if (lfn_mode || lfn_valid) TASSERTF_FAILED("lfn_mode == false && lfn_valid == false", ": %d %d\n", lfn_mode, lfn_valid);
  // A folder that lost its recovery data while intact gets it back: the
  // next damage of its directory would otherwise lose the folder.
  const bool lost_recovery = reserved && !recoverable && folder->recovery_start_sector != 0 &&
                             folder->recovery_sectors != 0 && detected == folder->count;
  if (lost_recovery && validate_only) {
    printf("%s recovery data invalid\n", folder_name.c_str());
    fflush(stdout);
    return kScanFoundNotRepaired;
  }
  if (!dirty && !lost_recovery && !findings) return 0;
  if (validate_only) return kScanFoundNotRepaired;
  if (dirty) {
    for (size_t k = 0; k < cluster_list.size(); ++k) {
      if (write(&repaired[k * l], l, static_cast<int64_t>(pbr_->clusterOffset(cluster_list[k])), -10, -20) !=
          static_cast<ssize_t>(l)) {
        TLOG(kLogError, "cluster %d write error\n", static_cast<int>(cluster_list[k]));
        return kScanIoError;
      }
    }
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    for (size_t i = 0; i < entry_count; ++i) parent->entry_map_[i] = repaired[i * ondisk::kRecordSize];
  }
  if (lost_recovery) {
    if (rewriteRecoveryData(parent.get(), folder, repaired) == 0) {
      printf("%s recovery data rewritten at sector %u (%u sectors)\n", folder_name.c_str(),
             folder->recovery_start_sector, folder->recovery_sectors);
    } else {
      // As a format without room for it: the folder works without.
      folder->recovery_start_sector = folder->recovery_sectors = 0;
      folder->recovery_fat_count = folder->recovery_checksum = folder->recovery_dir_fat_count = 0;
      printf("%s recovery data could not be rewritten\n", folder_name.c_str());
    }
    fflush(stdout);
  }
  return 0;
}

}  // namespace plix
