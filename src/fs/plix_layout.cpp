/*
 * Picks a FAT32 cluster size from the partition size and derives the layout of a fresh format: the
 * reserved sectors, two FAT copies and the data clusters that remain. computeGeometry retries
 * geometryFor with halved cluster sizes until the volume has enough clusters to count as FAT32.
 * The OEM and magic checks recognise the layout's own boot sector and FSInfo record.
 */
#include "plix_layout.h"

#include <cstring>

namespace plix {

uint32_t sectorsPerClusterFor(uint64_t partition_bytes) {
  if (partition_bytes <= (8ULL << 30)) return 32;
  if (partition_bytes <= (16ULL << 30)) return 64;
  return 128;
}

namespace {

bool geometryFor(uint32_t first_sector, uint32_t total_sectors, uint32_t spc, PLIXGeometry* out) {
  PLIXGeometry g{};
  g.sectors_per_cluster = spc;
  // Reserved sectors pad the partition so that its FATs begin on a card sector that is a multiple
  // of 16384. For example, a partition at 8192 reserves 8192 sectors.
  g.reserved_sectors = 16384 - (first_sector % 16384);
  if (total_sectors <= g.reserved_sectors) return false;
  uint64_t usable = total_sectors - g.reserved_sectors;
  // Each FAT sector maps 128 clusters and costs two sectors, one for each FAT copy.
  uint64_t per_sector = 128ULL * g.sectors_per_cluster + 2;
  uint64_t n = (usable + per_sector - 1) / per_sector;
  uint64_t f = (n + 8191) / 8192 * 8192;
  if (usable <= 2 * f) return false;
  g.fat_sectors_needed = static_cast<uint32_t>(n);
  g.fat_sectors = static_cast<uint32_t>(f);
  g.data_clusters = static_cast<uint32_t>((usable - 2 * f) / g.sectors_per_cluster);
  g.first_data_sector = g.reserved_sectors + 2 * g.fat_sectors;
  if (g.data_clusters == 0) return false;
  *out = g;
  return true;
}

}  // namespace

bool computeGeometry(uint32_t first_sector, uint32_t total_sectors, PLIXGeometry* out) {
  uint32_t spc = sectorsPerClusterFor(static_cast<uint64_t>(total_sectors) * 512);
  PLIXGeometry g{};
  while (true) {
    if (!geometryFor(first_sector, total_sectors, spc, &g)) return false;
    if (g.data_clusters >= kFat32MinClusters) break;
    if (spc <= kMinSectorsPerCluster) return false;
    spc /= 2;
  }
  *out = g;
  return true;
}

bool isPLIXOem(const char oem[8]) {
  return memcmp(oem, kOemDriving, 8) == 0 || memcmp(oem, kOemParking, 8) == 0;
}

bool isPLIXFormatInfo(const PLIXFormatInfo& info) {
  return info.magic1 == PLIX_FSINFO_MAGIC1 && info.magic2 == PLIX_FSINFO_MAGIC2;
}

}  // namespace plix
