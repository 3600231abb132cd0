/*
 * Drives PLIX file handles on an opened FAT32 card image and checks when buffered data reaches the
 * card, and in which runs, through the card driver's trace of device reads and writes. Each test
 * makes a root entry with entry() and may reserve its clusters with prepare(). It then opens a
 * handle with open(), clears the trace just before the step under test and filters the trace with
 * dataOps(). Content is checked again with copyOut, which releases the volume and reads the file
 * back with mtools, so a test is done with vol_ once it calls copyOut.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_pbr.h"

namespace {

using carddrv::TraceEntry;
using plix::PLIX;
using Entry = PLIX::DirEntry;
using File = PLIX::File;
using Trace = std::vector<TraceEntry>;

// Builds n test bytes. The i / 251 term makes v[i + 256] differ from v[i] by 1 or 2, so a block
// landed 256 or 512 bytes off never compares equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// Fixture over a card volume logging to /tmp/file.log; cl_ caches the cluster length in bytes and
// is set by card().
class FileTest : public cardtest::CardVolumeTest {
 protected:
  FileTest() : CardVolumeTest("/tmp/file.log") {}
  void TearDown() override {
    // Removes any hook a test set with clk::on_sleep before the base teardown, so a lambda
    // capturing the test's locals does not stay registered.
    clk::on_sleep(nullptr);
    CardVolumeTest::TearDown();
  }
  // A plain FAT32 card with `spc` sectors per cluster, opened; big enough
  // for the independent tools to take it as FAT32, unless `small`.
  void card(int spc, bool small = false) {
    // Without small, 70000 clusters of spc sectors, above the 65525 clusters a FAT32 volume needs;
    // with spc 8 that is 560000 sectors of 4096-byte clusters.
    uint64_t sectors = small ? 131072 : 70000ull * static_cast<uint64_t>(spc);
    ASSERT_NO_FATAL_FAILURE(openVolume(8192 + sectors, "-s " + std::to_string(spc)));
    cl_ = vol_->pbr_->cluster_length_;
  }
  std::shared_ptr<Entry> entry(const char* name) {
    // Each call adds a new record in the root, so tests that loop give every case its own name.
    auto e = vol_->newEntry(vol_->findEntry("/"), name, false, 0);
    EXPECT_TRUE(e) << name;
    return e;
  }
  std::shared_ptr<File> open(const std::shared_ptr<Entry>& e, bool direct = false) {
    // The second flag is passed as newFile's direct argument; only the header and trace tests open
    // with it set.
    return vol_->newFile(false, direct, e);
  }
  void prepare(const std::shared_ptr<Entry>& e, size_t bytes) {
    // __prepareClustersForWrite is called with the entry's chain_mutex_ held and must return 0; it
    // reserves clusters for bytes from offset 0, and the tests that call this then write with
    // kWriteFlagNoPrepare.
    std::lock_guard<std::mutex> lock(e->chain_mutex_);
    ASSERT_EQ(e->__prepareClustersForWrite(0, bytes), 0);
  }
  // Converts clusterOffset's byte offset into the 512-byte sector number that trace records carry.
  uint32_t sectorOf(uint32_t cluster) { return static_cast<uint32_t>(vol_->pbr_->clusterOffset(cluster) / 512); }
  // Device writes since the last clearTrace that fall in the entry's clusters.
  Trace dataOps(const std::shared_ptr<Entry>& e, char op) {
    Trace out;
    for (const TraceEntry& t : carddrv::trace()) {
      if (t.op != op) continue;
      for (const auto& r : e->fat_entries_) {
        // A record counts when its first sector lies inside one run of the chain (start cluster
        // r.entry, r.count clusters); a transfer that starts before the file's clusters is not
        // counted even if it overlaps them.
        uint32_t first = sectorOf(r.entry);
        uint32_t end = first + r.count * (cl_ / 512);
        if (t.first >= first && t.first < end) {
          out.push_back(t);
          break;
        }
      }
    }
    return out;
  }
  // Content of a root file as the independent tools read it.
  std::string copyOut(const std::string& name) {
    // Releases the volume before mtools opens the image; vol_ stays null for the rest of the test.
    vol_.reset();
    int rc = 0;
    std::string out = tree()->path("/out.bin");
    // -o lets mcopy overwrite out.bin; on failure the root listing is printed along with mcopy's
    // output.
    std::string text = mtools("mcopy", "-o '::" + name + "' '" + out + "'", &rc);
    EXPECT_EQ(rc, 0) << text << mtools("mdir", "-a ::");
    return tree()->read("/out.bin");
  }
  static std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

  uint32_t cl_ = 0;
};

TEST_F(FileTest, SmallWriteThenCloseWritesOneWholeCluster) {
  card(8);
  auto e = entry("clip.avi");
  auto f = open(e);
  auto data = pattern(100, 3);
  carddrv::clearTrace();
  // With no flags the 100 bytes stay in the handle's buffer while the entry's size already reads
  // 100.
  ASSERT_EQ(f->write(data.data(), 100, 0, 0, 0), 100);
  EXPECT_TRUE(dataOps(e, 'W').empty()) << "buffered until close";
  EXPECT_EQ(e->size_, 100);
  EXPECT_EQ(f->close(), 0);
  // Close writes the whole first cluster, 8 sectors for the 4096-byte clusters of card(8), not
  // just the one sector the bytes need; a second close on the same handle returns -1.
  EXPECT_EQ(dataOps(e, 'W'), (Trace{{'W', sectorOf(e->start_cluster_), cl_ / 512}}));
  EXPECT_EQ(f->close(), -1);
  EXPECT_TRUE(copyOut("clip.avi") == str(data));
}

TEST_F(FileTest, WholeChunksGoStraightOutUnlessTheTailIsProvisional) {
  card(8);
  struct Case {
    int32_t size_offset;
    uint32_t written_chunks;
    int32_t buffered;
  } cases[] = {{0, 3, 0}, {16, 2, 131072}};
  int n = 0;
  for (const Case& c : cases) {
    auto e = entry(("chunks" + std::to_string(n++) + ".bin").c_str());
    const size_t B = 131072;
    prepare(e, 4 * B);
    auto f = open(e);
    // The handle's buffer is one chunk, which is why 256 sectors make a chunk in the expected
    // trace.
    EXPECT_EQ(f->mdat_buffer_size_, B);
    auto data = pattern(3 * B, 9);
    carddrv::clearTrace();
    ASSERT_EQ(f->write(data.data(), data.size(), 0, c.size_offset, plix::kWriteFlagNoPrepare),
              static_cast<ssize_t>(data.size()));
    EXPECT_EQ(dataOps(e, 'W'), (Trace{{'W', sectorOf(e->start_cluster_), c.written_chunks * 256}}))
        << c.size_offset;
    EXPECT_EQ(f->mdat_length_, c.buffered);
    f->close();
  }
}

TEST_F(FileTest, ProvisionalTailIsContinuedWithoutFlushAndWrittenOnDiscontinuity) {
  card(8);
  auto e = entry("stream.mp4");
  prepare(e, 65536);
  auto f = open(e);
  vol_->setLogFlags(2);
  auto a = pattern(1000, 1);
  auto b = pattern(500, 2);
  carddrv::clearTrace();
  // With size_offset 8 the next write may continue at 992 = 1000 − 8 over the last 8 bytes, so 992
  // + 500 = 1492 bytes are buffered and none written.
  ASSERT_EQ(f->write(a.data(), a.size(), 0, 8, plix::kWriteFlagNoPrepare), 1000);
  ASSERT_EQ(f->write(b.data(), b.size(), 992, 0, plix::kWriteFlagNoPrepare), 500);
  EXPECT_TRUE(dataOps(e, 'W').empty());
  EXPECT_EQ(f->mdat_length_, 1492);
  // 8192 does not continue at 1492, so the buffer goes out first as one cluster of 8 sectors; the
  // log prints both offsets in hex, 0x2000 and 0x5d4.
  ASSERT_EQ(f->write(b.data(), 100, 8192, 0, plix::kWriteFlagNoPrepare), 100);
  EXPECT_EQ(dataOps(e, 'W'), (Trace{{'W', sectorOf(e->start_cluster_), 8}}));
  EXPECT_NE(log().find("discontinous: x2000 != x5d4"), std::string::npos) << log();
  vol_->setLogFlags(0);
  f->close();
  // The gap from 1492 to 8192 reads back as zeros.
  std::string expect = str(a).substr(0, 992) + str(b) + std::string(8192 - 1492, '\0') + str(b).substr(0, 100);
  EXPECT_TRUE(copyOut("stream.mp4") == expect);
}

TEST_F(FileTest, ParkedProvisionalBytesReachTheCardOnClose) {
  card(8);
  auto e = entry("parked.mp4");
  const size_t B = 131072;
  prepare(e, 2 * B);
  auto f = open(e);
  auto a = pattern(B - 100, 4);
  auto b = pattern(300, 5);
  ASSERT_EQ(f->write(a.data(), a.size(), 0, 0, plix::kWriteFlagNoPrepare), static_cast<ssize_t>(a.size()));
  carddrv::clearTrace();
  // a stops 100 bytes short of the 131072-byte buffer; b adds 300 with size_offset 250, so B + 200
  // bytes are held, more than one chunk, and still nothing reaches the card.
  ASSERT_EQ(f->write(b.data(), b.size(), B - 100, 250, plix::kWriteFlagNoPrepare), 300);
  EXPECT_TRUE(dataOps(e, 'W').empty());
  EXPECT_EQ(f->mdat_length_, static_cast<int32_t>(B + 200));
  // Close writes the parked bytes, and the size becomes B + 200, the end of b.
  f->close();
  EXPECT_EQ(e->size_, static_cast<int64_t>(B + 200));
  EXPECT_TRUE(copyOut("parked.mp4") == str(a) + str(b));
}

TEST_F(FileTest, UnalignedWriteIntoAFileReadsTheHeadOfItsCluster) {
  card(8);
  auto e = entry("old.bin");
  auto old = pattern(8192, 6);
  auto f = open(e);
  // 8192 bytes fill two 4096-byte clusters.
  ASSERT_EQ(f->write(old.data(), old.size(), 0, 0, 0), 8192);
  f->close();
  auto g = open(e);
  auto patch = pattern(10, 77);
  carddrv::clearTrace();
  // Offset 5000 falls in the second cluster, so the read below starts 8 sectors past the file's
  // first sector.
  ASSERT_EQ(g->write(patch.data(), 10, 5000, 0, 0), 10);
  // 904 bytes ahead of the write, rounded up to 512.
  EXPECT_EQ(dataOps(e, 'R'), (Trace{{'R', sectorOf(e->start_cluster_) + 8, 2}}));
  g->close();
  std::string expect = str(old);
  memcpy(expect.data() + 5000, patch.data(), 10);
  EXPECT_TRUE(copyOut("old.bin") == expect);
}

TEST_F(FileTest, ScatteredClustersAreReadAndWrittenInContiguousRuns) {
  card(8);
  auto e = entry("frag.bin");
  prepare(e, 6 * 4096);
  auto f = open(e);
  // Clusters c..c+2 and c+5, as a chain 7, 8, 9, 12 would be.
  uint32_t c = e->start_cluster_;
  // Replaces the chain with a run of three clusters and a run of one, two clusters apart.
  e->fat_entries_ = {{c, 3, {}}, {c + 5, 1, {}}};
  auto data = pattern(4 * 4096, 8);
  carddrv::clearTrace();
  ASSERT_EQ(f->write(data.data(), data.size(), 0, 0, plix::kWriteFlagNoPrepare), 16384);
  ASSERT_EQ(f->flush(), 0);
  // One transfer per run, 24 sectors for the three adjacent clusters and 8 for the lone one; the
  // read below follows the same runs.
  EXPECT_EQ(dataOps(e, 'W'), (Trace{{'W', sectorOf(c), 24}, {'W', sectorOf(c + 5), 8}}));
  carddrv::clearTrace();
  std::vector<uint8_t> back(16384);
  ASSERT_EQ(f->read(back.data(), back.size(), 0), 16384);
  EXPECT_EQ(back, data);
  EXPECT_EQ(dataOps(e, 'R'), (Trace{{'R', sectorOf(c), 24}, {'R', sectorOf(c + 5), 8}}));
  // 3 × 4096 + 5 is byte 5 of the fourth cluster, which the chain puts at c + 5; 4 × 4096 is past
  // the last run, so -1 comes back and the error is logged.
  EXPECT_EQ(f->__diskOffsetOf(3 * 4096 + 5, false), static_cast<int64_t>(vol_->pbr_->clusterOffset(c + 5)) + 5);
  EXPECT_EQ(f->__diskOffsetOf(4 * 4096, false), -1);
  EXPECT_NE(log().find("__diskOffsetOf error: no cluster available"), std::string::npos);
  f->close();
}

TEST_F(FileTest, RunsStopBelowTheTransferLimitOnChunkBoundaries) {
  card(128, true);  // 64 KiB clusters
  auto e = entry("long.bin");
  prepare(e, 2 << 20);
  auto f = open(e);
  auto data = pattern(2 << 20, 1);
  carddrv::clearTrace();
  ASSERT_EQ(f->write(data.data(), data.size(), 0, 0, plix::kWriteFlagNoPrepare), 2 << 20);
  uint32_t s = sectorOf(e->start_cluster_);
  // 2 MiB is 4096 sectors, sent as 1792 + 1792 + 512; each run is a whole number of 131072-byte
  // chunks (1792 sectors is seven) instead of one 4096-sector transfer.
  EXPECT_EQ(dataOps(e, 'W'), (Trace{{'W', s, 1792}, {'W', s + 1792, 1792}, {'W', s + 3584, 512}}));
  f->close();
}

TEST_F(FileTest, BacksOffTenMillisecondsPerRequestInFlightOncePerCall) {
  card(8);
  auto e = entry("busy.bin");
  auto f = open(e);
  std::vector<uint64_t> sleeps;
  clk::on_sleep([&](uint64_t us) { sleeps.push_back(us); });
  vol_->dev_ioctl_count_ += 2;  // two requests of other threads
  auto data = pattern(3 * 131072, 2);
  ASSERT_EQ(f->write(data.data(), data.size(), 0, 0, 0), static_cast<ssize_t>(data.size()));
  // The count is restored before the checks so close and teardown see its own value.
  vol_->dev_ioctl_count_ -= 2;
  // Three chunks are written in that call, yet one pause of 20000 µs is recorded: 10 ms for each
  // of the two requests counted in dev_ioctl_count_.
  EXPECT_EQ(sleeps, (std::vector<uint64_t>{20000}));
  f->close();
}

TEST_F(FileTest, ReadsAreClippedToTheSizeAndRefusedBeyondIt) {
  card(8);
  auto e = entry("r.bin");
  auto data = pattern(10000, 5);
  auto f = open(e);
  ASSERT_EQ(f->write(data.data(), data.size(), 0, 0, 0), 10000);
  f->flush();
  struct Case {
    int64_t off;
    size_t size;
    bool clip;
    ssize_t result;
  } cases[] = {
      {0, 0, true, 0},          {9000, 4000, true, 1000}, {5000, 100, true, 100},
      {10000, 10, true, 0},     {10001, 10, true, -EAGAIN}, {-1, 10, true, -EINVAL},
      {8192, 4096, false, 4096},
  };
  // The file is 10000 bytes. Clipped, 9000 + 4000 gives 1000, a read at the size gives 0, past it
  // -EAGAIN and a negative offset -EINVAL; unclipped, 4096 bytes from 8192 run past the size to
  // the end of the third cluster.
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(c.size);
    // __read is called with the handle's mutex_ held; the lock ends with each case.
    std::lock_guard<std::mutex> lock(f->mutex_);
    EXPECT_EQ(f->__read(buf.data(), c.size, c.off, c.clip), c.result) << c.off;
    if (c.result > 0 && c.clip) {
      EXPECT_EQ(0, memcmp(buf.data(), data.data() + c.off, static_cast<size_t>(c.result))) << c.off;
    }
  }
  f->close();
  char b;
  // After close the handle refuses reads with -EBADF.
  EXPECT_EQ(f->__read(&b, 1, 0, true), -EBADF);
}

TEST_F(FileTest, ReadsSeeBytesStillHeldByAnotherHandlesWriter) {
  card(8);
  auto e = entry("shared.bin");
  auto writer = open(e);
  auto reader = open(e);
  auto data = pattern(3000, 9);
  ASSERT_EQ(writer->write(data.data(), data.size(), 0, 0, 0), 3000);
  std::vector<uint8_t> buf(3000);
  // The writer has neither flushed nor closed, yet the second handle on the same entry reads its
  // 3000 bytes.
  ASSERT_EQ(reader->read(buf.data(), buf.size(), 0), 3000);
  EXPECT_EQ(buf, data);
  writer->close();
  reader->close();
}

TEST_F(FileTest, RefusedWritesTouchNothing) {
  card(64, true);  // 32 KiB clusters
  auto e = entry("big.bin");
  auto f = open(e);
  std::vector<uint8_t> one(100);
  // A size_offset larger than the write (5000 against 100 bytes) and a negative offset are both
  // refused with -EINVAL.
  EXPECT_EQ(f->write(one.data(), one.size(), 0, 5000, plix::kWriteFlagNoPrepare), -EINVAL);
  EXPECT_EQ(f->write(one.data(), one.size(), -4096, 0, 0), -EINVAL);
  // More than the card holds: no cluster for the end, nothing written.
  size_t too_big = static_cast<size_t>(vol_->pbr_->num_clusters_ + 8) * cl_;
  std::vector<uint8_t> huge(too_big);
  carddrv::clearTrace();
  EXPECT_EQ(f->write(huge.data(), huge.size(), 0, 0, 0), -ENOSPC);
  // On 32 KiB clusters a data cluster is 64 sectors, so records all below 64 sectors show that no
  // cluster of data went out.
  for (const TraceEntry& t : carddrv::trace()) EXPECT_LT(t.count, 64u) << "no data write";
  EXPECT_EQ(e->size_, 0);
  f->close();
}

// A cluster index past what a chain can hold must never wrap onto the
// file's first clusters.
TEST_F(FileTest, OffsetsPastTheLargestFileAreRefused) {
  card(8);
  auto e = entry("far.bin");
  auto f = open(e);
  auto data = pattern(cl_, 4);
  ASSERT_EQ(f->write(data.data(), data.size(), 0, 0, 0), static_cast<ssize_t>(cl_));
  f->flush();
  const int64_t wrapped = static_cast<int64_t>(cl_) << 32;  // index 2^32
  EXPECT_EQ(f->__diskOffsetOf(wrapped, false), -1);
  EXPECT_EQ(f->__diskOffsetOf(wrapped, true), -1);
  std::vector<uint8_t> other(100, 0xEE);
  // Both writes end past 0xFFFFFFFF, the largest FAT32 file size: the second starts 50 bytes below
  // it and carries 100.
  EXPECT_EQ(f->write(other.data(), other.size(), wrapped, 0, 0), -EFBIG);
  EXPECT_EQ(f->write(other.data(), other.size(), 0xFFFFFFFFLL - 50, 0, 0), -EFBIG);
  // The refused writes leave the size and the content as they were.
  EXPECT_EQ(e->size_, static_cast<int64_t>(cl_));
  f->close();
  EXPECT_TRUE(copyOut("far.bin") == str(data));
}

TEST_F(FileTest, ReservedFilesGrowWithTheStreamCircularOnesKeepTheirSize) {
  card(8);
  struct Case {
    bool circular;
    int64_t size_after;
    bool logged;
  } cases[] = {{false, 12288, true}, {true, 8192, false}};
  int n = 0;
  for (const Case& c : cases) {
    // Empties the log for each case so the logged check sees only this case's line.
    truncate(logFile().c_str(), 0);
    auto e = entry(("res" + std::to_string(n++) + ".avi").c_str());
    prepare(e, 8192);
    // The fields are set directly so the entry is a full reserved file of 8192 bytes.
    e->size_ = e->real_size_ = 8192;
    e->is_reserved_ = true;
    e->is_circular_ = c.circular;
    auto f = open(e);
    auto data = pattern(4096, 3);
    ASSERT_EQ(f->write(data.data(), data.size(), 8192, 0, plix::kWriteFlagNoPrepare), 4096);
    EXPECT_EQ(e->size_, c.size_after);
    EXPECT_EQ(e->real_size_, 12288);
    EXPECT_EQ(log().find("write: reserved file size changed to 12288 (offset 8192, size 4096) circular?0") !=
                  std::string::npos,
              c.logged);
    f->close();
    if (c.circular) {
      // The ring wraps: file offset 8192 is its first cluster again.
      EXPECT_EQ(peekImage(vol_->pbr_->clusterOffset(e->start_cluster_), 4096), data);
    }
    e->is_reserved_ = e->is_circular_ = false;
  }
}

TEST_F(FileTest, HeaderWritesRewriteWholeClustersAroundTheirBytes) {
  card(8);
  auto e = entry("movie.mp4");
  auto old = pattern(12288, 2);
  auto f = open(e);
  ASSERT_EQ(f->write(old.data(), old.size(), 0, 0, 0), 12288);
  f->close();
  // Reopens the written file as a direct handle for the header writes.
  auto d = open(e, true);
  auto head = pattern(100, 99);
  auto idx = pattern(700, 55);
  carddrv::clearTrace();
  ASSERT_EQ(d->write(head.data(), head.size(), 0, 0, plix::kWriteFlagMHDR), 100);
  // A 100-byte MHDR write rewrites the whole first cluster, 8 sectors, and the old bytes after the
  // 100 survive.
  EXPECT_EQ(dataOps(e, 'W'), (Trace{{'W', sectorOf(e->start_cluster_), 8}}));
  ASSERT_EQ(d->write(head.data(), head.size(), 0, 0, plix::kWriteFlagMHDR), 100);
  // A 700-byte MHDR2 write at 4096 lands in the second cluster; every other byte of the 12288-byte
  // file keeps its old value.
  ASSERT_EQ(d->write(idx.data(), idx.size(), 4096, 0, plix::kWriteFlagMHDR2), 700);
  // The alignment warning, when the card's clusters are not aligned, once.
  bool misaligned = vol_->pbr_->clusterOffset(e->start_cluster_) % 4096 != 0;
  std::string text = log();
  size_t first = text.find("MHDR offset misaligned");
  EXPECT_EQ(first != std::string::npos, misaligned);
  if (misaligned) {
    EXPECT_EQ(text.find("MHDR offset misaligned", first + 1), std::string::npos);
  }
  EXPECT_NE(log().find("(size%512) == 0"), std::string::npos);
  d->close();
  std::string expect = str(old);
  memcpy(expect.data(), head.data(), head.size());
  memcpy(expect.data() + 4096, idx.data(), idx.size());
  EXPECT_TRUE(copyOut("movie.mp4") == expect);
}

TEST_F(FileTest, TraceLinesNameTheWritingStep) {
  card(8);
  auto e = entry("traced.mp4");
  const size_t B = 131072;
  prepare(e, 8 * B);
  auto f = open(e, true);
  vol_->setLogFlags(3);
  auto data = pattern(3 * B + 100, 1);
  struct Step {
    size_t size;
    int64_t off;
    int32_t size_offset;
    uint32_t flags;
    const char* line;
  } steps[] = {
      {2 * B, 0, 0, plix::kWriteFlagNoPrepare, "{ DAT1.WR %5d    786 offset@"},
      {B - 50, 2 * B, 0, plix::kWriteFlagNoPrepare, nullptr},
      {100, 3 * B - 50, 0, plix::kWriteFlagNoPrepare, "{ DAT1.WR %5d    712 offset@"},
      {3 * B + 10, 4 * B, 16, plix::kWriteFlagNoPrepare, "{ DAT1.WR %5d    774 offset@"},
      {100, 0, 0, plix::kWriteFlagMHDR, "{ HEAD.WR %5d    588 offset@"},
      {512, 4096, 0, plix::kWriteFlagMHDR2, "{ HEAD.WR %5d    639 offset@"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(f->write(data.data(), s.size, s.off, s.size_offset, s.flags), static_cast<ssize_t>(s.size));
    if (s.line == nullptr) continue;
    char want[64];
    snprintf(want, sizeof want, s.line, f->file_no_);
    EXPECT_NE(log().find(want), std::string::npos) << want;
  }
  // The number is kept for the lines close logs; close must log both a begin and an end line of
  // its final data write.
  int handle = f->file_no_;
  f->close();
  char want[64];
  snprintf(want, sizeof want, "{ DAT1.WR %5d    917 offset@", handle);
  EXPECT_NE(log().find(want), std::string::npos) << want;
  snprintf(want, sizeof want, "} DAT1.WR %5d    917 offset@", handle);
  EXPECT_NE(log().find(want), std::string::npos) << want;
  vol_->setLogFlags(0);
}

TEST_F(FileTest, ClosingAnUnsecuredReservedFileLeavesItsRecord) {
  card(8);
  auto e = entry("held.avi");
  e->is_reserved_ = true;
  auto before = peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_), 32);
  auto f = open(e);
  // Marked dirty, the reserved entry still leaves its 32-byte directory record untouched on close,
  // and the handle can no longer be found by number.
  f->setDirty(true, true);
  EXPECT_EQ(f->close(), 0);
  EXPECT_FALSE(vol_->getFile(f->file_no_));
  EXPECT_EQ(peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_), 32), before);
  e->is_reserved_ = false;
}

TEST_F(FileTest, SyncWritesBufferAndRecord) {
  card(8);
  auto e = entry("synced.bin");
  auto f = open(e);
  auto data = pattern(777, 1);
  ASSERT_EQ(f->write(data.data(), data.size(), 0, 0, 0), 777);
  ASSERT_EQ(f->sync(), 0);
  // sync empties the handle's buffer.
  EXPECT_EQ(f->mdat_length_, 0);
  // The record on the card carries the size before any close.
  auto rec = peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_), 32);
  uint32_t size = 0;
  // Bytes 28 to 31 of a FAT directory record hold the file size, little-endian.
  memcpy(&size, rec.data() + 28, 4);
  EXPECT_EQ(size, 777u);
  EXPECT_EQ(peekImage(vol_->pbr_->clusterOffset(e->start_cluster_), 777), data);
  f->close();
}

}  // namespace
