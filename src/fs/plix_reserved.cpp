// Reserved folders: creation with pre-allocated files and recovery data,
// loading the recovery data, rebuilding a missing folder, and rebuilding
// the root for a format.
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <new>

#include "Log.h"
#include "Utils.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_mbr.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

using ondisk::load32;
using ondisk::store32;

namespace {


// The name field is 12 bytes and may lack a terminator. The zeroed 13-byte buffer ends the string
// at the first NUL or after 12 bytes.
std::string folderName(const PLIXFolder* f) {
  char name[13] = {};
  memcpy(name, f->name, 12);
  return name;
}

}  // namespace

// Adds the data as 32-bit words read with load32, wrapping modulo 2^32. A tail of 1 to 3 bytes is
// padded with zeros into one last word. For example, 6 bytes sum word(0..3) and word(4, 5, 0, 0).
uint32_t recoveryChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) sum += load32(data + i);
  if (i < length) {
    uint8_t tail[4] = {};
    memcpy(tail, data + i, length - i);
    sum += load32(tail);
  }
  return sum;
}

// Builds a reserved folder in the root (-1 when called on anything else). It creates folder->count
// files, secures folder->size MiB for each and marks each one deleted in a directory image held in
// memory. It then writes that image and a recovery block placed through mbr_, and finally removes
// the created children. Returns 0, -ENOSPC when some file could not be secured, or -1.
int PLIX::DirEntry::createReservedFolder(PLIXFolder* folder) {
  if (parent_ != nullptr) return -1;
  const std::string fname = folderName(folder);
  // Slots 0 and 1 hold "." and "..", then 4 slots per file follow. For example, 10 files give 42
  // entries, which is 1344 bytes of image.
  size_t entries = static_cast<size_t>(folder->count) * 4 + 2;
  std::vector<uint8_t> image(entries * 32, 0);
  // The image collects the directory's records in memory and is written to the card in
  // cluster-sized pieces once every file exists.
  std::shared_ptr<DirEntry> dir = createChild(fname.c_str(), false, true, 0, image.data());
  if (!dir) {
    TLOG(kLogError, "[%s] creation failed\n", fname.c_str());
    return -1;
  }
  dir->plix_folder_ = nullptr;
  dir->plix_reserved_files_.clear();
  folder->used = 0;
  folder->start_cluster = dir->start_cluster_;

  PBR* pbr = plix_->pbr_;
  // The size is given in MiB: 300 gives 314572800 bytes.
  uint64_t bytes = static_cast<uint64_t>(folder->size) << 20;
  std::vector<std::vector<uint8_t>> records;
  size_t records_bytes = 0;
  uint32_t fat_total = 0;
  bool complete = true;
  int result = 0;
  std::vector<std::shared_ptr<DirEntry>> made;
  for (uint32_t n = 1; n <= folder->count; ++n) {
    std::string name = corva::format("%s_20170705_%06u.avi", fname.c_str(), n);
    std::shared_ptr<DirEntry> f = dir->createChild(name.c_str(), true, false, 0, image.data());
    if (!f) {
      TLOG(kLogError, "[%s] reserved file[%d] creation failed\n", fname.c_str(), static_cast<int>(n));
      complete = false;
      break;
    }
    made.push_back(f);
    // The short record's index must fall inside the image, otherwise the folder is left
    // incomplete.
    int idx = dir->diskOffsetToEntryIndex(f->dir_ent_disk_off_);
    if (idx < 0 || static_cast<size_t>(idx) >= entries) {
      complete = false;
      break;
    }
    uint8_t* short_rec = image.data() + static_cast<size_t>(idx) * 32;
    // Sizes are signed 32-bit in secure: refused above 2 GiB - 1.
    if (bytes > 0x7fffffffULL || f->secure(static_cast<int>(bytes), short_rec) != 0) {
      TLOG(kLogError, "[%s] reserved file[%d] secure space %d bytes failed\n", fname.c_str(), static_cast<int>(n),
           static_cast<int>(bytes));
      result = -ENOSPC;
    }
    f->is_reserved_ = true;
    // Marking the short record deleted in the image makes the file a placeholder on the card, the
    // state rename keeps for it.
    short_rec[0] = ondisk::kDeletedMark;
    PLIXFile rec;
    rec.dir_ent_disk_off_ = f->dir_ent_disk_off_;
    rec.lfn_ent_count_ = f->lfn_ent_count_;
    for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) rec.lfn_ent_disk_offsets_[k] = f->lfn_ent_disk_offsets_[k];
    rec.start_cluster_ = f->start_cluster_;
    rec.entry_index_ = idx;
    rec.ctime_ = f->ctime_;
    rec.used_ = false;
    rec.size_ = static_cast<uint32_t>(bytes);
    dir->plix_reserved_files_.push_back(rec);

    ClusterRuns runs;
    {
      std::lock_guard<std::mutex> lock(f->chain_mutex_);
      runs = f->fat_entries_;
    }
    // The info is followed by one 32-byte slot per run, holding the run's first cluster and its
    // count. dir_offsets_ reverses lfn_ent_disk_offsets_, so that dir_offsets_[0] is the group's
    // lowest slot.
    std::vector<uint8_t> info(sizeof(RecoverFileInfo) + 32 * runs.size(), 0);
    auto* ri = reinterpret_cast<RecoverFileInfo*>(info.data());
    ri->length = static_cast<uint32_t>(info.size());
    ri->lfn_count = PLIX_LFN_ENTRY_COUNT_MAX;
    ri->fat_count = static_cast<uint32_t>(runs.size());
    ri->lfn_start_entry_index = static_cast<uint32_t>(f->lfn_entry_start_index_);
    for (int k = 0; k < PLIX_LFN_ENTRY_COUNT_MAX; ++k) {
      ri->dir_offsets_[k] = f->lfn_ent_disk_offsets_[PLIX_LFN_ENTRY_COUNT_MAX - 1 - k];
      memcpy(ri->entries[k], f->lfn_ents_[k], 32);
    }
    ri->dir_offsets_[PLIX_LFN_ENTRY_COUNT_MAX] = f->dir_ent_disk_off_;
    memcpy(ri->entries[PLIX_LFN_ENTRY_COUNT_MAX], short_rec, 32);
    size_t at = sizeof(RecoverFileInfo);
    for (const auto& r : runs) {
      store32(&info[at], r.entry);
      store32(&info[at + 4], r.count);
      at += 32;
    }
    fat_total += ri->fat_count;
    records_bytes += info.size();
    records.push_back(std::move(info));
  }

  if (complete) {
    // The image is written one cluster's worth of entries at a time. For example, with 32768-byte
    // clusters that is 1024 entries per piece, and the last piece may be shorter. A piece whose
    // offset maps to 0 is skipped.
    uint32_t per = pbr->cluster_length_ / 32;
    for (size_t k = 0; k * per < entries; ++k) {
      size_t count = entries - k * per < per ? entries - k * per : per;
      uint64_t off = dir->entryIndexToDiskOffset(static_cast<int>(k * per));
      if (off != 0) plix_->write(image.data() + k * per * 32, count * 32, static_cast<int64_t>(off), -10, -40);
    }
    ClusterRuns dir_runs;
    {
      std::lock_guard<std::mutex> lock(dir->chain_mutex_);
      dir_runs = dir->fat_entries_;
    }
    folder->recovery_dir_fat_count = static_cast<uint32_t>(dir_runs.size());
    // The block holds the header, then the directory's runs, then the file records. Its sector
    // count is rounded up: 1500 bytes take 3 sectors.
    size_t total = kRecoveryHeaderBytes + 32 * dir_runs.size() + records_bytes;
    folder->recovery_fat_count = fat_total;
    folder->recovery_checksum = 0;
    folder->recovery_sectors = static_cast<uint32_t>((total + 511) / 512);
    // mbr_->alloc returning 0 means no room, and it is treated as failure.
    folder->recovery_start_sector = plix_->mbr_ != nullptr ? plix_->mbr_->alloc(static_cast<uint32_t>(total)) : 0;
    bool ok = folder->recovery_start_sector != 0;
    if (ok) {
      // The block's whole sectors: a reformat lays it over older blocks,
      // and nothing of them may stay behind its length.
      std::vector<uint8_t> block(static_cast<size_t>(folder->recovery_sectors) * 512, 0);
      store32(block.data(), static_cast<uint32_t>(total));
      memcpy(block.data() + 4, folder, sizeof(PLIXFolder));
      size_t at = kRecoveryHeaderBytes;
      for (const auto& r : dir_runs) {
        store32(&block[at], r.entry);
        store32(&block[at + 4], r.count);
        at += 32;
      }
      for (const auto& rec : records) {
        memcpy(&block[at], rec.data(), rec.size());
        at += rec.size();
      }
      // The checksum covers `total` bytes and is stored at byte 48 and in the folder.
      // loadRecoveryData recomputes it with the word at 48 zeroed and compares it with both.
      uint32_t sum = recoveryChecksum(block.data(), total);
      store32(block.data() + 48, sum);
      folder->recovery_checksum = sum;
      ok = plix_->write(block.data(), block.size(), static_cast<int64_t>(folder->recovery_start_sector) * 512, -1,
                        -1) == static_cast<ssize_t>(block.size());
    }
    // With its recovery fields zeroed, the folder has no recovery data, and loadRecoveryData
    // refuses it at once.
    if (!ok) {
      folder->recovery_start_sector = 0;
      folder->recovery_sectors = 0;
      folder->recovery_fat_count = 0;
      folder->recovery_checksum = 0;
      folder->recovery_dir_fat_count = 0;
    }
  }
  // The created files are removed through removeChild, and the folder is attached again. The files
  // remain described by plix_reserved_files_.
  dir->plix_folder_ = folder;
  for (const auto& f : made) dir->removeChild(f, true);
  return result;
}

}  // namespace plix

// ---- volume side ----
#undef LOG_TAG
#undef LOG_FILE
#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

// Reads and checks a folder's recovery block. The checks are: place, stored size, checksum, header
// words against `folder`, and each run against the volume. Returns the stored length, or -1 with
// every output cleared. The pointers in *infos point into *buffer and stay valid only while it is
// unchanged.
int PLIX::loadRecoveryData(const DirEntry* entry, const PLIXFolder* folder, std::vector<uint8_t>* buffer,
                           std::vector<std::array<uint8_t, 32>>* dir_runs, std::vector<const uint8_t*>* infos) {
  buffer->clear();
  dir_runs->clear();
  infos->clear();
  if (folder->recovery_sectors == 0 || folder->recovery_start_sector == 0) return -1;
  std::string path = entry != nullptr ? entry->fullPath() : "/";
  // Only the gap between the table and the first partition holds recovery
  // data: a pointer elsewhere is damage, and its sectors are not read.
  uint32_t area_end = mbr_ != nullptr ? mbr_->firstPartitionSector() : 0;
  if (folder->recovery_start_sector < kRecoveryFirstSector ||
      static_cast<uint64_t>(folder->recovery_start_sector) + folder->recovery_sectors > area_end) {
    TLOG(kLogError, "%s recovery data outside the recovery area (sector %u, %u sectors)\n", path.c_str(),
         folder->recovery_start_sector, folder->recovery_sectors);
    return -1;
  }
  size_t size = static_cast<size_t>(folder->recovery_sectors) * 512;
  buffer->assign(size, 0);
  if (read(buffer->data(), size, static_cast<int64_t>(folder->recovery_start_sector) * 512, true) !=
      static_cast<ssize_t>(size)) {
    TLOG0(kLogError, "%s recovery data read error\n", path.c_str());
    buffer->clear();
    return -1;
  }
  const uint8_t* b = buffer->data();
  uint32_t stored = load32(b);
  uint32_t count = load32(b + ondisk::kWrtDate);
  uint32_t dir_count = load32(b + 52);
  // The expected size is the header, plus 224 bytes per file, plus 32 per run. For example, 10
  // files, 12 file runs and 1 directory run give header + 2240 + 416.
  uint64_t expected = kRecoveryHeaderBytes + 224ULL * count + 32ULL * (folder->recovery_fat_count + dir_count);
  if (stored != expected) {
    TLOG(kLogError, "%s recovery loaded but invalid (wrong size %d, expected %d).\n", path.c_str(),
         static_cast<int>(stored), static_cast<int>(expected));
    buffer->clear();
    return -1;
  }
  auto invalid = [&]() {
    TLOG(kLogError, "%s recovery loaded but invalid.\n", path.c_str());
    corva::hexDump("recPlixFolder", b + 4, 52);
    corva::hexDump("curPlixFolder", folder, 52);
    buffer->clear();
    dir_runs->clear();
    infos->clear();
    return -1;
  };
  // Never walk past what was read.
  if (stored > size || stored < kRecoveryHeaderBytes) return invalid();
  uint32_t sum_stored = load32(b + 48);
  // The sum is taken over a copy with the checksum word zeroed, so the stored sum does not count
  // itself.
  std::vector<uint8_t> copy(b, b + stored);
  store32(copy.data() + 48, 0);
  uint32_t sum = recoveryChecksum(copy.data(), stored);
  // Every header word must match the folder currently in the format info, or the block is refused.
  bool ok = memcmp(b + 4, folder->name, 12) == 0 && count == folder->count && load32(b + ondisk::kClusterHigh) == folder->size &&
            sum_stored == folder->recovery_checksum && sum_stored == sum && load32(b + 32) == folder->start_cluster &&
            dir_count == folder->recovery_dir_fat_count && load32(b + 36) == folder->recovery_start_sector &&
            load32(b + 40) == folder->recovery_sectors;
  if (!ok) return invalid();
  // A run must be non-empty, start on a valid cluster and end within the volume. For example,
  // first 100 with count 5 needs num_clusters_ of at least 105.
  auto runOk = [&](const uint8_t* r) {
    uint32_t first = load32(r), n = load32(r + 4);
    return n > 0 && pbr_->isValidCluster(first) && static_cast<uint64_t>(first) + n <= pbr_->num_clusters_;
  };
  size_t at = kRecoveryHeaderBytes;
  for (uint32_t i = 0; i < dir_count; ++i, at += 32) {
    if (at + 32 > stored || !runOk(b + at)) return invalid();
    std::array<uint8_t, 32> r;
    memcpy(r.data(), b + at, 32);
    dir_runs->push_back(r);
  }
  uint64_t runs_total = 0;
  // Each file record's length word must equal its fixed part plus 32 per run and must fit inside
  // the stored length, so that the walk stays within what was read.
  for (uint32_t i = 0; i < count; ++i) {
    if (at + sizeof(RecoverFileInfo) > stored) return invalid();
    const auto* ri = reinterpret_cast<const RecoverFileInfo*>(b + at);
    uint32_t len = load32(b + at);
    uint32_t fat_count = load32(b + at + 8);
    if (len != sizeof(RecoverFileInfo) + 32ULL * fat_count || at + len > stored) return invalid();
    for (uint32_t k = 0; k < fat_count; ++k)
      if (!runOk(b + at + sizeof(RecoverFileInfo) + 32 * k)) return invalid();
    runs_total += fat_count;
    infos->push_back(reinterpret_cast<const uint8_t*>(ri));
    at += len;
  }
  // The runs counted across all files must equal recovery_fat_count.
  if (runs_total != folder->recovery_fat_count) return invalid();
  return static_cast<int>(stored);
}

// Restores a reserved file's 4-slot group from its recovery info into both the working and the
// original directory buffers at the scan position. Unless it is a check without repair, it relinks
// the file's FAT chain. It then moves the position to the slot just before the group.
int PLIX::recoverReservedFileAndRewind(const char* folder_name, const uint8_t* info, int* entry_index_p,
                                       uint8_t** pp, uint8_t** org_pp, int check) {
  const int64_t first_off = reinterpret_cast<const RecoverFileInfo*>(info)->dir_offsets_[0];
  printf("recover %s %jx %d %d\n", folder_name, static_cast<intmax_t>(first_off),
         entry_index_p != nullptr ? *entry_index_p : -1, check);
  fflush(stdout);
  if (!(entry_index_p && pp && *pp && org_pp && *org_pp)) {
    TASSERT_FAILED("entry_index_p && pp && *pp && org_pp && *org_pp");
    return -1;
  }
  int i = *entry_index_p;
  // Slots 0 and 1 are "." and "..", and groups start at slot 2.
  if (i < 2) return -1;
  // k is the position within the group. For example, i = 9 gives k = 3, so the group starts at
  // slot 6, and the position becomes slot 5 with the pointers moved to match.
  int k = (i - 2) % 4;
  uint8_t* group = *pp - 32 * k;
  uint8_t* org_group = *org_pp - 32 * k;
  // Copies the group's four 32-byte records, stored in the info from byte 96.
  memcpy(group, info + 96, 128);
  memcpy(org_group, info + 96, 128);
  uint32_t n = load32(info + 8);
  if (n == 0) {
    TASSERT_FAILED("recover_file_info->fat_count > 0");
    return -1;
  }
  if (isFormattingOp()) TASSERT_FAILED("isFormattingOp() == false");
  // A check without repair goes on over the restored records in memory, so
  // that it reports what the repair will do; the FAT stays as it is.
  const bool relink = !(isValidateOp() && !isValidateAndRepairOp());
  for (uint32_t r = 0; r < n && relink; ++r) {
    const uint8_t* run = info + sizeof(RecoverFileInfo) + 32 * r;
    uint32_t first = load32(run), count = load32(run + 4);
    uint32_t next = r + 1 < n ? load32(run + 32) : FAT_ENT_EOC;
    std::lock_guard<std::mutex> lock(pbr_->fat_mutex_);
    // Each run's clusters are linked in turn, and a run's last cluster links to the next run's
    // first. For example, runs {100, 3} and {200, 2} give 100→101→102→200→201→end.
    for (uint32_t j = 0; j < count; ++j) pbr_->__setFatEntry(first + j, j + 1 < count ? first + j + 1 : next);
  }
  *entry_index_p = i - k - 1;
  *pp = group - 32;
  *org_pp = org_group - 32;
  return 0;
}

// Rebuilds a missing reserved folder from its recovery block. It adds the folder's records to the
// root and chains and clears its directory clusters. It then fills a directory image with ".",
// ".." and each file's group, relinks each file's chain, and writes the image.
int PLIX::recoverReservedFolder(PLIXFolder* folder) {
  const std::string fname = folderName(folder);
  printf("recover %s folder...\n", fname.c_str());
  fflush(stdout);
  uint64_t t0 = corva::getMonotonicTimeUsec();
  if (folder->recovery_start_sector == 0 || folder->recovery_sectors == 0) {
    TLOG(kLogError, "[%s] has no recovery data!\n", fname.c_str());
    return -1;
  }
  std::vector<uint8_t> buffer;
  std::vector<std::array<uint8_t, 32>> dir_runs;
  std::vector<const uint8_t*> infos;
  if (loadRecoveryData(root_.get(), folder, &buffer, &dir_runs, &infos) < 0) return -1;
  if (dir_runs.empty()) {
    TLOG(kLogError, "[%s] has no cluster\n", fname.c_str());
    return -1;
  }
  std::vector<uint32_t> clusters;
  for (const auto& r : dir_runs)
    for (uint32_t k = 0; k < load32(r.data() + 4); ++k) clusters.push_back(load32(r.data()) + k);
  for (const uint8_t* ri : infos) {
    if (load32(ri + 8) == 0) {
      TASSERT_FAILED("recover_file_info->fat_count > 0");
      TLOG(kLogError, "[%s] reserved file has no fat ent\n", fname.c_str());
      return -1;
    }
  }
  uint32_t l = pbr_->cluster_length_;
  std::vector<uint8_t> image;
  try {
    image.assign(clusters.size() * l, 0);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "[%s] got exception when creating cluster data: %d bytes\n", fname.c_str(),
         static_cast<int>(clusters.size() * l));
    return -1;
  }
  std::vector<std::array<uint8_t, 32>> recs;
  // Attribute 0x10 marks a directory. The records come back in `recs`, and the check expects two
  // of them.
  if (root_->createDirEntries(fname.c_str(), 0x10, clusters[0], 0, &recs) != 0) {
    TLOG(kLogError, "[%s] reserved folder creation failed\n", fname.c_str());
    return -1;
  }
  if (recs.size() != 2) TASSERT_FAILED("dir_entries.size() == 2");
  // The two records go into consecutive free root slots. entry_map_ is set before each slot is
  // written.
  int s = root_->alloc(static_cast<int>(recs.size()), true);
  if (s < 0) {
    TASSERT_FAILED("entry_index >= 0");
    TLOG(kLogError, "[%s] alloc DIR_ENT failed\n", fname.c_str());
    return -1;
  }
  for (size_t j = 0; j < recs.size(); ++j) {
    {
      std::lock_guard<std::mutex> lock(root_->chain_mutex_);
      root_->entry_map_[static_cast<size_t>(s) + j] = recs[j][0];
    }
    if (root_->write(s + static_cast<int>(j), recs[j].data(), -10, -41) != 32) return -1;
  }
  {
    std::lock_guard<std::mutex> lock(pbr_->fat_mutex_);
    for (size_t k = 0; k < clusters.size(); ++k)
      pbr_->__setFatEntry(clusters[k], k + 1 < clusters.size() ? clusters[k + 1] : FAT_ENT_EOC);
  }
  if (pbr_->zeros_.size() != l) TASSERT_FAILED("pbr_->zeros_.size() == pbr_->cluster_length_");
  for (uint32_t c : clusters) {
    if (write(pbr_->zeros_.data(), l, static_cast<int64_t>(pbr_->clusterOffset(c)), -10, -42) !=
        static_cast<ssize_t>(l)) {
      TLOG(kLogError, "[%s] clear directory cluster failed\n", fname.c_str());
      return -1;
    }
  }
  // "." and ".." are copies of the folder's own record with the names replaced. The cluster fields
  // of ".." (bytes 20 and 26) are zeroed because its parent is the root.
  const std::array<uint8_t, 32>& folder_rec = recs.back();
  memcpy(image.data(), folder_rec.data(), 32);
  memcpy(image.data(), ".          ", 11);
  memcpy(image.data() + 32, folder_rec.data(), 32);
  memcpy(image.data() + 32, "..         ", 11);
  memset(image.data() + 32 + 20, 0, 2);
  memset(image.data() + 32 + 26, 0, 2);
  size_t at = 64;
  for (const uint8_t* ri : infos) {
    // A group is lfn_count + 1 records, capped at four (128 bytes), and groups are packed from
    // slot 2. A group that would overrun the image stops the copy.
    size_t group = (static_cast<size_t>(load32(ri + 4)) + 1) * 32;
    if (group > 128) group = 128;
    if (at + group > image.size()) break;
    memcpy(image.data() + at, ri + 96, group);
    at += group;
  }
  {
    std::lock_guard<std::mutex> lock(pbr_->fat_mutex_);
    // Each file's chain is relinked as in recoverReservedFileAndRewind, with the last run ending
    // the chain.
    for (const uint8_t* ri : infos) {
      uint32_t n = load32(ri + 8);
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* r = ri + sizeof(RecoverFileInfo) + 32 * k;
        uint32_t first = load32(r), count = load32(r + 4);
        uint32_t next = k + 1 < n ? load32(r + 32) : FAT_ENT_EOC;
        for (uint32_t j = 0; j < count; ++j) pbr_->__setFatEntry(first + j, j + 1 < count ? first + j + 1 : next);
      }
    }
  }
  // The image is written cluster by cluster, in the order of the chain set above.
  for (size_t k = 0; k < clusters.size(); ++k) {
    if (write(image.data() + k * l, l, static_cast<int64_t>(pbr_->clusterOffset(clusters[k])), -10, -43) !=
        static_cast<ssize_t>(l)) {
      TLOG(kLogError, "cluster %d write error\n", static_cast<int>(clusters[k]));
      return -1;
    }
  }
  printf("recover %s folder done successfully (%lld usec)\n", fname.c_str(),
         static_cast<long long>(corva::getMonotonicTimeUsec() - t0));
  fflush(stdout);
  return 0;
}

// Rebuilds a folder's recovery block from its current reserved records and `dir`, the directory's
// bytes. It places the block in the recovery area and writes it, updating the folder's recovery
// fields. Returns -1 when a record lacks runs or a group slot below the short record, or when no
// place fits.
int PLIX::rewriteRecoveryData(DirEntry* entry, PLIXFolder* folder, const std::vector<uint8_t>& dir) {
  if (mbr_ == nullptr || pbr_ == nullptr) return -1;
  std::vector<uint8_t> records;
  uint32_t fat_total = 0;
  for (const PLIXFile& f : entry->plix_reserved_files_) {
    if (f.entry_index_ < PLIX_LFN_ENTRY_COUNT_MAX + 2 || f.fat_entries_.empty()) return -1;
    size_t at = records.size();
    records.resize(at + sizeof(RecoverFileInfo) + 32 * f.fat_entries_.size(), 0);
    auto* ri = reinterpret_cast<RecoverFileInfo*>(&records[at]);
    ri->length = static_cast<uint32_t>(sizeof(RecoverFileInfo) + 32 * f.fat_entries_.size());
    ri->lfn_count = PLIX_LFN_ENTRY_COUNT_MAX;
    ri->fat_count = static_cast<uint32_t>(f.fat_entries_.size());
    // A group's first slot lies PLIX_LFN_ENTRY_COUNT_MAX slots before its short record.
    int first = f.entry_index_ - PLIX_LFN_ENTRY_COUNT_MAX;
    ri->lfn_start_entry_index = static_cast<uint32_t>(first);
    // The group as it stands, its short record marked unused: the state a
    // restore puts the file back into.
    for (int j = 0; j <= PLIX_LFN_ENTRY_COUNT_MAX; ++j) {
      size_t slot = static_cast<size_t>(first + j) * 32;
      if (slot + 32 > dir.size()) return -1;
      ri->dir_offsets_[j] = static_cast<int64_t>(entry->entryIndexToDiskOffset(first + j));
      memcpy(ri->entries[j], &dir[slot], 32);
    }
    ri->entries[PLIX_LFN_ENTRY_COUNT_MAX][0] = ondisk::kDeletedMark;
    size_t r = at + sizeof(RecoverFileInfo);
    for (const auto& run : f.fat_entries_) {
      store32(&records[r], run.entry);
      store32(&records[r + 4], run.count);
      r += 32;
    }
    fat_total += ri->fat_count;
  }
  ClusterRuns dir_runs;
  {
    std::lock_guard<std::mutex> lock(entry->chain_mutex_);
    dir_runs = entry->fat_entries_;
  }
  size_t total = kRecoveryHeaderBytes + 32 * dir_runs.size() + records.size();
  uint32_t sectors = static_cast<uint32_t>((total + 511) / 512);

  // The format packs the blocks from sector 32 in folder order: that place
  // again when it is free, else the first gap after the other blocks.
  uint32_t area_end = mbr_->firstPartitionSector();
  // At most four folders are considered.
  uint32_t n = format_info_.folder_count < 4 ? format_info_.folder_count : 4;
  auto fits = [&](uint64_t start) {
    if (start < kRecoveryFirstSector || start + sectors > area_end) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const PLIXFolder& o = format_info_.folders[i];
      if (&o == folder || o.recovery_start_sector == 0) continue;
      if (start < uint64_t{o.recovery_start_sector} + o.recovery_sectors && o.recovery_start_sector < start + sectors)
        return false;
    }
    return true;
  };
  // The preferred place is the first sector plus the current block sizes of the folders listed
  // before this one. For example, blocks of 3 and 5 sectors before it give kRecoveryFirstSector +
  // 8.
  uint64_t place = kRecoveryFirstSector;
  for (uint32_t i = 0; i < n && &format_info_.folders[i] != folder; ++i) place += format_info_.folders[i].recovery_sectors;
  // Otherwise the end of each other folder's block is tried, then the area's first sector, and the
  // first place that fits wins. A fitting place is never 0, so 0 serves as "none".
  if (!fits(place)) {
    place = 0;
    for (uint32_t i = 0; i <= n && place == 0; ++i) {
      uint64_t s = kRecoveryFirstSector;
      if (i < n) {
        const PLIXFolder& o = format_info_.folders[i];
        if (&o == folder || o.recovery_start_sector == 0) continue;
        s = uint64_t{o.recovery_start_sector} + o.recovery_sectors;
      }
      if (fits(s)) place = s;
    }
  }
  if (place == 0) {
    TLOG(kLogError, "%s no room for recovery data (%u sectors)\n", entry->fullPath().c_str(), sectors);
    return -1;
  }
  folder->recovery_start_sector = static_cast<uint32_t>(place);
  folder->recovery_sectors = sectors;
  folder->recovery_fat_count = fat_total;
  folder->recovery_dir_fat_count = static_cast<uint32_t>(dir_runs.size());
  folder->recovery_checksum = 0;
  std::vector<uint8_t> block(static_cast<size_t>(sectors) * 512, 0);
  store32(block.data(), static_cast<uint32_t>(total));
  memcpy(block.data() + 4, folder, sizeof(PLIXFolder));
  store32(block.data() + 4 + offsetof(PLIXFolder, used), 0);  // as the format wrote it
  size_t at = kRecoveryHeaderBytes;
  for (const auto& r : dir_runs) {
    store32(&block[at], r.entry);
    store32(&block[at + 4], r.count);
    at += 32;
  }
  memcpy(&block[at], records.data(), records.size());
  // The checksum covers `total` bytes, as loadRecoveryData recomputes it.
  uint32_t sum = recoveryChecksum(block.data(), total);
  store32(block.data() + 48, sum);
  folder->recovery_checksum = sum;
  if (write(block.data(), block.size(), static_cast<int64_t>(place) * 512, -1, -1) !=
      static_cast<ssize_t>(block.size())) {
    TLOG(kLogError, "%s recovery data write error\n", entry->fullPath().c_str());
    return -1;
  }
  return 0;
}

// Rebuilds the root for a format, refused while files are open. It drops the root's children,
// keeping plain files with clusters when keep_root_files is set. It then rewrites the FAT from the
// root's chain and the kept files, rewrites the root's cluster and FSInfo, and recreates up to
// four reserved folders. Returns the first error.
int PLIX::rebuildRoot(bool keep_root_files) {
  if (!root_) {
    TASSERT_FAILED("root_ != nullptr");
    return 0;
  }
  if (!isFormattingOp()) TASSERT_FAILED("isFormattingOp()");
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    if (!files_.empty()) {
      TLOG(kLogError, "file(s) exist.\n");
      return -1;
    }
  }
  if (pbr_->bytes_per_sector_ == 0 || pbr_->fat_sectors_ == 0)
    TASSERT_FAILED("pbr_->bytes_per_sector_ != 0 && pbr_->fat_sectors_");
  if (!pbr_->isValidCluster(root_->start_cluster_))
    TASSERT_FAILED("cluster_number >= 2 && isEOC(cluster_number) == false");
  if (root_->fat_entries_.empty()) TASSERT_FAILED("root_->fat_entries_.size() > 0");
  std::vector<const ClusterRuns*> keep{&root_->fat_entries_};
  std::vector<std::shared_ptr<DirEntry>> children;
  {
    std::lock_guard<std::mutex> lock(root_->children_mutex_);
    children.assign(root_->children_.begin(), root_->children_.end());
  }
  for (const auto& c : children) {
    if (!keep_root_files || c->is_dir_ || c->is_label_) {
      root_->removeChild(c, true);
    } else if (c->start_cluster_ != 0 && !c->fat_entries_.empty()) {
      keep.push_back(&c->fat_entries_);
    }
  }
  if (pbr_->rebuildFatEntries(keep) != 0) return -1;
  // The volume label is passed only when formatting and the label is non-empty.
  int r = root_->rebuildDirCluster(isFormattingOp() && !volume_label_.empty() ? volume_label_.c_str() : nullptr);
  // FSInfo is updated even when the root's cluster could not be rewritten.
  pbr_->updateFSInfo();
  if (r != 0) return r;
  uint32_t n = format_info_.folder_count < 4 ? format_info_.folder_count : 4;
  for (uint32_t i = 0; i < n; ++i) {
    r = root_->createReservedFolder(&format_info_.folders[i]);
    // The first folder that fails with a negative result, -ENOSPC included, stops the rest and is
    // returned.
    if (r < 0) break;
  }
  return r;
}

}  // namespace plix
