/*
 * Tests loading a card with PLIX::create and the volume operations that follow: path checks,
 * start-up result codes, the layout record, lookup, rename planning, open files, tuning, mount
 * handling and the free count written on unload. fatCard formats a plain FAT32 card, and
 * markLayout can turn it into a layout card. open unloads any previous volume before loading
 * again. Results are checked against log text, stdout, raw card bytes and the independent fsck and
 * mtools tools.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_mbr.h"
#include "plix_pbr.h"
#include "runner.h"

namespace {

using plix::PLIX;

class VolumeTest : public cardtest::CardVolumeTest {
 protected:
  VolumeTest() : CardVolumeTest("/tmp/volume.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    // Only the root file system is listed, so the card starts out unmounted.
    tree()->write("/proc/mounts", "/dev/root / ext4 rw 0 0\n");
  }
  // A plain FAT32 card (mkfs.fat) with the partition node in the tree.
  void fatCard(const std::string& options = "-s 1") {
    makeFatCard(8192 + 131072, options);
    // Drops the base fixture's plix_ and creates the partition node.
    plix_.reset();
    tree()->write("/dev/mmcblk0p1", "");
  }
  int open(int op = 0, unsigned flags = 0, const char* path = "/dev/mmcblk0p1", std::string* out = nullptr) {
    // The previous volume is unloaded first so that each load starts from what is on the card.
    vol_.reset();
    int err = 0;
    testing::internal::CaptureStdout();
    vol_ = PLIX::create(&err, path, 0, op, flags);
    std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    return err;
  }
  // Turns the mkfs.fat card into a layout card: OEM mark and record.
  void markLayout(std::initializer_list<const char*> folders) {
    // The partition starts at sector 8192. The OEM name at byte 3 is replaced in the boot sector
    // and in its backup six sectors later.
    pokeImage((8192 + 0) * 512 + 3, "PLIX1.0N", 8);
    pokeImage((8192 + 6) * 512 + 3, "PLIX1.0N", 8);
    plix::PLIXFormatInfo info{};
    info.major = 3;
    info.minor = 12;
    info.magic1 = plix::PLIX_FSINFO_MAGIC1;
    info.magic2 = plix::PLIX_FSINFO_MAGIC2;
    memcpy(info.signature, "sig", 3);
    int i = 0;
    for (const char* f : folders) {
      snprintf(info.folders[i].name, 12, "%s", f);
      // Percent is 10, 20 and so on per folder, and size 128 is printed later as "128 MB".
      info.folders[i].percent = 10 * (i + 1);
      info.folders[i].size = 128;
      // An empty folder made by mtools: no pre-allocated files, and its
      // record names the folder's own cluster.
      std::string name = f;
      for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      // The expected short name is uppercased, cut to six characters plus "~1" when longer than
      // eight, then padded to 11, so "PARKING_LOT" becomes "PARKIN~1" followed by three spaces.
      std::string name83 = name.size() <= 8 ? name : name.substr(0, 6) + "~1";
      name83.resize(11, ' ');
      info.folders[i].start_cluster = rootFolderCluster(name83);
      ++i;
    }
    info.folder_count = static_cast<uint32_t>(i);
    // The record goes 4 bytes into the sector after the boot sector, and into its copy after the
    // backup boot sector.
    pokeImage((8192 + 1) * 512 + 4, &info, sizeof info);
    pokeImage((8192 + 7) * 512 + 4, &info, sizeof info);
  }
};

TEST_F(VolumeTest, DevicePathRules) {
  fatCard();
  struct Case {
    const char* path;
    unsigned flags;
    int err;
    const char* message;
  } cases[] = {
      {"/dev/mmcblk0p01", 0, -22, "\"/dev/mmcblk0p01\" invalid. must be in /dev/mmcblk#p# format.\n"},
      {"/dev/mmcblk0p1x", 0, -22, "\"/dev/mmcblk0p1x\" invalid. must be in /dev/mmcblk#p# format.\n"},
      {"/dev/sda1", 0, -22, "\"/dev/sda1\" invalid. must be in /dev/mmcblk#p# format.\n"},
      {"/dev/mmcblk0", 0, -22, "\"/dev/mmcblk0\" invalid. must be in /dev/mmcblk0p# format.\n"},
      {"/dev/mmcblk0p1", 0, 0, nullptr},
  };
  // Only mmcblk<disk>p<partition> is accepted. A leading zero in the partition number, trailing
  // characters, another device name and a whole disk are each refused with -22 and a log message.
  for (const Case& c : cases) {
    EXPECT_EQ(open(0, c.flags, c.path), c.err) << c.path;
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << c.path;
    }
  }
  // The last, valid path yields disk 0 and partition 1.
  EXPECT_EQ(vol_->disk_index_, 0);
  EXPECT_EQ(vol_->partition_number_, 1);
}

TEST_F(VolumeTest, StartUpResultCodes) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int op;
    unsigned flags;
    int err;
  } cases[] = {
      {"plain FAT32, normal use", [] {}, 0, 0, 0},
      {"plain FAT32, check", [] {}, 2, 0x4, 8},
      {"no disk node", [this] { std::filesystem::remove(this->tree()->path("/dev/mmcblk0")); }, 0, 0, 3},
      {"no card driver node", [this] { std::filesystem::remove(this->tree()->path("/dev/plix")); }, 0, 0, 3},
      {"read-only", [] { carddrv::setForceReadOnly(true); }, 0, 0, 14},
      {"read-only query fails", [] { carddrv::setFailReadOnlyQuery(true); }, 0, 0, 15},
      {"table unreadable",
       [] {
         // A fault on sector 0 covers the partition table, so loading returns 11.
         carddrv::Fault f;
         f.first = 0;
         f.last = 0;
         carddrv::addFault(f);
       },
       0, 0, 11},
      {"no 55 AA", [this] { uint8_t z[2] = {}; this->pokeImage(510, z, 2); }, 0, 0, 13},
      {"no FAT32 partition", [this] { uint8_t ty = 0x83; this->pokeImage(446 + 4, &ty, 1); }, 0, 0, 2},
      {"empty boot records",
       [this] {
         // Zeroing both the boot sector and its backup leaves no boot record to use, giving 7.
         std::vector<uint8_t> z(512, 0);
         this->pokeImage(8192 * 512, z.data(), 512);
         this->pokeImage((8192 + 6) * 512, z.data(), 512);
       },
       0, 0, 7},
      {"little room for recovery data, check",
       [this] { this->setPartition(1, 0x07, 1000, 10); },
       2, 0x4, 12},
      {"little room for recovery data, normal use",
       [this] { this->setPartition(1, 0x07, 1000, 10); },
       0, 0, 0},
      {"first partition at sector 2^31, check",
       [this] { this->setPartition(0, 0x0C, 0x80000000u, 1000); },
       2, 0x4, 7},
      {"layout card, check without repair", [this] { this->markLayout({"DRIVING"}); }, 2, 0x4, 0},
      {"layout card without its folder, check", [this] { this->markLayout({"PARKING"}); }, 2, 0x4, 1},
  };
  for (const Case& c : cases) {
    vol_.reset();
    carddrv::reset();
    fatCard();
    // The layout cases first create DRIVING with mtools. The DRIVING record then finds its folder
    // and the PARKING record does not, which gives 1, "Need format".
    if (std::string(c.what).find("layout card") != std::string::npos) {
      int rc = 0;
      mtools("mmd", "::DRIVING", &rc);
    }
    c.setup();
    // Where resultText's table covers a code, 12 is "Not enough space for recovery data" and 15 is
    // "Device ioctl() error". Little recovery room fails only the check run, and a check of a
    // plain FAT32 card returns 8.
    EXPECT_EQ(open(c.op, c.flags), c.err) << c.what;
    // A volume is returned exactly when the result is 0.
    EXPECT_EQ(vol_ != nullptr, c.err == 0) << c.what;
  }
}

TEST_F(VolumeTest, LayoutCardPrintsItsConfiguration) {
  fatCard();
  int rc = 0;
  mtools("mmd", "::DRIVING ::OTHER ::OTHER/SUB ::PARKING_LOT", &rc);
  tree()->write("/x", "x");
  mtools("mcopy", "'" + tree()->path("/x") + "' ::OTHER/SUB/deep.avi", &rc);
  mtools("mcopy", "'" + tree()->path("/x") + "' ::root.avi", &rc);
  markLayout({"Driving", "PARKING_LOT"});
  std::string out;
  ASSERT_EQ(open(2, 0x4, "/dev/mmcblk0p1", &out), 0) << log();
  // Each configuration line shows the name, percent, size in MB and the folder's start cluster
  // from the record.
  EXPECT_NE(out.find("\nConfiguration:\n"
                     "   Driving   10%   128 MB #0    -0    " +
                     std::to_string(vol_->format_info_.folders[0].start_cluster) +
                     " 0 #0\n"
                     "PARKING_LOT   20%   128 MB #0    -0    " +
                     std::to_string(vol_->format_info_.folders[1].start_cluster) + " 0 #0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(0u, vol_->format_info_.folders[1].start_cluster);
  char sig[13];
  // getSignature returns the signature's length, 3, with a 13-byte buffer, and -1 with a 12-byte
  // one.
  EXPECT_EQ(vol_->getSignature(sig, 13), 3);
  EXPECT_STREQ(sig, "sig");
  EXPECT_EQ(vol_->getSignature(sig, 12), -1);
  // A folder and a file directly in it map to the folder's record.
  auto folder = vol_->findEntry("/driving");
  ASSERT_TRUE(folder);
  // The reserved folder maps to its record, and the lookup ignores letter case, so "/driving"
  // finds Driving. A file deeper down, a file in the root and the root itself map to nothing.
  EXPECT_EQ(vol_->entryToPLIXFolder(folder.get()), &vol_->format_info_.folders[0]);
  EXPECT_EQ(vol_->entryToPLIXFolder(vol_->findEntry("/other/sub/deep.avi").get()), nullptr);
  EXPECT_EQ(vol_->entryToPLIXFolder(vol_->findEntry("/root.avi").get()), nullptr);
  EXPECT_EQ(vol_->entryToPLIXFolder(vol_->root_.get()), nullptr);

  // A missing reserved folder: not found, no repair, "Need format".
  vol_.reset();
  mtools("mrd", "::PARKING_LOT", &rc);
  // With PARKING_LOT removed, the check returns 1, "Need format".
  EXPECT_EQ(open(2, 0x4, "/dev/mmcblk0p1", &out), 1);
  EXPECT_NE(out.find("reserved folder \"/PARKING_LOT\" not found\n"), std::string::npos);
}

TEST_F(VolumeTest, TreeMatchesTheIndependentListing) {
  fatCard();
  int rc = 0;
  tree()->write("/a.bin", std::string(3000, 'a'));
  std::string src = tree()->path("/a.bin");
  mtools("mmd", "::DCIM ::DCIM/Sub", &rc);
  ASSERT_EQ(rc, 0);
  mtools("mcopy", "'" + src + "' ::README.TXT", &rc);
  mtools("mcopy", "'" + src + "' '::DCIM/A long name 01.avi'", &rc);
  mtools("mcopy", "'" + src + "' ::DCIM/Sub/deep.txt", &rc);
  mtools("mcopy", "'" + src + "' ::.plixq", &rc);
  ASSERT_EQ(open(), 0);
  std::set<std::string> mine;
  std::function<void(const std::shared_ptr<PLIX::DirEntry>&, const std::string&)> walk =
      [&](const std::shared_ptr<PLIX::DirEntry>& d, const std::string& prefix) {
        for (const auto& c : d->children_) {
          // '.' and '..' are skipped because the mtools listing leaves them out.
          if (c->isDotEntry()) continue;
          mine.insert(prefix + c->name_);
          if (c->isDir()) walk(c, prefix + c->name_ + "/");
        }
      };
  walk(vol_->root_, "::/");
  std::string listing = mtools("mdir", "-/ -b ::");
  std::set<std::string> theirs;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.back() == '/') line.pop_back();
    theirs.insert(line);
  }
  EXPECT_EQ(mine, theirs) << listing;
  // Lookup ignores letter case and collapses repeated slashes.
  auto f = vol_->findEntry("//dcim///a LONG name 01.AVI");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size_, 3000);
  EXPECT_EQ(vol_->findEntry(""), vol_->root_);
  EXPECT_EQ(vol_->findEntry("/"), vol_->root_);
  // '.' and '..' are not resolved as path parts, so they give no entry.
  EXPECT_EQ(vol_->findEntry("/DCIM/./Sub"), nullptr);
  EXPECT_EQ(vol_->findEntry("/DCIM/Sub/.."), nullptr);
  EXPECT_EQ(vol_->findEntry("/nope/deep.txt"), nullptr);
  std::vector<std::string> files;
  // Only README.TXT counts as a root file; the folders and .plixq are not listed.
  EXPECT_EQ(vol_->getRootFiles(&files), 1);
  EXPECT_EQ(files, std::vector<std::string>{"README.TXT"});
}

TEST_F(VolumeTest, RenameIsCheckedAndCarriedOutByTheVolume) {
  fatCard();
  int rc = 0;
  mtools("mmd", "::DRIVING ::A ::A/B ::Full ::Empty", &rc);
  ASSERT_EQ(rc, 0);
  tree()->write("/x", "x");
  for (const char* name : {"Full/x.txt", "src.txt", "Dest.TXT", "busy.txt"})
    mtools("mcopy", "'" + tree()->path("/x") + "' ::" + name, &rc);
  markLayout({"DRIVING"});
  ASSERT_EQ(open(), 0) << log();
  // Holding busy.txt open makes it a target that cannot be replaced (-EBUSY).
  auto busy = vol_->newFile(false, false, vol_->findEntry("/busy.txt"));
  ASSERT_TRUE(busy);

  using plix::RenameStep;
  struct Case {
    const char* from;
    const char* to;
    int result;
    RenameStep step;
    bool target_not_a_file;
  } cases[] = {
      {"/SRC.txt", "/src.TXT", 0, RenameStep::kDone, false},  // letter case only
      {"/none", "/x", -ENOENT, RenameStep::kSourceMissing, false},
      {"src.txt", "/x", -EINVAL, RenameStep::kSourceWithoutSlash, false},
      {"/DRIVING", "/Elsewhere", -EPERM, RenameStep::kSourceReserved, false},
      {"/src.txt", "/none/x", -ENOENT, RenameStep::kTargetFolderMissing, false},
      {"/A", "/A/B/C", -EINVAL, RenameStep::kTargetInsideSource, false},
      {"/src.txt", "dest.txt", -EINVAL, RenameStep::kTargetWithoutSlash, false},
      {"/src.txt", "/DRIVING/f.txt", -EPERM, RenameStep::kTargetReserved, false},
      {"/A", "/DRIVING", -EPERM, RenameStep::kTargetReserved, false},
      {"/src.txt", "/Full", -EISDIR, RenameStep::kTargetKept, true},
      {"/A", "/Full", -ENOTEMPTY, RenameStep::kTargetKept, true},
      {"/A", "/src.txt", -ENOTDIR, RenameStep::kTargetKept, false},
      {"/src.txt", "/busy.txt", -EBUSY, RenameStep::kTargetKept, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    plix::RenamePlan plan;
    // planRename stores in plan.step the check that stopped it, or kDone. It sets
    // target_not_a_file when the target is a folder, and only plans that return 0 are applied.
    EXPECT_EQ(vol_->planRename(c.from, c.to, &plan), c.result);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.target_not_a_file, c.target_not_a_file);
    if (c.result == 0) {
      EXPECT_EQ(vol_->applyRename(&plan), 0);
    }
  }
  // The case-only rename above left the stored name as "src.txt".
  ASSERT_TRUE(vol_->findEntry("/src.txt"));
  EXPECT_EQ(vol_->findEntry("/src.txt")->name_, "src.txt");

  // Replacing a file: the destination goes after the move and its stored
  // name stays.
  auto source = vol_->findEntry("/src.txt");
  plix::RenamePlan plan;
  ASSERT_EQ(vol_->planRename("/src.txt", "/dest.txt", &plan), 0);
  // plan.name keeps the stored spelling "Dest.TXT", not the "dest.txt" that was asked for.
  EXPECT_EQ(plan.name, "Dest.TXT");
  EXPECT_EQ(plan.target, vol_->findEntry("/Dest.TXT"));
  EXPECT_EQ(vol_->applyRename(&plan), 0);
  EXPECT_EQ(plan.step, RenameStep::kDone);
  EXPECT_FALSE(vol_->findEntry("/src.txt"));
  // The moved source entry now stands under the destination name.
  EXPECT_EQ(vol_->findEntry("/Dest.TXT"), source);
  // An empty folder is replaced by a folder, which keeps its content.
  ASSERT_EQ(vol_->planRename("/A", "/Empty", &plan), 0);
  EXPECT_TRUE(plan.target_not_a_file);
  EXPECT_EQ(vol_->applyRename(&plan), 0);
  EXPECT_TRUE(vol_->findEntry("/Empty/B"));
  EXPECT_FALSE(vol_->findEntry("/A"));

  // The handle is freed and the volume unloaded before fsck, which must report no findings.
  EXPECT_EQ(vol_->freeFile(busy->file_no_), 0);
  busy.reset();
  vol_.reset();
  EXPECT_EQ(cardtest::fsckFindings(fsckPartition(&rc)), "");
}

TEST_F(VolumeTest, ResultTextsAndVersionWarning) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0, "Ok"},
               {1, "Need format"},
               {4, "Retry (internal error)"},
               {12, "Not enough space for recovery data (need raw format)"},
               {15, "Device ioctl() error"},
               {16, "Unknown error"},
               {-1, "Unknown error"}};
  // Codes outside the table, such as 16 and -1, give "Unknown error".
  for (const Case& c : cases) EXPECT_STREQ(plix::resultText(c.code), c.text) << c.code;

  fatCard();
  markLayout({});
  uint16_t major = 2;
  // major sits 2 bytes into the record. A value of 2 against the current 3 logs a mismatch
  // warning, but loading still returns 0.
  pokeImage((8192 + 1) * 512 + 4 + 2, &major, 2);
  pokeImage((8192 + 7) * 512 + 4 + 2, &major, 2);
  ASSERT_EQ(open(2, 0x4), 0);
  EXPECT_NE(log().find("[/dev/mmcblk0p1] PLIX major version mismatch. this disk has 2.12, current version is 3.12. "
                       "May not work properly.\n"),
            std::string::npos);
}

TEST_F(VolumeTest, CacheOnlyForTheDaemonAndNoSecondStart) {
  fatCard();
  struct Case {
    int op;
    unsigned flags;
    int cache;
    bool cached;
  } cases[] = {{0, 0, 1 << 20, true}, {0, 0, 0, false}, {2, 0x4 | 0x2, 1 << 20, false}};
  markLayout({});
  // A cache pool is made only for op 0 with a nonzero size. The check run with flags 0x4|0x2 gets
  // none even when asked for 1 MiB.
  for (const Case& c : cases) {
    vol_.reset();
    int err = 0;
    testing::internal::CaptureStdout();
    vol_ = PLIX::create(&err, "/dev/mmcblk0p1", c.cache, c.op, c.flags);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, 0);
    EXPECT_EQ(vol_->cache_pool_ != nullptr, c.cached) << c.op;
  }
  // A loaded volume refuses a second init and logs its state, 2.
  EXPECT_EQ(vol_->init(), -1);
  EXPECT_NE(log().find("wrong state 2\n"), std::string::npos);
}

TEST_F(VolumeTest, OpenFileHandles) {
  fatCard();
  ASSERT_EQ(open(), 0);
  auto root = vol_->root_;
  auto a = vol_->newFile(true, false, root);
  ASSERT_TRUE(a);
  // Handle numbers start at 3; freeing 3 twice returns -2, and the next file gets 4.
  EXPECT_EQ(a->file_no_, 3);
  EXPECT_EQ(vol_->freeFile(3), 0);
  EXPECT_EQ(vol_->freeFile(3), -2);
  EXPECT_EQ(vol_->getFile(3), nullptr);
  auto b = vol_->newFile(false, true, root);
  EXPECT_EQ(b->file_no_, 4);
  std::vector<std::shared_ptr<PLIX::File>> direct;
  // Only b, created with the second flag set, is counted by getDirectFiles.
  EXPECT_EQ(vol_->getDirectFiles(&direct), 1);
  EXPECT_EQ(vol_->freeFile(4), 0);
  a->entry_.reset();
  b->entry_.reset();
}

TEST_F(VolumeTest, TuningSetters) {
  fatCard("-s 64");
  ASSERT_EQ(open(), 0);
  // "-s 64" gives 64 sectors, or 32768 bytes, per cluster; the default chunk is four clusters.
  EXPECT_EQ(vol_->write_alignment_, 32768u);
  EXPECT_EQ(vol_->write_chunksize_, 131072u);
  EXPECT_EQ(vol_->setWriteChunkSize(65536), 0);
  errno = 0;
  // 49152 is one and a half clusters and is refused with errno EINVAL, which keeps 65536, two
  // clusters.
  EXPECT_EQ(vol_->setWriteChunkSize(49152), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(vol_->write_chunksize_, 65536u);
}

TEST_F(VolumeTest, MountPointRules) {
  fatCard();
  ASSERT_EQ(open(), 0);
  vol_->setMountPoint("/mnt/extsd");
  EXPECT_EQ(vol_->stripMountPoint("/mnt/extsd/DCIM/a.avi"), "/DCIM/a.avi");
  // The mount point is stripped only when followed by '/'. A longer name, or the same text further
  // in, is left alone.
  EXPECT_EQ(vol_->stripMountPoint("/mnt/extsd2/a.avi"), "/mnt/extsd2/a.avi");
  EXPECT_EQ(vol_->stripMountPoint("/x/mnt/extsd/a.avi"), "/x/mnt/extsd/a.avi");
  // Only the exact device (or the daemon's own source) is this card's mount.
  tree()->write("/proc/mounts", tree()->path("/dev/mmcblk0p10") + " /mnt/other vfat rw 0 0\n");
  // mmcblk0p10 begins with the card's device name but is another partition, so it does not match.
  EXPECT_FALSE(vol_->findMountedPoint());
  tree()->write("/proc/mounts", "plix.fuse /mnt/ext\\040sd fuse.plix.fuse rw 0 0\n");
  EXPECT_TRUE(vol_->findMountedPoint());
  // The mount table writes a space as \040, which is decoded.
  EXPECT_EQ(vol_->mount_point_, "/mnt/ext sd");
}

TEST_F(VolumeTest, UnmountTriesForceThenLazyThreeTimes) {
  fatCard();
  ASSERT_EQ(open(), 0);
  tree()->write("/proc/mounts", "plix.fuse /mnt/extsd fuse.plix.fuse rw 0 0\n");
  runner::clear_journal();
  EXPECT_EQ(vol_->umount(), -1);
  // umount runs once with -f and then three times with -l, and the failure returns -1.
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"umount -f /mnt/extsd", "umount -l /mnt/extsd",
                                                         "umount -l /mnt/extsd", "umount -l /mnt/extsd"}));
  EXPECT_NE(log().find("umount /mnt/extsd failed\n"), std::string::npos);
}

TEST_F(VolumeTest, CheckerWaitsUntilTheDaemonIsGone) {
  fatCard();
  markLayout({});
  tree()->write("/proc/mounts", "plix.fuse /mnt/extsd fuse.plix.fuse rw 0 0\n");
  tree()->write("/proc/77/comm", "plix.fuse\n");
  // With the card mounted and process 77 named plix.fuse, the check returns 4, "Retry (internal
  // error)".
  EXPECT_EQ(open(2, 0x4), 4);
  EXPECT_NE(log().find("still mounted or in use by plix.fuse"), std::string::npos);
  // Sharing mode leaves the mount alone.
  EXPECT_EQ(open(2, 0x4 | 0x2), 0);
  // Once the mount and the process are gone the check goes on.
  tree()->write("/proc/mounts", "/dev/root / ext4 rw 0 0\n");
  std::filesystem::remove_all(tree()->path("/proc/77"));
  EXPECT_EQ(open(2, 0x4), 0);
}

TEST_F(VolumeTest, UnloadWritesTheExactFreeCount) {
  fatCard();
  // A stale free count in FSInfo.
  uint32_t stale = 5;
  // Byte 488 of the FSInfo sector is its free-cluster count; 5 is far below the real count.
  pokeImage((8192 + 1) * 512 + 488, &stale, 4);
  ASSERT_EQ(open(), 0);
  uint32_t counted = vol_->pbr_->free_count_;
  // 131072 one-sector clusters leave well over 100000 free, so the count was not taken from
  // FSInfo.
  EXPECT_GT(counted, 100000u);
  vol_.reset();
  std::vector<uint8_t> fsi = peekImage((8192 + 1) * 512 + 488, 4);
  uint32_t stored;
  memcpy(&stored, fsi.data(), 4);
  // Unloading writes the counted value back over the stale one.
  EXPECT_EQ(stored, counted);
  int rc = 0;
  std::string out = fsckPartition(&rc);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace
