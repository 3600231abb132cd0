/*
 * Tests directory changes made through plix::PLIX on a mkfs.fat card with one sector per cluster,
 * so each cluster is 512 bytes and holds 16 records. Each test loads a volume with open and builds
 * entries with make or createChild. It then checks fields and raw card bytes, or unloads the
 * volume and has checkCard judge the card with fsck and an mtools listing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "plix_dirent.h"
#include "plix_pbr.h"

namespace {

using plix::PLIX;
using Entry = PLIX::DirEntry;

class UpdateTest : public cardtest::CardVolumeTest {
 protected:
  UpdateTest() : CardVolumeTest("/tmp/update.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    makeFatCard(8192 + 131072, "-s 1");
    // Drops the base fixture's plix_ and creates an empty partition node and an empty mount table.
    plix_.reset();
    tree()->write("/dev/mmcblk0p1", "");
    tree()->write("/proc/mounts", "");
  }
  int open() {
    int err = 0;
    testing::internal::CaptureStdout();
    // PLIX::create's printed output is swallowed; err carries the start-up result, which is 0 on
    // success.
    vol_ = PLIX::create(&err, "/dev/mmcblk0p1", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    return err;
  }
  std::shared_ptr<Entry> make(const std::string& dir, const char* name, bool is_dir = false, int* err = nullptr) {
    auto parent = vol_->findEntry(dir);
    EXPECT_TRUE(parent) << dir;
    // The parent must exist. When err is given, newEntry's error, such as -EEXIST or -EINVAL, goes
    // there.
    return vol_->newEntry(parent, name, is_dir, 0, err);
  }
  // Unloads the volume and checks the card with the independent tools.
  void checkCard(const std::set<std::string>& expected) {
    vol_.reset();
    int rc = 0;
    std::string out = fsckPartition(&rc);
    EXPECT_EQ(rc, 0) << out;
    std::string listing = mtools("mdir", "-/ -a -b ::");
    std::set<std::string> theirs;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      // Folder lines end with '/'; stripping it lets folders and files compare by path alone.
      if (line.back() == '/') line.pop_back();
      theirs.insert(line);
    }
    EXPECT_EQ(theirs, expected) << listing;
  }
};

TEST_F(UpdateTest, CreatedEntriesPassTheIndependentChecker) {
  ASSERT_EQ(open(), 0);
  auto dcim = make("/", "DCIM", true);
  ASSERT_TRUE(dcim);
  EXPECT_EQ(dcim->getClusterCount(), 1);
  auto dot = dcim->findChild("x");  // "." and ".." are never found by name
  EXPECT_FALSE(dot);
  EXPECT_EQ(dcim->children_.size(), 2u);
  // In a new folder, '.' names the folder's own cluster and '..' is 0 because the parent is the
  // root.
  EXPECT_EQ(dcim->children_.front()->start_cluster_, dcim->start_cluster_);
  EXPECT_EQ(dcim->children_.back()->start_cluster_, 0u);
  auto upper = make("/DCIM", "README.TXT");
  auto lower = make("/DCIM", "readme2.txt");
  auto hidden = make("/", ".plixq");
  auto cache = make("/", ".cache", true);
  ASSERT_TRUE(upper && lower && hidden && cache);
  // README.TXT fits an uppercase 8.3 name and needs no long-name record. readme2.txt is lowercase
  // and needs one.
  EXPECT_EQ(upper->lfn_ent_count_, 0);
  EXPECT_EQ(lower->lfn_ent_count_, 1);
  // Names starting with '.' get the hidden bit. 0x26 is archive, system and hidden; 0x12 is
  // directory and hidden.
  EXPECT_EQ(hidden->attr_, 0x26);
  EXPECT_EQ(cache->attr_, 0x12);
  auto sub = make("/DCIM", "Sub folder", true);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->children_.back()->start_cluster_, dcim->start_cluster_);

  // Data through the chain, size through secure.
  auto clip = make("/DCIM", "A long video name 0001.avi");
  ASSERT_TRUE(clip);
  std::string data(5000, 'v');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(clip->secure(static_cast<int>(data.size()), nullptr), 0);
  ASSERT_EQ(clip->write(data.data(), data.size(), 0), static_cast<int>(data.size()));

  int err = 0;
  // A name that differs from readme2.txt only in letter case is a duplicate (-EEXIST); ':' is not
  // allowed in a name (-EINVAL).
  EXPECT_FALSE(make("/DCIM", "readme2.TXT", false, &err));
  EXPECT_EQ(err, -EEXIST);
  EXPECT_FALSE(make("/DCIM", "a:b", false, &err));
  EXPECT_EQ(err, -EINVAL);

  checkCard({"::/DCIM", "::/DCIM/README.TXT", "::/DCIM/readme2.txt", "::/.plixq", "::/.cache",
             "::/DCIM/Sub folder", "::/DCIM/A long video name 0001.avi"});
  std::string out = tree()->path("/out.avi");
  int rc = 0;
  mtools("mcopy", "'::DCIM/A long video name 0001.avi' '" + out + "'", &rc);
  ASSERT_EQ(rc, 0);
  // mcopy reads back all 5000 bytes, so the cluster chain and the size in the record agree.
  EXPECT_EQ(tree()->read("/out.avi"), data);
}

TEST_F(UpdateTest, DeleteAndTruncateFreeChainsAndNames) {
  ASSERT_EQ(open(), 0);
  auto dir = make("/", "Folder", true);
  auto a = make("/Folder", "first long name.bin");
  auto b = make("/", "second.bin");
  ASSERT_TRUE(dir && a && b);
  ASSERT_EQ(a->secure(3000, nullptr), 0);
  ASSERT_EQ(b->secure(3000, nullptr), 0);
  // With 512-byte clusters, 3000 bytes take six clusters, which the delete below must return to
  // the free count.
  uint32_t free_before = vol_->pbr_->free_count_;
  int64_t off = a->dir_ent_disk_off_;
  int64_t lfn = a->lfn_ent_disk_offsets_[0];
  auto root = vol_->root_;
  EXPECT_EQ(root->delChild(dir), -ENOTEMPTY);
  auto folder = vol_->findEntry("/Folder");
  ASSERT_EQ(folder->delChild(a), 0);
  EXPECT_EQ(vol_->pbr_->free_count_, free_before + 6);
  std::vector<uint8_t> rec = peekImage(static_cast<uint64_t>(off), 32);
  // Deleting marks the short record and its first long-name record with 0xE5. Byte 13 of the short
  // record holds 'F', the first letter that 0xE5 replaced.
  EXPECT_EQ(rec[0], 0xE5);
  EXPECT_EQ(rec[13], 'F');
  EXPECT_EQ(peekImage(static_cast<uint64_t>(lfn), 1)[0], 0xE5);
  EXPECT_EQ(root->delChild(dir), 0);
  EXPECT_EQ(root->delChild(dir), -ENOENT);  // already gone
  ASSERT_EQ(b->truncate(), 0);
  // Truncating an ordinary file drops its whole chain, so its first cluster becomes 0.
  EXPECT_EQ(b->start_cluster_, 0u);
  ASSERT_EQ(b->update(true, true, nullptr), 0);
  const time_t atime = b->atime_, mtime = b->mtime_;
  EXPECT_EQ(root->touch(&atime, &mtime), -EINVAL);
  checkCard({"::/second.bin"});
}

TEST_F(UpdateTest, NewFolderClusterReachesTheCardAtOnce) {
  ASSERT_EQ(open(), 0);
  auto dir = make("/", "NEWDIR", true);
  ASSERT_TRUE(dir);
  // Read the FAT straight from the card, as if the daemon died now.
  plix::PBR& pbr = *vol_->pbr_;
  // The first FAT starts after the reserved sectors and FAT32 entries are 4 bytes, so the entry
  // for cluster n is at that offset plus 4*n.
  uint64_t fat = pbr.sectorOffset(pbr.reserved_sectors_) + 4ull * dir->start_cluster_;
  std::vector<uint8_t> v = peekImage(fat, 4);
  uint32_t entry;
  memcpy(&entry, v.data(), 4);
  // A value at or above FAT_ENT_EOC ends the chain, so the new folder's cluster is recorded on the
  // card before the volume is unloaded.
  EXPECT_GE(entry, plix::FAT_ENT_EOC);
}

TEST_F(UpdateTest, TruncatingAReservedFileKeepsItsChain) {
  ASSERT_EQ(open(), 0);
  auto f = make("/", "clip.avi");
  ASSERT_EQ(f->secure(20000, nullptr), 0);
  f->real_size_ = 20000;
  f->is_reserved_ = true;
  uint32_t first = f->start_cluster_;
  // A reserved file keeps its chain on truncate, and only its real size goes to 0.
  ASSERT_EQ(f->truncate(), 0);
  EXPECT_EQ(f->real_size_, 0);
  EXPECT_EQ(f->start_cluster_, first);
  // 20000 bytes took 40 contiguous clusters, so the first cluster links to the next one.
  EXPECT_EQ(vol_->pbr_->getFatEntry(first), first + 1);
  f->is_reserved_ = false;
  ASSERT_EQ(f->truncate(), 0);  // an ordinary file gives its chain back
  EXPECT_EQ(f->start_cluster_, 0u);
  EXPECT_EQ(vol_->pbr_->getFatEntry(first), 0u);
}

TEST_F(UpdateTest, RecordRewritesKeepWhatTheyDoNotOwn) {
  ASSERT_EQ(open(), 0);
  auto f = make("/", "clip.avi");
  ASSERT_TRUE(f);
  uint8_t out[32];
  memset(out, 0xAA, sizeof out);
  ASSERT_EQ(f->update(true, true, out), 0);
  // update fills the caller's 32-byte copy of the record but leaves bytes 12 and 13 as they were.
  // Byte 11 gets attr_ 0x20, archive.
  EXPECT_EQ(out[12], 0xAA);
  EXPECT_EQ(out[13], 0xAA);
  EXPECT_EQ(out[11], 0x20);
  // update2 takes the attribute of the record copy (with its per-file flag),
  // update takes attr_.
  f->dir_ent_[11] = 0xA0;
  ASSERT_EQ(f->update2(true, true, nullptr), 0);
  EXPECT_EQ(peekImage(static_cast<uint64_t>(f->dir_ent_disk_off_) + 11, 1)[0], 0xA0);
  ASSERT_EQ(f->update(false, true, nullptr), 0);
  EXPECT_EQ(peekImage(static_cast<uint64_t>(f->dir_ent_disk_off_) + 11, 1)[0], 0x20);
  // A reserved file that is not secured yet is left alone on the card.
  f->is_reserved_ = true;
  std::vector<uint8_t> before = peekImage(static_cast<uint64_t>(f->dir_ent_disk_off_), 32);
  f->size_ = 12345;
  ASSERT_EQ(f->update2(true, true, nullptr), 0);
  // While a reserved file is not secured, update2 writes nothing, even with a changed size, and
  // logs the request as ignored.
  EXPECT_EQ(peekImage(static_cast<uint64_t>(f->dir_ent_disk_off_), 32), before);
  EXPECT_NE(log().find("DELAY_RESERVED_FILE_CREATE enabled, but not secured yet. ignore this request on \"clip.avi\".\n"),
            std::string::npos);
  f->is_reserved_ = false;
}

TEST_F(UpdateTest, SecuringWritesDelayedRecordsInRunsOfSlots) {
  ASSERT_EQ(open(), 0);
  auto dir = make("/", "D", true);
  // 512-byte clusters hold 16 slots: "." and ".." and 12 short names leave
  // two, so the next four records straddle two clusters.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(make("/D", ("F" + std::to_string(i) + ".TXT").c_str()));
  auto filler = make("/", "FILLER.BIN");  // takes the clusters after D's
  // FILLER.BIN takes the clusters after D's first one, so D's next cluster is not adjacent, and
  // records that cross into it need a second card write.
  ASSERT_EQ(filler->secure(4000, nullptr), 0);
  auto split = dir->createChild("Split name.avi", true, false, 0, nullptr);
  auto contiguous = dir->createChild("Contiguous name.avi", true, false, 0, nullptr);
  ASSERT_TRUE(contiguous && split);
  EXPECT_EQ(contiguous->lfn_ent_count_, 3);
  struct Case {
    std::shared_ptr<Entry> entry;
    size_t writes;
  } cases[] = {{contiguous, 1}, {split, 2}};
  for (const Case& c : cases) {
    c.entry->is_reserved_ = true;
    c.entry->is_secured_ = false;
    carddrv::clearTrace();
    // Counting 'W' entries in the trace gives one write for records held in one cluster and two
    // for records split over both clusters.
    ASSERT_EQ(c.entry->secure2(), 0);
    size_t writes = 0;
    for (const auto& t : carddrv::trace()) writes += t.op == 'W';
    EXPECT_EQ(writes, c.writes) << c.entry->name_;
    EXPECT_TRUE(c.entry->is_secured_);
    EXPECT_EQ(c.entry->secure2(), -1);
    c.entry->is_reserved_ = false;
  }
  EXPECT_NE(log().find("\"Contiguous name.avi\" already secured\n"), std::string::npos);
  vol_.reset();
  int rc = 0;
  std::string out = fsckPartition(&rc);
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(UpdateTest, MovedEntriesKeepDataAndParentLinks) {
  ASSERT_EQ(open(), 0);
  auto a = make("/", "A", true);
  auto b = make("/", "B", true);
  auto inner = make("/A", "Inner", true);
  auto file = make("/A", "clip.avi");
  ASSERT_TRUE(a && b && inner && file);
  ASSERT_EQ(file->secure(100, nullptr), 0);
  ASSERT_EQ(file->write("0123456789", 10, 0), 10);
  // The file moves to B under a long new name and leaves A; its data must stay reachable under the
  // new name.
  ASSERT_EQ(a->moveChild(file, b, "Renamed clip with a long name.avi"), 0);
  EXPECT_EQ(file->parent_, b.get());
  EXPECT_FALSE(a->findChild("clip.avi"));
  ASSERT_EQ(a->moveChild(inner, b, "INNER2"), 0);
  // INNER2 fits an uppercase 8.3 name, so the moved folder keeps no long-name records.
  EXPECT_EQ(inner->lfn_ent_count_, 0);
  EXPECT_EQ(b->moveChild(b, inner, "X"), -EINVAL);  // never below itself
  checkCard({"::/A", "::/B", "::/B/INNER2", "::/B/Renamed clip with a long name.avi"});
  std::string out = tree()->path("/o");
  int rc = 0;
  mtools("mcopy", "'::B/Renamed clip with a long name.avi' '" + out + "'", &rc);
  EXPECT_EQ(tree()->read("/o").substr(0, 10), "0123456789");
}

TEST_F(UpdateTest, RewrittenDirectoryIsCompact) {
  ASSERT_EQ(open(), 0);
  auto dir = make("/", "D", true);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("file number " + std::to_string(i) + ".dat");
  for (const auto& n : names) ASSERT_TRUE(make("/D", n.c_str()));
  // Each of these 17- or 18-character names takes a short record plus long-name records, so 20 of
  // them cannot fit in one 16-record cluster.
  ASSERT_GE(dir->getClusterCount(), 2);  // 512-byte clusters: the folder grew
  for (int i = 0; i < 18; ++i) ASSERT_EQ(dir->delChild(dir->findChild(names[static_cast<size_t>(i)].c_str())), 0);
  testing::internal::CaptureStdout();
  // After 18 deletes only two files remain. rebuildDirCluster rewrites the folder's records
  // without the freed slots, so the folder fits in one cluster again.
  int r = dir->rebuildDirCluster(nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0);
  EXPECT_EQ(dir->getClusterCount(), 1);
  EXPECT_EQ(dir->getChildCount(), 2);
  checkCard({"::/D", "::/D/file number 18.dat", "::/D/file number 19.dat"});
}

}  // namespace
