/*
 * Tests the volume's sector cache on a PLIX object built directly, with no card loaded.
 * createCache turns a byte count into 512-byte lines and a power-of-two count of hash heads, and
 * allows only one cache at a time. updateCache and lookupCache store and find sectors, and
 * eviction is first in, first out. A chain or ring slot pointing outside the pool makes the cache
 * log the damage and reset. The hash is pinned to reference values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Log.h"
#include "device_tree.h"
#include "plix.h"

namespace {

class SectorCacheTest : public testsupport::DeviceTreeTest {
 protected:
  std::vector<uint8_t> sector(uint8_t fill) { return std::vector<uint8_t>(512, fill); }
  // Reports a lookup hit and hands back the sector's first byte, which each test fills with a
  // value tied to the sector.
  bool cached(uint32_t s, uint8_t* fill = nullptr) {
    uint8_t buf[512];
    if (p_.lookupCache(s, buf) != 0) return false;
    if (fill != nullptr) *fill = buf[0];
    return true;
  }
  // Sends corvaLog to a temporary file while fn runs, then points it back at stdout and returns
  // what was logged.
  std::string logOf(const std::function<void()>& fn) {
    std::string file = tree()->path("/tmp/cache.log");
    corvaLog.redirect(file.c_str());
    fn();
    corvaLog.redirect("/dev/stdout");
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(file.c_str());
    return ss.str();
  }
  plix::PLIX p_{"/dev/mmcblk0p1", 0, 1, 0, 0};
};

TEST_F(SectorCacheTest, SizesAndTheirLines) {
  // Lines are bytes / 512; for example, 3 MB = 3145728 bytes gives 6144 lines, and the expected
  // head counts are all powers of two.
  struct Case {
    int bytes;
    int lines;
    int heads;
    const char* line;
  } cases[] = {
      {1048576, 2048, 1024, "PLIX Cache size: 1 MB\n"},
      {524288, 1024, 1024, "PLIX Cache size: 512 KB\n"},
      {67108864, 131072, 65536, "PLIX Cache size: 64 MB\n"},
      {3 << 20, 6144, 2048, "PLIX Cache size: 3 MB\n"},
  };
  for (const Case& c : cases) {
    std::string log = logOf([&] { ASSERT_EQ(p_.createCache(c.bytes), 0); });
    EXPECT_EQ(p_.cache_size_, c.lines);
    EXPECT_EQ(p_.cache_hash_size_, c.heads);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(p_.createCache(c.bytes), -1);  // one cache at a time
    p_.destroyCache();
  }
  // 100 bytes cannot hold one 512-byte line, so creation fails.
  EXPECT_EQ(p_.createCache(100), -1);  // no line would fit
}

TEST_F(SectorCacheTest, EvictionIsFirstInFirstOut) {
  ASSERT_EQ(p_.createCache(4 * 512), 0);
  for (uint32_t s = 1; s <= 4; ++s) ASSERT_EQ(p_.updateCache(s, sector(s).data()), 0);
  // Neither the hit nor the overwrite below moves sector 1 or 2 in the order, so sector 5 evicts 1
  // and sector 6 evicts 2.
  EXPECT_TRUE(cached(1));                             // a hit does not renew
  ASSERT_EQ(p_.updateCache(2, sector(0x22).data()), 0);  // nor does an overwrite
  ASSERT_EQ(p_.updateCache(5, sector(5).data()), 0);
  EXPECT_FALSE(cached(1));
  uint8_t fill = 0;
  EXPECT_TRUE(cached(2, &fill));
  EXPECT_EQ(fill, 0x22);
  ASSERT_EQ(p_.updateCache(6, sector(6).data()), 0);
  EXPECT_FALSE(cached(2));
  for (uint32_t s : {3u, 4u, 5u, 6u}) EXPECT_TRUE(cached(s, &fill) && fill == s) << s;
}

TEST_F(SectorCacheTest, ManySectorsSharingChainsStayConsistent) {
  ASSERT_EQ(p_.createCache(64 * 512), 0);
  // 1024 heads and 5000 sectors: long chains and many evictions.
  for (uint32_t s = 0; s < 5000; ++s) ASSERT_EQ(p_.updateCache(s * 1024, sector(s & 0xff).data()), 0);
  for (uint32_t s = 0; s < 5000; ++s) {
    uint8_t fill = 0;
    bool hit = cached(s * 1024, &fill);
    EXPECT_EQ(hit, s >= 5000 - 64) << s;
    if (hit) {
      EXPECT_EQ(fill, s & 0xff);
    }
  }
}

TEST_F(SectorCacheTest, CorruptChainResetsTheCache) {
  ASSERT_EQ(p_.createCache(8 * 512), 0);
  ASSERT_EQ(p_.updateCache(9, sector(9).data()), 0);
  ASSERT_EQ(p_.updateCache(10, sector(10).data()), 0);
  // The mask picks the bucket, which works because the head count is a power of two; a pointer
  // outside the pool is then planted in the chain.
  uint32_t h = plix::hashSector(9) & static_cast<uint32_t>(p_.cache_hash_size_ - 1);
  p_.cache_hash_table_[h]->next = reinterpret_cast<plix::PLIXCacheLine*>(0x10);
  std::string log = logOf([&] { EXPECT_FALSE(cached(9)); });
  EXPECT_NE(log.find("cache corrupted, hash"), std::string::npos);
  EXPECT_NE(log.find("reset cache...\n"), std::string::npos);
  EXPECT_FALSE(cached(10));  // empty after the reset
  ASSERT_EQ(p_.updateCache(11, sector(11).data()), 0);
  EXPECT_TRUE(cached(11));

  // A ring slot pointing outside the pool: the update resets and refuses.
  p_.destroyCache();
  ASSERT_EQ(p_.createCache(2 * 512), 0);
  ASSERT_EQ(p_.updateCache(1, sector(1).data()), 0);
  ASSERT_EQ(p_.updateCache(2, sector(2).data()), 0);
  p_.cache_lrus_[p_.start_lru_index_] = reinterpret_cast<plix::PLIXCacheLine*>(0x20);
  // The refused update leaves an empty cache, so neither the old sector nor the new one is found.
  logOf([&] { EXPECT_EQ(p_.updateCache(3, sector(3).data()), -1); });
  EXPECT_FALSE(cached(1));
  EXPECT_FALSE(cached(3));
}

TEST_F(SectorCacheTest, NoCacheMissesAndStoresNothing) {
  // Without createCache there are no lines, so the update fails and nothing is stored.
  EXPECT_EQ(p_.updateCache(1, sector(1).data()), -1);
  EXPECT_FALSE(cached(1));
}

TEST(SectorHash, KnownValues) {
  // Reference values of the six-step 32-bit integer mix.
  EXPECT_EQ(plix::hashSector(0), 0x6b4ed927u);
  EXPECT_EQ(plix::hashSector(1), 0xb48681b6u);
  EXPECT_EQ(plix::hashSector(8192), 0x005afe73u);
}

}  // namespace
