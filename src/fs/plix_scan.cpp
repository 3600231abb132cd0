// Root build and the directory scan with its repairs.
#include <strings.h>
#include <utf8cpp/utf8.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "Log.h"
#include "Utils.h"
#include "plix_dirent.h"
#include "plix_ondisk.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"
// The steps of the directory scan log under the scan's name, which its
// lines have always carried.
#define SCAN_TLOG(level, ...) __tlog((level), LOG_TAG, kScanName, LOG_FILE, __LINE__, __VA_ARGS__)
#define SCAN_ASSERT_FAILED(text) __tassert((text), LOG_TAG, kScanName, LOG_FILE, __LINE__)
#define SCAN_ASSERTF_FAILED(text, ...) __tassertf((text), LOG_TAG, kScanName, LOG_FILE, __LINE__, __VA_ARGS__)

namespace plix {

using ondisk::load16;
using ondisk::load32;
using ondisk::store16;
using ondisk::store32;

namespace {

constexpr char kScanName[] = "loadDirEntries";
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

// A reserved folder holds ".", ".." and then one group of four records per
// pre-allocated file: three long-name records and the short record.
bool isGroupStart(size_t index) { return index >= 2 && (index - 2) % 4 == 0; }
bool isShortSlot(size_t index) { return index >= 2 && (index - 2) % 4 == 3; }

// Fields of a file's recovery record (RecoverFileInfo), read in place: the
// scan keeps pointers into the recovery block it read.
uint32_t groupStart(const uint8_t* info) { return load32(info + offsetof(RecoverFileInfo, lfn_start_entry_index)); }
uint32_t runCount(const uint8_t* info) { return load32(info + offsetof(RecoverFileInfo, fat_count)); }
// Cluster run k after the record: first cluster, then count.
const uint8_t* recoveryRun(const uint8_t* info, uint32_t k) { return info + sizeof(RecoverFileInfo) + 32 * k; }

bool infoRunsContain(const uint8_t* info, uint32_t cluster) {
  for (uint32_t k = 0; k < runCount(info); ++k) {
    const uint8_t* r = recoveryRun(info, k);
    if (cluster >= load32(r) && cluster - load32(r) < load32(r + 4)) return true;
  }
  return false;
}

// The chain a pre-allocated file has: the runs of its recovery record,
// entered at `start` (a circular file may have a new start inside them).
ClusterRuns recordedChain(const uint8_t* info, uint32_t start) {
  ClusterRuns runs, head;
  uint32_t n = runCount(info);
  bool seen = false;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* r = recoveryRun(info, k);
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

// The "." or ".." record of a folder, with the times of `times`.
void dotRecord(uint8_t* r, const char* name83, const PLIX::DirEntry* times, uint32_t start) {
  memcpy(r + ondisk::kName, name83, 11);
  r[ondisk::kAttr] = ondisk::kAttrDirectory;
  store16(r + ondisk::kCrtTime, times->crt_time_);
  store16(r + ondisk::kCrtDate, times->crt_date_);
  store16(r + ondisk::kAccDate, times->acc_date_);
  store16(r + ondisk::kWrtTime, times->wrt_time_);
  store16(r + ondisk::kWrtDate, times->wrt_date_);
  ondisk::setFirstCluster(r, start);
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
  // A check without repair that found what a repair mends goes on, to
  // report the rest; the result says the card needs that repair.
  bool found = validate_only && r == kScanFoundNotRepaired;
  if (found) r = 0;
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
      printf("%10s %4d%% %5d MB #%-4d -%-4d %d %d #%d\n", name, f.percent, f.size, f.count, f.used, f.start_cluster,
             f.recovery_start_sector, f.recovery_sectors);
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
        // The repair rebuilds it from its recovery data, when that is there.
        std::vector<uint8_t> buffer;
        std::vector<std::array<uint8_t, 32>> dir_runs;
        std::vector<const uint8_t*> infos;
        PLIXFolder* folder = &format_info_.folders[i];
        // (the rebuilt folder must start where the layout record says)
        if (folder->recovery_start_sector == 0 || folder->recovery_sectors == 0 ||
            loadRecoveryData(root_.get(), folder, &buffer, &dir_runs, &infos) < 0 || dir_runs.empty() ||
            load32(dir_runs[0].data()) != folder->start_cluster) {
          printf("reserved folder \"%s\" has no usable recovery data\n", path.c_str());
          fflush(stdout);
          return -1;
        }
        printf("reserved folder \"%s\" can be rebuilt from its recovery data\n", path.c_str());
        fflush(stdout);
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
  if (validate_only) return found && r == 0 ? kScanFoundNotRepaired : r;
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

// ---- the directory scan ----

// The state of one directory's scan and the steps that run over it. A
// subdirectory's scan has its own.
struct PLIX::DirScan {
  // What a step did with the record at `i`.
  enum class Flow {
    kGoOn,     // not finished: the record's next check follows
    kNext,     // finished: on to the next record
    kFail,     // the scan fails (-1)
    kIoError,  // a subdirectory could not be read (kScanIoError)
  };

  DirScan(PLIX* vol, const std::shared_ptr<DirEntry>& dir, bool shallow_scan, std::vector<uint32_t>* path_clusters);
  int run();

  // ---- steps ----
  int prepare();
  int readDirectory();
  int findReservedFolder();
  void restoreDotRecords();
  int walkRecords();
  Flow walkRecord();
  // reserved folders
  Flow trackReservedGroup(const uint8_t* p);
  void clearBeyondFiles(const uint8_t* p);
  Flow reservedEndRecord();
  Flow reservedUnusedFile(const uint8_t* p);
  Flow checkReservedFile(const uint8_t* p, const std::string& base);
  Flow adoptReservedFile(const std::shared_ptr<DirEntry>& e);
  PLIXFile* nextReservedFile();
  // long names
  Flow emptyRecord();
  Flow longNameRecord(const uint8_t* p);
  Flow startSequence(const uint8_t* p);
  Flow extendReservedSequence(const uint8_t* p);
  void dropPendingSequence(const uint8_t* p);
  Flow continueSequence(const uint8_t* p);
  Flow acceptLongName(const uint8_t* p);
  // short records and children
  Flow shortRecord(const uint8_t* p);
  void completeSequence();
  Flow checkShortName(const uint8_t* p, const std::string& base, const std::string& ext);
  Flow createChild(const uint8_t* p, const std::string& base, const std::string& ext, uint8_t calc_chksum);
  Flow nameChild(const uint8_t* p, const std::string& base, const std::string& ext, uint8_t calc_chksum, DirEntry* e,
                 std::string* name);
  void cutChainOutside(const uint8_t* p, const std::string& name, uint8_t record[32]);
  Flow scanSubdirectory(const std::shared_ptr<DirEntry>& e);
  // end of the directory
  int finish();
  int writeBack();
  void rewriteLostRecovery();

  // ---- helpers ----
  int64_t diskOffset(size_t index) const;
  void markDeleted(size_t index) { repaired[index * ondisk::kRecordSize] = ondisk::kDeletedMark; }
  void resetLfn();
  void markSequence();
  void softRepair();
  void dumpRecord(const char* title, size_t index);
  bool relinkReserved(size_t index, uint32_t start, ClusterRuns* want);
  Flow restoreGroup(int check);
  Flow reservedError(int check);

  PLIX* const volume;
  PBR* const pbr;
  const std::shared_ptr<DirEntry> parent;
  const bool shallow;
  // Start clusters of the folders above, to tell a loop from a subfolder.
  std::vector<uint32_t>* const ancestors;
  const bool validate_only;

  int clusters = 0;
  uint32_t cluster_length = 0;
  std::string path;
  size_t entry_count = 0;
  std::vector<uint8_t> parse;     // the records as read; they are classified from it
  std::vector<uint8_t> repaired;  // every repair goes here; only this copy is written back
  std::vector<uint32_t> cluster_list;
  size_t i = 0;  // the record being read
  bool dirty = false;
  // Damage outside the directory's records that a check without repair
  // found (a repair fixes it in the FAT).
  bool findings = false;

  // The reserved folder being read, its pre-allocated files and their
  // recovery data.
  PLIXFolder* folder = nullptr;
  bool reserved = false;
  std::string folder_name;
  uint32_t reserved_file_size = 0;
  std::vector<uint8_t> recovery;
  std::vector<std::array<uint8_t, 32>> recovery_dir_runs;
  std::vector<const uint8_t*> infos;
  bool recoverable = false;
  const uint8_t* cur = nullptr;    // recovery record of the group being read
  const uint8_t* guard = nullptr;  // recovery record restored last
  bool past_area = false;
  bool end_seen = false;
  uint32_t detected = 0;

  // The long-name sequence being collected: slot k holds order k + 1.
  bool lfn_mode = false;
  bool lfn_valid = false;
  int lfn_ent_count = 0;
  int lfn_ord = 0;
  int lfn_xord = 0;
  uint8_t lfn_chksum = 0;
  int64_t lfn_off[FAT32_LFN_ENTRY_COUNT_MAX] = {};
  int lfn_pos[FAT32_LFN_ENTRY_COUNT_MAX] = {};
  std::u16string units;
};

PLIX::DirScan::DirScan(PLIX* vol, const std::shared_ptr<DirEntry>& dir, bool shallow_scan,
                       std::vector<uint32_t>* path_clusters)
    : volume(vol),
      pbr(vol->pbr_),
      parent(dir),
      shallow(shallow_scan),
      ancestors(path_clusters),
      validate_only(vol->isValidateOp() && !vol->isValidateAndRepairOp()) {}

int PLIX::DirScan::run() {
  int r = prepare();
  if (r == 0) r = readDirectory();
  if (r == 0) r = findReservedFolder();
  if (r != 0) return r;
  restoreDotRecords();
  r = walkRecords();
  if (r != 0) return r;
  return finish();
}

int PLIX::loadDirEntries(const std::shared_ptr<DirEntry>& parent, bool shallow) {
  std::vector<uint32_t> ancestors;
  return loadDirEntries(parent, shallow, &ancestors);
}

int PLIX::loadDirEntries(const std::shared_ptr<DirEntry>& parent, bool shallow, std::vector<uint32_t>* ancestors) {
  return DirScan(this, parent, shallow, ancestors).run();
}

// The directory's size in records, its two copies and a fresh entry map.
int PLIX::DirScan::prepare() {
  if (!parent || !parent->isDir()) {
    SCAN_ASSERT_FAILED("parent && parent->isDir()");
    return -1;
  }
  parent->removeAllChildren();
  parent->plix_folder_ = nullptr;
  parent->plix_reserved_files_.clear();
  {
    std::lock_guard<std::mutex> lock(parent->chain_mutex_);
    clusters = parent->getClusterCount();
  }
  cluster_length = pbr->cluster_length_;
  path = parent->fullPath();
  entry_count = static_cast<size_t>(clusters) * cluster_length / ondisk::kRecordSize;
  if (entry_count == 0) {
    SCAN_ASSERTF_FAILED("entry_count > 0", ": [%s] start cluster 0x%08x, clusters#%d, entries#%d > 0\n", path.c_str(),
                        parent->start_cluster_, clusters, 0);
    return -1;
  }
  try {
    parse.assign(static_cast<size_t>(clusters) * cluster_length, 0);
    repaired.assign(static_cast<size_t>(clusters) * cluster_length, 0);
  } catch (const std::bad_alloc&) {
    SCAN_TLOG(kLogError, "got exception when creating cluster data: %d bytes\n",
              clusters * static_cast<int>(cluster_length));
    return -1;
  }
  std::lock_guard<std::mutex> lock(parent->chain_mutex_);
  parent->entry_map_.assign(entry_count, 0);
  return 0;
}

// The directory's clusters in chain order into both copies; a chain that
// ends early leaves the rest zero.
int PLIX::DirScan::readDirectory() {
  uint32_t c = parent->start_cluster_;
  while (static_cast<int>(cluster_list.size()) < clusters && pbr->isValidCluster(c)) {
    uint8_t* dst = parse.data() + cluster_list.size() * cluster_length;
    if (volume->read(dst, cluster_length, static_cast<int64_t>(pbr->clusterOffset(c)), true) !=
        static_cast<ssize_t>(cluster_length)) {
      TLOG0(kLogError, "%s cluster %d read error\n", path.c_str(), static_cast<int>(c));
      return kScanIoError;
    }
    cluster_list.push_back(c);
    std::lock_guard<std::mutex> lock(pbr->fat_mutex_);
    uint32_t next = 0;
    if (!pbr->readFatEntryLocked(c, &next)) {
      TLOG0(kLogError, "%s cluster %d read error\n", path.c_str(), static_cast<int>(c));
      return kScanIoError;
    }
    c = next;
  }
  repaired = parse;
  return 0;
}

// A child of the root named like a used folder of the layout record is a
// reserved folder: its file records are sized and its recovery data read.
int PLIX::DirScan::findReservedFolder() {
  const PLIXFormatInfo& info = volume->format_info_;
  if (parent->parent_ != nullptr && parent->parent_ == volume->root_.get() && pbr->is_plix_partition_ &&
      isPLIXFormatInfo(info)) {
    uint32_t n = info.folder_count < 4 ? info.folder_count : 4;
    for (uint32_t k = 0; k < n && folder == nullptr; ++k) {
      char fname[13] = {};
      memcpy(fname, info.folders[k].name, 12);
      if (strcasecmp(fname, parent->name_.c_str()) == 0) folder = &volume->format_info_.folders[k];
    }
  }
  reserved = folder != nullptr && !volume->isFormattingOp();
  if (!reserved) return 0;
  char fname[13] = {};
  memcpy(fname, folder->name, 12);
  folder_name = fname;
  if (folder->start_cluster != parent->start_cluster_) {
    SCAN_ASSERTF_FAILED("plix_folder->start_cluster == parent->start_cluster_", ": [%s] %d == %d\n", path.c_str(),
                        static_cast<int>(folder->start_cluster), static_cast<int>(parent->start_cluster_));
    SCAN_TLOG(kLogWarn, "PLIX reserved folder [%s] moved? cluster mismatach: %d (configured) != %d (current)\n",
              path.c_str(), static_cast<int>(folder->start_cluster), static_cast<int>(parent->start_cluster_));
    return -1;
  }
  // The record is the card's: no folder holds more files than the data area
  // has room for, nor files larger than a FAT32 record can size.
  const uint64_t file_bytes = static_cast<uint64_t>(folder->size) << 20;
  const uint64_t data_bytes = static_cast<uint64_t>(pbr->num_clusters_ - 2) * pbr->cluster_length_;
  if (file_bytes == 0 || file_bytes > UINT32_MAX || folder->count * file_bytes > data_bytes) {
    SCAN_TLOG(kLogError, "%s claims %u files of %u MiB, more than the card holds\n", folder_name.c_str(),
              folder->count, folder->size);
    return -1;
  }
  parent->plix_folder_ = folder;
  reserved_file_size = static_cast<uint32_t>(file_bytes);
  try {
    parent->plix_reserved_files_.assign(folder->count, PLIXFile());
  } catch (const std::bad_alloc&) {
    SCAN_TLOG(kLogError, "got exception when resizing PLIXFile map table...\n");
    return -1;
  }
  if (folder->recovery_sectors >= 1 && folder->recovery_start_sector != 0) {
    recoverable = volume->loadRecoveryData(parent.get(), folder, &recovery, &recovery_dir_runs, &infos) >= 0;
    printf(recoverable ? "%s repairable\n" : "%s irrepairable\n", folder_name.c_str());
    fflush(stdout);
  }
  return 0;
}

// A new folder whose own "." and ".." never reached the card (its parent's
// record landed first): both are fully determined by the folder and its
// parent.
void PLIX::DirScan::restoreDotRecords() {
  if (parent == volume->root_ || parent->parent_ == nullptr || parse[0] != 0 || parse[32] != 0) return;
  const DirEntry* up = parent->parent_;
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

int PLIX::DirScan::walkRecords() {
  resetLfn();
  for (i = 0; i < entry_count; ++i) {
    switch (walkRecord()) {
      case Flow::kFail:
        return -1;
      case Flow::kIoError:
        return kScanIoError;
      default:
        break;
    }
  }
  return 0;
}

// One record: a reserved folder's bookkeeping first, then by its kind.
auto PLIX::DirScan::walkRecord() -> Flow {
  const uint8_t* p = &parse[i * ondisk::kRecordSize];
  parent->entry_map_[i] = p[ondisk::kName];
  if (reserved && recoverable) {
    Flow f = trackReservedGroup(p);
    if (f != Flow::kGoOn) return f;
  }
  if (p[ondisk::kName] == ondisk::kEndMark) return reserved ? reservedEndRecord() : emptyRecord();
  if (p[ondisk::kName] == ondisk::kDeletedMark) {
    if (reserved) return reservedUnusedFile(p);
    resetLfn();  // a pending sequence belonged to the deleted file
    return Flow::kNext;
  }
  if (ondisk::isLongName(p)) return longNameRecord(p);
  return shortRecord(p);
}

// ---- reserved folders ----

// Which pre-allocated file's group of four records the scan is in; past
// the last group every record must be empty.
auto PLIX::DirScan::trackReservedGroup(const uint8_t* p) -> Flow {
  if (!past_area && isGroupStart(i)) {
    size_t k = (i - 2) / 4;
    if (k >= infos.size()) {
      past_area = true;
      cur = nullptr;
    } else {
      cur = infos[k];
      const auto* ri = reinterpret_cast<const RecoverFileInfo*>(cur);
      if (ri->dir_offsets_[0] != diskOffset(i))
        SCAN_ASSERTF_FAILED("current_recover_file_info->dir_offsets_[0] == current_disk_off", ": %jd == %jd\n",
                            static_cast<intmax_t>(ri->dir_offsets_[0]), static_cast<intmax_t>(diskOffset(i)));
      if (groupStart(cur) != i)
        SCAN_ASSERTF_FAILED("current_recover_file_info->lfn_start_entry_index == entry_index", ": %d == %d\n",
                            static_cast<int>(groupStart(cur)), static_cast<int>(i));
    }
  }
  if (past_area || end_seen) {
    clearBeyondFiles(p);
    return Flow::kNext;
  }
  if (cur != nullptr && i > groupStart(cur) + 3) {
    --i;
    return restoreGroup(1);
  }
  return Flow::kGoOn;
}

// A record past the pre-allocated files is cleared. A plain file copied in
// by another system loses its chain unless it runs into the pre-allocated
// files.
void PLIX::DirScan::clearBeyondFiles(const uint8_t* p) {
  if (cur != nullptr) SCAN_ASSERT_FAILED("current_recover_file_info == nullptr");
  static const uint8_t kZero[ondisk::kRecordSize] = {};
  if (memcmp(p, kZero, ondisk::kRecordSize) == 0) return;
  printf("clear %s non-empty dir ent\n", folder_name.c_str());
  fflush(stdout);
  uint32_t first = ondisk::firstCluster(p);
  bool plain = p[ondisk::kName] != ondisk::kDeletedMark && !ondisk::isLongName(p) &&
               (ondisk::attr(p) & ondisk::kAttrTypeMask) == 0;
  if (plain && !validate_only && pbr->isValidCluster(first)) {
    ClusterRuns runs;
    pbr->getClusterChain(first, &runs);
    bool shared = false;
    for (const auto& r : runs)
      for (const uint8_t* ri : infos)
        for (uint32_t c = r.entry; c - r.entry < r.count && !shared; ++c) shared = infoRunsContain(ri, c);
    if (!shared) {
      TLOG0(kLogWarn, "%s free the chain of a cleared entry, start cluster %d\n", path.c_str(),
            static_cast<int>(first));
      pbr->freeClusterChain(first);
    }
  }
  memset(&repaired[i * ondisk::kRecordSize], 0, ondisk::kRecordSize);
  dirty = true;
}

// An empty record in a reserved folder ends it once every pre-allocated
// file was found.
auto PLIX::DirScan::reservedEndRecord() -> Flow {
  if (cur != nullptr) return restoreGroup(2);
  if (lfn_mode) {
    SCAN_TLOG(kLogWarn, "Empty(last) entry met while LFN valid, mark deleted ones (order %d~%d)\n", lfn_xord,
              lfn_ent_count);
    return restoreGroup(3);
  }
  if (detected == folder->count) {
    end_seen = true;
    return Flow::kNext;
  }
  SCAN_ASSERTF_FAILED("plix_folder->count == detected_reserved_file_count", ": %s %d (defined) == %d (detected)\n",
                      folder_name.c_str(), static_cast<int>(folder->count), static_cast<int>(detected));
  TLOG0(kLogWarn, "Reserved folder's file count is not correct. cluster linear offset %d\n",
        static_cast<int>(i * ondisk::kRecordSize));
  dumpRecord("BadEnt", i);
  return Flow::kFail;
}

// An unused pre-allocated file: a deleted short record behind its three
// long-name records, on an intact chain of the reserved size.
auto PLIX::DirScan::reservedUnusedFile(const uint8_t* p) -> Flow {
  if (!isShortSlot(i)) {
    TLOG0(kLogWarn, "Reserved folder [%s] has the deleted dir ent at wrong entry index %d, try repair now!\n",
          path.c_str(), static_cast<int>(i));
    if (cur != nullptr) return restoreGroup(4);
  }
  if (ondisk::attr(p) & ondisk::kAttrTypeMask) {
    TLOG0(kLogWarn, "Reserved folder [%s] has the deleted dir ent, try repair now!\n", path.c_str());
    size_t from = i >= 2 ? i - 2 : 0;
    size_t to = i + 2 < entry_count ? i + 2 : entry_count - 1;
    corva::hexDump("BnFEntries", &parse[from * ondisk::kRecordSize],
                   static_cast<int>((to - from + 1) * ondisk::kRecordSize));
    return restoreGroup(5);
  }
  if (lfn_ent_count != PLIX_LFN_ENTRY_COUNT_MAX || !lfn_mode) {
    TLOG0(kLogWarn, "Reserved folder has the deleted invalid file entry: lfn#%d != %d, try repair now\n", lfn_ent_count,
          PLIX_LFN_ENTRY_COUNT_MAX);
    return restoreGroup(6);
  }
  uint32_t first = ondisk::firstCluster(p);
  if (cur != nullptr && !infoRunsContain(cur, first)) {
    TLOG0(kLogWarn,
          "Reserved file (marked as deleted) start cluster wrong, start cluster %d(0x%08x), try repair now!\n",
          static_cast<int>(first), first);
    return restoreGroup(7);
  }
  ClusterRuns runs;
  bool damaged = false;
  uint64_t loaded = 0;
  if (cur != nullptr && relinkReserved(i, first, &runs) && validate_only) {
    for (const auto& r : runs) loaded += static_cast<uint64_t>(r.count) * cluster_length;
  } else {
    runs.clear();
    loaded = pbr->isValidCluster(first) ? pbr->getClusterChain(first, &runs, &damaged) : 0;
  }
  uint32_t size_field = ondisk::fileSize(p);
  if (damaged || runs.empty() || loaded != size_field || loaded < reserved_file_size) {
    TLOG0(kLogWarn,
          "Reserved file (marked as deleted) cluster chains broken, start cluster %d(0x%08x), size loaded %jd, "
          "reserved %d, %d, try repair now! dir_ent_disk_off 0x%jx\n",
          static_cast<int>(first), first, static_cast<intmax_t>(loaded), static_cast<int>(reserved_file_size),
          static_cast<int>(size_field), static_cast<intmax_t>(diskOffset(i)));
    dumpRecord("InvEntry", i);
    return restoreGroup(8);
  }
  PLIXFile* rec = nextReservedFile();
  if (rec == nullptr) return Flow::kFail;
  rec->dir_ent_disk_off_ = diskOffset(i);
  rec->lfn_ent_count_ = lfn_ent_count;
  for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) rec->lfn_ent_disk_offsets_[k] = lfn_off[k];
  rec->start_cluster_ = first;
  rec->size_ = reserved_file_size;
  rec->entry_index_ = static_cast<int32_t>(i);
  rec->fat_entries_ = runs;
  rec->ctime_ = 0;
  rec->used_ = false;
  rec->entry_.reset();
  resetLfn();
  return Flow::kNext;
}

// A short record in a reserved folder other than "." and "..": a file in
// use, behind its three long-name records, inside its recovery runs.
auto PLIX::DirScan::checkReservedFile(const uint8_t* p, const std::string& base) -> Flow {
  uint32_t first = ondisk::firstCluster(p);
  if (ondisk::attr(p) & ondisk::kAttrTypeMask) {
    TLOG0(kLogError, "Reserved folder has a directory entry %s. error, try repair now\n", base.c_str());
    return restoreGroup(15);
  }
  if (!lfn_mode) {
    TLOG0(kLogError, "Reserved folder's file entry has no LFN entries. error, try repair now\n");
    return restoreGroup(16);
  }
  if (cur != nullptr && !infoRunsContain(cur, first)) {
    TLOG0(kLogWarn, "Reserved file start cluster wrong, start cluster %d(0x%08x), try repair now!\n",
          static_cast<int>(first), first);
    return restoreGroup(17);
  }
  if (lfn_xord != 1) {
    SCAN_TLOG(kLogWarn, "incomplete LFN entries, mark deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
    return reservedError(18);
  }
  if (lfn_ent_count != PLIX_LFN_ENTRY_COUNT_MAX) {
    TLOG0(kLogError, "Reserved folder's has wrong LFN entry count, %d (%d required), try repair now\n", lfn_ent_count,
          PLIX_LFN_ENTRY_COUNT_MAX);
    return Flow::kFail;
  }
  ClusterRuns want;
  if (cur != nullptr && relinkReserved(i, first, &want) && validate_only) {
    resetLfn();
    return Flow::kNext;
  }
  return Flow::kGoOn;
}

// A file in use of a reserved folder takes the next pre-allocated file
// record.
auto PLIX::DirScan::adoptReservedFile(const std::shared_ptr<DirEntry>& e) -> Flow {
  const uint32_t index = detected;
  PLIXFile* rec = nextReservedFile();
  if (rec == nullptr) return Flow::kFail;
  rec->dir_ent_disk_off_ = e->dir_ent_disk_off_;
  rec->lfn_ent_count_ = e->lfn_ent_count_;
  for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) rec->lfn_ent_disk_offsets_[k] = e->lfn_ent_disk_offsets_[k];
  rec->start_cluster_ = e->start_cluster_;
  rec->entry_index_ = static_cast<int32_t>(i);
  {
    std::lock_guard<std::mutex> lock(e->chain_mutex_);
    rec->fat_entries_ = e->fat_entries_;
  }
  rec->size_ = reserved_file_size;
  rec->ctime_ = e->ctime_;
  rec->entry_ = e;
  rec->used_ = true;
  e->is_reserved_ = true;
  e->is_secured_ = true;
  e->reserved_index_ = static_cast<int32_t>(index);
  return Flow::kGoOn;
}

// The record of the next pre-allocated file found; null (logged) when the
// folder holds more files than its layout gives it.
PLIXFile* PLIX::DirScan::nextReservedFile() {
  if (detected + 1 > parent->plix_reserved_files_.size()) {
    SCAN_ASSERT_FAILED("parent->plix_reserved_files_.size() >= detected_reserved_file_count");
    TLOG0(kLogError, "Reserved folder has too much reserved files, try repair now!\n");
    return nullptr;
  }
  return &parent->plix_reserved_files_[detected++];
}

// ---- long names ----

// An empty record: a pending sequence lost its short record.
auto PLIX::DirScan::emptyRecord() -> Flow {
  if (lfn_mode) {
    SCAN_TLOG(kLogWarn, "Empty(last) entry met while LFN valid, mark deleted ones (order %d~%d)\n", lfn_xord,
              lfn_ent_count);
    markSequence();
    softRepair();
  }
  resetLfn();
  return Flow::kNext;
}

// A long-name record joins the pending sequence in the slot of its order.
auto PLIX::DirScan::longNameRecord(const uint8_t* p) -> Flow {
  Flow f = (p[ondisk::kLfnOrder] & ondisk::kLfnLastFlag) != 0 ? startSequence(p) : continueSequence(p);
  if (f != Flow::kGoOn) return f;
  return acceptLongName(p);
}

// The first record of a sequence (its order flagged as the last).
auto PLIX::DirScan::startSequence(const uint8_t* p) -> Flow {
  lfn_ord = p[ondisk::kLfnOrder] & static_cast<uint8_t>(~ondisk::kLfnLastFlag);
  if (lfn_mode && reserved) return extendReservedSequence(p);
  if (lfn_mode) dropPendingSequence(p);
  if (lfn_ord <= 0 || lfn_ord > FAT32_LFN_ENTRY_COUNT_MAX) {
    SCAN_ASSERTF_FAILED("lfn_ord > 0 && lfn_ord <= FAT32_LFN_ENTRY_COUNT_MAX", ": %d > 0 && %d <= %d\n", lfn_ord,
                        lfn_ord, FAT32_LFN_ENTRY_COUNT_MAX);
    SCAN_TLOG(kLogWarn, "invalid LFN order number, mark it deleted one\n");
    dumpRecord("InvLFN", i);
    if (reserved) return reservedError(11);
    markDeleted(i);
    dirty = true;
    return Flow::kNext;
  }
  lfn_pos[lfn_ord - 1] = static_cast<int>(i);
  lfn_off[lfn_ord - 1] = diskOffset(i);
  lfn_ent_count += lfn_ord;
  lfn_chksum = p[ondisk::kLfnChecksum];
  units.assign(static_cast<size_t>(lfn_ord) * ondisk::kLfnUnits, 0);
  return Flow::kGoOn;
}

// A reserved file's name that is shorter than its three records leaves
// filler records ahead of its own: the collected ones move up and the new
// sequence takes the low slots.
auto PLIX::DirScan::extendReservedSequence(const uint8_t* p) -> Flow {
  int n = lfn_ord, c = lfn_ent_count;
  if (n < 1 || n + c > PLIX_LFN_ENTRY_COUNT_MAX) {
    TLOG0(kLogError, "LFN extended for reserved file failed, lfn_order %d, new lfn# %d, FATAL\n", n, n + c);
    return restoreGroup(9);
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
  units.assign(static_cast<size_t>(n) * ondisk::kLfnUnits, 0);
  if (load16(p + ondisk::kLfnZero) != 0 || p[ondisk::kLfnType] != 0) {
    SCAN_TLOG(kLogWarn, "LFN FstClusLO is not zero, mark all LFNs as deleted (order %d~%d)\n", n, lfn_ent_count);
    return reservedError(10);
  }
  lfn_xord = n;
  for (int u = 0; u < ondisk::kLfnUnits; ++u)
    units[static_cast<size_t>(n - 1) * ondisk::kLfnUnits + static_cast<size_t>(u)] =
        static_cast<char16_t>(load16(p + ondisk::kLfnUnitOffsets[u]));
  return Flow::kNext;
}

// A new sequence starts while one is pending: the pending one lost its
// short record.
void PLIX::DirScan::dropPendingSequence(const uint8_t* p) {
  int hi = -1;
  for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0 && hi < 0; --k) hi = lfn_pos[k];
  const uint8_t* high = hi >= 0 ? &parse[static_cast<size_t>(hi) * ondisk::kRecordSize] : p;
  SCAN_TLOG(kLogWarn, "invEntries of [%s]: lfn ord %d lfn xord %d, lfn entries#%d, org_p %p, xp %p\n", path.c_str(),
            lfn_ord, lfn_xord, lfn_ent_count, static_cast<const void*>(p), static_cast<const void*>(high));
  if (hi >= 0)
    corva::hexDump("invEntries.old", high, static_cast<int>((i - static_cast<size_t>(hi) + 1) * ondisk::kRecordSize));
  markSequence();
  softRepair();
  resetLfn();
}

// A continuation record follows its sequence: the next lower order and the
// sequence's checksum.
auto PLIX::DirScan::continueSequence(const uint8_t* p) -> Flow {
  lfn_ord = p[ondisk::kLfnOrder];
  if (!lfn_mode) {
    SCAN_ASSERT_FAILED("lfn_mode");
    SCAN_TLOG(kLogWarn, "invalid LFN order number %d (no start flag), mark it deleted one\n", lfn_ord);
    dumpRecord("InvLFN", i);
    if (reserved) return reservedError(12);
    markDeleted(i);
    softRepair();
    return Flow::kNext;
  }
  bool ok = true;
  if (lfn_chksum != p[ondisk::kLfnChecksum]) {
    SCAN_ASSERTF_FAILED("lfn_chksum == p[13]", ": LFN check mismatach %02x == %02x, lfn ent#%d %d->%d\n", lfn_chksum,
                        p[ondisk::kLfnChecksum], lfn_ent_count, lfn_xord, lfn_ord);
    ok = false;
  }
  if (lfn_ord + 1 != lfn_xord) {
    SCAN_ASSERTF_FAILED("lfn_ord + 1 == lfn_xord", ": %d + 1 == %d\n", lfn_ord, lfn_xord);
    ok = false;
  }
  if (!(lfn_ord > 0 && lfn_ord < lfn_xord)) {
    SCAN_ASSERTF_FAILED("lfn_ord > 0 && lfn_ord < lfn_xord", ": %d > 0 && %d <= %d\n", lfn_ord, lfn_ord, lfn_xord);
    ok = false;
  }
  if (!ok) {
    SCAN_TLOG(kLogWarn, "invalid LFN order number seq %d, mark it deleted one\n", lfn_ord);
    if (reserved) return reservedError(13);
    for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0; --k)
      if (lfn_pos[k] >= 0) dumpRecord(corva::format("InvLFN[%d]", k + 1).c_str(), static_cast<size_t>(lfn_pos[k]));
    dumpRecord(corva::format("*InvLFN[%d, entry.%d]", lfn_ord, static_cast<int>(i)).c_str(), i);
    if (i + 1 < entry_count) dumpRecord(corva::format("DIRENT[%d+1]", static_cast<int>(i)).c_str(), i + 1);
    if (i + 2 < entry_count) dumpRecord(corva::format("DIRENT[%d+2]", static_cast<int>(i)).c_str(), i + 2);
    markDeleted(i);
    SCAN_TLOG(kLogWarn, "and mark deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
    markSequence();
    softRepair();
    resetLfn();
    return Flow::kNext;
  }
  if (lfn_ord - 1 < FAT32_LFN_ENTRY_COUNT_MAX) {
    lfn_pos[lfn_ord - 1] = static_cast<int>(i);
    lfn_off[lfn_ord - 1] = diskOffset(i);
  }
  return Flow::kGoOn;
}

// The record's own fields must be zero; then its units join the name.
auto PLIX::DirScan::acceptLongName(const uint8_t* p) -> Flow {
  uint16_t lo = load16(p + ondisk::kLfnZero);
  if (lo != 0 || p[ondisk::kLfnType] != 0) {
    SCAN_ASSERTF_FAILED("cluster_lo_zero == 0 && p[12] == 0", ": %d == 0\n", lo);
    SCAN_TLOG(kLogWarn, "LFN FstClusLO is not zero, mark all LFNs as deleted (order %d~%d)\n", lfn_ord, lfn_ent_count);
    if (reserved) return reservedError(14);
    markSequence();
    softRepair();
    resetLfn();
    lfn_xord = lfn_ord;
    return Flow::kNext;
  }
  lfn_mode = true;
  lfn_xord = lfn_ord;
  for (int u = 0; u < ondisk::kLfnUnits; ++u) {
    size_t idx = static_cast<size_t>(lfn_ord - 1) * ondisk::kLfnUnits + static_cast<size_t>(u);
    if (idx < units.size()) units[idx] = static_cast<char16_t>(load16(p + ondisk::kLfnUnitOffsets[u]));
  }
  return Flow::kNext;
}

// ---- short records and children ----

// A short record: its checks, then a child for it.
auto PLIX::DirScan::shortRecord(const uint8_t* p) -> Flow {
  uint8_t calc_chksum = lfnChecksum(p);
  uint8_t name_bytes[11];
  memcpy(name_bytes, p + ondisk::kName, 11);
  if (name_bytes[0] == ondisk::kEscapedE5) name_bytes[0] = 0xE5;
  std::string base = trimmed(name_bytes, 8), ext = trimmed(name_bytes + 8, 3);
  if (base.empty()) {
    SCAN_ASSERT_FAILED("name_len > 0");
    dumpRecord("dir.Bad", i);
  }
  if (reserved && !(base == "." || base == "..")) {
    Flow f = checkReservedFile(p, base);
    if (f != Flow::kGoOn) return f;
  }
  completeSequence();
  Flow f = checkShortName(p, base, ext);
  if (f != Flow::kGoOn) return f;
  return createChild(p, base, ext, calc_chksum);
}

// A pending sequence names this record only when it reached order 1; an
// incomplete one is dropped and the record stands on its short name.
void PLIX::DirScan::completeSequence() {
  if (!lfn_mode) return;
  if (lfn_xord == 1) {
    lfn_valid = true;
    return;
  }
  SCAN_TLOG(kLogWarn, "incomplete LFN entries, mark deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
  markSequence();
  softRepair();
  resetLfn();
}

// The short name's characters; a volume label makes no child.
auto PLIX::DirScan::checkShortName(const uint8_t* p, const std::string& base, const std::string& ext) -> Flow {
  bool base_ok = base.empty() || base == "." || base == ".." || isValidShortName(base.c_str());
  bool ext_ok = ext.empty() || isValidShortName(ext.c_str());
  if (!ext_ok) SCAN_TLOG(kLogError, "SFN ext has invalid character, mark all as deleted ones\n");
  if (!base_ok || !ext_ok) {
    SCAN_TLOG(kLogError, "invalid name, reserved?%d, lfn_valid?%d\n", reserved ? 1 : 0, lfn_valid ? 1 : 0);
    dumpRecord("invName", i);
    if (reserved) return reservedError(19);
    markDeleted(i);
    if (lfn_valid) {
      SCAN_TLOG(kLogError, "SFN has invalid character, mark all as deleted ones (order %d~%d)\n", lfn_xord,
                lfn_ent_count);
      markSequence();
    }
    dirty = true;
    resetLfn();
    return Flow::kNext;
  }
  if ((ondisk::attr(p) & ondisk::kAttrMask) == ondisk::kAttrVolumeId) {
    resetLfn();
    return Flow::kNext;
  }
  return Flow::kGoOn;
}

// The child of the record: named, placed, its chain checked and the entry
// initialised; then taken as a reserved file in use or scanned as a
// subdirectory.
auto PLIX::DirScan::createChild(const uint8_t* p, const std::string& base, const std::string& ext, uint8_t calc_chksum)
    -> Flow {
  std::string short_name = ext.empty() ? base : base + "." + ext;
  for (char& ch : short_name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  std::shared_ptr<DirEntry> e;
  try {
    e = std::make_shared<DirEntry>(volume);
  } catch (const std::bad_alloc&) {
    SCAN_TLOG(kLogError, "got exception when creating DirEntry!\n");
    return Flow::kFail;
  }
  std::string name;
  Flow f = nameChild(p, base, ext, calc_chksum, e.get(), &name);
  if (f != Flow::kGoOn) return f;
  e->dir_ent_disk_off_ = diskOffset(i);
  parent->addChild(e);
  uint8_t record[ondisk::kRecordSize];
  memcpy(record, p, ondisk::kRecordSize);
  if (!reserved && base != "." && base != "..") cutChainOutside(p, name, record);
  if (e->init(name.c_str(), short_name.c_str(), ondisk::attr(p), record) != 0) {
    if (reserved && !e->isDotEntry()) {
      parent->removeChild(e, true);
      return reservedError(22);
    }
    markDeleted(i);
    if (lfn_valid) markSequence();
    dirty = true;
    parent->removeChild(e, true);
    resetLfn();
    return Flow::kNext;
  }
  if (reserved && e->isArchive()) {
    f = adoptReservedFile(e);
    if (f != Flow::kGoOn) return f;
  }
  f = scanSubdirectory(e);
  if (f != Flow::kGoOn) return f;
  resetLfn();
  return Flow::kNext;
}

// The child's name: the long name when the sequence is valid text and
// matches the short record, else the short name with its case bits.
auto PLIX::DirScan::nameChild(const uint8_t* p, const std::string& base, const std::string& ext, uint8_t calc_chksum,
                              DirEntry* e, std::string* name) -> Flow {
  if (!lfn_valid) {
    std::string b = base, x = ext;
    if (p[ondisk::kCase] & ondisk::kCaseLowerBase)
      for (char& ch : b) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (p[ondisk::kCase] & ondisk::kCaseLowerExt)
      for (char& ch : x) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    *name = x.empty() ? b : b + "." + x;
    return Flow::kGoOn;
  }
  std::u16string u = units;
  while (!u.empty() && u.back() == 0xFFFF) u.pop_back();
  size_t z = u.find(char16_t(0));
  if (z != std::u16string::npos) u.resize(z);
  std::string utf8;
  bool usable = utf16ToUtf8(u, &utf8) && isValidFileName(utf8.c_str());
  if (usable && lfn_chksum != calc_chksum) {
    SCAN_ASSERTF_FAILED("lfn_chksum == calc_chksum", ": 0x%02x == 0x%02x\n", lfn_chksum, calc_chksum);
    SCAN_TLOG(kLogWarn, "[%s] chksum mismatched: lfn == calc, 0x%02x == 0x%02x\n", utf8.c_str(), lfn_chksum,
              calc_chksum);
    for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0; --k)
      if (lfn_pos[k] >= 0) dumpRecord(corva::format("InvLFN[%d]", k + 1).c_str(), static_cast<size_t>(lfn_pos[k]));
    dumpRecord("InvEnt", i);
    if (reserved) return reservedError(20);
    SCAN_TLOG(kLogError, "LFN checksum error, mark all LFNs as deleted ones (order %d~%d)\n", lfn_xord, lfn_ent_count);
    markDeleted(i);
    markSequence();
    dirty = true;
    resetLfn();
    return Flow::kNext;
  }
  if (!usable) {
    corva::hexDump("InvName", utf8.data(), static_cast<int>(utf8.size()));
    corva::hexDump("InvName16", u.data(), static_cast<int>(u.size() * 2));
    SCAN_TLOG(kLogError, "LFN has invalid character, mark all as deleted ones (order %d~%d)\n", lfn_xord,
              lfn_ent_count);
    if (reserved) return reservedError(21);
    markDeleted(i);
    markSequence();
    dirty = true;
    resetLfn();
    return Flow::kNext;
  }
  *name = utf8;
  e->lfn_ent_count_ = lfn_ent_count;
  for (int k = 0; k < lfn_ent_count && k < kMaxLfnEntries; ++k) {
    e->lfn_ent_disk_offsets_[k] = lfn_off[k];
    if (lfn_pos[k] >= 0)
      memcpy(e->lfn_ents_[lfn_ent_count - 1 - k], &parse[static_cast<size_t>(lfn_pos[k]) * ondisk::kRecordSize],
             ondisk::kRecordSize);
  }
  e->lfn_entry_start_index_ = lfn_pos[lfn_ent_count - 1];
  return Flow::kGoOn;
}

// A chain that leaves the data area ends at its last good cluster, and the
// size in `record` is cut to what it holds (as other FAT checkers do).
void PLIX::DirScan::cutChainOutside(const uint8_t* p, const std::string& name, uint8_t record[32]) {
  uint32_t first_cluster = ondisk::firstCluster(p);
  uint32_t last_good = 0;
  uint64_t held = 0;
  if (!pbr->isValidCluster(first_cluster) || !endsOutside(pbr, first_cluster, &last_good, &held)) return;
  uint32_t size = ondisk::fileSize(p);
  uint32_t cut = (ondisk::attr(p) & ondisk::kAttrDirectory) != 0 || held >= size ? size : static_cast<uint32_t>(held);
  printf("%s/%s: cluster %u links out of range, chain ended there, size %u -> %u%s\n", path == "/" ? "" : path.c_str(),
         name.c_str(), last_good, size, cut, validate_only ? "" : " (repaired)");
  fflush(stdout);
  store32(record + ondisk::kFileSize, cut);
  if (validate_only) {
    findings = true;
    return;
  }
  pbr->setFatEntry(last_good, FAT_ENT_EOC);
  store32(&repaired[i * ondisk::kRecordSize + ondisk::kFileSize], cut);
  dirty = true;
}

// A subdirectory is scanned in turn (a shallow scan of the root drops it
// unread); one that cannot be loaded is marked deleted.
auto PLIX::DirScan::scanSubdirectory(const std::shared_ptr<DirEntry>& e) -> Flow {
  bool subdir = e->isDir() && e->start_cluster_ != 0 && e->start_cluster_ != parent->start_cluster_ && !e->isDotEntry();
  if (!subdir) return Flow::kGoOn;
  if (shallow && parent == volume->root_) {
    parent->removeChild(e, true);
    return Flow::kGoOn;
  }
  bool loop = ancestors->size() >= kMaxDirDepth;
  for (uint32_t a : *ancestors) loop = loop || a == e->start_cluster_;
  loop = loop || e->start_cluster_ == volume->root_->start_cluster_;
  int sr = -1;
  if (!loop) {
    ancestors->push_back(parent->start_cluster_);
    sr = volume->loadDirEntries(e, false, ancestors);
    ancestors->pop_back();
    if (sr == kScanIoError) return Flow::kIoError;
  }
  // Damage a repair mends, found by a check without repair: the folder
  // stays, and the finding goes up with it.
  if (sr == kScanFoundNotRepaired && validate_only) {
    findings = true;
    return Flow::kGoOn;
  }
  if (sr < 0) {
    TLOG0(kLogError, "loading [%s] failed, mark deleted one\n", e->fullPath().c_str());
    markDeleted(i);
    if (lfn_valid) markSequence();
    dirty = true;
    parent->removeChild(e, true);
  }
  return Flow::kGoOn;
}

// ---- end of the directory ----

// The reserved folder's use count; then the repairs are written back, or
// in a check without repair reported.
int PLIX::DirScan::finish() {
  if (reserved) {
    uint32_t used = 0;
    for (const auto& f : parent->plix_reserved_files_) used += f.used_ ? 1 : 0;
    folder->used = used;
  }
  if (lfn_mode || lfn_valid)
    SCAN_ASSERTF_FAILED("lfn_mode == false && lfn_valid == false", ": %d %d\n", lfn_mode, lfn_valid);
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
  if (dirty && writeBack() != 0) return kScanIoError;
  if (lost_recovery) rewriteLostRecovery();
  return 0;
}

// The repaired copy goes back cluster by cluster, and the entry map follows.
int PLIX::DirScan::writeBack() {
  for (size_t k = 0; k < cluster_list.size(); ++k) {
    if (volume->write(&repaired[k * cluster_length], cluster_length,
                      static_cast<int64_t>(pbr->clusterOffset(cluster_list[k])), -10,
                      -20) != static_cast<ssize_t>(cluster_length)) {
      SCAN_TLOG(kLogError, "cluster %d write error\n", static_cast<int>(cluster_list[k]));
      return kScanIoError;
    }
  }
  std::lock_guard<std::mutex> lock(parent->chain_mutex_);
  for (size_t k = 0; k < entry_count; ++k) parent->entry_map_[k] = repaired[k * ondisk::kRecordSize];
  return 0;
}

void PLIX::DirScan::rewriteLostRecovery() {
  if (volume->rewriteRecoveryData(parent.get(), folder, repaired) == 0) {
    printf("%s recovery data rewritten at sector %u (%u sectors)\n", folder_name.c_str(), folder->recovery_start_sector,
           folder->recovery_sectors);
  } else {
    // As a format without room for it: the folder works without.
    folder->recovery_start_sector = folder->recovery_sectors = 0;
    folder->recovery_fat_count = folder->recovery_checksum = folder->recovery_dir_fat_count = 0;
    printf("%s recovery data could not be rewritten\n", folder_name.c_str());
  }
  fflush(stdout);
}

// ---- helpers ----

// Card offset of record `index`: its cluster's offset plus its place in it.
int64_t PLIX::DirScan::diskOffset(size_t index) const {
  size_t k = index * ondisk::kRecordSize / cluster_length;
  if (k >= cluster_list.size()) return 0;
  return static_cast<int64_t>(pbr->clusterOffset(cluster_list[k]) + (index * ondisk::kRecordSize) % cluster_length);
}

void PLIX::DirScan::resetLfn() {
  lfn_mode = false;
  lfn_valid = false;
  lfn_ent_count = 0;
  for (int k = 0; k < FAT32_LFN_ENTRY_COUNT_MAX; ++k) lfn_pos[k] = -1;
}

// Marks every collected record of the sequence deleted, highest order first.
void PLIX::DirScan::markSequence() {
  for (int k = FAT32_LFN_ENTRY_COUNT_MAX - 1; k >= 0; --k)
    if (lfn_pos[k] >= 0) markDeleted(static_cast<size_t>(lfn_pos[k]));
}

// A clean-up of stray long-name records: not a finding of a validation.
void PLIX::DirScan::softRepair() {
  if (validate_only)
    SCAN_TLOG(kLogWarn, "skip this entry (not error)\n");
  else
    dirty = true;
}

void PLIX::DirScan::dumpRecord(const char* title, size_t index) {
  corva::hexDump(title, &parse[index * ondisk::kRecordSize], static_cast<int>(ondisk::kRecordSize));
}

// A pre-allocated file's chain differs from its recovery runs: relinked from
// them (the records are kept). True when it differed; in a check without
// repair it is only reported.
bool PLIX::DirScan::relinkReserved(size_t index, uint32_t start, ClusterRuns* want) {
  *want = recordedChain(cur, start);
  if (chainFollows(pbr, *want)) return false;
  printf("%s file %d chain differs from its recovery data%s\n", folder_name.c_str(),
         static_cast<int>((index - 2) / 4 + 1), validate_only ? "" : ", relinked");
  fflush(stdout);
  if (validate_only)
    findings = true;
  else
    linkRuns(pbr, *want);
  return true;
}

// Puts the group being read back into its formatted, unused state and
// rewinds the scan to its first record; the scan fails when it cannot.
auto PLIX::DirScan::restoreGroup(int check) -> Flow {
  if (cur == guard) {
    SCAN_TLOG(kLogError, "%s recover the damaged file infinitely!\n", path.c_str());
    return Flow::kFail;
  }
  if (cur == nullptr) return Flow::kFail;
  int index = static_cast<int>(i);
  uint8_t* pp = &parse[i * ondisk::kRecordSize];
  uint8_t* org_pp = &repaired[i * ondisk::kRecordSize];
  if (volume->recoverReservedFileAndRewind(folder_name.c_str(), cur, &index, &pp, &org_pp, check) != 0)
    return Flow::kFail;
  resetLfn();
  guard = cur;
  dirty = true;
  // The loop's step lands on the group's first record.
  i = static_cast<size_t>(index);
  return Flow::kNext;
}

// A finding in a reserved folder: the group is restored or the scan fails.
auto PLIX::DirScan::reservedError(int check) -> Flow {
  TLOG0(kLogError, "Reserved folder [%s] has error, try repair now @ %d\n", path.c_str(), check);
  return restoreGroup(check);
}

}  // namespace plix
