// Messages of the direct path: the 36-byte little-endian header that starts
// every request on /tmp/plixw and every response on /tmp/plixs, the op codes
// and the flag words. Shared by the daemon and its clients.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plix_write_flags.h"

namespace plix {

constexpr uint8_t kDirectSync[4] = {0xFD, 0xEC, 0xB9, 0xA8};
constexpr size_t kDirectHeaderSize = 36;
// Largest payload a message may carry; longer lengths are broken syncs, and
// read counts above it are refused.
constexpr uint32_t kDirectPayloadMax = 16u * 1024 * 1024;
// The file number of raw card writes (file numbers are >= 3 and < 2^31).
constexpr uint32_t kDirectRawDiskFd = 0xFFFFFFFFu;
// Largest size offset of a write (the writer's spare area).
constexpr uint32_t kDirectSizeOffsetMax = 4096;
// Largest file a FAT32 volume holds: file writes end at or below it.
constexpr int64_t kDirectFileBytesMax = 0xFFFFFFFFLL;

enum : uint32_t {
  kDirectOpWrite = 1,
  kDirectOpWriteEvent = 2,
  kDirectOpClose = 3,
  kDirectOpError = 4,
  kDirectOpOpen = 5,
  kDirectOpCreate = 6,
  kDirectOpRead = 7,
  kDirectOpReadEvent = 8,
  kDirectOpRealSize = 9,
  kDirectOpFileSize = 10,
  kDirectOpMove = 11,
  kDirectOpQStatus = 12,
  kDirectOpSync = 13,
};

// Write flags of ops 1 and 2 (the high half of the header's flags word);
// the writer's own flags (kWriteFlagMHDR, kWriteFlagMHDR2,
// kWriteFlagNoPrepare) travel in the same word.
enum : uint32_t {
  kDirectWriteDispatchNow = 0x2,
  kDirectWriteSecure = 0x8,
};

// Create flags of op 6.
enum : uint32_t {
  kDirectCreateCircular = 0x10,
  kDirectCreateReplace = 0x20,
  kDirectCreatePersistentCache = 0x200,
};

// Flags of ops 3 and 11.
enum : uint32_t {
  kDirectFlagEventQueue = 0x1,
  kDirectFlagUnlink = 0x4,
};

struct PLIXDirectHeader {
  uint8_t sync[4] = {kDirectSync[0], kDirectSync[1], kDirectSync[2], kDirectSync[3]};
  uint32_t length = kDirectHeaderSize;
  uint32_t fd = 0;
  uint32_t op = 0;
  int64_t offset = 0;
  uint64_t value = 0;
  uint32_t flags = 0;
};

// The 36 wire bytes of a header, and back.
void encodeDirectHeader(const PLIXDirectHeader& header, uint8_t out[kDirectHeaderSize]);
void decodeDirectHeader(const uint8_t in[kDirectHeaderSize], PLIXDirectHeader* header);
bool hasDirectSync(const uint8_t bytes[4]);

// The flags word of a write request from its write flags and size offset.
inline uint32_t directWriteFlagsWord(uint32_t write_flags, uint32_t size_offset) {
  return (write_flags << 16) | (size_offset & 0xFFFFu);
}
// Splits the flags word of a received write: write flags (with the
// no-prepare flag added when neither header flag is set) and size offset.
void splitDirectWriteFlags(uint32_t word, uint32_t* write_flags, uint32_t* size_offset);

}  // namespace plix
