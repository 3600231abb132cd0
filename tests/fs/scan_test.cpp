/*
 * Tests the directory scan that runs on a volume load, using a card made by mkfs.fat and written
 * with mtools. A clean three-record long name loads and nothing is written. A long name with no
 * short record, a checksum mismatch and a stray continuation are marked deleted by the load. A
 * check run through validateRoot only reports them and writes nothing. The tests also cover
 * decoding of short-name case bits and special first bytes, a directory that points back at its
 * ancestor, and a read error that fails the load without any write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "plix_dirent.h"
#include "plix_pbr.h"

namespace {

using plix::PLIX;

// A mkfs.fat card whose root holds one file with a three-record long name
// (order bytes 0x43, 0x02, 0x01, then its short record), written by mtools.
class ScanTest : public cardtest::CardVolumeTest {
 protected:
  ScanTest() : CardVolumeTest("/tmp/scan.log") {}
  static constexpr const char* kLong = "A long clip name for test 0001.avi";
  void SetUp() override {
    CardVolumeTest::SetUp();
    // "-s 1" gives one sector per cluster, so the root directory's first cluster is a single
    // 512-byte sector.
    makeFatCard(8192 + 131072, "-s 1");
    plix_.reset();
    tree()->write("/dev/mmcblk0p1", "");
    tree()->write("/proc/mounts", "");
    tree()->write("/src", "0123456789");
    int rc = 0;
    mtools("mcopy", "'" + tree()->path("/src") + "' '::" + std::string(kLong) + "'", &rc);
    ASSERT_EQ(rc, 0);
    // The partition starts at sector 8192, followed by 32 reserved sectors and then two FATs; the
    // root is taken as the first data cluster. With f sectors per FAT, the root is at (8192 + 32 +
    // 2f) * 512 bytes.
    root_ = (8192 + 32 + 2 * fatSectors()) * 512ull;
    std::vector<uint8_t> r = peekImage(root_, 4 * 32);
    ASSERT_EQ(r[0], 0x43);
    ASSERT_EQ(r[32], 0x02);
    ASSERT_EQ(r[64], 0x01);
  }
  uint64_t fatSectors() {
    // Offset 36 of a FAT32 boot sector holds the sectors per FAT as a little-endian 32-bit value.
    std::vector<uint8_t> bs = peekImage(8192 * 512 + 36, 4);
    uint32_t f;
    memcpy(&f, bs.data(), 4);
    return f;
  }
  // Patches one byte of one 32-byte record in the root's first sector.
  void poke(int record, int byte, uint8_t v) { pokeImage(root_ + record * 32 + byte, &v, 1); }
  std::vector<uint8_t> rootBytes() { return peekImage(root_, 512); }
  int open() {
    int err = 0;
    testing::internal::CaptureStdout();
    vol_ = PLIX::create(&err, "/dev/mmcblk0p1", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    return err;
  }
  // The scan of the root as a validation without repair.
  int validateRoot() {
    vol_->op_ = 2;
    vol_->flags_ = 0x4;
    testing::internal::CaptureStdout();
    int r = vol_->loadDirEntries(vol_->root_, false);
    testing::internal::GetCapturedStdout();
    return r;
  }
  uint64_t root_ = 0;
};

TEST_F(ScanTest, CleanDirectoryLoadsAndWritesNothing) {
  std::vector<uint8_t> before = rootBytes();
  ASSERT_EQ(open(), 0);
  auto e = vol_->findEntry(std::string("/") + kLong);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->lfn_ent_count_, 3);
  EXPECT_EQ(e->size_, 10);
  EXPECT_EQ(e->dir_ent_disk_off_, static_cast<int64_t>(root_ + 3 * 32));
  EXPECT_EQ(e->lfn_ent_disk_offsets_[2], static_cast<int64_t>(root_));
  // entry_map_ keeps each slot's first byte; slot 4 lies after the file's short record and is
  // empty.
  EXPECT_EQ(vol_->root_->entry_map_[0], 0x43);
  EXPECT_EQ(vol_->root_->entry_map_[1], 0x02);
  EXPECT_EQ(vol_->root_->entry_map_[4], 0);
  EXPECT_EQ(rootBytes(), before);
  EXPECT_EQ(validateRoot(), 0);
}

TEST_F(ScanTest, LongNameWithoutItsShortRecordIsDeleted) {
  std::vector<uint8_t> zero(32, 0);
  // Zeroing the short record makes its first byte 0, the end-of-directory mark, right after a
  // valid long-name sequence.
  pokeImage(root_ + 3 * 32, zero.data(), 32);
  ASSERT_EQ(open(), 0);
  EXPECT_NE(log().find("Empty(last) entry met while LFN valid, mark deleted ones (order 1~3)\n"), std::string::npos);
  // The scan's steps log under the scan's name.
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\[PLIX\] loadDirEntries\(\)@plix:[0-9]+: Empty\(last\))")))
      << log();
  std::vector<uint8_t> r = rootBytes();
  EXPECT_EQ(r[0], 0xE5);
  EXPECT_EQ(r[32], 0xE5);
  EXPECT_EQ(r[64], 0xE5);
  EXPECT_EQ(vol_->root_->getChildCount(), 0);
}

TEST_F(ScanTest, ChecksumMismatchLosesNameAndShortRecord) {
  // Byte 13 of a long-name record is the checksum of the short name; all three records agree with
  // each other but not with the short record.
  for (int i = 0; i < 3; ++i) poke(i, 13, 0x11);
  std::vector<uint8_t> before = rootBytes();
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(validateRoot(), 0);  // already repaired by the load
  std::vector<uint8_t> r = rootBytes();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i * 32], 0xE5) << i;
  EXPECT_NE(log().find("LFN checksum error, mark all LFNs as deleted ones"), std::string::npos);

  // The same card checked without repair: -9 and nothing written.
  vol_.reset();
  pokeImage(root_, before.data(), before.size());
  ASSERT_EQ(open(), 0);
  // The load has just repaired the card again, so the original bytes go back and the cache is
  // dropped, so that the check reads the damaged sectors.
  pokeImage(root_, before.data(), before.size());
  vol_->destroyCache();
  EXPECT_EQ(validateRoot(), -9);
  EXPECT_EQ(rootBytes(), before);
}

TEST_F(ScanTest, StrayContinuationIsCleanedButIsNoFinding) {
  poke(0, 0, 0xE5);  // the start record is gone: 0x02 has no start
  ASSERT_EQ(open(), 0);
  vol_->op_ = 2;
  vol_->flags_ = 0x4;
  EXPECT_EQ(rootBytes()[32], 0xE5);  // the load cleaned it
  // Puts the continuation records back after the load cleaned them, to see that the check neither
  // reports nor writes them.
  poke(1, 0, 0x02);
  poke(2, 0, 0x01);
  EXPECT_EQ(validateRoot(), 0);
  EXPECT_NE(log().find("skip this entry (not error)\n"), std::string::npos);
  EXPECT_EQ(rootBytes()[32], 0x02);  // and the check wrote nothing
}

TEST_F(ScanTest, ShortRecordsCaseBitsAndSpecialFirstBytes) {
  // Records 5..7: lower-case bits, a 0x05 name, and a file after an empty record.
  uint8_t rec[32] = {};
  memcpy(rec, "README  TXT", 11);
  rec[11] = 0x20;
  // 0x18 sets the lower-case bits of both the base name and the extension, so the entry reads back
  // as "readme.txt".
  rec[12] = 0x18;
  pokeImage(root_ + 4 * 32, rec, 32);
  // In FAT a leading 0x05 stands for a name that really begins with 0xE5, which is why the lookup
  // below uses 0xE5.
  memcpy(rec, "\x05" "BC     TXT", 11);
  rec[12] = 0;
  pokeImage(root_ + 5 * 32, rec, 32);
  memcpy(rec, "LATE    TXT", 11);
  // Record 8 comes after records 6 and 7, which are left zero, yet the test expects it to be
  // found.
  pokeImage(root_ + 8 * 32, rec, 32);
  ASSERT_EQ(open(), 0);
  auto readme = vol_->findEntry("/readme.txt");
  ASSERT_TRUE(readme);
  EXPECT_EQ(readme->name_, "readme.txt");
  EXPECT_EQ(readme->short_name_, "README.TXT");
  EXPECT_TRUE(vol_->findEntry("/\xE5" "BC.TXT"));
  EXPECT_TRUE(vol_->findEntry("/LATE.TXT"));
}

TEST_F(ScanTest, DirectoryLoopIsDamageNotRecursion) {
  int rc = 0;
  mtools("mmd", "::DCIM ::DCIM/SUB", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(open(), 0);
  auto dcim = vol_->findEntry("/DCIM");
  auto sub = vol_->findEntry("/DCIM/SUB");
  ASSERT_TRUE(dcim && sub);
  uint32_t dcim_cluster = dcim->start_cluster_;
  uint64_t sub_dir = vol_->pbr_->clusterOffset(sub->start_cluster_);
  vol_.reset();
  uint8_t rec[32] = {};
  memcpy(rec, "LOOP       ", 11);
  rec[11] = 0x10;
  // Only the low 16 bits of the start cluster are set (bytes 26 and 27); the high word at bytes 20
  // and 21 stays zero.
  rec[26] = static_cast<uint8_t>(dcim_cluster);
  rec[27] = static_cast<uint8_t>(dcim_cluster >> 8);
  // Slot 2 follows the "." and ".." records of SUB, so LOOP becomes a child of SUB that points
  // back at DCIM.
  pokeImage(sub_dir + 2 * 32, rec, 32);
  ASSERT_EQ(open(), 0);
  EXPECT_FALSE(vol_->findEntry("/DCIM/SUB/LOOP"));
  EXPECT_EQ(peekImage(sub_dir + 2 * 32, 1)[0], 0xE5);
}

TEST_F(ScanTest, ReadErrorIsRetriedNotRepaired) {
  int rc = 0;
  mtools("mmd", "::DCIM", &rc);
  ASSERT_EQ(open(), 0);
  uint64_t dcim = vol_->pbr_->clusterOffset(vol_->findEntry("/DCIM")->start_cluster_);
  vol_.reset();
  std::vector<uint8_t> before = rootBytes();
  // Reads of DCIM's first sector fail; writes still go through.
  carddrv::Fault f;
  f.writes = false;
  f.first = static_cast<uint32_t>(dcim / 512);
  f.last = f.first;
  carddrv::addFault(f);
  // The load fails with 4, and the root bytes checked after it show that nothing was repaired.
  EXPECT_EQ(open(), 4);
  carddrv::reset();
  EXPECT_EQ(rootBytes(), before);
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(vol_->findEntry("/DCIM"));
}

}  // namespace
