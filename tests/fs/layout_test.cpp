/*
 * Checks the layout helpers without a card. One test covers computeGeometry's cluster size,
 * reserved area, FAT size and data start for several card sizes and partition starts. The other
 * covers the OEM-name and magic tests that tell a layout card from plain FAT32, and the byte
 * offsets of the on-disk records.
 */
#include "plix_layout.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Layout, GeometryOfAFreshFormat) {
  struct Case {
    uint32_t first, total;
    uint32_t s, r, n, f, c, data;
  } cases[] = {
      // 15,523,840-sector card, raw format.
      {8192, 15515648, 32, 8192, 3785, 8192, 484096, 24576},
      // 62,333,952-sector card.
      {8192, 62333952 - 8192, 128, 8192, 0, 8192, 486728, 24576},
      // exactly 8 GiB and one sector more.
      {8192, 16777216, 32, 8192, 0, 8192, 0, 24576},
      {8192, 16777217, 64, 8192, 0, 8192, 0, 24576},
      // partitions at 2048 and at 16384.
      {2048, 4000000, 32, 14336, 0, 8192, 0, 30720},
      {16384, 4000000, 32, 16384, 0, 8192, 0, 32768},
  };
  // first_data_sector is the reserved sectors plus two FAT copies, e.g. 14336 + 2 * 8192 = 30720,
  // and partition start plus data start is a multiple of 8192: 2048 + 30720 = 32768.
  for (const Case& c : cases) {
    plix::PLIXGeometry g{};
    ASSERT_TRUE(plix::computeGeometry(c.first, c.total, &g)) << c.total;
    EXPECT_EQ(g.sectors_per_cluster, c.s) << c.total;
    EXPECT_EQ(g.reserved_sectors, c.r) << c.total;
    EXPECT_EQ(g.fat_sectors, c.f) << c.total;
    EXPECT_EQ(g.first_data_sector, c.data) << c.total;
    if (c.n != 0) {
      EXPECT_EQ(g.fat_sectors_needed, c.n);
    }
    if (c.c != 0) {
      EXPECT_EQ(g.data_clusters, c.c);
    }
    EXPECT_EQ((c.first + g.first_data_sector) % 8192, 0u);  // data on a 4 MiB boundary
  }
  plix::PLIXGeometry g{};
  // Totals too small to hold the reserved area and the FATs are refused.
  EXPECT_FALSE(plix::computeGeometry(8192, 8192, &g));
  EXPECT_FALSE(plix::computeGeometry(8192, 8192 + 16384, &g));
}

TEST(Layout, MarksTellALayoutCardFromPlainFat32) {
  EXPECT_TRUE(plix::isPLIXOem("PLIX1.0N"));
  EXPECT_TRUE(plix::isPLIXOem("PLIX1.0P"));
  EXPECT_FALSE(plix::isPLIXOem("PLIX1.0X"));
  EXPECT_FALSE(plix::isPLIXOem("mkfs.fat"));
  plix::PLIXFormatInfo info{};
  memcpy(&info.magic1, "pLix", 4);
  memcpy(&info.magic2, "XiLP", 4);
  EXPECT_TRUE(plix::isPLIXFormatInfo(info));
  reinterpret_cast<char*>(&info.magic2)[3] = 'p';
  EXPECT_FALSE(plix::isPLIXFormatInfo(info));
  EXPECT_EQ(offsetof(plix::FSInfoSector, format_info), 4u);
  EXPECT_EQ(offsetof(plix::PLIXFormatInfo, folders), 36u);
  EXPECT_EQ(offsetof(plix::FAT32BootSector, label), 71u);
}

}  // namespace
