/*
 * Tests the PBR boot-record reader, the FAT window and the cluster allocator on card images made
 * either by outside FAT tools or by the project's own formatter. Results are compared with what
 * mtools and fsck report about the same image. Damage is injected by overwriting bytes of the
 * image or by adding read and write faults to the card driver. carddrv's trace of reads and writes
 * shows exactly which sectors an operation touched. load() captures stdout around loadPbr(), pbr()
 * reaches the volume's boot record, and part() turns a partition-relative sector into an image
 * byte offset.
 */
#include "plix_pbr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <unistd.h>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "plix_mbr.h"

namespace {

using plix::FAT_ENT_EOC;
using plix::PBR;

class PbrTest : public cardtest::CardVolumeTest {
 protected:
  PbrTest() : CardVolumeTest("/tmp/pbr.log") {}
  // Loads the boot record while capturing standard output.
  int load(std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    int r = loadPbr();
    std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    return r;
  }
  PBR& pbr() { return *plix_->pbr_; }
  // The partition starts at sector 8192, so part(6), the backup boot sector, is byte 8198 * 512 =
  // 4,197,376; part(1) and part(7) are the primary and backup FSInfo sectors.
  uint64_t part(uint64_t sector) { return (8192 + sector) * 512; }
};

TEST_F(PbrTest, ReadsTheGeometryThatIndependentToolsSee) {
  // "-s 1" gives one 512-byte sector per cluster, which the PBR line checked below confirms.
  makeFatCard(8192 + 131072, "-s 1 -n HELLO");
  std::string x = tree()->path("/x.txt");
  tree()->write("/x.txt", std::string(5000, 'x'));
  int rc = 0;
  // 5000 bytes need ceil(5000 / 512) = 10 clusters, which is the chain checked at the end.
  mtools("mcopy", "'" + x + "' ::X.TXT", &rc);
  ASSERT_EQ(rc, 0);
  std::string out;
  ASSERT_EQ(load(&out), 0);
  EXPECT_NE(out.find("FAT32 detected.\n"), std::string::npos);
  EXPECT_NE(out.find("PBR cl 512, spc 1, bps 512\n"), std::string::npos);
  EXPECT_FALSE(pbr().is_plix_partition_);
  std::string info = mtools("minfo", "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Big fatlen=(\\d+)")));
  EXPECT_EQ(pbr().fat_sectors_, std::stoul(m[1]));
  ASSERT_TRUE(std::regex_search(info, m, std::regex("reserved \\(boot\\) sectors: (\\d+)")));
  EXPECT_EQ(pbr().reserved_sectors_, std::stoul(m[1]));
  EXPECT_EQ(pbr().root_start_cluster_, 2u);
  // The free count comes from the FAT and agrees with the directory tool.
  std::string dir = mtools("mdir", "::");
  ASSERT_TRUE(std::regex_search(dir, m, std::regex("([\\d ]+) bytes free")));
  // Drops the spaces that group the digits before parsing the number.
  std::string digits = std::regex_replace(std::string(m[1]), std::regex(" "), "");
  EXPECT_EQ(static_cast<uint64_t>(pbr().free_count_) * pbr().cluster_length_, std::stoull(digits));
  // The chain of the copied file as the FAT shows it.
  plix::ClusterRuns runs;
  bool damaged = true;
  // Cluster 2 is the root directory and must end its chain, either with the end mark or any value
  // from 0x0FFFFFF8 up; only then does the copied file start at the next cluster, 3.
  uint32_t first = pbr().getFatEntry(2) == FAT_ENT_EOC || pbr().getFatEntry(2) >= 0x0FFFFFF8 ? 3 : 0;
  ASSERT_EQ(first, 3u);
  EXPECT_EQ(pbr().getClusterChain(3, &runs, &damaged), 10u * 512);
  EXPECT_FALSE(damaged);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.front().count, 10u);
}

TEST_F(PbrTest, DamagedPrimaryFallsBackToTheBackup) {
  makeFatCard(8192 + 131072, "-s 1");
  std::vector<uint8_t> zero(512, 0);
  // Zeroing the primary boot sector removes its 55 AA signature; loading then succeeds from the
  // backup at part(6), and fails once that is zeroed too.
  pokeImage(part(0), zero.data(), 512);
  ASSERT_EQ(load(), 0);
  EXPECT_NE(log().find("PBR signature failed: 00 00, should be 55 aa\n"), std::string::npos);
  EXPECT_NE(log().find("PBR primary damaged!\n"), std::string::npos);
  EXPECT_EQ(pbr().root_start_cluster_, 2u);
  pokeImage(part(6), zero.data(), 512);
  EXPECT_EQ(load(), -1);
  EXPECT_NE(log().find("PBR backup signature failed: 00 00, should be 55 aa\n"), std::string::npos);
}

TEST_F(PbrTest, DamagedFsInfoFallsBackToTheBackup) {
  makeFatCard(8192 + 131072, "-s 1");
  // Overwrites the first four bytes of FSInfo, its lead tag; the second tag is still intact, as
  // the logged message shows.
  uint32_t bad = 0x12345678;
  pokeImage(part(1), &bad, 4);
  ASSERT_EQ(load(), 0);
  EXPECT_NE(log().find("PBR FSInfo tag1 tag2 failed: 12345678 61417272\n"), std::string::npos);
  EXPECT_NE(log().find("PBR primary FSInfo damaged!\n"), std::string::npos);
  pokeImage(part(7), &bad, 4);
  EXPECT_EQ(load(), -1);
}

TEST_F(PbrTest, LayoutMarkNeedsAValidRecord) {
  makeFatCard(8192 + 131072, "-s 1");
  // The mark is written into both boot sectors, yet it is not enough on its own: without a PLIX
  // record in FSInfo the volume loads as plain FAT32.
  pokeImage(part(0) + 3, "PLIX1.0P", 8);
  pokeImage(part(6) + 3, "PLIX1.0P", 8);
  ASSERT_EQ(load(), 0);
  EXPECT_FALSE(pbr().is_plix_partition_);
  EXPECT_NE(log().find("PLIX FSInfo invalid, operate in normal FAT32 mode\n"), std::string::npos);

  plix::PLIXFormatInfo info{};
  info.major = 3;
  info.minor = 12;
  info.magic1 = plix::PLIX_FSINFO_MAGIC1;
  info.magic2 = plix::PLIX_FSINFO_MAGIC2;
  memcpy(info.signature, "SIGNATURE123", 12);
  // The record sits at byte 4 of FSInfo, just after the lead tag, which stays valid.
  pokeImage(part(1) + 4, &info, sizeof info);
  std::string out;
  ASSERT_EQ(load(&out), 0);
  EXPECT_TRUE(pbr().is_plix_partition_);
  EXPECT_NE(out.find("PLIX(ver. 3.12) detected\n"), std::string::npos);
  EXPECT_EQ(memcmp(plix_->format_info_.signature, "SIGNATURE123", 12), 0);
}

// Each case starts from the good sector and writes the same bad field into both primary and
// backup, so the fallback cannot recover. Values, little-endian: 196,608 total sectors for a
// 131,072-sector partition, 3 sectors per cluster, a 65,536-sector FAT, root cluster 0x0FFFFFFF,
// FSInfo at sector 0, backup at 64, and 768 bytes per sector.
TEST_F(PbrTest, GeometryThatLeavesThePartitionIsRefused) {
  makeFatCard(8192 + 131072, "-s 1");
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"total sectors beyond the partition", 32, {0x00, 0x00, 0x03, 0x00}},
      {"sectors per cluster", 13, {3}},
      {"no data area", 36, {0x00, 0x00, 0x01, 0x00}},
      {"root cluster", 44, {0xff, 0xff, 0xff, 0x0f}},
      {"FSInfo or backup sector", 48, {0x00, 0x00}},
      {"FSInfo or backup sector", 50, {0x40, 0x00}},
      {"bytes per sector", 11, {0x00, 0x03}},
  };
  std::vector<uint8_t> good = peekImage(part(0), 512);
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
    pokeImage(part(0), bad.data(), 512);
    pokeImage(part(6), bad.data(), 512);
    EXPECT_EQ(load(), -1) << c.what;
    EXPECT_NE(log().find(c.what), std::string::npos) << c.what;
  }
}

TEST_F(PbrTest, GeometryBeyondTheDeviceIsRefusedBeforeTheFatIsRead) {
  // A 1.5 KiB card whose table and boot sector claim 2^31 sectors and
  // about 2^28 clusters.
  makeCard(3);
  // Partition at LBA 1 claiming 2^31 sectors on a 3-sector card.
  setPartition(0, 0x0C, 1, 0x80000000u);
  std::vector<uint8_t> boot(512, 0);
  // Writes n bytes of v little-endian at offset at.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) boot[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put(11, 512, 2);
  put(13, 8, 1);
  put(14, 32, 2);
  put(16, 2, 1);
  put(21, 0xF8, 1);
  put(32, 0x80000000u, 4);
  put(36, 2097152, 4);
  put(44, 2, 4);
  put(48, 1, 2);
  put(50, 6, 2);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  // The boot sector goes to byte 512, the partition's LBA 1.
  pokeImage(512, boot.data(), 512);
  carddrv::clearTrace();
  EXPECT_EQ(load(), -1);
  EXPECT_NE(log().find("PBR geometry invalid: total sectors beyond the device\n"), std::string::npos);
  // Nothing past the boot sector was read.
  for (const auto& t : carddrv::trace()) EXPECT_LE(t.first + t.count, 3u) << t.op << " " << t.first;
}

TEST_F(PbrTest, PartitionsStartingPastTheDeviceAreNeverRead) {
  // A card of 64 sectors whose table sends the partition past its end: the
  // sector-size probe and the boot record read nothing there.
  const uint32_t kCardSectors = 64;
  // LBA 16 starts inside the card, even though its 1000 sectors run past the end; only partitions
  // starting at or past sector 64 must log the beyond-the-device message. The sum is taken in 64
  // bits so a start of 0xFFFFFF00 cannot wrap.
  for (uint32_t lba : {16u, kCardSectors, 0x80000000u, 0xFFFFFF00u}) {
    makeCard(kCardSectors);
    setPartition(0, 0x0C, lba, 1000);
    carddrv::clearTrace();
    EXPECT_EQ(load(), -1) << lba;
    for (const auto& t : carddrv::trace())
      EXPECT_LE(uint64_t{t.first} + t.count, kCardSectors) << lba << ": " << t.op << " " << t.first;
    EXPECT_EQ(log().find("PBR partition starts beyond the device\n") != std::string::npos, lba >= kCardSectors) << lba;
  }
}

TEST_F(PbrTest, UnreadableFatWindowEndsTheFreeCountOnce) {
  makeFatCard(8192 + 131072, "-s 1");
  std::vector<uint8_t> boot = peekImage(part(0), 512);
  // Reserved sector count, little-endian at bytes 14 and 15; the FAT starts right after the
  // reserved sectors.
  uint32_t reserved = static_cast<uint32_t>(boot[14] | boot[15] << 8);
  carddrv::Fault f;
  f.writes = false;
  f.first = static_cast<uint32_t>(8192 + reserved);
  // Covers 1024 sectors, which is one FAT window.
  f.last = f.first + 1023;
  carddrv::addFault(f);
  EXPECT_EQ(load(), -1);
  std::string text = log();
  size_t n = 0;
  // Counts occurrences: the failed window must be reported once, not once per entry scanned.
  for (size_t at = text.find("fatbuf#0 read error"); at != std::string::npos; at = text.find("fatbuf#0 read error", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << text;
  EXPECT_NE(text.find("PBR FAT read error\n"), std::string::npos);
}

TEST_F(PbrTest, DataAreaOffTheGridWarns) {
  struct Case {
    const char* options;
    bool aligned;
  } cases[] = {
      {"-a -s 8 -R 33", false},  // data area off the cluster grid
      {"-a -s 8 -R 32", true},   // on the grid: some cluster meets a 4 MiB boundary
  };
  for (const Case& c : cases) {
    makeFatCard(8192 + 131072, c.options);
    // Per-case truncation keeps one case's warning from satisfying the next case's check.
    truncate(logFile().c_str(), 0);
    std::string out;
    ASSERT_EQ(load(&out), 0);
    EXPECT_EQ(pbr().aligned_4m_, c.aligned) << c.options;
    EXPECT_EQ(pbr().aligned_cluster_, c.aligned) << c.options;
    EXPECT_NE(out.find("DAT 0x"), std::string::npos);
    bool warned = log().find("WARN: Poor write performance may occur due to mis-aligend cluster start offset") !=
                  std::string::npos;
    EXPECT_EQ(warned, !c.aligned) << c.options;
    if (!c.aligned) {
      EXPECT_NE(log().find("e.g., mkfs.plix -f /dev/mmcblk0 /data/etc/plix.cfg driving\n"), std::string::npos);
    }
  }
}

TEST_F(PbrTest, FreshFormatPassesTheIndependentChecker) {
  // The free count leaving out three entries shows that num_clusters_ includes entries 0 and 1 as
  // well as root cluster 2.
  makeFormattedCard(8192 + 2200000);  // enough clusters for a FAT32 checker
  EXPECT_EQ(pbr().sectors_per_cluster_, 32u);
  EXPECT_EQ(pbr().reserved_sectors_, 8192u);
  EXPECT_EQ(pbr().fat_sectors_, 8192u);
  EXPECT_EQ(pbr().free_count_, pbr().num_clusters_ - 3);
  EXPECT_EQ(pbr().next_free_, 3u);
  EXPECT_EQ(pbr().getFatEntry(0), 0x0FFFFFF8u);
  EXPECT_EQ(pbr().getFatEntry(1), 0xFFFFFFFFu);
  EXPECT_EQ(pbr().getFatEntry(2), FAT_ENT_EOC);
  plix_->format_mode_ = 0;
  testing::internal::CaptureStdout();
  // write() must produce identical primary and backup sectors; bytes 71 to 89 are the blank volume
  // label followed by the FAT32 type field.
  ASSERT_EQ(pbr().write(), 0);
  testing::internal::GetCapturedStdout();
  std::vector<uint8_t> bs = peekImage(part(0), 512);
  EXPECT_EQ(std::string(bs.begin() + 3, bs.begin() + 11), "PLIX1.0N");
  EXPECT_EQ(std::string(bs.begin() + 71, bs.begin() + 90), "           FAT32   ");
  EXPECT_EQ(peekImage(part(6), 512), bs);
  int rc = 0;
  std::string out = fsckPartition(&rc);
  EXPECT_EQ(cardtest::fsckFindings(out), "") << out;
  int mrc = 0;
  mtools("mdir", "::", &mrc);
  EXPECT_EQ(mrc, 0);
}

TEST_F(PbrTest, WriteIsRefusedOutsideTheFormat) {
  makeFatCard(8192 + 131072, "-s 1");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(pbr().write(), -1);
  EXPECT_NE(log().find(" PBR write disallowed in case of normal using\n"), std::string::npos);
  EXPECT_EQ(pbr().markPLIX(nullptr), -1);
  EXPECT_NE(log().find("not in formatting mode\n"), std::string::npos);
}

TEST_F(PbrTest, SectorsPerClusterBySize) {
  struct Case {
    uint64_t sectors;
    uint32_t spc;
  } cases[] = {{16777216, 32}, {16777217, 64}, {33554432, 64}, {33554433, 128}, {1, 32}};
  makeCard(16384);
  for (const Case& c : cases) {
    plix::MBRPartition p{};
    p.lba = 8192;
    p.bytes_per_sector = 512;
    p.total_sectors = static_cast<uint32_t>(c.sectors);
    PBR pbr(plix_.get(), 1, &p);
    EXPECT_EQ(pbr.calcSecorsPerCluster(), c.spc) << c.sectors;
  }
}

// ---- FAT window and allocator ----

TEST_F(PbrTest, WindowMovesWriteBackDirtyWindows) {
  // A window is 131,072 entries, or 1024 FAT sectors at 4 bytes per entry; the card must hold more
  // than two windows.
  makeFormattedCard(15523840);
  ASSERT_GT(pbr().num_clusters_, 131072u * 2);
  ASSERT_EQ(pbr().setFatEntry(5, 6), 0u);
  EXPECT_TRUE(pbr().fatbuf_dirty_);
  carddrv::clearTrace();
  pbr().getFatEntry(131072);
  // FAT 1 starts after the partition's 8192 leading sectors and 8192 reserved sectors, and FAT 2
  // follows 8192 FAT sectors later.
  uint32_t fat1 = 8192 + 8192, fat2 = fat1 + 8192;
  // Moving to entry 131072 first writes the dirty first window to both FATs, then reads the second
  // window.
  EXPECT_EQ(carddrv::trace(), (std::vector<carddrv::TraceEntry>{
                                  {'W', fat1, 1024}, {'W', fat2, 1024}, {'R', fat1 + 1024, 1024}}));
  carddrv::clearTrace();
  // Entry 131071 is the last entry of the first window, so reading it reloads that window and
  // finds it free.
  EXPECT_EQ(pbr().getFatEntry(131071), 0u);
  EXPECT_EQ(pbr().getFatEntry(5), 6u);
  EXPECT_EQ(carddrv::trace(), (std::vector<carddrv::TraceEntry>{{'R', fat1, 1024}}));
  // The same value again leaves the window clean.
  ASSERT_EQ(pbr().setFatEntry(5, 6), 0u);
  EXPECT_FALSE(pbr().fatbuf_dirty_);
  // Indexes beyond the FAT are refused, entries 0 and 1 stay writable.
  EXPECT_EQ(pbr().getFatEntry(pbr().fat_clusters_), FAT_ENT_EOC);
  EXPECT_EQ(pbr().setFatEntry(pbr().fat_clusters_ + 5, 7), FAT_ENT_EOC);
  EXPECT_EQ(pbr().setFatEntry(1, 0xFFFFFFFF), 0u);
}

TEST_F(PbrTest, AllocatorCases) {
  makeFormattedCard(8192 + 2 * 1024 * 1024);
  uint32_t free0 = pbr().free_count_;
  plix::ClusterRuns runs;
  // Allocation starts at next_free (3), links 3, 4 and 5 into one run, and returns the first
  // cluster.
  EXPECT_EQ(pbr().allocClusters(3, false, false, &runs), 3u);
  EXPECT_EQ(pbr().getFatEntry(3), 4u);
  EXPECT_EQ(pbr().getFatEntry(4), 5u);
  EXPECT_EQ(pbr().getFatEntry(5), FAT_ENT_EOC);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.front().entry, 3u);
  EXPECT_EQ(runs.front().count, 3u);
  EXPECT_EQ(pbr().free_count_, free0 - 3);

  // Free clusters 10, 11 and 20 only: two runs.
  uint32_t n = pbr().num_clusters_;
  for (uint32_t c = 6; c < n; ++c)
    if (c != 10 && c != 11 && c != 20) pbr().setFatEntry(c, FAT_ENT_EOC);
  runs.clear();
  EXPECT_EQ(pbr().allocClusters(3, false, false, &runs), 10u);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.front().entry, 10u);
  EXPECT_EQ(runs.front().count, 2u);
  EXPECT_EQ(runs.back().entry, 20u);
  EXPECT_EQ(runs.back().count, 1u);
  EXPECT_EQ(pbr().free_count_, 0u);

  // Running out midway gives everything back.
  pbr().freeClusterChain(10);
  EXPECT_EQ(pbr().free_count_, 3u);
  runs.clear();
  // Four clusters cannot be had from three, so the call fails with the end mark and every partly
  // made link is returned to 0.
  EXPECT_EQ(pbr().allocClusters(4, false, false, &runs), FAT_ENT_EOC);
  for (uint32_t c : {10u, 11u, 20u}) EXPECT_EQ(pbr().getFatEntry(c), 0u) << c;
  EXPECT_EQ(pbr().free_count_, 3u);
}

TEST_F(PbrTest, NewChainsStartOnFourMebibyteBoundaries) {
  // Above 16 GiB: 64 KiB clusters, a 4 MiB boundary every 64 clusters.
  makeFormattedCard(8192 + 34000000);
  ASSERT_EQ(pbr().cluster_length_, 65536u);
  plix::ClusterRuns runs;
  uint32_t a = pbr().allocClusters(1, false, true, &runs);
  uint32_t b = pbr().allocClusters(1, false, true, &runs);
  EXPECT_EQ((a - 2) % 64, 0u);
  EXPECT_EQ((b - 2) % 64, 0u);
  EXPECT_NE(a, b);
  // Without the boundary request, allocation continues from the cluster right after b.
  EXPECT_EQ(pbr().allocClusters(1, false, false, &runs), b + 1);
}

TEST_F(PbrTest, ChainWalksEndOnDamageAndLoops) {
  makeFormattedCard(8192 + 2 * 1024 * 1024);
  uint32_t n = pbr().num_clusters_;
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> links;  // cluster -> value
    uint64_t clusters;
    bool damaged;
  } cases[] = {
      {{{100, 101}, {101, FAT_ENT_EOC}}, 2, false},
      {{{100, 101}, {101, 0xFFFFFFFF}}, 2, false},
      {{{100, 101}, {101, 1}}, 2, true},
      {{{100, 101}, {101, 0}}, 2, true},
      {{{100, 101}, {101, n}}, 2, true},
      {{{100, 101}, {101, 0x0FFFFFF7}}, 2, true},
      {{{100, 101}, {101, 102}, {102, 100}}, 0, true},  // loop: ends, damaged
  };
  for (const Case& c : cases) {
    for (auto [k, v] : c.links) pbr().setFatEntry(k, v);
    plix::ClusterRuns runs;
    bool damaged = false;
    uint64_t bytes = pbr().getClusterChain(100, &runs, &damaged);
    EXPECT_EQ(damaged, c.damaged);
    if (c.clusters != 0) {
      EXPECT_EQ(bytes, c.clusters * pbr().cluster_length_);
    }
    pbr().freeClusterChain(100);  // ends too
    // Clears every link so the next case walks from a clean table.
    for (auto [k, v] : c.links) pbr().setFatEntry(k, 0);
  }
}

// The chain runs 100 to far to far + 1, then ends, crossing from the first window into the second.
// If the second window cannot be loaded, the walk counts 100 and far, stops and reports damage
// instead of a clean end. The second fault spans both FATs' first windows, so the dirty window
// cannot be written back and the move is impossible.
TEST_F(PbrTest, FatWindowThatCannotBeHadIsDamageNotAnEndOfChain) {
  makeFormattedCard(15523840);
  const uint32_t far = PBR::kFatWindowEntries + 5;  // in the second window
  const uint32_t fat1 = 8192 + 8192, fat2 = fat1 + 8192;
  ASSERT_EQ(pbr().setFatEntry(far, far + 1), 0u);
  ASSERT_EQ(pbr().setFatEntry(far + 1, FAT_ENT_EOC), 0u);
  ASSERT_EQ(pbr().setFatEntry(100, far), 0u);
  ASSERT_EQ(pbr().flushFatBuf(), 0);
  struct Case {
    const char* what;
    bool dirty;  // the first window holds a change when the second is asked for
    carddrv::Fault fault;
  } cases[] = {
      {"second window unreadable", false, {true, false, fat1 + 1024, fat1 + 2047}},
      {"dirty first window unwritable", true, {false, true, fat1, fat2 + 1023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading entry 100 makes the first window the loaded one at the start of every case.
    ASSERT_EQ(pbr().getFatEntry(100), far);
    if (c.dirty) {
      ASSERT_EQ(pbr().setFatEntry(200, FAT_ENT_EOC), 0u);
    }
    carddrv::addFault(c.fault);
    plix::ClusterRuns runs;
    bool damaged = false;
    EXPECT_EQ(pbr().getClusterChain(100, &runs, &damaged), 2ull * pbr().cluster_length_);
    EXPECT_TRUE(damaged);
    // A single read still answers the end mark.
    EXPECT_EQ(pbr().getFatEntry(far), FAT_ENT_EOC);
    // Clears the injected faults, after which the full three-cluster chain is seen again.
    carddrv::reset();
    EXPECT_EQ(pbr().getFatEntry(far), far + 1);
    bool damaged_after = true;
    EXPECT_EQ(pbr().getClusterChain(100, &runs, &damaged_after), 3ull * pbr().cluster_length_);
    EXPECT_FALSE(damaged_after);
    // Undoes the change that made the window dirty so the next case starts from the same table.
    if (c.dirty) {
      ASSERT_EQ(pbr().setFatEntry(200, 0), 0u);
    }
  }
}

}  // namespace
