/*
 * Encodes and decodes the 36-byte direct header one byte at a time, low byte first, so the wire
 * form does not depend on host byte order or struct padding. Decoding reads the same offsets that
 * encoding writes, so the two are inverses. splitDirectWriteFlags undoes directWriteFlagsWord and
 * adds the no-prepare flag.
 */
#include "plix_direct_msg.h"

#include <cstring>

namespace plix {

namespace {

void put(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

void encodeDirectHeader(const PLIXDirectHeader& h, uint8_t out[kDirectHeaderSize]) {
  memcpy(out, h.sync, 4);
  put(out + 4, h.length, 4);
  put(out + 8, h.fd, 4);
  put(out + 12, h.op, 4);
  put(out + 16, static_cast<uint64_t>(h.offset), 8);
  put(out + 24, h.value, 8);
  put(out + 32, h.flags, 4);
}

void decodeDirectHeader(const uint8_t in[kDirectHeaderSize], PLIXDirectHeader* h) {
  memcpy(h->sync, in, 4);
  h->length = static_cast<uint32_t>(get(in + 4, 4));
  h->fd = static_cast<uint32_t>(get(in + 8, 4));
  h->op = static_cast<uint32_t>(get(in + 12, 4));
  h->offset = static_cast<int64_t>(get(in + 16, 8));
  h->value = get(in + 24, 8);
  h->flags = static_cast<uint32_t>(get(in + 32, 4));
}

bool hasDirectSync(const uint8_t bytes[4]) { return memcmp(bytes, kDirectSync, 4) == 0; }

void splitDirectWriteFlags(uint32_t word, uint32_t* write_flags, uint32_t* size_offset) {
  *write_flags = word >> 16;
  *size_offset = word & 0xFFFFu;
  // A write with neither header flag set gets kWriteFlagNoPrepare. For example, word 0x00020010
  // gives write flags 0x2 | kWriteFlagNoPrepare and size offset 16.
  if ((*write_flags & (kWriteFlagMHDR | kWriteFlagMHDR2)) == 0)
    *write_flags |= kWriteFlagNoPrepare;
}

}  // namespace plix
