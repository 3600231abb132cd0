/*
 * Tests MBR's reading, probing, formatting and gap allocation on a 65536-sector card image whose
 * partition device is a symlink to the image itself. table() writes sector 0 from scratch, with
 * entries at 446 plus 16 per slot, the type at +4, the first LBA at +8 and the length at +12.
 * read() fills the slots, valid_ and free_sectors_, which is the room from sector 32 up to the
 * first partition. alloc() hands that room out, while findFAT32Partition() and makeFAT32() work on
 * the parsed slots. write() and format() are checked through the image bytes and the card driver's
 * trace.
 */
#include "plix_mbr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"

namespace {

using plix::MBR;
using plix::MBRPartition;

class MbrTest : public cardtest::CardVolumeTest {
 protected:
  MbrTest() : CardVolumeTest("/tmp/mbr.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    makeCard(65536);
    // The link makes the partition device path resolve to the whole image.
    std::filesystem::create_symlink(imagePath(), tree()->path("/dev/mmcblk0p1"));
  }
  struct Entry {
    uint8_t type;
    uint32_t lba;
    uint32_t sectors;
  };
  // Writes a table with the given entries (and 55 AA unless told not to).
  void table(std::initializer_list<Entry> entries, bool signature = true) {
    uint8_t s[512] = {};
    int i = 0;
    for (const Entry& e : entries) {
      uint8_t* p = s + 446 + 16 * i++;
      p[1] = 0x11;  // CHS bytes a rebuild keeps
      p[4] = e.type;
      memcpy(p + 8, &e.lba, 4);
      memcpy(p + 12, &e.sectors, 4);
    }
    if (signature) {
      s[510] = 0x55;
      s[511] = 0xAA;
    }
    pokeImage(0, s, 512);
  }
  void bootSignatureAt(uint64_t offset) {
    uint8_t sig[2] = {0x55, 0xAA};
    pokeImage(offset + 510, sig, 2);
  }
};

TEST_F(MbrTest, PartitionNumbersCountValidEntriesOfEveryType) {
  // Partition numbers count entries with a non-zero start and length, whatever their type; the
  // call returns the slot, or -1 when the numbered entry is not FAT32, e.g. 0x07 as number 1.
  struct Case {
    std::vector<Entry> entries;
    int number;
    int slot;
  } cases[] = {
      {{{0, 0, 0}, {0x0C, 2048, 1000}}, 1, 1},
      {{{0x07, 2048, 1000}, {0x0C, 4096, 1000}}, 1, -1},
      {{{0x07, 2048, 1000}, {0x0C, 4096, 1000}}, 2, 1},
      {{{0x0B, 2048, 1000}}, 1, 0},
      {{{0x0B, 2048, 1000}}, 2, -1},
      {{{0x0C, 0, 1000}, {0x0C, 4096, 1000}}, 1, 1},  // zero first sector ignored
      {{{0x0C, 2048, 0}, {0x0C, 4096, 1000}}, 1, 1},  // zero length ignored
  };
  for (const Case& c : cases) {
    uint8_t zero[64] = {};
    pokeImage(446, zero, 64);
    if (c.entries.size() == 1) table({c.entries[0]});
    else table({c.entries[0], c.entries[1]});
    MBR mbr(plix_.get());
    ASSERT_EQ(mbr.read(), 0);
    MBRPartition p{};
    EXPECT_EQ(mbr.findFAT32Partition(c.number, &p), c.slot);
    if (c.slot >= 0) {
      EXPECT_EQ(p.index, c.slot);
    }
  }
  std::string text = log();
  // Each skipped entry is logged with its slot.
  EXPECT_NE(text.find("partition[0] lba is zero, ignore this parition!\n"), std::string::npos);
  EXPECT_NE(text.find("partition[0] total sectors# is zero, ignore this parition!\n"), std::string::npos);
}

TEST_F(MbrTest, EmptyTableHasNoPartitionAndNoGap) {
  table({});
  MBR mbr(plix_.get());
  testing::internal::CaptureStdout();
  ASSERT_EQ(mbr.read(), 0);
  // With no entry, free_sectors_ is 0 - 32 = -32, printed as "MBR fs -32", and the table still
  // counts as valid.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MBR fs -32\n");
  EXPECT_TRUE(mbr.valid_);
  EXPECT_EQ(mbr.findFAT32Partition(1, nullptr), -1);
  EXPECT_EQ(mbr.free_sectors_, -32);
  // alloc returns 0 when it cannot hand out a sector.
  EXPECT_EQ(mbr.alloc(1), 0u);
}

TEST_F(MbrTest, LatePartitionsGiveALargeGapNeverANegativeOne) {
  // The gap is the first LBA minus 32, e.g. 2048 - 32 = 2016, held in an int32_t: 0x80000000 - 32
  // = 0x7FFFFFE0, and a larger start is capped at 0x7FFFFFFF, so the gap never turns negative.
  struct Case {
    uint32_t lba;
    int32_t free;
  } cases[] = {
      {0x80000000u, 0x7FFFFFE0},
      {0xFFFFFF00u, 0x7FFFFFFF},
      {2048, 2016},
  };
  for (const Case& c : cases) {
    table({{0x0C, c.lba, 1000}});
    MBR mbr(plix_.get());
    testing::internal::CaptureStdout();
    ASSERT_EQ(mbr.read(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mbr.free_sectors_, c.free) << c.lba;
    // In every case the first allocation starts at sector 32.
    EXPECT_EQ(mbr.alloc(512), 32u) << c.lba;
  }
}

TEST_F(MbrTest, BadSignatureAndReadErrors) {
  table({{0x0C, 2048, 1000}}, false);
  MBR mbr(plix_.get());
  // A missing 55 AA gives -2 and clears valid_.
  EXPECT_EQ(mbr.read(), -2);
  EXPECT_FALSE(mbr.valid_);
  EXPECT_NE(log().find("MBR signature failed: 00 00, should be 55 aa\n"), std::string::npos);
  // A fault on sector 0 makes the read fail with EIO, so read() returns -1.
  carddrv::Fault f;
  f.first = 0;
  f.last = 0;
  carddrv::addFault(f);
  EXPECT_EQ(mbr.read(), -1);
  EXPECT_NE(log().find("MBR read error: 5(Input/output error)\n"), std::string::npos);
}

TEST_F(MbrTest, SectorSizeProbeTriesTheCandidatesInOrder) {
  // Signatures pile up on the image, so each probe shows which size wins when several match: 256
  // beats 1024, and 512 beats 256.
  table({{0x0C, 100, 1000}});
  MBR mbr(plix_.get());
  bootSignatureAt(100 * 1024);
  EXPECT_EQ(mbr.probeBytesPerSector(100), 1024u);
  bootSignatureAt(100 * 256);
  EXPECT_EQ(mbr.probeBytesPerSector(100), 256u);
  bootSignatureAt(100 * 512);
  EXPECT_EQ(mbr.probeBytesPerSector(100), 512u);
  // LBA 300 has no signature at any candidate size, so the probe gives 0.
  EXPECT_EQ(mbr.probeBytesPerSector(300), 0u);
}

TEST_F(MbrTest, RawFormatBuildsOneEntryAndTheGap) {
  makeCard(15523840);
  MBR mbr(plix_.get());
  testing::internal::CaptureStdout();
  // format() builds the table in memory only; the gap is 8192 - 32 = 8160 sectors, and the
  // partition covers 15523840 - 8192 = 15515648.
  ASSERT_EQ(mbr.format(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MBR fs 8160\n");
  MBRPartition p{};
  EXPECT_EQ(mbr.findFAT32Partition(1, &p), 0);
  EXPECT_EQ(p.lba, 8192u);
  EXPECT_EQ(p.total_sectors, 15515648u);
  EXPECT_TRUE(carddrv::trace().empty());  // nothing written before write()
  ASSERT_EQ(mbr.write(), 0);
  std::vector<uint8_t> s = peekImage(0, 512);
  // Bytes 440 to 443, the disk signature field, carry the text PLIX.
  EXPECT_EQ(std::string(s.begin() + 440, s.begin() + 444), "PLIX");
  const uint8_t entry1[16] = {0, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x20, 0, 0, 0x00, 0xC0, 0xEC, 0x00};
  // Slot 0 must match entry1 exactly, and slots 1 to 3 must be zero.
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 446, s.begin() + 462),
            std::vector<uint8_t>(entry1, entry1 + 16));
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 462, s.begin() + 510), std::vector<uint8_t>(48, 0));
  EXPECT_EQ(s[510], 0x55);
  EXPECT_EQ(s[511], 0xAA);

  // The gap hands out whole sectors from 32 on until it is used up.
  EXPECT_EQ(mbr.alloc(1), 32u);
  EXPECT_EQ(mbr.alloc(513), 33u);
  EXPECT_EQ(mbr.alloc(8157 * 512), 35u);
  EXPECT_EQ(mbr.alloc(1), 0u);
  EXPECT_NE(log().find("MBR insufficient free sectors: 1 free 0\n"), std::string::npos);
}

TEST_F(MbrTest, WriteAfterReadWritesNothing) {
  table({{0x0C, 8192, 1000}});
  MBR mbr(plix_.get());
  ASSERT_EQ(mbr.read(), 0);
  carddrv::clearTrace();
  // A table read and left unchanged is not written back.
  ASSERT_EQ(mbr.write(), 0);
  for (const auto& t : carddrv::trace()) EXPECT_NE(t.op, 'W');
}

TEST_F(MbrTest, MakeFat32TurnsAnEntryIntoTheLayoutPartition) {
  table({{0x07, 2048, 1000}, {0x83, 4096, 1000}});
  MBR mbr(plix_.get());
  ASSERT_EQ(mbr.read(), 0);
  // Numbers above the four slots and slots without an entry are refused with -1 and logged.
  EXPECT_EQ(mbr.makeFAT32(5), -1);
  EXPECT_NE(log().find("parition#5 out of range, #4\n"), std::string::npos);
  EXPECT_EQ(mbr.makeFAT32(3), -1);
  EXPECT_NE(log().find("parition#3 not valid\n"), std::string::npos);
  // Slot 1 becomes type 0x0C starting at 8192 and running to the end of the 65536-sector card, and
  // the CHS byte set by table() stays.
  ASSERT_EQ(mbr.makeFAT32(1), 0);
  std::vector<uint8_t> s = peekImage(446, 16);
  EXPECT_EQ(s[1], 0x11);  // CHS kept
  EXPECT_EQ(s[4], 0x0C);
  uint32_t lba, count;
  memcpy(&lba, &s[8], 4);
  memcpy(&count, &s[12], 4);
  EXPECT_EQ(lba, 8192u);
  EXPECT_EQ(count, 65536u - 8192);
  EXPECT_EQ(mbr.findFAT32Partition(1, nullptr), 0);
}

TEST(MbrHasLba, TypesWithLba) {
  for (int t = 0; t < 256; ++t) {
    // hasLBA must be true for exactly these nine types and false for the other 247; its console
    // output is captured and dropped on every call.
    bool expected = t == 0x01 || t == 0x04 || t == 0x05 || t == 0x06 || t == 0x07 || t == 0x0B ||
                    t == 0x0C || t == 0x0E || t == 0x0F;
    testing::internal::CaptureStdout();
    EXPECT_EQ(MBR::hasLBA(static_cast<uint8_t>(t)), expected) << t;
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
