/*
 * Formats a card image with PLIX::format and checks the result byte by byte, by reopening it with
 * PLIX::create and with mtools and a FAT checker. rawFormat formats the whole device from a
 * PLIXFormatInfo built by config and then drops the volume; open reopens the partition and keeps
 * vol_ for inspection. Further tests replay the format's recorded writes one at a time to see what
 * a cut leaves, make the FSInfo writes fail, damage folder records and recovery blocks before
 * reopening, or format a partition that already holds files. Stdout is captured around create and
 * format because the layout table and recovery messages go there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "plix_dirent.h"
#include "plix_mbr.h"
#include "plix_pbr.h"

namespace {

using plix::PLIX;

// The partition starts at sector 8192 in every test below, leaving 2300000 sectors for it.
constexpr uint64_t kCardSectors = 8192 + 2300000;  // enough clusters for the FAT32 checker

class FormatTest : public cardtest::CardVolumeTest {
 protected:
  FormatTest() : CardVolumeTest("/tmp/format.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    // A blank card of kCardSectors; plix_ is reset so each test makes its own volume, and tree()
    // gets an empty /proc/mounts and the /dev/mmcblk0p1 path that open() passes.
    makeCard(kCardSectors);
    plix_.reset();
    tree()->write("/proc/mounts", "");
    tree()->write("/dev/mmcblk0p1", "");
  }
  static plix::PLIXFormatInfo config(std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>> folders) {
    // Folders are filled in order and folder_count is how many were given; snprintf into 12 bytes
    // cuts names to 11 characters. getSignature later returns length 7 for the signature set here.
    plix::PLIXFormatInfo info{};
    info.flags = 0x10;
    memcpy(info.signature, "TESTSIG", 7);
    int i = 0;
    for (const auto& [name, percent, size] : folders) {
      snprintf(info.folders[i].name, 12, "%s", name);
      info.folders[i].percent = percent;
      info.folders[i].size = size;
      ++i;
    }
    info.folder_count = static_cast<uint32_t>(i);
    return info;
  }
  // A raw format of the whole card; the result of PLIX::format.
  int rawFormat(const plix::PLIXFormatInfo& info, int mode = 0, const char* label = nullptr,
                std::string* out = nullptr) {
    vol_.reset();
    int err = 0;
    testing::internal::CaptureStdout();
    // Creates on the whole device path with op 1; a failed create returns -100 + err, apart from
    // format's own results.
    vol_ = PLIX::create(&err, "/dev/mmcblk0", 0, 1, info.flags);
    int r = vol_ ? vol_->format(&info, mode, label) : -100 + err;
    // Stdout holds the table format prints; vol_ is dropped so later peeks and tools see the card
    // alone.
    std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    vol_.reset();
    return r;
  }
  int open(int op, unsigned flags, std::string* out = nullptr) {
    vol_.reset();
    int err = 0;
    testing::internal::CaptureStdout();
    // Opens the partition with the given op and flags and returns create's error code; vol_ stays
    // set, or null, for the caller.
    vol_ = PLIX::create(&err, "/dev/mmcblk0p1", 0, op, flags);
    std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    return err;
  }
};

TEST_F(FormatTest, RawFormatLaysOutTheCard) {
  std::string out;
  ASSERT_EQ(rawFormat(config({{"AlwaysMovie", 60, 128}, {"Event", 20, 64}}), 0, nullptr, &out), 0) << log();
  // Each table row gives percent, size in MB and, after #, a count; AlwaysMovie's #6 matches the
  // six file records loaded below.
  EXPECT_NE(out.find("AlwaysMovie   60%   128 MB #6   \n"), std::string::npos) << out;
  EXPECT_NE(out.find("     Event   20%    64 MB #"), std::string::npos) << out;
  EXPECT_NE(out.find("    (free)         "), std::string::npos);
  std::vector<uint8_t> mbr = peekImage(0, 512);
  // Bytes 440 to 443 of the MBR are its disk signature field, set to "PLIX"; the boot sector's OEM
  // name at bytes 3 to 10 reads "PLIX1.0N" after a raw format.
  EXPECT_EQ(std::string(mbr.begin() + 440, mbr.begin() + 444), "PLIX");
  std::vector<uint8_t> bs = peekImage(8192 * 512, 512);
  EXPECT_EQ(std::string(bs.begin() + 3, bs.begin() + 11), "PLIX1.0N");

  // The card opens as a layout card with its configuration.
  ASSERT_EQ(open(2, 0x4, &out), 0) << log();
  EXPECT_NE(out.find("\nConfiguration:\n"), std::string::npos);
  EXPECT_NE(out.find("AlwaysMovie   60%   128 MB #6    -0    "), std::string::npos) << out;
  auto folder = vol_->findEntry("/AlwaysMovie");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->getChildCount(), 0);  // every file unused
  char sig[16];
  EXPECT_EQ(vol_->getSignature(sig, sizeof sig), 7);
  // The stored free count is the one the FAT shows.
  std::vector<uint8_t> fsi = peekImage(8192 * 512 + 512 + 488, 4);
  uint32_t stored_free;
  memcpy(&stored_free, fsi.data(), 4);
  EXPECT_EQ(stored_free, vol_->pbr_->free_count_);

  // The recovery block of the first folder: packed from sector 32.
  const plix::PLIXFolder& f = vol_->format_info_.folders[0];
  EXPECT_EQ(f.recovery_start_sector, 32u);
  std::vector<uint8_t> buf;
  std::vector<std::array<uint8_t, 32>> dir_runs;
  std::vector<const uint8_t*> infos;
  int total = vol_->loadRecoveryData(folder.get(), &f, &buf, &dir_runs, &infos);
  ASSERT_GT(total, 0);
  EXPECT_EQ(infos.size(), 6u);
  // 56 header bytes, 32 per directory run, 224 per file and 32 per recovery FAT entry; the sector
  // count rounds that total up to whole sectors, and the second folder's block starts right after
  // the first.
  EXPECT_EQ(total, static_cast<int>(56 + 32 * dir_runs.size() + 6 * 224 + 32 * f.recovery_fat_count));
  EXPECT_EQ(f.recovery_sectors, static_cast<uint32_t>((total + 511) / 512));
  EXPECT_EQ(vol_->format_info_.folders[1].recovery_start_sector, 32 + f.recovery_sectors);
  // The first file's records: three long names, then the short one marked
  // deleted, named after the folder.
  const uint8_t* first = infos[0];
  // 0x43 is 0x40, the last-record flag, with sequence 3, so three long-name records lead.
  EXPECT_EQ(first[96], 0x43);
  EXPECT_EQ(first[96 + 96], 0xE5);
  EXPECT_EQ(first[96 + 1], '1');  // units 27-: "1.avi"
  // Dropped so mdir reads the image without the volume open.
  vol_.reset();

  // An independent listing shows the folders and no files.
  std::string listing = mtools("mdir", "-/ -b ::");
  EXPECT_NE(listing.find("::/AlwaysMovie/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".avi"), std::string::npos) << listing;
}

TEST_F(FormatTest, FormattedSectorsByteByByte) {
  ASSERT_EQ(rawFormat(config({{"Drive", 50, 64}})), 0) << log();
  const uint64_t part = 8192ull * 512;
  std::vector<uint8_t> bs = peekImage(part, 512);
  auto u16 = [](const std::vector<uint8_t>& v, size_t o) { return static_cast<uint32_t>(v[o] | v[o + 1] << 8); };
  auto u32 = [&](const std::vector<uint8_t>& v, size_t o) { return u16(v, o) | u16(v, o + 2) << 16; };
  // After the jump come the FAT32 BPB fields: 512 bytes per sector, 32 sectors per 16 KiB cluster,
  // 8192 reserved sectors, 2 FATs, no root entries, media 0xF8, no hidden sectors, the partition's
  // size, 8192 sectors per FAT, root cluster 2, FSInfo at sector 1 and the backup boot sector at
  // 6.
  EXPECT_EQ(std::vector<uint8_t>(bs.begin(), bs.begin() + 3), (std::vector<uint8_t>{0xEB, 0x58, 0x90}));
  EXPECT_EQ(u16(bs, 11), 512u);
  EXPECT_EQ(bs[13], 32);
  EXPECT_EQ(u16(bs, 14), 8192u);
  EXPECT_EQ(bs[16], 2);
  EXPECT_EQ(u16(bs, 17), 0u);
  EXPECT_EQ(bs[21], 0xF8);
  EXPECT_EQ(u32(bs, 28), 0u);
  EXPECT_EQ(u32(bs, 32), kCardSectors - 8192);
  EXPECT_EQ(u32(bs, 36), 8192u);
  EXPECT_EQ(u32(bs, 44), 2u);
  EXPECT_EQ(u16(bs, 48), 1u);
  EXPECT_EQ(u16(bs, 50), 6u);
  EXPECT_EQ(bs[66], 0x29);
  // Bytes 71 to 89 hold a blank 11-byte label and the type "FAT32   ".
  EXPECT_EQ(std::string(bs.begin() + 71, bs.begin() + 90), "           FAT32   ");
  EXPECT_EQ(bs[510], 0x55);
  EXPECT_EQ(bs[511], 0xAA);
  EXPECT_EQ(peekImage(part + 6 * 512, 512), bs);

  std::vector<uint8_t> fsi = peekImage(part + 512, 512);
  // Standard FSInfo signatures at 0 and 484; between them come "pLix", the 16-bit values 12 and 3,
  // "XiLP" and, at byte 40, the first folder record with its name. Sector 7 holds a copy.
  EXPECT_EQ(u32(fsi, 0), 0x41615252u);
  EXPECT_EQ(std::string(fsi.begin() + 4 + 4, fsi.begin() + 4 + 8), "pLix");
  EXPECT_EQ(u16(fsi, 4), 12u);
  EXPECT_EQ(u16(fsi, 6), 3u);
  EXPECT_EQ(std::string(fsi.begin() + 4 + 32, fsi.begin() + 4 + 36), "XiLP");
  EXPECT_EQ(std::string(fsi.begin() + 4 + 36, fsi.begin() + 4 + 41), std::string("Drive"));
  EXPECT_EQ(u32(fsi, 484), 0x61417272u);
  EXPECT_EQ(fsi[510], 0x55);
  EXPECT_EQ(peekImage(part + 7 * 512, 512), fsi);

  // FAT: media entry, entry 1, root end of chain; the second FAT equals the
  // first.
  std::vector<uint8_t> fat = peekImage(part + 8192 * 512, 16);
  EXPECT_EQ(u32(fat, 0), 0x0FFFFFF8u);
  EXPECT_EQ(u32(fat, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32(fat, 8), 0x0FFFFFF8u);
  EXPECT_EQ(peekImage(part + 8192 * 512, 65536), peekImage(part + 16384 * 512, 65536));

  // The folder directory: ".", "..", then per file three long names and a
  // deleted short record with start cluster and size intact.
  uint32_t dir_cluster = u32(fsi, 4 + 36 + 28);
  uint64_t data = part + 24576ull * 512;
  std::vector<uint8_t> dir = peekImage(data + (dir_cluster - 2) * 16384ull, 6 * 32);
  EXPECT_EQ(std::string(dir.begin(), dir.begin() + 11), ".          ");
  EXPECT_EQ(std::string(dir.begin() + 32, dir.begin() + 43), "..         ");
  // ".." naming cluster 0 is the FAT convention for a parent that is the root.
  EXPECT_EQ(u16(dir, 32 + 26), 0u);
  // Long-name records 0x43, 0x02, 0x01 share the checksum at byte 13; the short record after them
  // is deleted (0xE5), archive attribute 0x20, size 64 MiB.
  EXPECT_EQ(dir[64], 0x43);
  EXPECT_EQ(dir[96], 0x02);
  EXPECT_EQ(dir[128], 0x01);
  EXPECT_EQ(dir[64 + 13], dir[128 + 13]);
  EXPECT_EQ(dir[160], 0xE5);
  EXPECT_EQ(dir[160 + 11], 0x20);
  EXPECT_EQ(u32(dir, 160 + 28), 64u << 20);
  // The start cluster's low 16 bits are at 26, the high ones at 20; 256 clusters of 16 KiB make 4
  // MiB.
  uint32_t file_cluster = u16(dir, 160 + 26) | u16(dir, 160 + 20) << 16;
  EXPECT_EQ((file_cluster - 2) % 256, 0u);  // on a 4 MiB boundary
  std::vector<uint8_t> link = peekImage(part + 8192 * 512 + file_cluster * 4ull, 4);
  // The first cluster links to the one right after it.
  EXPECT_EQ(u32(link, 0), file_cluster + 1);
}

// The boot sector carries the layout mark: a format cut at any write
// leaves a card that neither the card monitor (which reads the primary boot
// sector) nor the core takes for a layout card, and which is formatted
// again, or one that is whole: it opens clean and its backup boot sector is
// a copy of the primary.
TEST_F(FormatTest, AFormatCutAtAnyWriteLeavesTheCardUnmarkedOrWhole) {
  // Records every device write of the format with its first sector and data.
  carddrv::setWriteLog(true);
  ASSERT_EQ(rawFormat(config({{"Drive", 40, 64}, {"Event", 20, 64}})), 0) << log();
  const std::vector<carddrv::WriteRecord> writes = carddrv::writeLog();
  carddrv::setWriteLog(false);
  ASSERT_FALSE(writes.empty());

  // Back to the blank card, then the writes one by one.
  ASSERT_EQ(truncate(imagePath().c_str(), 0), 0);
  ASSERT_EQ(truncate(imagePath().c_str(), static_cast<off_t>(kCardSectors * 512)), 0);
  int fd = ::open(imagePath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint64_t part = 8192ull * 512;
  size_t marked_cuts = 0;
  // Applies write cut to the image through its own fd, then judges the card as it stands after
  // that many writes.
  for (size_t cut = 1; cut <= writes.size(); ++cut) {
    const carddrv::WriteRecord& w = writes[cut - 1];
    ASSERT_EQ(pwrite(fd, w.data.data(), w.data.size(), static_cast<off_t>(w.first) * 512),
              static_cast<ssize_t>(w.data.size()));
    std::vector<uint8_t> bs = peekImage(part, 512);
    std::string out;
    // kOptNoRepair and kOptNoUnmount make the open judge the card as cut rather than repair it.
    int err = open(2, plix::kOptNoRepair | plix::kOptNoUnmount, &out);
    const bool core_marked = err == 0;  // the check opens layout cards only
    const bool monitor_marked = std::string(bs.begin() + 3, bs.begin() + 10) == "PLIX1.0";
    // Unmarked for both, the card would be formatted again, so nothing more is asked of it.
    if (!core_marked && !monitor_marked) {
      vol_.reset();
      continue;
    }
    SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes.size()));
    ++marked_cuts;
    EXPECT_EQ(err, 0) << out << log();
    if (vol_) {
      EXPECT_FALSE(vol_->repairs_found_) << out;
    }
    vol_.reset();
    EXPECT_EQ(peekImage(part + 6 * 512, 512), bs) << "backup boot sector";
  }
  ::close(fd);
  // The last cut replays every write of a format that succeeded, so at least that one must count.
  EXPECT_GE(marked_cuts, 1u);
}

// A format whose FSInfo record cannot be written fails, and the card does
// not carry the mark.
TEST_F(FormatTest, AFormatWhoseFsInfoCannotBeWrittenFailsUnmarked) {
  struct Case {
    const char* what;
    uint32_t sector;
  } cases[] = {
      {"FSInfo", 8192 + 1},
      {"backup FSInfo", 8192 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh blank card.
    makeCard(kCardSectors);
    plix_.reset();
    carddrv::Fault f;
    f.reads = false;
    f.first = c.sector;
    f.last = c.sector;
    // One sector, the FSInfo at 8192 + 1 or its backup at 8192 + 7, is set to fail with reads off.
    carddrv::addFault(f);
    EXPECT_EQ(rawFormat(config({{"Drive", 40, 64}})), -1) << log();
    // Clears the added failure before the boot sector is checked and the next case runs.
    carddrv::reset();
    std::vector<uint8_t> bs = peekImage(8192ull * 512, 512);
    EXPECT_NE(std::string(bs.begin() + 3, bs.begin() + 10), "PLIX1.0");
  }
}

TEST_F(FormatTest, ReservedFileNamesEndWithATerminatorWhereTheRecordsHaveRoom) {
  // "<folder>_20170705_000001.avi": 25, 26 and 27 UTF-16 units; each file has
  // three long-name records. The unit after the name is 0x0000 wherever one
  // fits, then 0xFFFF to the end of the records.
  static const int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (const char* folder : {"Drive", "Normal", "Parking"}) {
    ASSERT_EQ(rawFormat(config({{folder, 50, 64}})), 0) << log();
    const uint64_t part = 8192ull * 512;
    std::vector<uint8_t> fsi = peekImage(part + 512, 512);
    // The folder's first cluster, read little-endian from byte 28 of its FSInfo record.
    uint32_t dir_cluster = static_cast<uint32_t>(fsi[4 + 36 + 28] | fsi[4 + 36 + 29] << 8 |
                                                 fsi[4 + 36 + 30] << 16 | fsi[4 + 36 + 31] << 24);
    std::vector<uint8_t> dir = peekImage(part + 24576ull * 512 + (dir_cluster - 2) * 16384ull, 6 * 32);
    std::vector<uint16_t> units;  // the 39 name units in order: records 0x01, 0x02, 0x43
    // Reading from 0x01 at byte 128 up to 0x43 at byte 64 puts the units in name order.
    for (int rec : {128, 96, 64})
      for (int p : kPos) units.push_back(static_cast<uint16_t>(dir[rec + p] | dir[rec + p + 1] << 8));
    std::string name = std::string(folder) + "_20170705_000001.avi";
    for (size_t i = 0; i < units.size(); ++i) {
      // For "Drive", 25 units: 0 to 24 are the name, 25 is 0x0000 and 26 to 38 are 0xFFFF;
      // "Parking" puts its 0x0000 at 27.
      uint16_t want = i < name.size() ? static_cast<uint16_t>(name[i]) : i == name.size() ? 0x0000 : 0xFFFF;
      EXPECT_EQ(units[i], want) << folder << " unit " << i;
    }
  }
}

TEST_F(FormatTest, FolderSizingAndConfigurationErrors) {
  struct Case {
    plix::PLIXFormatInfo info;
    int mode;
    const char* label;
    const char* message;
  } cases[] = {
      {config({{"A", 60, 128}, {"B", 50, 128}}), 0, nullptr, "folder percents add up to 110%, more than 100%\n"},
      {config({{"A", 1, 128}}), 0, nullptr, nullptr},  // fewer than 2 files
      {config({{"A", 50, 128}}), -1, nullptr, "wrong format mode -1\n"},
      {config({{"A", 50, 128}}), 0, "TWELVE_CHARS", "invalid volume label\n"},
      {config({{"A", 50, 128}}), 0, "A:B", "invalid volume label\n"},
  };
  // 60 + 50 = 110% is too much, 1% cannot hold two 128 MB files, mode -1 is unknown, a
  // 12-character label exceeds FAT's 11, and "A:B" carries a colon.
  for (const Case& c : cases) {
    makeCard(kCardSectors);
    plix_.reset();
    std::string out;
    EXPECT_EQ(rawFormat(c.info, c.mode, c.label, &out), -1);
    // The too-small case prints its explanation on stdout instead of logging a matched message.
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << c.message;
    } else {
      EXPECT_NE(out.find("needs to have at least 2 files. Please increase the percent (current 1%, minimum "),
                std::string::npos)
          << out;
    }
    // Nothing marked the card.
    std::vector<uint8_t> bs = peekImage(8192 * 512 + 3, 8);
    EXPECT_NE(std::string(bs.begin(), bs.end()), "PLIX1.0N");
  }
}

TEST_F(FormatTest, PartitionFormatKeepsRootFiles) {
  // A plain FAT card with 32 sectors per cluster, holding a 100000-byte KEEP.BIN and an empty
  // OLDDIR in its root.
  makeFatCard(kCardSectors, "-s 32");
  plix_.reset();
  tree()->write("/keep.bin", std::string(100000, 'k'));
  int rc = 0;
  mtools("mcopy", "'" + tree()->path("/keep.bin") + "' ::KEEP.BIN", &rc);
  mtools("mmd", "::OLDDIR", &rc);
  ASSERT_EQ(rc, 0);
  plix::PLIXFormatInfo info = config({{"Driving", 50, 64}});
  // Flags 0x1, mode 1 and label "CARD", with create given the partition path, format the existing
  // partition.
  info.flags = 0x1;
  int err = 0;
  testing::internal::CaptureStdout();
  vol_ = PLIX::create(&err, "/dev/mmcblk0p1", 0, 1, info.flags);
  int r = vol_ ? vol_->format(&info, 1, "CARD") : -1;
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0) << log() << out;
  EXPECT_NE(out.find("root size 100000 bytes"), std::string::npos) << out;
  vol_.reset();
  std::vector<uint8_t> bs = peekImage(8192 * 512, 512);
  // A partition format leaves "PLIX1.0P" where a raw format leaves "PLIX1.0N", and the label
  // padded to 11 characters at byte 71.
  EXPECT_EQ(std::string(bs.begin() + 3, bs.begin() + 11), "PLIX1.0P");
  EXPECT_EQ(std::string(bs.begin() + 71, bs.begin() + 82), "CARD       ");
  std::string listing = mtools("mdir", "-/ -b ::");
  EXPECT_NE(listing.find("::/KEEP.BIN"), std::string::npos) << listing;
  // The root file survives with its content; the subdirectory does not.
  EXPECT_EQ(listing.find("OLDDIR"), std::string::npos) << listing;
  mtools("mcopy", "::KEEP.BIN '" + tree()->path("/back.bin") + "'", &rc);
  EXPECT_EQ(tree()->read("/back.bin"), std::string(100000, 'k'));
}

TEST_F(FormatTest, CountsThatDoNotFitAreLowered) {
  // Every byte of the partition asked for: the FATs and directories leave
  // less, so the counts go down until the files fit.
  std::string out;
  ASSERT_EQ(rawFormat(config({{"One", 50, 64}, {"Two", 50, 64}}), 0, nullptr, &out), 0) << log() << out;
  int one = 0, two = 0;
  // Each sscanf skips the name, percent, size and "MB" tokens and reads the count after #.
  sscanf(out.c_str() + out.find("       One"), "%*s %*s %*s %*s #%d", &one);
  sscanf(out.c_str() + out.find("       Two"), "%*s %*s %*s %*s #%d", &two);
  uint64_t partition = (kCardSectors - 8192) * 512;
  EXPECT_LT(static_cast<uint64_t>(one + two) * (64 << 20), partition);
  // The partition is 2300000 sectors, 1177600000 bytes; half of it holds 8 whole 64 MiB files,
  // plus one gives 9 for One.
  EXPECT_EQ(one, static_cast<int>(partition / 2 / (64 << 20)) + 1);  // the share, rounded up
  EXPECT_LT(two, one);                                               // the last folder gave way
  // The lowered layout still opens as a layout card.
  ASSERT_EQ(open(2, 0x4), 0);
}

TEST_F(FormatTest, MissingFolderIsRebuiltFromItsRecoveryData) {
  ASSERT_EQ(rawFormat(config({{"Driving", 40, 64}, {"Parking", 30, 64}})), 0) << log();
  ASSERT_EQ(open(0, 0), 0);
  auto parking = vol_->findEntry("/Parking");
  ASSERT_TRUE(parking);
  int64_t off = parking->dir_ent_disk_off_;
  vol_.reset();
  uint8_t e5 = 0xE5;
  // 0xE5 over the first byte of the folder's directory record marks it deleted, so /Parking is
  // gone at the next open.
  pokeImage(static_cast<uint64_t>(off), &e5, 1);
  std::string out;
  // Op 0 notices the missing reserved folder, rebuilds it from its recovery data, and then finds
  // it.
  ASSERT_EQ(open(0, 0, &out), 0) << log();
  EXPECT_NE(out.find("reserved folder \"/Parking\" not found\n"), std::string::npos) << out;
  EXPECT_NE(out.find("recover Parking folder...\n"), std::string::npos);
  EXPECT_NE(out.find("recover Parking folder done successfully ("), std::string::npos);
  EXPECT_TRUE(vol_->findEntry("/Parking"));
  vol_.reset();
  int rc = 0;
  std::string fsck = fsckPartition(&rc);
  // The checker reclaims the clusters of unused reserved files (they look
  // deleted to it); the stored free count is exact for the FAT as written.
  unsigned long reclaimed = 0, stored = 0, really = 0;
  size_t at = fsck.find("Reclaimed ");
  ASSERT_NE(at, std::string::npos) << fsck;
  sscanf(fsck.c_str() + at, "Reclaimed %lu", &reclaimed);
  at = fsck.find("Free cluster summary wrong (");
  ASSERT_NE(at, std::string::npos) << fsck;
  sscanf(fsck.c_str() + at, "Free cluster summary wrong (%lu vs. really %lu)", &stored, &really);
  EXPECT_EQ(stored + reclaimed, really) << fsck;
}

TEST_F(FormatTest, FolderStillMissingAfterItsRebuildNeedsFormat) {
  ASSERT_EQ(rawFormat(config({{"Drive", 40, 64}})), 0) << log();
  // Rename the folder in its record and recovery block to a name that no
  // directory can carry: each rebuild makes a record the scan must drop.
  const uint64_t fsinfo = 8192ull * 512 + 512;
  // The first folder record starts at byte 40 of FSInfo and is 52 bytes: name at 0, recovery start
  // sector at 32, sector count at 36, checksum at 44.
  const uint64_t rec = fsinfo + 4 + 36;
  std::vector<uint8_t> folder = peekImage(rec, 52);
  uint32_t start, sectors;
  memcpy(&start, folder.data() + 32, 4);
  memcpy(&sectors, folder.data() + 36, 4);
  std::vector<uint8_t> block = peekImage(start * 512ull, sectors * 512ull);
  uint32_t total;
  // The block's first 4 bytes are the byte length the checksum covers; its name is at 4 and its
  // checksum at 48, zeroed while the new sum is computed.
  memcpy(&total, block.data(), 4);
  char name[12] = "a/b";
  memcpy(block.data() + 4, name, 12);
  memset(block.data() + 48, 0, 4);
  uint32_t sum = plix::recoveryChecksum(block.data(), total);
  memcpy(block.data() + 48, &sum, 4);
  pokeImage(start * 512ull, block.data(), block.size());
  memcpy(folder.data(), name, 12);
  memcpy(folder.data() + 44, &sum, 4);
  pokeImage(rec, folder.data(), 52);
  // The same record goes to the backup FSInfo at sector 7, six sectors on, so both copies agree.
  pokeImage(fsinfo + 6 * 512 + 4 + 36, folder.data(), 52);
  std::string out;
  // Open returns 1: the rebuild reports success, yet the root cannot be reloaded.
  EXPECT_EQ(open(0, 0, &out), 1) << out;
  EXPECT_NE(out.find("recover a/b folder done successfully"), std::string::npos) << out;
  EXPECT_NE(log().find("reloading Root failed (need fresh format!)"), std::string::npos);
}

TEST_F(FormatTest, DamagedRecoveryDataIsRefused) {
  ASSERT_EQ(rawFormat(config({{"Driving", 40, 64}})), 0) << log();
  ASSERT_EQ(open(0, 0), 0);
  plix::PLIXFolder f = vol_->format_info_.folders[0];
  auto folder = vol_->findEntry("/Driving");
  std::vector<uint8_t> buf;
  std::vector<std::array<uint8_t, 32>> runs;
  std::vector<const uint8_t*> infos;
  // A first load must succeed before the block is damaged.
  ASSERT_GT(vol_->loadRecoveryData(folder.get(), &f, &buf, &runs, &infos), 0);
  // Byte offset of the folder's recovery block on the card.
  uint64_t block = static_cast<uint64_t>(f.recovery_start_sector) * 512;
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"file record byte", 56 + 32 + 100, 0x12345678, "recovery loaded but invalid.\n"},
      {"stored length", 0, 99, "recovery loaded but invalid (wrong size 99, expected "},
      {"run beyond the volume", 56 + 32 + 224, 0x0FFFFFF0, "recovery loaded but invalid.\n"},
  };
  std::vector<uint8_t> good = peekImage(block, f.recovery_sectors * 512);
  // The first case changes a file record and leaves the checksum stale, the second stores length
  // 99, and the third puts 0x0FFFFFF0 into a run and stores a matching checksum.
  for (const Case& c : cases) {
    // Restores the good block first so each case damages only its own field.
    pokeImage(block, good.data(), good.size());
    std::vector<uint8_t> bad = good;
    memcpy(bad.data() + c.offset, &c.value, 4);
    if (c.offset != 0) {
      // Keep the checksum right so that only the bounds can catch it.
      if (std::string(c.what) == "run beyond the volume") {
        memset(bad.data() + 48, 0, 4);
        // The sum covers the stored length, read from the first three bytes, and f carries it as
        // the folder record would.
        uint32_t sum = plix::recoveryChecksum(bad.data(), good[0] | good[1] << 8 | good[2] << 16);
        memcpy(bad.data() + 48, &sum, 4);
        f.recovery_checksum = sum;
      }
    }
    pokeImage(block, bad.data(), bad.size());
    // Drops the volume's cache so the load reads the damaged block from the card.
    vol_->destroyCache();
    truncate(logFile().c_str(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vol_->loadRecoveryData(folder.get(), &f, &buf, &runs, &infos), -1) << c.what;
    testing::internal::GetCapturedStdout();
    EXPECT_NE(log().find(c.message), std::string::npos) << c.what;
    // A refused load leaves all three outputs empty.
    EXPECT_TRUE(buf.empty() && runs.empty() && infos.empty());
    // f is taken again from the volume's record, dropping the third case's checksum.
    f = vol_->format_info_.folders[0];
  }
  plix::PLIXFolder none = f;
  // A recovery start sector of 0 is refused without any log line.
  none.recovery_start_sector = 0;
  truncate(logFile().c_str(), 0);
  EXPECT_EQ(vol_->loadRecoveryData(folder.get(), &none, &buf, &runs, &infos), -1);
  EXPECT_EQ(log(), "");
}

}  // namespace
