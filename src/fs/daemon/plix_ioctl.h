// The type 'E' ioctls served on files of the card mount and their records:
// a wire format shared with the media platform library (little-endian,
// packed, sizes as encoded in the command numbers).
#pragma once
#include <cstdint>

namespace plix {

constexpr unsigned int PLIX_IOCTL_GET_FILE_SIZE = 0xC0104503u;
constexpr unsigned int PLIX_IOCTL_GET_DIRECT_QSTATUS = 0xC0284504u;
constexpr unsigned int PLIX_IOCTL_SET_CACHE_SIZE = 0x40044505u;
constexpr unsigned int PLIX_IOCTL_GET_INFO = 0x80104506u;
constexpr unsigned int PLIX_IOCTL_SET_WRITE_ALIGNMENT = 0x40044507u;
constexpr unsigned int PLIX_IOCTL_GET_DISK_OFFSET = 0xC0184508u;
constexpr unsigned int PLIX_IOCTL_SET_DIRECT_QSIZE_MAX = 0x40044509u;
constexpr unsigned int PLIX_IOCTL_SET_FILE_FLAG = 0x4004450Au;
constexpr unsigned int PLIX_IOCTL_GET_FILE_FLAG = 0x8004450Bu;
constexpr unsigned int PLIX_IOCTL_LIST_FLAGGED_FILES = 0xF808450Du;
constexpr unsigned int PLIX_IOCTL_SET_CMD25_SIZE_MAX = 0x4004450Eu;
constexpr unsigned int PLIX_IOCTL_SET_CMD18_SIZE_MAX = 0x4004450Fu;
constexpr unsigned int PLIX_IOCTL_SET_LOG_FLAGS = 0x40044510u;
constexpr unsigned int PLIX_IOCTL_SET_WRITE_CHUNK_SIZE = 0x40044511u;

// The per-file mark: a bit of the FAT attribute byte.
constexpr uint8_t kFileFlagBit = 0x80;
constexpr int kFlaggedNamesMax = 40;

#pragma pack(push, 1)
struct PLIXFileSizeQuery {
  uint32_t handle;
  uint32_t unused;
  uint64_t size;
};

struct PLIXQueueStatus {
  uint32_t reset;
  uint32_t normal_count;
  uint32_t event_count;
  uint32_t zero;
  uint32_t normal_bytes;
  uint32_t event_bytes;
  uint32_t window_ms;
  uint32_t rx_bytes;
  uint32_t wr_bytes;
  uint32_t wr_ms;
};

struct PLIXVolumeInfo {
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t write_chunksize;
  uint32_t write_alignment;
};

struct PLIXDiskPositionQuery {
  uint32_t handle;
  uint32_t unused;
  uint64_t offset;
  uint64_t disk_offset;
};

struct PLIXFlaggedFileList {
  char path[4096];
  int32_t skip;
  int32_t count;
  char names[kFlaggedNamesMax][256];
};
#pragma pack(pop)

static_assert(sizeof(PLIXFileSizeQuery) == 16);
static_assert(sizeof(PLIXQueueStatus) == 40);
static_assert(sizeof(PLIXVolumeInfo) == 16);
static_assert(sizeof(PLIXDiskPositionQuery) == 24);
static_assert(sizeof(PLIXFlaggedFileList) == 14344);

// The record size encoded in a command number.
constexpr unsigned int ioctlSize(unsigned int cmd) { return (cmd >> 16) & 0x3FFF; }
static_assert(ioctlSize(PLIX_IOCTL_LIST_FLAGGED_FILES) == sizeof(PLIXFlaggedFileList));
static_assert(ioctlSize(PLIX_IOCTL_GET_DIRECT_QSTATUS) == sizeof(PLIXQueueStatus));

}  // namespace plix
