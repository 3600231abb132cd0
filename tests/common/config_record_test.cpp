/*
 * Checks the record helpers. getCheckSum XORs the little-endian 32-bit words from byte 8 to the
 * end of the 500-byte record, leaving out the version and checksum words. The version word splits
 * into month, day and firmware number. Every test starts from an all-zero record.
 */
#include "config_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config_test_support.h"

namespace {

using cfgtest::zero_record;

TEST(ConfigRecord, AllZeroRecordHasChecksumZero) {
  _CONFIG_DATA r = zero_record();
  EXPECT_EQ(getCheckSum(&r), 0u);
}

TEST(ConfigRecord, ChecksumCoversBytesEightToTheEndOnly) {
  struct Case {
    size_t offset;
    uint8_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0xFF, 0},                // version word is not covered
      {3, 0x12, 0},
      {4, 0xFF, 0},                // nor the checksum word
      {7, 0x80, 0},
      {8, 0x41, 0x41},             // first byte of the model name
      {11, 0x01, 0x01000000},      // little-endian word
      {460, 0x01, 0x01},           // table 12 start
      {499, 0x7F, 0x7F000000},     // last free byte
  };
  for (const Case& c : cases) {
    _CONFIG_DATA r = zero_record();
    reinterpret_cast<uint8_t*>(&r)[c.offset] = c.value;
    EXPECT_EQ(getCheckSum(&r), c.expected) << "offset " << c.offset;
  }
}

TEST(ConfigRecord, ChecksumIsXorOfWords) {
  _CONFIG_DATA r = zero_record();
  r.vid_enc_bitrate = 0x11223344;
  r.fps_set = 0x01020304;
  r.rec_f_bitrate = 0xABCD;  // low half of the word at 460
  r.rec_use_bitrate = 0x0001;
  // The two 16-bit bitrate fields share one word and enter the XOR together as 0xABCD0001.
  EXPECT_EQ(getCheckSum(&r), 0x11223344u ^ 0x01020304u ^ 0xABCD0001u);
  r.checksum = 0xDEADBEEF;
  r.cfg_ver = 0x07620318;
  // Changing only the first eight bytes leaves the result as it was.
  EXPECT_EQ(getCheckSum(&r), 0x11223344u ^ 0x01020304u ^ 0xABCD0001u);
}

TEST(ConfigRecord, FullWidthTextCopiesExactlyItsWidth) {
  _CONFIG_DATA r = zero_record();
  memcpy(r.wifi_ssid, "ABCDEFGHIJKLMNOP", 16);
  memcpy(r.wifi_password, "secret99", 8);
  char out[17];
  // out holds 16 bytes plus a terminator; matching all sixteen letters shows the copy takes the
  // full width and terminates the result although the field has no terminator.
  Cfg_Text_Copy(out, r.wifi_ssid, sizeof r.wifi_ssid);
  EXPECT_STREQ(out, "ABCDEFGHIJKLMNOP");
}

TEST(ConfigRecord, VersionWordHalves) {
  _CONFIG_DATA r = zero_record();
  r.cfg_ver = 0x07620000u | (24u << 8) | 5u;
  EXPECT_EQ(Cfg_Ver_Month(&r), 5);
  EXPECT_EQ(Cfg_Ver_Day(&r), 24);
  // The top half 0x0762 is 1890.
  EXPECT_EQ(Cfg_Ver_Fwv(&r), 1890);
}

}  // namespace
