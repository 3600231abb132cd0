// Child creation in a reserved folder: pre-allocated files are taken over
// and renamed in place, never allocated; deletion keeps their chains; the
// scan reads renamed files back with their three long-name slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Log.h"
#include "card_volume.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_pbr.h"

namespace {

using plix::PLIX;

class ReservedReuseTest : public cardtest::CardVolumeTest {
 protected:
  ReservedReuseTest() : CardVolumeTest("/tmp/reuse.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    // The card is sized in sectors like the other card tests, with the partition placed after the
    // first 8192 sectors; the format below lays one reserved folder on it.
    makeCard(8192 + 600000);
    plix_.reset();
    tree()->write("/proc/mounts", "");
    tree()->write("/dev/mmcblk0p1", "");
    plix::PLIXFormatInfo info{};
    info.flags = 0x10;
    memcpy(info.signature, "TESTSIG", 7);
    snprintf(info.folders[0].name, 12, "%s", "Clips");
    info.folders[0].percent = 27;  // five files
    info.folders[0].size = 16;
    info.folder_count = 1;
    int err = 0;
    testing::internal::CaptureStdout();
    // The format goes through the whole device node, while open() later mounts the partition node,
    // so the tests see what the format left on the card.
    vol_ = PLIX::create(&err, "/dev/mmcblk0", 0, 1, info.flags);
    int r = vol_ ? vol_->format(&info, 0, nullptr) : -1;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, r) << log();
    // Reloading right after the format makes folder_ point at the scanned folder, with its
    // reserved files and its plix_folder_ counters.
    open();
  }
  // Drops the current volume before creating the next one, so a reopen rebuilds every entry from
  // the card and not from objects still held in memory.
  void open() {
    vol_.reset();
    int err = 0;
    testing::internal::CaptureStdout();
    vol_ = PLIX::create(&err, "/dev/mmcblk0p1", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, err) << log();
    folder_ = vol_->findEntry("/Clips");
    ASSERT_TRUE(folder_ && folder_->plix_folder_ != nullptr);
  }
  std::shared_ptr<PLIX::DirEntry> create(const char* name, uint32_t flags = 0, int* err = nullptr) {
    // Creation times decide which reserved file counts as oldest, so each creation is one fake
    // second after the last.
    clk::fake_advance_us(1000000);  // one second between creations
    return vol_->newEntry(folder_, name, false, flags, err);
  }
  // Only archive entries are listed, and they are sorted, so the checks compare names without
  // depending on the order of children_.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : folder_->children_)
      if (c->isArchive()) out.push_back(c->name_);
    std::sort(out.begin(), out.end());
    return out;
  }
  uint32_t fatEntry(uint32_t c) { return vol_->pbr_->getFatEntry(c); }

  std::shared_ptr<PLIX::DirEntry> folder_;
};

// Trace: a takes "clip.mp4"; b asks for it too, so a is renamed "clip(1).mp4"; c takes
// "clip(3).mp4"; d asks for "clip.mp4" again and the test expects b to become "clip(4).mp4", above
// the highest number in use, not the free "clip(2)".
TEST_F(ReservedReuseTest, SameNameRenamesTheHolderOrReplacesIt) {
  ASSERT_GE(folder_->plix_reserved_files_.size(), 4u);
  auto a = create("clip.mp4");
  ASSERT_TRUE(a);
  // Taken over in place: hidden and deleted-marked on the card until secured.
  std::vector<uint8_t> rec = peekImage(static_cast<uint64_t>(a->dir_ent_disk_off_), 32);
  // 0xE5 is the FAT deleted mark and 0x22 is hidden plus archive: the record is claimed but not
  // yet visible to a plain FAT reader.
  EXPECT_EQ(0xE5, rec[0]);
  EXPECT_EQ(0x22, rec[11]);
  // The first reserved file is handed out, and its cluster chain comes with it instead of a new
  // allocation.
  EXPECT_EQ(folder_->plix_reserved_files_[0].start_cluster_, a->start_cluster_);
  EXPECT_EQ(1u, folder_->plix_folder_->used);
  EXPECT_EQ(folder_->plix_folder_, vol_->entryToPLIXFolder(a.get()));

  auto b = create("clip.mp4");
  ASSERT_TRUE(b);
  EXPECT_EQ("clip(1).mp4", a->name_);
  auto c = create("clip(3).mp4");
  ASSERT_TRUE(c);
  auto d = create("clip.mp4");
  ASSERT_TRUE(d);
  EXPECT_EQ("clip(4).mp4", b->name_);
  EXPECT_EQ((std::vector<std::string>{"clip(1).mp4", "clip(3).mp4", "clip(4).mp4", "clip.mp4"}), names());

  // With the replace flag the holder of the name is dropped instead.
  uint32_t used = folder_->plix_folder_->used;
  auto e = create("clip.mp4", plix::kCreateFlagReplace);
  ASSERT_TRUE(e);
  // Replacing reuses the holder's slot, so the used count does not grow and d leaves children_.
  EXPECT_EQ(used, folder_->plix_folder_->used);
  EXPECT_EQ((std::vector<std::string>{"clip(1).mp4", "clip(3).mp4", "clip(4).mp4", "clip.mp4"}), names());
  EXPECT_EQ("clip.mp4", e->name_);
  EXPECT_EQ(std::find(folder_->children_.begin(), folder_->children_.end(), d), folder_->children_.end());
}

TEST_F(ReservedReuseTest, FullFolderReusesTheOldestFileThatIsNeitherOpenNorFlagged) {
  // One creation per reserved file fills the folder, so the next creation has to take over an
  // existing file.
  size_t n = folder_->plix_reserved_files_.size();
  std::vector<std::shared_ptr<PLIX::DirEntry>> made;
  for (size_t i = 0; i < n; ++i) {
    made.push_back(create(("f" + std::to_string(i) + ".mp4").c_str()));
    ASSERT_TRUE(made.back());
  }
  // The oldest is open, the next one flagged: the third oldest goes.
  auto file = vol_->newFile(false, false, made[0]);
  made[1]->dir_ent_[11] |= 0x80;
  auto g = create("new.mp4");
  ASSERT_TRUE(g);
  EXPECT_EQ(made[2]->start_cluster_, g->start_cluster_);
  EXPECT_FALSE(folder_->findChild("f2.mp4"));
  EXPECT_TRUE(folder_->findChild("f0.mp4"));

  // Everything open or flagged: nothing to take.
  for (size_t i = 1; i < n; ++i)
    if (i != 2) made[i]->dir_ent_[11] |= 0x80;
  g->dir_ent_[11] |= 0x80;
  EXPECT_FALSE(create("none.mp4"));
  EXPECT_NE(std::string::npos, log().find("cannot create the reserved file: no freed reserved files!!!"));
  vol_->freeFile(file->file_no_);
}

TEST_F(ReservedReuseTest, TooLongNamesAreRefusedBeforeAnythingChanges) {
  int err = 0;
  // The name is checked before any record is claimed.
  std::string long_name(40, 'x');  // 40 units + terminator: four records
  EXPECT_FALSE(create((long_name + ".mp4").c_str(), 0, &err));
  EXPECT_EQ(-ENAMETOOLONG, err);
  // The same limit holds for the name(N) given to a holder: 38 units grow
  // past three records with "(1)".
  std::string near(34, 'y');
  auto b = create((near + ".mp4").c_str());
  ASSERT_TRUE(b);
  ASSERT_EQ(0, b->secure2());
  // Takes the three long-name records (96 bytes) before the short record, plus the record itself
  // and what follows, so any write by the refused rename shows up.
  std::vector<uint8_t> before = peekImage(static_cast<uint64_t>(b->dir_ent_disk_off_) - 96, 256);
  EXPECT_FALSE(create((near + ".mp4").c_str()));
  EXPECT_EQ(near + ".mp4", b->name_);
  EXPECT_EQ(before, peekImage(static_cast<uint64_t>(b->dir_ent_disk_off_) - 96, 256));
  // The refusal leaves the used count at the single file b.
  EXPECT_EQ(1u, folder_->plix_folder_->used);
}

TEST_F(ReservedReuseTest, DeleteKeepsTheChainAndFreesTheRecord) {
  auto a = create("clip.mp4");
  ASSERT_TRUE(a);
  ASSERT_EQ(0, a->secure2());
  uint32_t first = a->start_cluster_;
  // The FAT link out of the first cluster is kept, to show after the delete that the chain stays
  // allocated.
  uint32_t next = fatEntry(first);
  ASSERT_EQ(0, folder_->delChild(a));
  EXPECT_EQ(0u, folder_->plix_folder_->used);
  EXPECT_FALSE(folder_->plix_reserved_files_[0].used_);
  EXPECT_EQ(next, fatEntry(first));
  // The freed file is the next one handed out.
  auto b = create("other.mp4");
  ASSERT_TRUE(b);
  EXPECT_EQ(first, b->start_cluster_);
}

TEST_F(ReservedReuseTest, ShortNameReadBackWithItsFillerSlots) {
  auto a = create("a.mp4");
  ASSERT_TRUE(a);
  ASSERT_EQ(0, a->secure2());
  int64_t offsets[3];
  for (int k = 0; k < 3; ++k) offsets[k] = a->lfn_ent_disk_offsets_[k];
  // offsets[2] is the lowest slot on the card, so these 128 bytes cover all three slots and the
  // short record after them.
  std::vector<uint8_t> slots = peekImage(static_cast<uint64_t>(offsets[2]), 128);
  EXPECT_EQ(0x41, slots[0]);
  EXPECT_EQ(0x41, slots[32]);
  EXPECT_EQ(0x41, slots[64]);
  // The test expects the farthest slot to begin its name field with 0xFF filler, while the slot
  // next to the short record carries name characters.
  EXPECT_EQ(0xFF, slots[1]);
  EXPECT_NE(0xFF, slots[65]);
  // The reload scans the records as they stand on the card; the expected log shows that the
  // three-slot name sets off no repair.
  open();
  auto again = folder_->findChild("a.mp4");
  ASSERT_TRUE(again);
  EXPECT_EQ(3, again->lfn_ent_count_);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(offsets[k], again->lfn_ent_disk_offsets_[k]) << k;
  EXPECT_TRUE(again->is_reserved_);
  EXPECT_EQ(1u, folder_->plix_folder_->used);
  EXPECT_EQ(std::string::npos, log().find("try repair now")) << log();
}

}  // namespace
