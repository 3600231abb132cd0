/*
 * Tests the sector layer of plix::PLIX against a simulated card driver. Each test compares the
 * driver's trace of commands, or the card image bytes, with what a read or write should produce. A
 * trace entry is {op, first sector, count}, with op 'R' or 'W'. clearTrace limits the comparison
 * to the calls under test, and addFault makes a range of sectors fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Log.h"
#include "card_image_fixture.h"
#include "carddrv.h"

namespace {

using carddrv::TraceEntry;
using Trace = std::vector<TraceEntry>;

class SectorIoTest : public cardtest::CardImageTest {
 protected:
  void SetUp() override {
    CardImageTest::SetUp();
    makeCard(16384);
  }
};

// Byte i is seed + 13*i modulo 256, so seed 1 gives 1, 14, 27.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

TEST_F(SectorIoTest, PartialSectorWriteReadsPatchesAndWritesOnlyThatSector) {
  std::vector<uint8_t> old = pattern(1024, 1);
  pokeImage(0, old.data(), old.size());
  std::vector<uint8_t> data = pattern(10, 99);
  // Offset 1000 lies in sector 1 (bytes 512..1023), so only that sector is read, patched at bytes
  // 488..497 and written back.
  EXPECT_EQ(plix_->write(data.data(), 10, 1000, -1, -1), 10);
  EXPECT_EQ(carddrv::trace(), (Trace{{'R', 1, 1}, {'W', 1, 1}}));
  std::vector<uint8_t> expect = old;
  memcpy(expect.data() + 1000, data.data(), 10);
  EXPECT_EQ(peekImage(0, 1024), expect);
}

TEST_F(SectorIoTest, UnalignedWriteSplitsIntoHeadBodyAndTail) {
  std::vector<uint8_t> data = pattern(1536, 7);
  EXPECT_EQ(plix_->write(data.data(), data.size(), 256, -1, -1), 1536);
  // Bytes 256..1791 split into three parts: a partial head in sector 0, whole sectors 1 and 2 in
  // one write, and a partial tail in sector 3.
  EXPECT_EQ(carddrv::trace(),
            (Trace{{'R', 0, 1}, {'W', 0, 1}, {'W', 1, 2}, {'R', 3, 1}, {'W', 3, 1}}));
  EXPECT_EQ(peekImage(256, 1536), data);
  EXPECT_EQ(peekImage(0, 256), std::vector<uint8_t>(256, 0));
}

TEST_F(SectorIoTest, LongTransfersSplitAtTheMultiBlockLimits) {
  std::vector<uint8_t> data = pattern(3 << 20, 3);
  EXPECT_EQ(plix_->write(data.data(), data.size(), 1 << 20, -1, -1), 3 << 20);
  // 3 MiB from sector 2048 is cut into writes of 2048 sectors, which is the default 1 MiB limit.
  EXPECT_EQ(carddrv::trace(), (Trace{{'W', 2048, 2048}, {'W', 4096, 2048}, {'W', 6144, 2048}}));

  carddrv::clearTrace();
  ASSERT_EQ(plix_->setCmd18SizeMax(512 * 1024), 0);
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(plix_->read(back.data(), back.size(), 1 << 20, false), 3 << 20);
  EXPECT_EQ(back, data);
  // A 512 KiB read limit (1024 sectors) turns the same 6144 sectors into six reads.
  EXPECT_EQ(carddrv::trace().size(), 6u);
  EXPECT_EQ(plix_->__devIoctlCount(), 0);
}

TEST_F(SectorIoTest, LimitSettersRefuseOutOfRangeValues) {
  EXPECT_EQ(plix_->setCmd25SizeMax(1048576), 0);
  EXPECT_EQ(plix_->setCmd25SizeMax(1048577), -22);
  EXPECT_EQ(plix_->setCmd25SizeMax(0), -22);
  EXPECT_EQ(plix_->setCmd18SizeMax(-512), -22);
  // Refused sizes return -22 and leave each limit at 1 MiB.
  EXPECT_EQ(plix_->cmd25_size_max_, 1048576);
  EXPECT_EQ(plix_->cmd18_size_max_, 1048576);
}

TEST_F(SectorIoTest, CachedSectorsSplitTheDeviceReads) {
  ASSERT_EQ(plix_->createCache(1 << 20), 0);
  std::vector<uint8_t> img = pattern(20 * 512, 5);
  pokeImage(0, img.data(), img.size());
  std::vector<uint8_t> buf(1024);
  ASSERT_EQ(plix_->read(buf.data(), 1024, 13 * 512, true), 1024);
  carddrv::clearTrace();
  std::vector<uint8_t> out(10 * 512);
  ASSERT_EQ(plix_->read(out.data(), out.size(), 10 * 512, true), 10 * 512);
  // Sectors 13 and 14 come from the cache, so the card reads are 10..12 and 15..19.
  EXPECT_EQ(carddrv::trace(), (Trace{{'R', 10, 3}, {'R', 15, 5}}));
  EXPECT_EQ(out, std::vector<uint8_t>(img.begin() + 10 * 512, img.end()));

  // Without lookups the card is read, but the sectors land in the cache.
  carddrv::clearTrace();
  ASSERT_EQ(plix_->read(out.data(), 512, 30 * 512, false), 512);
  ASSERT_EQ(plix_->read(out.data(), 512, 30 * 512, false), 512);
  EXPECT_EQ(carddrv::trace(), (Trace{{'R', 30, 1}, {'R', 30, 1}}));
  uint8_t line[512];
  // A result of 0 means found: the uncached reads still filled the cache.
  EXPECT_EQ(plix_->lookupCache(30, line), 0);
}

TEST_F(SectorIoTest, FailedWriteLeavesNoUnwrittenDataInTheCache) {
  ASSERT_EQ(plix_->createCache(1 << 20), 0);
  std::vector<uint8_t> card = pattern(4 * 512, 11);
  pokeImage(40 * 512, card.data(), card.size());
  std::vector<uint8_t> buf(4 * 512);
  ASSERT_EQ(plix_->read(buf.data(), buf.size(), 40 * 512, true), 4 * 512);

  carddrv::Fault f;
  f.reads = false;
  f.first = 41;
  f.last = 41;
  carddrv::addFault(f);
  struct Case {
    int64_t offset;
    size_t size;
  } cases[] = {{40 * 512, 4 * 512}, {41 * 512 + 100, 10}, {40 * 512 + 500, 30}};
  for (const Case& c : cases) {
    std::vector<uint8_t> data = pattern(c.size, 200);
    EXPECT_EQ(plix_->write(data.data(), c.size, c.offset, -1, -1), -1);
    std::vector<uint8_t> back(4 * 512);
    ASSERT_EQ(plix_->read(back.data(), back.size(), 40 * 512, true), 4 * 512);
    // The cached view must match the card, so no patched but unwritten sector stays in the cache.
    EXPECT_EQ(back, peekImage(40 * 512, 4 * 512)) << c.offset;
  }
}

TEST_F(SectorIoTest, ReadErrorFailsTheWholeRead) {
  carddrv::Fault f;
  f.writes = false;
  f.first = 7;
  f.last = 7;
  carddrv::addFault(f);
  std::vector<uint8_t> buf(8 * 512);
  EXPECT_EQ(plix_->read(buf.data(), buf.size(), 0, true), -1);
  EXPECT_EQ(plix_->read(buf.data(), 10, 7 * 512 + 3, true), -1);
  // Sector 7 sits inside each read: among eight whole sectors, under a 10-byte partial read, and
  // as the second sector of 600 bytes read from sector 6.
  EXPECT_EQ(plix_->read(buf.data(), 600, 6 * 512, true), -1);
}

TEST_F(SectorIoTest, TraceLinesFollowTheLogFlags) {
  std::string log = tree()->path("/tmp/trace.log");
  ASSERT_EQ(corvaLog.redirect(log.c_str()), 0);
  plix_->setLogFlags(0x1 | 0x4);
  std::vector<uint8_t> data(512, 1);
  ASSERT_EQ(plix_->write(data.data(), 512, 512, -10, -3), 512);
  ASSERT_EQ(plix_->read(data.data(), 512, 1024, false), 512);
  corvaLog.redirect("/dev/stdout");
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Offsets and lengths print in hex, so 512 shows as 200 and 1024 as 400.
  EXPECT_NE(text.find("{ PLIX.WR   -10     -3 offset@             200 length      200 sectors#    1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{ RD offset@             400 length      200 sectors#    1\n"), std::string::npos);
  EXPECT_EQ(text.find("} "), std::string::npos);
}

TEST(SectorIoNoDevice, DeviceSizeWithoutDeviceIsAllOnes) {
  plix::PLIX p("/dev/mmcblk0p1", 0, 1, 0, 0);
  EXPECT_EQ(p.__getDeviceSize(), ~0ULL);
}

}  // namespace
