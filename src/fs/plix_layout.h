// The card layout: partition entries, boot sector, FSInfo with the layout
// record and its folder records, FAT values, and the geometry of a fresh
// format. All integers on the card are little-endian (as on this host).
#pragma once
#include <cstddef>
#include <cstdint>

namespace plix {

constexpr uint32_t DEFAULT_SECTOR_SIZE = 512;
constexpr uint32_t kRecoveryFirstSector = 32;
constexpr uint32_t kRawPartitionStart = 8192;
constexpr uint32_t kMinRecoverySectors = 2016;
constexpr uint8_t kFat32TypeChs = 0x0B;
constexpr uint8_t kFat32TypeLba = 0x0C;

constexpr uint32_t FAT_ENT_EOC = 0x0FFFFFF8;
constexpr uint32_t FAT_ENT_MASK = 0x0FFFFFFF;

// "pLix" and "XiLP" as little-endian words.
constexpr uint32_t PLIX_FSINFO_MAGIC1 = 'p' | ('L' << 8) | ('i' << 16) | (static_cast<uint32_t>('x') << 24);
constexpr uint32_t PLIX_FSINFO_MAGIC2 = 'X' | ('i' << 8) | ('L' << 16) | (static_cast<uint32_t>('P') << 24);
constexpr uint16_t kPLIXMajorVersion = 3;
constexpr uint16_t kPLIXMinorVersion = 12;
constexpr const char* kOemDriving = "PLIX1.0N";
constexpr const char* kOemParking = "PLIX1.0P";

constexpr uint32_t kFsInfoLeadSignature = 0x41615252;
constexpr uint32_t kFsInfoStructSignature = 0x61417272;

#pragma pack(push, 1)

// One entry of the partition table (16 bytes at 446 + 16 * slot).
struct MBRPartitionEntry {
  uint8_t boot;
  uint8_t chs_start[3];
  uint8_t type;
  uint8_t chs_end[3];
  uint32_t lba;
  uint32_t sectors;
};
static_assert(sizeof(MBRPartitionEntry) == 16);

// Master boot record (sector 0 of the card).
struct MBRSector {
  uint8_t code[440];
  uint32_t disk_signature;
  uint8_t reserved[2];
  MBRPartitionEntry entries[4];
  uint8_t signature[2];
};
static_assert(sizeof(MBRSector) == 512);
static_assert(offsetof(MBRSector, entries) == 446);

struct PLIXFolder {
  char name[12];
  uint32_t percent;
  uint32_t size;  // MiB of every pre-allocated file
  uint32_t count;
  uint32_t used;
  uint32_t start_cluster;
  uint32_t recovery_start_sector;
  uint32_t recovery_sectors;
  uint32_t recovery_fat_count;
  uint32_t recovery_checksum;
  uint32_t recovery_dir_fat_count;
};
static_assert(sizeof(PLIXFolder) == 52);

struct PLIXFormatInfo {
  uint16_t minor;
  uint16_t major;
  uint32_t magic1;
  uint32_t folder_count;
  uint32_t mode;   // 0 driving, 1 parking
  uint32_t flags;  // 0x1 keep root files, 0x10 raw format
  char signature[12];
  uint32_t magic2;
  PLIXFolder folders[4];
};
static_assert(sizeof(PLIXFormatInfo) == 244);

// FAT32 boot sector.
struct FAT32BootSector {
  uint8_t jump[3];
  char oem[8];
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved_sectors;
  uint8_t num_fats;
  uint16_t root_entries;
  uint16_t total_sectors16;
  uint8_t media;
  uint16_t fat_size16;
  uint16_t sectors_per_track;
  uint16_t heads;
  uint32_t hidden_sectors;
  uint32_t total_sectors;
  uint32_t fat_size;
  uint16_t ext_flags;
  uint16_t fs_version;
  uint32_t root_cluster;
  uint16_t fsinfo_sector;
  uint16_t backup_boot_sector;
  uint8_t reserved[12];
  uint8_t drive_number;
  uint8_t reserved1;
  uint8_t boot_signature;
  uint32_t volume_id;
  char label[11];
  char fs_type[8];
  uint8_t boot_code[420];
  uint8_t signature[2];
};
static_assert(sizeof(FAT32BootSector) == 512);
static_assert(offsetof(FAT32BootSector, volume_id) == 67);

struct FSInfoSector {
  uint32_t lead_signature;
  PLIXFormatInfo format_info;
  uint8_t reserved[236];
  uint32_t struct_signature;
  uint32_t free_count;
  uint32_t next_free;
  uint8_t reserved2[14];
  uint8_t signature[2];
};
static_assert(sizeof(FSInfoSector) == 512);
static_assert(offsetof(FSInfoSector, free_count) == 488);

#pragma pack(pop)

// FAT readers tell FAT32 from FAT16 by the cluster count alone.
constexpr uint32_t kFat32MinClusters = 65525;
// Smallest cluster a fresh format halves down to (4 KiB): the writer's
// buffers are page-aligned and its spare area for a provisional tail is
// 4096 bytes, so a cluster never holds less than one such tail.
constexpr uint32_t kMinSectorsPerCluster = 8;

// Geometry of a fresh format of a partition starting at card sector
// `first_sector` with `total_sectors` sectors: the cluster size of
// sectorsPerClusterFor, halved while that leaves fewer than
// kFat32MinClusters (down to kMinSectorsPerCluster).
struct PLIXGeometry {
  uint32_t sectors_per_cluster;  // S
  uint32_t reserved_sectors;     // R
  uint32_t fat_sectors_needed;   // n
  uint32_t fat_sectors;          // F, n rounded up to 8192
  uint32_t data_clusters;        // C
  uint32_t first_data_sector;    // R + 2F, relative to the partition
};
// False when the partition is too small to hold the layout or a
// conforming FAT32 volume.
bool computeGeometry(uint32_t first_sector, uint32_t total_sectors, PLIXGeometry* out);
uint32_t sectorsPerClusterFor(uint64_t partition_bytes);

// True for "PLIX1.0N" and "PLIX1.0P".
bool isPLIXOem(const char oem[8]);
// Both magic words match.
bool isPLIXFormatInfo(const PLIXFormatInfo& info);

}  // namespace plix
