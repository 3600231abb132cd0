/*
 * Checks the wire format of direct messages: a header encoded with encodeDirectHeader must match a
 * fixed little-endian byte layout and decode back to the same fields, and a 32-bit write flags
 * word must split into header flags and a size offset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plix_direct_msg.h"

using namespace plix;

TEST(DirectMessage, HeaderIsLittleEndianWithFieldsAtFixedOffsets) {
  PLIXDirectHeader h;
  h.length = 0x01020304;
  h.fd = 0x11121314;
  h.op = kDirectOpMove;
  h.offset = -2;
  h.value = 0x2122232425262728ull;
  h.flags = 0xFFFFFFEA;  // -22
  uint8_t raw[kDirectHeaderSize];
  encodeDirectHeader(h, raw);
  const std::vector<uint8_t> expected = {
      0xFD, 0xEC, 0xB9, 0xA8, 0x04, 0x03, 0x02, 0x01, 0x14, 0x13, 0x12, 0x11,
      0x0B, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0xEA, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + kDirectHeaderSize), expected);

  PLIXDirectHeader back;
  decodeDirectHeader(raw, &back);
  // h.sync is never set, yet the decoded sync passes hasDirectSync, so the sync bytes come from
  // encoding or the header's defaults rather than from the test.
  EXPECT_TRUE(hasDirectSync(back.sync));
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.fd, h.fd);
  EXPECT_EQ(back.op, h.op);
  EXPECT_EQ(back.offset, -2);
  EXPECT_EQ(back.value, h.value);
  EXPECT_EQ(static_cast<int32_t>(back.flags), -22);
}

TEST(DirectMessage, WriteFlagsWordSplitsIntoFlagsAndSizeOffset) {
  struct Case {
    uint32_t word, flags, size_offset;
  } cases[] = {
      {0x00400010, 0x40, 16},             // media header keeps its flags
      {0x00000010, 0x100, 16},            // neither header flag: no-prepare added
      {0x00800000, 0x80, 0},              // index header
      {0x000A0FFF, 0x10A, 0xFFF},         // dispatch-now and secure, plus no-prepare
      {0x00C01000, 0xC0, 4096},           // both header flags
      {0xFFFFFFFF, 0xFFFF, 0xFFFF},       // every bit
  };
  for (const auto& c : cases) {
    uint32_t flags = 0, size_offset = 0;
    // The high 16 bits become the flags and the low 16 the size offset; when neither 0x40 nor 0x80
    // is set, 0x100 is added, so 0x000A0FFF gives flags 0x10A and size offset 0xFFF.
    splitDirectWriteFlags(c.word, &flags, &size_offset);
    EXPECT_EQ(flags, c.flags) << std::hex << c.word;
    EXPECT_EQ(size_offset, c.size_offset) << std::hex << c.word;
  }
  EXPECT_EQ(directWriteFlagsWord(0x40, 16), 0x00400010u);
}
