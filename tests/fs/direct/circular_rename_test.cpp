// New name and new start of a circular reserved file, checked on the card
// image: FAT links, directory records and, once secured, the file as an
// independent FAT reader sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "Log.h"
#include "card_volume.h"
#include "plix_direct_worker.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_pbr.h"

namespace {

using plix::PLIX;
using Entry = PLIX::DirEntry;
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// A long-name record holds 13 characters, so this 31-character name needs three records; makeRing
// asserts that count.
constexpr char kOldName[] = "CACHE_20170705_000000000001.mp4";  // three long-name records
// This is the byte offset of the partition, which the card fixture places at sector 8192.
constexpr uint64_t kPartition = 8192ull * 512;

class CircularRenameTest : public cardtest::CardVolumeTest {
 protected:
  // Each test's library log goes to this file of the tree, and log() reads it back.
  CircularRenameTest() : CardVolumeTest("/tmp/rename.log") {}
  void TearDown() override {
    // The entries are released before the base class tears down the volume they belong to.
    ring_.reset();
    dcim_.reset();
    CardVolumeTest::TearDown();
  }

  // A card with 1 KiB clusters; extra reserved sectors shift the data area
  // off the cluster alignment.
  void openCard(bool aligned) {
    // "-s 2" gives two sectors per cluster; "-a -R 33" turns off mkfs alignment and adds reserved
    // sectors, so cluster offsets stop being multiples of 1024.
    ASSERT_NO_FATAL_FAILURE(openVolume(8192 + 262144, aligned ? "-s 2" : "-s 2 -a -R 33"));
    l_ = vol_->pbr_->cluster_length_;
    ASSERT_EQ(l_, 1024u);
    // This checks that the layout came out as intended: cluster 1000's offset is a multiple of
    // 1024 only in the aligned layout.
    ASSERT_EQ(vol_->pbr_->clusterOffset(1000) % l_ == 0, aligned);
  }

  // A circular persistent-cache file of the reserved folder DCIM on the
  // given cluster runs; cluster i of the file holds the byte 'A' + i.
  void makeRing(const Runs& runs) {
    dcim_ = vol_->newEntry(vol_->root_, "DCIM", true, 0);
    ASSERT_TRUE(dcim_);
    // newEntry makes only the directory records; clusters, size and the reserved flags are set by
    // hand below.
    ring_ = vol_->newEntry(dcim_, kOldName, false, 0);
    ASSERT_TRUE(ring_);
    ASSERT_EQ(ring_->lfn_ent_count_, 3);
    plix::PBR* pbr = vol_->pbr_;
    std::vector<uint32_t> chain;
    // The runs are flattened into one chain: 1000-1003, 1010-1012 and 1020-1022, ten clusters.
    for (auto [first, count] : runs)
      for (uint32_t c = first; c < first + count; ++c) chain.push_back(c);
    for (size_t i = 0; i < chain.size(); ++i) {
      // Each cluster links to the next, and the last one, 1022, ends with end-of-chain, so the
      // chain on the card is not yet circular.
      pbr->setFatEntry(chain[i], i + 1 < chain.size() ? chain[i + 1] : plix::FAT_ENT_EOC);
      // The fill byte marks the chain position: position 0 holds 'A', position 5 'F' and position
      // 9 'J', which the tests read back to see the order.
      std::vector<uint8_t> data(l_, static_cast<uint8_t>('A' + i));
      ASSERT_EQ(vol_->write(data.data(), l_, static_cast<int64_t>(pbr->clusterOffset(chain[i])), -1, -1),
                static_cast<ssize_t>(l_));
    }
    // The cached FAT is written out so that fatOnCard and outside tools see the links.
    pbr->flushFatBuf();
    ring_->fat_entries_.clear();
    for (auto [first, count] : runs) ring_->fat_entries_.push_back({first, count, {}});
    ring_->start_cluster_ = chain.front();
    // Ten clusters of 1024 bytes give 10240 bytes, used both as size and as real size.
    ring_->size_ = ring_->real_size_ = static_cast<int64_t>(chain.size()) * l_;
    ring_->is_reserved_ = ring_->is_circular_ = ring_->is_persistent_cache_ = true;
    ring_->reserved_index_ = 0;
    // The folder's reserved-file record mirrors the entry: record offsets, start cluster, runs,
    // and the slot index of its short record. The tests check that rename updates this copy too.
    plix::PLIXFile r;
    r.dir_ent_disk_off_ = ring_->dir_ent_disk_off_;
    r.lfn_ent_count_ = 3;
    for (int i = 0; i < 3; ++i) r.lfn_ent_disk_offsets_[i] = ring_->lfn_ent_disk_offsets_[i];
    r.start_cluster_ = ring_->start_cluster_;
    r.entry_index_ = dcim_->diskOffsetToEntryIndex(ring_->dir_ent_disk_off_);
    r.fat_entries_ = ring_->fat_entries_;
    r.used_ = true;
    r.entry_ = ring_;
    dcim_->plix_reserved_files_.push_back(r);
  }

  // Returns the entry's runs as (first cluster, count) pairs so they can be compared with Runs
  // literals.
  Runs runs() const {
    Runs out;
    for (const auto& r : ring_->fat_entries_) out.emplace_back(r.entry, r.count);
    return out;
  }
  // The FAT entry of a cluster as the card holds it.
  uint32_t fatOnCard(uint32_t cluster) {
    // Reads the FAT from the image itself, not from the volume's cached FAT.
    auto bs = peekImage(kPartition, 512);
    // The reserved sector count is at bytes 14 and 15 of the boot sector, little-endian, and the
    // first FAT begins right after those sectors.
    uint32_t reserved = bs[14] | (bs[15] << 8);
    auto e = peekImage(kPartition + reserved * 512ull + cluster * 4ull, 4);
    uint32_t v;
    memcpy(&v, e.data(), 4);
    // Only the low 28 bits of a FAT32 entry hold the link.
    return v & 0x0FFFFFFF;
  }

  std::shared_ptr<Entry> dcim_, ring_;
  uint32_t l_ = 0;
};

// Ten clusters in three runs; byte offset k*1024 of the file falls in chain position k.
const Runs kRuns = {{1000, 4}, {1010, 3}, {1020, 3}};

// Offset 5220 is in position 5 (5220 / 1024), cluster 1011, so the result rounds down to 5120. The
// runs then start at 1011, the cluster before it (1010) ends the chain, and the old end 1022 links
// to 1000. Offset 2048 turns at 1002 with cut 1001, offset 4097 turns at 1010 with cut 1003, and
// offset 0 leaves the ring as it was.
TEST_F(CircularRenameTest, RingTurnsToTheAlignedClusterHoldingTheOffset) {
  struct Case {
    int64_t offset;
    int64_t result;
    Runs runs;
    uint32_t cut;  // new end of the ring (0: not turned)
  } cases[] = {
      {0, 0, kRuns, 0},
      {5 * 1024 + 100, 5 * 1024, {{1011, 2}, {1020, 3}, {1000, 4}, {1010, 1}}, 1010},
      {2 * 1024, 2 * 1024, {{1002, 2}, {1010, 3}, {1020, 3}, {1000, 2}}, 1001},
      {4 * 1024 + 1, 4 * 1024, {{1010, 3}, {1020, 3}, {1000, 4}}, 1003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Each case needs a fresh card and log, so the fixture is torn down and set up again by hand.
    TearDown();
    SetUp();
    openCard(true);
    makeRing(kRuns);
    EXPECT_EQ(ring_->rename("MOVED_0001.mp4", c.offset, 4096), c.result);
    EXPECT_EQ(runs(), c.runs);
    EXPECT_EQ(ring_->start_cluster_, c.runs.front().first);
    const plix::PLIXFile& r = dcim_->plix_reserved_files_[0];
    EXPECT_EQ(r.start_cluster_, c.runs.front().first);
    EXPECT_EQ(r.fat_entries_.size(), c.runs.size());
    // A cut of 0 marks the case with no turn, where the old end keeps its end-of-chain mark.
    if (c.cut != 0) {
      EXPECT_EQ(fatOnCard(1022), 1000u);  // old end links to old start
      EXPECT_EQ(fatOnCard(c.cut), plix::FAT_ENT_EOC);
    } else {
      EXPECT_EQ(fatOnCard(1022), plix::FAT_ENT_EOC);
    }
  }
}

TEST_F(CircularRenameTest, WithoutAnAlignedClusterTheFileStartsAtTheOffset) {
  openCard(false);
  makeRing(kRuns);
  int64_t offset = 5 * 1024 + 100;
  // On the unaligned card rename returns the offset unchanged, 5220, but the file still starts at
  // 1011, the cluster holding that offset, and the log records the fallback.
  EXPECT_EQ(ring_->rename("MOVED_0001.mp4", offset, 4096), offset);
  EXPECT_EQ(ring_->start_cluster_, 1011u);
  EXPECT_NE(log().find("aligned cluster NOT available"), std::string::npos) << log();
}

// "B.mp4" fits in one long-name record, so two of the three old slots become fillers in front of
// it.
TEST_F(CircularRenameTest, ShorterNameFillsItsSlotsAndLeavesAHiddenPlaceholder) {
  openCard(true);
  makeRing(kRuns);
  int first = ring_->lfn_entry_start_index_;
  int slot = dcim_->diskOffsetToEntryIndex(ring_->dir_ent_disk_off_);
  // With offset 0 the ring is not turned, so only the names change.
  ASSERT_EQ(ring_->rename("B.mp4", 0, 0), 0);
  EXPECT_EQ(ring_->name_, "B.mp4");
  EXPECT_EQ(dcim_->diskOffsetToEntryIndex(ring_->dir_ent_disk_off_), slot);
  uint8_t name83[11];
  plix::recordName83(ring_->short_name_, name83);
  // Both filler records keep the first byte 0x41 and the long-name attribute 0x0F, have a zero
  // cluster field and names starting 0xFF, and are marked free in the entry map.
  for (int j = 0; j < 2; ++j) {
    const uint8_t* f = ring_->lfn_ents_[j];
    EXPECT_EQ(f[0], 0x41);
    EXPECT_EQ(f[11], 0x0F);
    EXPECT_EQ(f[13], 0);  // checksum 0: belongs to no short record
    EXPECT_EQ(f[26] | f[27], 0);
    EXPECT_EQ(f[1], 0xFF);
    EXPECT_EQ(dcim_->entry_map_[first + j], 0) << "filler slot " << j << " counts as free";
  }
  // The third slot, just before the short record, holds the new long name with the checksum of the
  // new short name.
  const uint8_t* lfn = ring_->lfn_ents_[2];
  EXPECT_EQ(lfn[0], 0x41);
  EXPECT_EQ(lfn[1], 'B');
  EXPECT_EQ(lfn[13], plix::lfnChecksum(name83));
  EXPECT_EQ(dcim_->entry_map_[first + 2], 0x41);
  EXPECT_EQ(dcim_->entry_map_[slot], name83[0]);

  // On the card the short record still has 0xE5 in byte 0, while the entry map already holds the
  // name's first byte. Bytes 1 to 10 carry the new short name, and the cluster field stays 1000.
  auto rec = peekImage(ring_->dir_ent_disk_off_, 32);
  EXPECT_EQ(rec[0], 0xE5);
  EXPECT_EQ(rec[11], 0x22);
  EXPECT_EQ(0, memcmp(rec.data() + 1, name83 + 1, 10));
  EXPECT_EQ(rec[26] | (rec[27] << 8), 1000);
}

// The test secures the turned ring and drops every reference to the volume, then reads the file
// back with mtools.
TEST_F(CircularRenameTest, SecuredAfterTheMoveTheFileReadsFromItsNewStart) {
  openCard(true);
  makeRing(kRuns);
  // Offset 5120 is position 5, so the file should now begin with the 'F' cluster.
  ASSERT_EQ(ring_->rename("MOVED_20170705_000001.mp4", 5 * 1024, 4096), 5 * 1024);
  ASSERT_EQ(ring_->secure2(), 0);
  ring_.reset();
  dcim_.reset();
  vol_.reset();
  std::string out = tree()->path("/moved.mp4");
  int rc = 0;
  std::string msg = mtools("mcopy", "'::DCIM/MOVED_20170705_000001.mp4' '" + out + "'", &rc);
  // On failure the message adds the root and DCIM listings and the library log.
  ASSERT_EQ(rc, 0) << msg << mtools("mdir", "-a ::") << mtools("mdir", "-a ::DCIM") << log();
  std::ifstream in(out, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // All ten clusters are still in the file after the turn.
  ASSERT_EQ(data.size(), 10u * 1024);
  std::string order;
  for (size_t i = 0; i < data.size(); i += 1024) order += data[i];
  // Taking one byte per cluster gives positions 5 to 9 and then 0 to 4.
  EXPECT_EQ(order, "FGHIJABCDE");
  // The one filler slot in front of the shorter name is all the checker
  // remarks on.
  std::string findings = cardtest::fsckFindings(fsckPartition(&rc));
  std::string units;  // thirteen U+FFFF units
  for (int i = 0; i < 13; ++i) units += "\xEF\xBF\xBF";
  std::string filler = "Orphaned long file name part \"" + units + "\"\n  Auto-deleting.\n";
  EXPECT_EQ(findings, filler);
}

TEST_F(CircularRenameTest, RefusedRenamesChangeNothing) {
  openCard(true);
  makeRing(kRuns);
  std::string long_name(40, 'n');  // four long-name records
  std::vector<uint8_t> map = dcim_->entry_map_;
  auto before = peekImage(ring_->dir_ent_disk_off_, 32);
  // The ring has three slots, so a name needing four records is refused.
  EXPECT_EQ(ring_->rename((long_name + ".mp4").c_str(), 5 * 1024, 4096), -1);
  // A name containing byte 0xFF is refused.
  EXPECT_EQ(ring_->rename("bad\xff.mp4", 5 * 1024, 4096), -1);
  // A non-reserved entry is refused; the flag is restored straight after.
  ring_->is_reserved_ = false;
  EXPECT_EQ(ring_->rename("B.mp4", 5 * 1024, 4096), -1);
  ring_->is_reserved_ = true;
  // After the three refusals the runs, name, entry map, card record and FAT end are all unchanged.
  EXPECT_EQ(runs(), kRuns);
  EXPECT_EQ(ring_->name_, kOldName);
  EXPECT_EQ(dcim_->entry_map_, map);
  EXPECT_EQ(peekImage(ring_->dir_ent_disk_off_, 32), before);
  EXPECT_EQ(fatOnCard(1022), plix::FAT_ENT_EOC);
}

// The direct path's move request: the open ring file gets its new name and
// start, its writer offset follows the turn, and it is no longer a cache.
TEST_F(CircularRenameTest, MoveRequestRenamesTheOpenRingFile) {
  // A path under the mount point with offset 5120 or a negative offset succeeds. The unaligned
  // offset 5220, a path without the mount point, or an empty path gives -EINVAL, and an unknown
  // file number gives -EBADF.
  struct Case {
    int64_t offset;
    std::string path;
    bool known_file;
    int64_t answer;  // offset word of the response
    int32_t result;
  } cases[] = {
      {5 * 1024, "/mnt/extsd/DCIM/MOVED_0001.mp4", true, 5 * 1024, 0},
      {-3000, "/mnt/extsd/DCIM/MOVED_0001.mp4", true, 0, 0},  // a negative offset moves at 0
      {5 * 1024 + 100, "/mnt/extsd/DCIM/MOVED_0001.mp4", true, -1, -EINVAL},
      {0, "MOVED_0001.mp4", true, -1, -EINVAL},
      {0, "", true, -1, -EINVAL},
      {0, "/mnt/extsd/DCIM/MOVED_0001.mp4", false, -1, -EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    TearDown();
    SetUp();
    openCard(true);
    vol_->setMountPoint("/mnt/extsd");
    makeRing(kRuns);
    auto worker = std::make_shared<plix::PLIXDirectWorker>(vol_);
    plix::DirectPath path(worker);
    // The ring is opened as a file so the request can name it by its file number.
    auto file = vol_->newFile(false, true, ring_);
    ASSERT_TRUE(file);
    // The writer offset before the move is 1024 into the ring.
    file->mdat_offset_ = 1024;
    const int64_t size = ring_->size_;
    // The item is freed by deleteWorkItem below, not by execute.
    auto* request = new plix::PLIXWorkItem;
    request->op_ = plix::kDirectOpMove;
    request->fd_ = c.known_file ? static_cast<uint32_t>(file->file_no_) : 999u;
    request->offset_ = c.offset;
    request->value_ = 4096;
    // For the empty-path case the request carries no data at all.
    if (!c.path.empty()) {
      ASSERT_EQ(request->allocData(static_cast<uint32_t>(c.path.size() + 1)), 0);
      memcpy(request->data_, c.path.c_str(), c.path.size() + 1);
    }
    // Every case gets an answer, failures included: the result word comes back in request_flags_
    // and the turn offset in offset_.
    EXPECT_EQ(worker->execute(path, request), plix::DirectWorker::kAnswer);
    EXPECT_EQ(request->op_, plix::kDirectOpMove);
    EXPECT_EQ(request->offset_, c.answer);
    EXPECT_EQ(static_cast<int32_t>(request->request_flags_), c.result);
    // execute releases the path data in every case.
    EXPECT_EQ(request->data_, nullptr);
    plix::DirectPath::deleteWorkItem(request);
    if (c.result == 0) {
      EXPECT_EQ(ring_->name_, "MOVED_0001.mp4");
      // The writer offset moves back by the turn. With size 10240 and answer 5120, (1024 + 10240 -
      // 5120) % 10240 = 6144; with answer 0 it stays at 1024.
      EXPECT_EQ(file->mdat_offset_, (1024 + size - c.answer) % size);
      EXPECT_FALSE(ring_->is_persistent_cache_);
      EXPECT_EQ(ring_->real_size_, 0);
    } else {
      EXPECT_EQ(ring_->name_, kOldName);
      EXPECT_EQ(file->mdat_offset_, 1024);
      EXPECT_TRUE(ring_->is_persistent_cache_);
    }
    file->close();
  }
}

}  // namespace
