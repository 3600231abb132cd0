/*
 * Loads, checks and writes the FAT32 boot sector and FSInfo sector of one partition, and lays out
 * a fresh FAT32 volume when formatting. read() takes the primary boot sector, or the copy at
 * sector 6 when the primary is unreadable or unsigned. It copies the fields, refuses bad geometry,
 * derives the data area and cluster counts, then reads FSInfo with the same kind of fallback and
 * counts free clusters. format() builds a new layout in memory and clears the FAT and root
 * cluster. write() then puts the FAT, FSInfo and both boot sectors on the card, and runs only
 * during a formatting operation; fat_mutex_ guards the FAT state and FSInfo updates.
 */
#include "plix_pbr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Log.h"
#include "Utils.h"
#include "plix.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.PBR"
#define LOG_FILE "plix_pbr"

namespace plix {

using ondisk::load32;

namespace {

// The alignment the data area is checked against in verifyFirstFatEntryAlignment.
constexpr uint64_t k4MiB = 4ULL << 20;

// True only for a nonzero value with a single bit set, so a zero field fails the geometry check.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// Without a partition, partition_ keeps its default value, and read() then asserts on a zero start
// sector.
PBR::PBR(PLIX* plix, int partition_number, const MBRPartition* partition)
    : plix_(plix), partition_number_(partition_number) {
  if (plix_ == nullptr) TASSERT_FAILED("plix_ != nullptr");
  if (partition != nullptr) partition_ = *partition;
}

// The byte offset of the partition's first sector, taking 512 when the entry gives no sector size;
// e.g. lba 2048 gives 1048576.
uint64_t PBR::partitionOffset() const {
  uint32_t bps = partition_.bytes_per_sector != 0 ? partition_.bytes_per_sector : 512;
  return static_cast<uint64_t>(partition_.lba) * bps;
}

// Turns a partition-relative sector into a device byte offset using the volume's own sector size,
// which is 512 until read() or format() sets it; e.g. sector 6 of a partition at lba 2048 lies at
// 1048576 + 3072 = 1051648.
uint64_t PBR::sectorOffset(uint64_t partition_sector) const {
  uint32_t bps = bytes_per_sector_ != 0 ? bytes_per_sector_ : 512;
  return partitionOffset() + partition_sector * bps;
}

// Clusters are numbered from 2, so cluster 2 is the first data cluster; e.g. first_data_sector_
// 8192 with 64 sectors per cluster puts cluster 5 at 8192 + 3 * 64 = 8384.
uint64_t PBR::clusterToSector(uint32_t cluster) const {
  if (cluster < 2)
    __tassertf("cluster_number >= 2", LOG_TAG, __func__, LOG_FILE, __LINE__, ": %u (0x%x)\n", cluster, cluster);
  return first_data_sector_ + static_cast<uint64_t>(cluster - 2) * sectors_per_cluster_;
}

// The inverse of clusterToSector for sectors at or after first_data_sector_: the division rounds
// down, so any sector inside a cluster maps to that cluster.
uint32_t PBR::sectorToCluster(uint64_t partition_sector) const {
  return static_cast<uint32_t>((partition_sector - first_data_sector_) / sectors_per_cluster_ + 2);
}

// read(), geometryOk() and format() use this to check that an extent ends on the device before
// reading it or trusting it.
bool PBR::withinDevice(uint64_t end) { return plix_->__withinDevice(end); }

// Reads and checks one FSInfo copy into fsinfo_; 0, or -1 after its message.
int PBR::readFSInfo(uint64_t sector, bool backup) {
  const char* pre = backup ? "PBR backup FSInfo" : "PBR FSInfo";
  // A full 512-byte sector is required; a short read fails, and errno gives the reason.
  if (plix_->read(fsinfo_, 512, static_cast<int64_t>(sectorOffset(sector)), true) != 512) {
    int e = errno;
    TLOG(kLogError, "%s read error: %d(%s)\n", pre, e, strerror(e));
    return -1;
  }
  if (fsinfo_[510] != 0x55 || fsinfo_[511] != 0xAA) {
    TLOG(kLogError, "%s signature failed: %02x %02x, should be 55 aa\n", pre, fsinfo_[510], fsinfo_[511]);
    return -1;
  }
  // Both FSInfo signatures, at offset 0 and offset 484, must match. fsinfo_ keeps the bytes that
  // were read even when a check fails, and a retry on the other copy overwrites them.
  uint32_t tag1 = load32(fsinfo_), tag2 = load32(fsinfo_ + 484);
  if (tag1 != kFsInfoLeadSignature || tag2 != kFsInfoStructSignature) {
    TLOG(kLogError, "%s tag1 tag2 failed: %08x %08x\n", pre, tag1, tag2);
    return -1;
  }
  return 0;
}

// A record whose geometry would reach outside the partition or break the
// cluster arithmetic is not used.
bool PBR::geometryOk() {
  const char* why = nullptr;
  // meta is the reserved area plus every FAT copy, which means all the sectors in front of the
  // data area.
  uint64_t meta = static_cast<uint64_t>(reserved_sectors_) + static_cast<uint64_t>(num_fats_) * fat_sectors_;
  // Only the first rule that fails is logged. Sectors must be 512 to 4096 bytes, and the volume's
  // bytes must fit inside the partition entry's bytes. The volume's end must lie on the device,
  // and at least one cluster must fit after meta. FSInfo must sit in the reserved area past sector
  // 0, and so must the backup boot sector and the sector after it, which read() uses as the backup
  // FSInfo.
  if (!isPowerOfTwo(bytes_per_sector_) || bytes_per_sector_ < 512 || bytes_per_sector_ > 4096)
    why = "bytes per sector";
  else if (!isPowerOfTwo(sectors_per_cluster_))
    why = "sectors per cluster";
  else if (num_fats_ == 0 || fat_sectors_ == 0)
    why = "FAT count or size";
  else if (partition_.total_sectors != 0 && static_cast<uint64_t>(total_sectors_) * bytes_per_sector_ >
                                                static_cast<uint64_t>(partition_.total_sectors) *
                                                    (partition_.bytes_per_sector ? partition_.bytes_per_sector : 512))
    why = "total sectors beyond the partition";
  else if (!withinDevice(sectorOffset(total_sectors_)))
    why = "total sectors beyond the device";
  else if (meta + sectors_per_cluster_ > total_sectors_)
    why = "no data area";
  else if (fsinfo_sector_ == 0 || fsinfo_sector_ >= reserved_sectors_ || backup_boot_sector_ == 0 ||
           backup_boot_sector_ + 1 >= reserved_sectors_)
    why = "FSInfo or backup sector";
  if (why != nullptr) {
    TLOG(kLogError, "PBR geometry invalid: %s\n", why);
    return false;
  }
  return true;
}

// Returns 0 with valid_ set, or -1. valid_ is cleared first, so a failed read leaves the PBR
// marked invalid.
int PBR::read() {
  valid_ = false;
  if (partition_.lba == 0) TASSERT_FAILED("partition_.lba != 0");
  primary_damaged_ = false;
  // The table entry is the card's: a partition starting past the device
  // has no boot sector to read.
  if (!withinDevice(partitionOffset() + 512)) {
    TLOG(kLogError, "PBR partition starts beyond the device\n");
    return -1;
  }
  // A read error or a missing signature marks the primary as damaged instead of failing at once,
  // so the backup still gets a try.
  if (plix_->read(boot_sector_, 512, static_cast<int64_t>(partitionOffset()), true) != 512) {
    int e = errno;
    TLOG(kLogError, "PBR read error: %d(%s)\n", e, strerror(e));
    primary_damaged_ = true;
  } else if (boot_sector_[510] != 0x55 || boot_sector_[511] != 0xAA) {
    TLOG(kLogError, "PBR signature failed: %02x %02x, should be 55 aa\n", boot_sector_[510], boot_sector_[511]);
    primary_damaged_ = true;
  }
  if (primary_damaged_) {
    // The backup is taken from the fixed sector 6 with 512-byte sectors, because the boot sector's
    // own backup field is not known until a boot sector is read. The device must reach the end of
    // that sector, which is the partition start plus 7 * 512.
    if (!withinDevice(partitionOffset() + 7 * 512) ||
        plix_->read(boot_sector_, 512, static_cast<int64_t>(partitionOffset() + 6 * 512), true) != 512) {
      int e = errno;
      TLOG(kLogError, "PBR backup read error: %d(%s)\n", e, strerror(e));
      return -1;
    }
    if (boot_sector_[510] != 0x55 || boot_sector_[511] != 0xAA) {
      TLOG(kLogError, "PBR backup signature failed: %02x %02x, should be 55 aa\n", boot_sector_[510],
           boot_sector_[511]);
      return -1;
    }
    TLOG(kLogWarn, "PBR primary damaged!\n");
  }
  const auto* bs = reinterpret_cast<const FAT32BootSector*>(boot_sector_);
  // Any root entry count other than zero is refused as not FAT32.
  if (bs->root_entries != 0) {
    TASSERTF_FAILED("root_entity_count == 0", ": %d\n", bs->root_entries);
    TLOG(kLogError, "This partition is not type of FAT32!\n");
    return -1;
  }
  memcpy(oem_name_, bs->oem, 8);
  // is_plix_partition_ comes from the OEM name and decides whether the FSInfo format info is
  // checked below.
  is_plix_partition_ = isPLIXOem(oem_name_);
  if (!is_plix_partition_) {
    printf("FAT32 detected.\n");
    fflush(stdout);
  }
  bytes_per_sector_ = bs->bytes_per_sector;
  sectors_per_cluster_ = bs->sectors_per_cluster;
  reserved_sectors_ = bs->reserved_sectors;
  num_fats_ = bs->num_fats;
  media_ = bs->media;
  total_sectors_ = bs->total_sectors;
  fat_sectors_ = bs->fat_size;
  ext_flags_ = bs->ext_flags;
  root_start_cluster_ = bs->root_cluster;
  fsinfo_sector_ = bs->fsinfo_sector;
  backup_boot_sector_ = bs->backup_boot_sector;
  volume_id_ = bs->volume_id;
  memcpy(volume_label_, bs->label, 11);
  memcpy(fs_type_, bs->fs_type, 8);
  if (bytes_per_sector_ == 0 || sectors_per_cluster_ == 0) {
    TASSERTF_FAILED("bytes_per_sector_ != 0 && sectors_per_cluster_ != 0", ": %u && %u\n", bytes_per_sector_,
                    sectors_per_cluster_);
    return -1;
  }
  if (!geometryOk()) return -1;
  // e.g. 512-byte sectors and 64 sectors per cluster give 32768, which is also the size of zeros_,
  // the buffer that blanks a whole cluster.
  cluster_length_ = bytes_per_sector_ * sectors_per_cluster_;
  try {
    zeros_.assign(cluster_length_, 0);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating a cluster zeros, %d bytes\n", static_cast<int>(cluster_length_));
    return -1;
  }
  printf("PBR cl %d, spc %d, bps %d\n", cluster_length_, sectors_per_cluster_, bytes_per_sector_);
  fflush(stdout);
  // The data area follows the reserved area and all FAT copies. num_clusters_ is one past the
  // highest cluster number, because numbering starts at 2: 1000 data clusters give 1002.
  // fat_clusters_ counts the FAT's 4-byte entries, and num_clusters_ is cut down to it when the
  // FAT cannot describe every cluster.
  first_data_sector_ = reserved_sectors_ + num_fats_ * fat_sectors_;
  data_sectors_ = total_sectors_ - first_data_sector_;
  num_clusters_ = data_sectors_ / sectors_per_cluster_ + 2;
  fat_clusters_ = static_cast<uint32_t>(static_cast<uint64_t>(bytes_per_sector_) * fat_sectors_ / 4);
  if (num_clusters_ > fat_clusters_) {
    TASSERTF_FAILED("fat_clusters_ >= num_clusters_", ": %u >= %u\n", fat_clusters_, num_clusters_);
    TLOG(kLogWarn, "fat size is smaller than total data clusters, set data clusters# to fat size: %d -> %d\n",
         num_clusters_, fat_clusters_);
    num_clusters_ = fat_clusters_;
  }
  // The root must be a data cluster inside the cluster range, checked after any cut.
  if (root_start_cluster_ < 2 || root_start_cluster_ >= num_clusters_) {
    TLOG(kLogError, "PBR geometry invalid: %s\n", "root cluster");
    return -1;
  }

  // FSInfo falls back to the copy in the sector after the backup boot sector; -1 is returned only
  // when both copies fail.
  primary_fsinfo_damaged_ = false;
  if (readFSInfo(fsinfo_sector_, false) != 0) {
    primary_fsinfo_damaged_ = true;
    if (readFSInfo(backup_boot_sector_ + 1, true) != 0) return -1;
    TLOG(kLogWarn, "PBR primary FSInfo damaged!\n");
  }
  const auto* fsi = reinterpret_cast<const FSInfoSector*>(fsinfo_);
  // A PLIX OEM name with invalid format info is handled as plain FAT32. Valid info is copied into
  // the owning PLIX.
  if (is_plix_partition_) {
    if (isPLIXFormatInfo(fsi->format_info)) {
      printf("PLIX(ver. %d.%d) detected\n", fsi->format_info.major, fsi->format_info.minor);
      fflush(stdout);
      memcpy(&plix_->format_info_, &fsi->format_info, sizeof(PLIXFormatInfo));
    } else {
      TLOG(kLogWarn, "PLIX FSInfo invalid, operate in normal FAT32 mode\n");
      is_plix_partition_ = false;
    }
  }
  // The alignment check only reports; it never fails the read.
  verifyFirstFatEntryAlignment();
  valid_ = true;
  // The stored free count is advisory and often stale: count the FAT. A
  // format rewrites the whole FAT and counts as it goes.
  std::lock_guard<std::mutex> lock(fat_mutex_);
  // The stored hint is used only when it lies after the root and inside the volume; otherwise the
  // cluster after the root is used. e.g. root 2 with a hint of 0xFFFFFFFF gives 3, and if that is
  // out of range too, 2.
  next_free_ = fsi->next_free;
  if (next_free_ <= root_start_cluster_ || next_free_ >= num_clusters_) next_free_ = root_start_cluster_ + 1;
  if (next_free_ >= num_clusters_) next_free_ = 2;
  // A formatting operation skips the count. Otherwise a failed count clears valid_ again.
  if (!plix_->isFormattingOp() && !countFreeClustersLocked(&free_count_)) {
    valid_ = false;
    TLOG(kLogError, "PBR FAT read error\n");
    return -1;
  }
  return 0;
}

// Checks whether any of the clusters that fit in 4 MiB starts on a 4 MiB device boundary, e.g. 128
// clusters of 32 KiB. With clusters larger than 4 MiB the loop runs zero times and both flags stay
// false. aligned_cluster_ holds exactly when the data start is a multiple of the cluster length,
// because every off has that same remainder.
void PBR::verifyFirstFatEntryAlignment() {
  if (cluster_length_ == 0) {
    TASSERT_FAILED("cluster_length_ != 0");
    return;
  }
  uint64_t d = sectorOffset(first_data_sector_);
  aligned_4m_ = false;
  aligned_cluster_ = false;
  for (uint64_t i = 0; i < k4MiB / cluster_length_; ++i) {
    uint64_t off = d + i * cluster_length_;
    if (off % k4MiB == 0) aligned_4m_ = true;
    if (off % cluster_length_ == 0) aligned_cluster_ = true;
  }
  printf("FAT 0x%jx 0x%jx %d %d\n", static_cast<uintmax_t>(sectorOffset(reserved_sectors_)),
         static_cast<uintmax_t>(sectorOffset(static_cast<uint64_t>(reserved_sectors_) + fat_sectors_)),
         reserved_sectors_, fat_sectors_);
  printf("DAT 0x%jx %d %d\n", static_cast<uintmax_t>(d), aligned_4m_ ? 1 : 0, aligned_cluster_ ? 1 : 0);
  fflush(stdout);
  // Misalignment only produces logged advice.
  if (!aligned_4m_) {
    TLOG0(
        kLogWarn,
        "WARN: Poor write performance may occur due to mis-aligend cluster start offset 0x%jx, cluster length 0x%x.\n",
        static_cast<uintmax_t>(d), cluster_length_);
    TLOG0(kLogWarn, "      change partion's start lba, fat sectors count, reserved sector count.\n");
    TLOG0(kLogWarn,
          "      Or, try to raw plix-format: mkfs.plix <blkdev path> <plix config file path> <format mode>\n");
    TLOG0(kLogWarn, "                                  e.g., mkfs.plix -f /dev/mmcblk0 /data/etc/plix.cfg driving\n");
  }
}

// Stamps the in-memory boot sector and FSInfo with the PLIX marks during formatting; nothing
// reaches the card until write(). Format mode 1 picks kOemParking, and any other mode picks
// kOemDriving.
int PBR::markPLIX(const char* label) {
  if (!valid_) {
    TASSERT_FAILED("valid_");
    TLOG(kLogError, "PBR invalid\n");
    return -1;
  }
  if (!plix_->isFormattingOp()) {
    TASSERT_FAILED("plix_->isFormattingOp()");
    TLOG(kLogError, "not in formatting mode\n");
    return -1;
  }
  auto* bs = reinterpret_cast<FAT32BootSector*>(boot_sector_);
  memcpy(oem_name_, plix_->format_mode_ == 1 ? kOemParking : kOemDriving, 8);
  memcpy(bs->oem, oem_name_, 8);
  // A label is padded with spaces to 11 bytes. A longer label is refused, but only after the OEM
  // name has already been changed.
  if (label != nullptr) {
    if (strlen(label) > 11) {
      TLOG(kLogError, "invalid volume label\n");
      return -1;
    }
    memset(volume_label_, ' ', 11);
    memcpy(volume_label_, label, strlen(label));
    memcpy(bs->label, volume_label_, 11);
  }
  auto* fsi = reinterpret_cast<FSInfoSector*>(fsinfo_);
  if (isPLIXFormatInfo(plix_->format_info_))
    memcpy(&fsi->format_info, &plix_->format_info_, sizeof(PLIXFormatInfo));
  else
    TASSERT_FAILED("format_info != nullptr");
  is_plix_partition_ = true;
  return 0;
}

// Stores the current free count and next-free hint, then writes FSInfo to its own sector and to
// the sector after the backup boot sector. The caller holds fat_mutex_. A failed primary write
// returns before the backup is touched.
int PBR::__updateFSInfo() {
  if (plix_ == nullptr) TASSERT_FAILED("plix_ != nullptr");
  if (!valid_) {
    TLOG(kLogError, "PBR invalid\n");
    return -1;
  }
  auto* fsi = reinterpret_cast<FSInfoSector*>(fsinfo_);
  if (isPLIXFormatInfo(plix_->format_info_))
    memcpy(&fsi->format_info, &plix_->format_info_, sizeof(PLIXFormatInfo));
  else if (is_plix_partition_)
    TASSERT_FAILED("is_plix_partition_ == false || format_info != nullptr");
  fsi->free_count = free_count_;
  fsi->next_free = next_free_;
  if (plix_->write(fsinfo_, 512, static_cast<int64_t>(sectorOffset(fsinfo_sector_)), -20, -2) != 512) {
    int e = errno;
    TLOG(kLogError, "PBR FSInfo write error: %d(%s)\n", e, strerror(e));
    return -1;
  }
  if (plix_->write(fsinfo_, 512, static_cast<int64_t>(sectorOffset(backup_boot_sector_ + 1)), -20, -3) != 512) {
    int e = errno;
    TLOG(kLogError, "PBR backup FSInfo write error: %d(%s)\n", e, strerror(e));
    return -1;
  }
  return 0;
}

// The locking form. Code that already holds fat_mutex_ has to call __updateFSInfo, because
// std::mutex does not allow locking twice.
int PBR::updateFSInfo() {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  return __updateFSInfo();
}

// Allowed only during a formatting operation whose format mode is not -1. A PBR that is not valid
// is formatted first.
int PBR::write() {
  if (plix_ == nullptr) {
    TASSERT_FAILED("plix_ != nullptr");
    return -1;
  }
  if (!plix_->isFormattingOp() || plix_->format_mode_ == -1) {
    TLOG(kLogError, " PBR write disallowed in case of normal using\n");
    return -1;
  }
  if (!valid_ && format() != 0) return -1;
  // The boot sector carries the layout mark: it is the last write, once the
  // FAT, the FSInfo record it vouches for and the backup boot sector are on
  // the card. Readers fall back to the backup when the primary has no
  // signature, so the primary first gets the sector without the mark: a
  // blank primary beside a marked backup would read as a marked card. A
  // format cut earlier leaves an unmarked card, which is formatted again.
  if (flushFatBuf() != 0 || updateFSInfo() != 0) return -1;
  // Writes one sector over the primary boot sector and logs errno on a short write.
  auto writePrimary = [this](const uint8_t* sector) {
    if (plix_->write(sector, 512, static_cast<int64_t>(sectorOffset(0)), -20, -4) == 512) return true;
    int e = errno;
    TLOG(kLogError, "PBR write error: %d(%s)\n", e, strerror(e));
    return false;
  };
  // A copy of the boot sector with its OEM name set to spaces, so the primary carries no layout
  // mark until the last step.
  uint8_t unmarked[sizeof boot_sector_];
  memcpy(unmarked, boot_sector_, sizeof unmarked);
  memset(reinterpret_cast<FAT32BootSector*>(unmarked)->oem, ' ', 8);
  if (!writePrimary(unmarked)) return -1;
  if (plix_->write(boot_sector_, 512, static_cast<int64_t>(sectorOffset(backup_boot_sector_)), -20, -5) != 512) {
    int e = errno;
    TLOG(kLogError, "PBR backup write error: %d(%s)\n", e, strerror(e));
    return -1;
  }
  return writePrimary(boot_sector_) ? 0 : -1;
}

// Picks the cluster size for the partition's byte size with sectorsPerClusterFor. An empty
// partition asserts and falls back to 32 sectors.
uint32_t PBR::calcSecorsPerCluster() {
  uint64_t size = static_cast<uint64_t>(partition_.total_sectors) *
                  (partition_.bytes_per_sector ? partition_.bytes_per_sector : 512);
  if (size == 0) {
    TASSERT_FAILED("disk_size != 0ll");
    return 32;
  }
  return sectorsPerClusterFor(size);
}

// Requires a valid MBR, and the MBR's FAT32 entry for this partition number replaces partition_.
// Returns 0 with valid_ set once the FAT and root cluster are cleared and FSInfo is prepared in
// memory.
int PBR::format() {
  if (plix_ == nullptr) TASSERT_FAILED("plix_ != nullptr");
  MBR* mbr = plix_->mbr_;
  if (mbr == nullptr || !mbr->valid_) {
    TASSERT_FAILED("mbr != nullptr && mbr->valid_");
    return -1;
  }
  if (mbr->findFAT32Partition(partition_number_, &partition_) < 0) {
    TLOG(kLogError, "PBR FAT32 partition not found\n");
    return -1;
  }
  if (partition_.total_sectors == 0) {
    TASSERT_FAILED("partition_.total_sectors != 0");
    TLOG(kLogError, "PBR total sectors is 0\n");
    return -1;
  }
  // The whole partition, counted in 512-byte sectors, must lie on the device.
  if (!withinDevice(partitionOffset() + static_cast<uint64_t>(partition_.total_sectors) * 512)) {
    TLOG(kLogError, "PBR partition reaches beyond the device\n");
    return -1;
  }
  memcpy(oem_name_, plix_->format_mode_ == 1 ? kOemParking : kOemDriving, 8);
  bytes_per_sector_ = 512;
  // The size's cluster, made smaller on small partitions so that every
  // FAT reader takes the volume for FAT32.
  PLIXGeometry g{};
  if (!computeGeometry(partition_.lba, partition_.total_sectors, &g)) {
    TLOG(kLogError, "PBR partition of %u sectors too small for FAT32: %u clusters of %u KiB at least\n",
         partition_.total_sectors, kFat32MinClusters, kMinSectorsPerCluster / 2);
    return -1;
  }
  if (g.sectors_per_cluster != calcSecorsPerCluster())
    TLOG(kLogNotice, "PBR cluster %u KiB instead of %u KiB: %u clusters\n", g.sectors_per_cluster / 2,
         calcSecorsPerCluster() / 2, g.data_clusters);
  // Fixed choices follow: two FATs, 512-byte sectors, the root at cluster 2, FSInfo at sector 1
  // and the backup boot sector at 6, which is the sector read() falls back to.
  sectors_per_cluster_ = g.sectors_per_cluster;
  num_fats_ = 2;
  media_ = 0xF8;
  cluster_length_ = 512 * sectors_per_cluster_;
  try {
    zeros_.assign(cluster_length_, 0);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating a cluster zeros, %d bytes\n", static_cast<int>(cluster_length_));
    return -1;
  }
  reserved_sectors_ = g.reserved_sectors;
  total_sectors_ = partition_.total_sectors;
  fat_sectors_ = g.fat_sectors;
  ext_flags_ = 0;
  root_start_cluster_ = 2;
  fsinfo_sector_ = 1;
  backup_boot_sector_ = 6;
  // The volume id comes from rand(), so its value depends on how the generator was seeded.
  volume_id_ = static_cast<uint32_t>(rand());
  memset(volume_label_, ' ', 11);
  memcpy(fs_type_, "FAT32   ", 8);
  // The same derivation as in read(), with two FAT copies.
  data_sectors_ = total_sectors_ - reserved_sectors_ - 2 * fat_sectors_;
  num_clusters_ = data_sectors_ / sectors_per_cluster_ + 2;
  first_data_sector_ = reserved_sectors_ + 2 * fat_sectors_;
  printf("PBR cl %d, spc %d, bps %d\n", cluster_length_, sectors_per_cluster_, bytes_per_sector_);
  fflush(stdout);
  verifyFirstFatEntryAlignment();

  // The boot sector is built up from zero, so any field not set here stays zero.
  memset(boot_sector_, 0, sizeof boot_sector_);
  auto* bs = reinterpret_cast<FAT32BootSector*>(boot_sector_);
  bs->jump[0] = 0xEB;
  bs->jump[1] = 0x58;
  bs->jump[2] = 0x90;
  memcpy(bs->oem, oem_name_, 8);
  bs->bytes_per_sector = 512;
  bs->sectors_per_cluster = static_cast<uint8_t>(sectors_per_cluster_);
  bs->reserved_sectors = static_cast<uint16_t>(reserved_sectors_);
  bs->num_fats = 2;
  bs->media = 0xF8;
  bs->total_sectors = total_sectors_;
  bs->fat_size = fat_sectors_;
  bs->root_cluster = root_start_cluster_;
  bs->fsinfo_sector = 1;
  bs->backup_boot_sector = 6;
  bs->boot_signature = 0x29;
  bs->volume_id = volume_id_;
  memcpy(bs->label, volume_label_, 11);
  memcpy(bs->fs_type, fs_type_, 8);
  bs->signature[0] = 0x55;
  bs->signature[1] = 0xAA;
  is_plix_partition_ = true;
  // FAT entries are 4 bytes each, so a FAT of 1000 sectors holds 128000 entries.
  fat_clusters_ = 512 * fat_sectors_ / 4;
  if (fat_clusters_ < num_clusters_) {
    TASSERT_FAILED("fat_clusters_ >= num_clusters_");
    TLOG(kLogWarn, "fat size is smaller than total data clusters, set data clusters# to fat size: %d -> %d\n",
         num_clusters_, fat_clusters_);
    num_clusters_ = fat_clusters_;
  }
  // Reset before emptyFatEntries writes entries through __setFatEntry.
  fatbuf_index_ = -1;
  fatbuf_dirty_ = false;
  if (emptyFatEntries() < 0) {
    TLOG(kLogError, "creating empty root fat entry failed\n");
    return -1;
  }
  // FSInfo is built after emptyFatEntries so that it carries the free count and next-free hint
  // that call set.
  memset(fsinfo_, 0, sizeof fsinfo_);
  auto* fsi = reinterpret_cast<FSInfoSector*>(fsinfo_);
  fsi->lead_signature = kFsInfoLeadSignature;
  fsi->struct_signature = kFsInfoStructSignature;
  fsi->signature[0] = 0x55;
  fsi->signature[1] = 0xAA;
  if (isPLIXFormatInfo(plix_->format_info_)) fsi->format_info = plix_->format_info_;
  fsi->free_count = free_count_;
  fsi->next_free = next_free_;
  primary_damaged_ = false;
  primary_fsinfo_damaged_ = false;
  // With valid_ set, write() does not format again.
  valid_ = true;
  return 0;
}

// Writes the FAT's starting state under fat_mutex_: entry 0 gets the media byte in its low bits,
// entry 1 all ones, the root an end-of-chain mark, and the entries on either side of the root are
// cleared.
int PBR::emptyFatEntries() {
  std::lock_guard<std::mutex> lock(fat_mutex_);
  __setFatEntry(0, media_ | 0x0FFFFF00);
  __setFatEntry(1, 0xFFFFFFFF);
  if (root_start_cluster_ != 2) TASSERT_FAILED("root_start_cluster_ == 2");
  __setFatEntry(root_start_cluster_, FAT_ENT_EOC);
  next_free_ = 0;
  if (clearFatRangeLocked(2, root_start_cluster_) != 0 ||
      clearFatRangeLocked(root_start_cluster_ + 1, num_clusters_) != 0)
    return -1;
  next_free_ = root_start_cluster_ == 2 ? 3 : 2;
  if (fatbuf_dirty_ && __flushFatBuf() != 0) return -1;
  // Entries 0 and 1 and the root are not free, so a num_clusters_ of 1002 leaves 999.
  free_count_ = num_clusters_ - 3;
  if (zeros_.size() != cluster_length_) TASSERT_FAILED("cluster_length_ == zeros_.size()");
  // The root cluster is zeroed so that its first record is an end mark.
  if (plix_->write(zeros_.data(), zeros_.size(), static_cast<int64_t>(clusterOffset(root_start_cluster_)), -20, -6) !=
      static_cast<ssize_t>(zeros_.size())) {
    TLOG(kLogError, "format the root cluster data error\n");
    return -1;
  }
  return 0;
}

// Prints the first 256 bytes of the root cluster; a short read prints nothing.
void PBR::dumpRootCluster(const char* title) {
  uint8_t buf[256];
  if (plix_->read(buf, sizeof buf, static_cast<int64_t>(clusterOffset(root_start_cluster_)), true) != 256) return;
  corva::hexDump(title, buf, 256);
}

}  // namespace plix
