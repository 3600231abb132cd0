/*
 * Tests directory entries on freshly formatted card images: how records are read in and rejected,
 * lookups and paths in a tree, name checks and short-name generation, the layout of long-name
 * records, cluster chain walks and growth, and handing out directory slots. Entries are built
 * through the fixture's root() and child(), so each test begins with a root over the volume's root
 * cluster and a slot map in which every slot is free. One test compares the records with those
 * written by mtools on the same kind of image. The log output is checked wherever a method reports
 * a rejected input.
 */
#include "plix_dirent.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Log.h"
#include "card_volume.h"
#include "plix_file.h"

namespace {

using plix::FAT_ENT_EOC;
using Entry = plix::PLIX::DirEntry;
using Record = std::array<uint8_t, 32>;

// The log path is given to the base fixture; tests search the captured log text through log().
class DirEntryTest : public cardtest::CardVolumeTest {
 protected:
  DirEntryTest() : CardVolumeTest("/tmp/dirent.log") {}
  // A root entry over cluster 2 of the volume, with an empty slot map.
  std::shared_ptr<Entry> root() {
    auto r = std::make_shared<Entry>(plix_.get());
    r->is_dir_ = true;
    r->start_cluster_ = plix_->pbr_->root_start_cluster_;
    EXPECT_EQ(r->loadClusterChains(), 0);
    r->entry_map_.assign(plix_->pbr_->cluster_length_ / 32 * r->getClusterCount(), 0);
    return r;
  }
  // The record passed to init is all zero, so the child has no start cluster and size 0; attr 0x10
  // makes it a folder and the default 0x20 makes it a file.
  std::shared_ptr<Entry> child(const std::shared_ptr<Entry>& parent, const char* name, const char* short_name,
                               uint8_t attr = 0x20) {
    auto c = std::make_shared<Entry>(plix_.get());
    parent->addChild(c);
    uint8_t rec[32] = {};
    EXPECT_EQ(c->init(name, short_name, attr, rec), 0);
    return c;
  }
  // The cluster is split as a FAT record stores it: the high half goes in bytes 20 and 21 and the
  // low half in bytes 26 and 27, least significant byte first. For example, 0x12345 gives
  // r[20]=0x01, r[21]=0x00, r[26]=0x45 and r[27]=0x23. The size is copied in host byte order.
  static Record record(uint8_t attr, uint32_t cluster, uint32_t size) {
    Record r{};
    r[11] = attr;
    r[20] = static_cast<uint8_t>(cluster >> 16);
    r[21] = static_cast<uint8_t>(cluster >> 24);
    r[26] = static_cast<uint8_t>(cluster);
    r[27] = static_cast<uint8_t>(cluster >> 8);
    memcpy(&r[28], &size, 4);
    return r;
  }
};

// 0x18 sets both the folder and the label bit and is refused. A folder with a size is refused but
// keeps that size. A file without a cluster ends with size 0. LOST.TXT points at a free cluster,
// so its chain cannot cover 20000 bytes.
TEST_F(DirEntryTest, InitFromRecords) {
  makeFormattedCard(8192 + 2200000);
  auto dir = root();
  struct Case {
    const char* short_name;
    uint8_t attr;
    uint32_t cluster;
    uint32_t size;
    int result;
    int64_t size_after;
  } cases[] = {
      {"BOTH", 0x18, 0, 0, -1, 0},
      {"DIR", 0x10, 0, 4096, -1, 4096},
      {"..", 0x10, 0, 0, 0, 0},
      {"FILE.TXT", 0x20, 0, 100, 0, 0},
      {"LABEL", 0x08, 0, 0, 0, 0},
      {"LOST.TXT", 0x20, 77, 20000, -1, 20000},  // cluster 77 is free: chain too short
  };
  for (const Case& c : cases) {
    auto e = std::make_shared<Entry>(plix_.get());
    dir->addChild(e);
    Record r = record(c.attr, c.cluster, c.size);
    EXPECT_EQ(e->init(c.short_name, c.short_name, c.attr, r.data()), c.result) << c.short_name;
    EXPECT_EQ(e->size_, c.size_after) << c.short_name;
    // A record accepted without a cluster must come out of init with its four size bytes cleared.
    if (c.result == 0 && c.cluster == 0) {
      EXPECT_EQ(r[28] | r[29] | r[30] | r[31], 0) << c.short_name;
    }
    dir->removeChild(e, true);
  }
  EXPECT_NE(log().find("[//DIR] type of dir, but size is not zero, but 4096 \n"), std::string::npos);
  EXPECT_NE(log().find("[//LOST.TXT] bad cluster chain: start 77(0x0000004d), size 20000 \n"), std::string::npos);

  // A file whose chain covers its size loads its runs.
  plix::ClusterRuns runs;
  // Two newly allocated clusters make the chain; the test expects them to cover 20000 bytes, so
  // init loads both runs.
  uint32_t first = plix_->pbr_->allocClusters(2, false, false, &runs);
  auto f = std::make_shared<Entry>(plix_.get());
  dir->addChild(f);
  Record r = record(0x20, first, 20000);
  ASSERT_EQ(f->init("a.bin", "A.BIN", 0x20, r.data()), 0);
  EXPECT_EQ(f->getClusterCount(), 2);
}

// 00:30 on 12 October 2101 in FAT form: the date is (2101-1980)<<9 | 10<<5 | 12 = 0xF200 + 0x140 +
// 0xC = 0xF34C, and the time is 30<<5 = 0x03C0, with hour and seconds zero.
TEST_F(DirEntryTest, FreshEntryCarriesTheDefaultStamps) {
  Entry e(nullptr);
  struct tm tm{};
  const time_t mtime = e.mtime_;
  localtime_r(&mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2101);
  EXPECT_EQ(tm.tm_mon + 1, 10);
  EXPECT_EQ(tm.tm_mday, 12);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_min, 30);
  EXPECT_EQ(e.ctime_, e.mtime_);
  uint16_t date, time;
  plix::timeToFat(e.mtime_, &date, &time);
  EXPECT_EQ(date, 0xF34C);
  EXPECT_EQ(time, 0x03C0);
}

// Lookups ignore case and match either the long or the short name. Unlinked entries, "." and ".."
// are never returned. After removeChild, the file's log message shows the path "/Clip.AVI",
// because the entry no longer has a parent.
TEST_F(DirEntryTest, TreeLookupsAndPaths) {
  makeFormattedCard(8192 + 2200000);
  auto r = root();
  auto dcim = child(r, "DCIM", "DCIM", 0x10);
  auto clip = child(dcim, "Clip.AVI", "CLIP~123.AVI");
  child(dcim, ".", ".", 0x10);
  child(dcim, "..", "..", 0x10);
  auto gone = child(dcim, "gone.avi", "GONE.AVI");
  gone->is_unlinked_ = true;
  EXPECT_EQ(r->fullPath(), "/");
  EXPECT_EQ(clip->fullPath(), "//DCIM/Clip.AVI");
  EXPECT_EQ(dcim->findChild("clip.avi"), clip);
  EXPECT_EQ(dcim->findChild("clip~123.avi"), clip);
  EXPECT_EQ(dcim->findChild("gone.avi"), nullptr);
  EXPECT_EQ(dcim->findChild("."), nullptr);
  EXPECT_EQ(dcim->findChild(".."), nullptr);
  EXPECT_EQ(dcim->getChildCount(), 2);
  // Adding a child that is already in the list is refused with -1 and leaves the list as it was.
  EXPECT_EQ(dcim->addChild(clip), -1);
  EXPECT_EQ(dcim->removeChild(clip, false), 0);
  EXPECT_EQ(clip->parent_, nullptr);
  EXPECT_EQ(dcim->findChild("clip.avi"), nullptr);

  auto file = std::make_shared<plix::PLIX::File>(plix_.get(), 3, false, false, clip);
  EXPECT_EQ(clip->addFile(file), 0);
  EXPECT_EQ(clip->addFile(file), -1);
  EXPECT_NE(log().find("file no 3 already added to the open file list of [/Clip.AVI]\n"), std::string::npos);
  EXPECT_EQ(clip->removeFile(file), 0);
  EXPECT_EQ(clip->removeFile(file), -1);
  file->entry_.reset();
}

// An empty name passes both checks. ':' fails both, while ';' is allowed only in long names.
// shortNameToName83 splits at the last dot and pads the base to 8 and the extension to 3 with
// spaces. A name without a dot fills only the base.
TEST_F(DirEntryTest, NameChecksAndShortNameBytes) {
  EXPECT_TRUE(plix::isValidFileName(""));
  EXPECT_TRUE(plix::isValidShortName(""));
  EXPECT_FALSE(plix::isValidFileName("a:b"));
  EXPECT_FALSE(plix::isValidShortName("a:b"));
  EXPECT_TRUE(plix::isValidFileName("a;b"));
  EXPECT_FALSE(plix::isValidShortName("a;b"));
  EXPECT_TRUE(plix::isValidShortName("a+b.txt"));
  EXPECT_TRUE(plix::isValidFileName("\x7f\xff"));
  uint8_t n[11];
  plix::shortNameToName83("A.B.C", n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n), 11), "A.B     C  ");
  plix::shortNameToName83("PLIXQ~12", n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n), 11), "PLIXQ~12   ");
}

// A name that fits 8.3 is upper-cased and leaves the counter alone. Any other name gets "~N",
// where N is the counter plus one, and the counter is stored as N. The base is cut so that base
// and tail fit in 8: with 124 it is ALWA~124, and with 5 it is ALWA_2~5. A leading dot and spaces
// are dropped, ',' becomes '_', and a clash with TAKEN.AVI also forces a tail.
TEST_F(DirEntryTest, UniqueShortNames) {
  makeFormattedCard(8192 + 2200000);
  auto dir = root();
  child(dir, "taken", "TAKEN.AVI");
  struct Case {
    const char* name;
    uint32_t counter;
    const char* expected;
    uint32_t counter_after;
  } cases[] = {
      {"clip.avi", 5, "CLIP.AVI", 5},
      {"alwa_20170705_000001.avi", 123, "ALWA~124.AVI", 124},
      {"alwa_20170705_000001.avi", 4, "ALWA_2~5.AVI", 5},
      {"a.b.c", 0, "A.B.C", 0},
      {".plixq", 11, "PLIXQ~12", 12},
      {".plixq", 123, "PLIX~124", 124},
      {"a+b.txt", 0, "A+B.TXT", 0},
      {"a,b.txt", 7, "A_B~8.TXT", 8},
      {"Taken.avi", 0, "TAKEN~1.AVI", 1},
      {"my file.txt", 0, "MYFILE~1.TXT", 1},
  };
  for (const Case& c : cases) {
    dir->short_name_tail_ = c.counter;
    std::string out;
    ASSERT_EQ(dir->createUniqueShortName(c.name, &out), 0) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(dir->short_name_tail_, c.counter_after) << c.name;
  }
  // With the counter this high no tail fits any more, so generation fails. Bytes that are not
  // valid UTF-8 fail at conversion.
  dir->short_name_tail_ = 9999999;
  std::string out;
  EXPECT_EQ(dir->createUniqueShortName("x,y", &out), -1);
  EXPECT_NE(log().find("can't find non-duplicate short name!\n"), std::string::npos);
  EXPECT_EQ(dir->createUniqueShortName("bad\xc3(.txt", &out), -1);
  EXPECT_NE(log().find("failed to convert\n"), std::string::npos);
}

// 13 units fill exactly one long record, so there is no terminator; its ordinal 0x41 is 1 with the
// last-record bit 0x40. With 14 units the first record is ordinal 2 plus 0x40 and holds only 'n',
// then a 0x0000 terminator, then 0xFF padding in every other unit position. Byte 13 of each long
// record carries the checksum of the short record, and 261 characters is refused.
TEST_F(DirEntryTest, LongNameRecordsLayout) {
  makeFormattedCard(8192 + 2200000);
  auto dir = root();
  std::vector<Record> recs;
  ASSERT_EQ(dir->createDirEntries("abcdefghijklm", 0x20, 0x12345, 99, &recs), 0);  // 13 units
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][0], 0x41);
  EXPECT_EQ(recs[0][30], 'm');  // unit 13, no terminator
  EXPECT_EQ(recs[0][11], 0x0F);
  EXPECT_EQ(recs[1][11], 0x20);
  EXPECT_EQ(recs[1][20], 0x01);
  EXPECT_EQ(recs[1][26], 0x45);
  EXPECT_EQ(recs[1][27], 0x23);
  EXPECT_EQ(recs[1][28], 99);
  EXPECT_EQ(recs[0][13], plix::lfnChecksum(recs[1].data()));

  recs.clear();
  ASSERT_EQ(dir->createDirEntries("abcdefghijklmn", 0x20, 0, 0, &recs), 0);  // 14 units
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0][0], 0x42);
  EXPECT_EQ(recs[1][0], 0x01);
  EXPECT_EQ(recs[0][1], 'n');
  EXPECT_EQ(recs[0][3], 0);  // terminator
  EXPECT_EQ(recs[0][4], 0);
  for (int off : {5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
    EXPECT_EQ(recs[0][off], 0xFF) << off;
    EXPECT_EQ(recs[0][off + 1], 0xFF) << off;
  }
  EXPECT_EQ(recs[0][13], recs[1][13]);

  recs.clear();
  EXPECT_EQ(dir->createDirEntries(std::string(261, 'x').c_str(), 0x20, 0, 0, &recs), -1);
}

TEST_F(DirEntryTest, RecordsMatchThoseOfAnIndependentWriter) {
  makeFatCard(8192 + 131072, "-s 1");
  ASSERT_EQ(loadPbr(), 0);
  std::string src = tree()->path("/src.txt");
  tree()->write("/src.txt", "x");
  const char* name = "A long clip name, 2024.avi";
  int rc = 0;
  mtools("mcopy", "'" + src + "' '::" + std::string(name) + "'", &rc);
  ASSERT_EQ(rc, 0);
  // One sector of the root cluster holds 16 records.
  std::vector<uint8_t> dir = peekImage(plix_->pbr_->clusterOffset(2), 512);
  // mtools wrote the long-name records first, then the short record.
  int shortAt = -1;
  for (int i = 0; i < 16; ++i)
    if (dir[i * 32] != 0 && dir[i * 32 + 11] != 0x0F && dir[i * 32 + 11] != 0x08) {
      shortAt = i;
      break;
    }
  ASSERT_GT(shortAt, 0);
  std::vector<Record> recs;
  auto r = root();
  ASSERT_EQ(r->createDirEntries(name, 0x20, 0, 0, &recs), 0);
  ASSERT_EQ(static_cast<int>(recs.size()), shortAt + 1);
  uint8_t theirs = plix::lfnChecksum(&dir[shortAt * 32]);
  for (int i = 0; i < shortAt; ++i) {
    Record mine = recs[i];
    const uint8_t* other = &dir[i * 32];
    EXPECT_EQ(other[13], theirs) << i;
    // Byte 13 is the only byte allowed to differ, because it is derived from each writer's own
    // short name.
    mine[13] = theirs;  // short names differ between writers; the rest is equal
    EXPECT_EQ(0, memcmp(mine.data(), other, 32)) << i;
  }
}

// Cluster a+2 is marked in use so that the next growth must start a new run.
// __prepareClustersForWrite then reaches 4 clusters, and nextCluster(a+1) == a+3 shows the jump
// over it.
TEST_F(DirEntryTest, ChainWalksAndGrowth) {
  makeFormattedCard(8192 + 2200000);
  auto dir = root();
  auto f = child(dir, "f.bin", "F.BIN");
  plix::PBR& pbr = *plix_->pbr_;
  uint32_t l = pbr.cluster_length_;
  {
    std::lock_guard<std::mutex> lock(f->chain_mutex_);
    ASSERT_EQ(f->__allocClusters(2, false), 0);
  }
  uint32_t a = f->start_cluster_;
  EXPECT_EQ(f->nextCluster(a), a + 1);
  EXPECT_EQ(f->nextCluster(a + 1), FAT_ENT_EOC);
  // Split the chain: a run elsewhere.
  pbr.setFatEntry(a + 2, FAT_ENT_EOC);
  {
    std::lock_guard<std::mutex> lock(f->chain_mutex_);
    ASSERT_EQ(f->__prepareClustersForWrite(3 * l, 1), 0);
    EXPECT_EQ(f->getClusterCount(), 4);
    // Without growth, an index past the map returns end-of-chain and logs it. With growth, the
    // chain is extended to 11 clusters and the last of them is returned.
    EXPECT_EQ(f->__getCluster(10, false), FAT_ENT_EOC);
    uint32_t grown = f->__getCluster(10, true);
    EXPECT_EQ(grown, f->fat_entries_.back().entry + f->fat_entries_.back().count - 1);
    EXPECT_EQ(f->getClusterCount(), 11);
  }
  EXPECT_NE(log().find("cluster map index out of range: index 10 map size 4 (read lookahead?)\n"), std::string::npos);
  EXPECT_EQ(f->nextCluster(a + 1), a + 3);
  plix::ClusterRuns runs;
  EXPECT_EQ(pbr.getClusterChain(a, &runs), 11u * l);

  // In a ring, index 13 of 11 clusters wraps to 13 % 11 = 2. Growth is refused, and an empty ring
  // returns end-of-chain.
  f->is_circular_ = true;
  {
    std::lock_guard<std::mutex> lock(f->chain_mutex_);
    EXPECT_EQ(f->__getCluster(13, true), f->__getCluster(2, false));
    EXPECT_EQ(f->getClusterCount(), 11);
    EXPECT_EQ(f->__prepareClustersForWrite(0, 1), -1);
    f->fat_entries_.clear();  // a ring without clusters
    EXPECT_EQ(f->__getCluster(3, true), FAT_ENT_EOC);
  }
}

// 0 is the only free mark: 0xE5 at slot 1 is skipped, so two slots come from 2 and 3, which are
// then reserved, and the next single slot is 5.
TEST_F(DirEntryTest, SlotsAreHandedOutFromFreeRunsOnly) {
  makeFormattedCard(8192 + 2200000);
  auto dir = root();
  size_t per = plix_->pbr_->cluster_length_ / 32;
  dir->entry_map_[0] = 'A';
  dir->entry_map_[1] = 0xE5;
  dir->entry_map_[4] = 'B';
  EXPECT_EQ(dir->alloc(2, true), 2);
  EXPECT_EQ(dir->entry_map_[2], plix::DIR_ENTRY_RESERVED_CHAR);
  EXPECT_EQ(dir->alloc(1, true), 5);
  // Fill all but the last two slots: 3 slots cross into a new cluster.
  for (size_t i = 0; i < per - 2; ++i)
    if (dir->entry_map_[i] == 0) dir->entry_map_[i] = 'x';
  // Three slots starting at per-2 run past the first cluster, so the folder grows by one cluster
  // and the slot map doubles. A request larger than a cluster is refused with -1.
  int s = dir->alloc(3, true);
  EXPECT_EQ(s, static_cast<int>(per - 2));
  EXPECT_EQ(dir->entry_map_.size(), 2 * per);
  EXPECT_EQ(dir->getClusterCount(), 2);
  EXPECT_EQ(dir->entryIndexToDiskOffset(static_cast<int>(per)),
            plix_->pbr_->clusterOffset(dir->fat_entries_.back().entry + dir->fat_entries_.back().count - 1));
  EXPECT_EQ(dir->alloc(static_cast<int>(per) + 1, true), -1);
  // The new cluster reached the card's FAT.
  plix::ClusterRuns runs;
  // Invalidating the cached FAT sector makes getClusterChain read the card, which proves that the
  // new link was written.
  plix_->pbr_->fatbuf_index_ = -1;
  EXPECT_EQ(plix_->pbr_->getClusterChain(2, &runs), 2u * plix_->pbr_->cluster_length_);
  // A record lands in its slot on the card.
  uint8_t rec[32];
  memset(rec, 'R', 32);
  EXPECT_EQ(dir->write(static_cast<int>(per), rec, -10, -1), 32);
  EXPECT_EQ(peekImage(dir->entryIndexToDiskOffset(static_cast<int>(per)), 32), std::vector<uint8_t>(32, 'R'));
}

}  // namespace
