// Named offsets of the on-disk records (directory record, long-name record,
// partition entry) and the one set of little-endian load and store helpers
// that the card core and the card tools read them with. The boot sector and
// FSInfo sector are read through their packed structs in plix_layout.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plix::ondisk {

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
  store16(p, static_cast<uint16_t>(v & 0xFFFF));
  store16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Directory record: 32 bytes.
constexpr size_t kRecordSize = 32;
constexpr size_t kName = 0;  // 11 bytes of 8.3 name; byte 0 also marks free and deleted records
constexpr size_t kAttr = 11;
constexpr size_t kCase = 12;  // lower-case flags of the 8.3 name
constexpr size_t kCrtTenth = 13;
constexpr size_t kCrtTime = 14;
constexpr size_t kCrtDate = 16;
constexpr size_t kAccDate = 18;
constexpr size_t kClusterHigh = 20;
constexpr size_t kWrtTime = 22;
constexpr size_t kWrtDate = 24;
constexpr size_t kClusterLow = 26;
constexpr size_t kFileSize = 28;

constexpr uint8_t kEndMark = 0x00;      // byte 0: no record here nor after
constexpr uint8_t kDeletedMark = 0xE5;  // byte 0: a deleted record
constexpr uint8_t kEscapedE5 = 0x05;    // byte 0: a live name whose first byte is 0xE5
// A deleted record keeps its first name byte here, where a live one keeps
// the creation time's tenths.
constexpr size_t kDeletedFirstChar = kCrtTenth;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrVolumeId = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrTypeMask = kAttrVolumeId | kAttrDirectory;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrMask = 0x3F;  // the bits a long-name record is told by

constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExt = 0x10;

inline uint8_t attr(const uint8_t* r) { return r[kAttr]; }
inline bool isLongName(const uint8_t* r) { return (r[kAttr] & kAttrMask) == kAttrLongName; }
inline uint32_t firstCluster(const uint8_t* r) {
  return static_cast<uint32_t>(load16(r + kClusterHigh)) << 16 | load16(r + kClusterLow);
}
inline void setFirstCluster(uint8_t* r, uint32_t cluster) {
  store16(r + kClusterHigh, static_cast<uint16_t>(cluster >> 16));
  store16(r + kClusterLow, static_cast<uint16_t>(cluster & 0xFFFF));
}
inline uint32_t fileSize(const uint8_t* r) { return load32(r + kFileSize); }

// Long-name record: the order byte, 13 UTF-16 units at these offsets, the
// checksum of the 8.3 name; the type byte and the cluster word are zero.
constexpr size_t kLfnOrder = 0;
constexpr size_t kLfnType = 12;
constexpr size_t kLfnChecksum = 13;
constexpr size_t kLfnZero = 26;
constexpr uint8_t kLfnLastFlag = 0x40;
constexpr int kLfnUnits = 13;
constexpr size_t kLfnUnitOffsets[kLfnUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Partition entry of the master boot record: 16 bytes at 446 + 16 * slot.
constexpr size_t kPartitionTable = 446;
constexpr size_t kPartitionEntrySize = 16;
constexpr size_t kPartBoot = 0;
constexpr size_t kPartType = 4;
constexpr size_t kPartLba = 8;
constexpr size_t kPartSectors = 12;
constexpr uint8_t kPartActive = 0x80;

}  // namespace plix::ondisk
