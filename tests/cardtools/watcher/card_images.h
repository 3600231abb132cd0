// Card images for the monitor tests: hand-made boot sectors and partition
// tables, and volumes made by mkfs.fat on sparse files.
#pragma once
#include <cstdint>
#include <string>

namespace cardimages {

struct BootFields {
  std::string oem = "mkfs.fat";
  std::string fs_type = "FAT32   ";
  std::string label = "NO NAME    ";
  uint8_t ext_signature = 0x29;
  uint8_t ver_minor = 0;
  uint8_t ver_major = 0;
  uint32_t volume_id = 0x12345678;
  bool signature = true;
};

// A 512-byte FAT32 boot sector with the given marks.
std::string boot_sector(const BootFields& f);
// A 512-byte partition table with one entry of the given type (0: none).
std::string mbr(uint8_t type, uint32_t first_lba = 2048, uint32_t sectors = 100000);
// Runs mkfs.fat -F <bits> on a new sparse file of kib KiB; false on failure.
bool mkfs_fat(const std::string& path, int bits, int kib);
// Overwrites bytes of a file at an offset.
void patch(const std::string& path, uint64_t offset, const std::string& bytes);
// The first n bytes of a file.
std::string head(const std::string& path, size_t n);

}  // namespace cardimages
