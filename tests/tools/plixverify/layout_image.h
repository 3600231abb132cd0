// Builds card images in the pre-allocated layout, byte by byte, for the
// verifier's tests: the geometry of a fresh format, reserved folders with
// deleted-marked pre-allocated files and their recovery data. Images are
// sparse; the default one has 16 KiB clusters and 1 GiB of data area.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace layout_image {

struct FolderSetup {
  std::string name;
  uint32_t size_mib = 4;
  uint32_t count = 2;
  std::vector<uint32_t> in_use;  // 1-based numbers of files taken into use
};

struct ImageSetup {
  // Just enough clusters for the FAT tools to take the volume as FAT32.
  uint64_t card_sectors = 8192 + 8192 + 2 * 8192 + 65536ull * 32;
  uint32_t lba = 8192;     // first sector of the partition
  bool raw_format = true;  // flag 0x10 of the layout record
  // Convert the FAT32 file system already at lba (partition format): its
  // boot sector geometry and FAT entries 0 and 1 stay.
  bool existing_fs = false;
  std::string label;           // empty: 11 blanks in the boot sector
  bool root_label_entry = true;  // a non-empty label also gets a root entry
  uint32_t mode = 0;
  std::vector<FolderSetup> folders;
  bool recovery = true;
};

struct BuiltFolder {
  uint32_t dir_cluster = 0;
  uint64_t dir_offset = 0;  // card byte offset of its first slot
  uint32_t recovery_sector = 0;
  uint32_t recovery_length = 0;
  uint64_t root_short_offset = 0;  // its short slot in the root
  std::vector<uint64_t> short_offsets;  // per file, card byte offsets
  std::vector<uint32_t> first_clusters;
};

struct BuiltImage {
  uint64_t part_offset = 0;
  uint64_t fat_offset = 0;  // first FAT; the second follows fat_bytes later
  uint64_t fat_bytes = 0;
  uint64_t fsinfo_offset = 0;
  uint64_t data_offset = 0;
  uint32_t cluster_length = 0;
  uint32_t data_clusters = 0;
  std::vector<BuiltFolder> folders;
  // Offset of FSInfo byte of folder record i's field at byte off.
  uint64_t folder_field(size_t i, size_t off) const { return fsinfo_offset + 4 + 36 + 52 * i + off; }
};

// Writes the image at path; false when it cannot be written.
bool build(const std::string& path, const ImageSetup& setup, BuiltImage* out);

// Long-name slots and the short slot of a plain file without clusters, the
// short slot deleted-marked when deleted is set.
std::string file_slots(const std::string& long_name, const std::string& short11, bool deleted);

// The four slots of a reserved file renamed in place to long_name: filler
// long-name slots where the name needs fewer than three, the name's slots,
// then its short slot (deleted-marked unless in_use).
std::string reused_file_slots(const std::string& long_name, const std::string& short11, uint32_t start,
                              uint32_t size, bool in_use);

// Small byte edits for fault cases.
uint8_t read_byte(const std::string& path, uint64_t offset);
void write_bytes(const std::string& path, uint64_t offset, const std::string& bytes);
void write_u32(const std::string& path, uint64_t offset, uint32_t value);
uint32_t read_u32(const std::string& path, uint64_t offset);
// Sets FAT entry c in both FATs.
void set_fat(const std::string& path, const BuiltImage& img, uint32_t c, uint32_t value);

}  // namespace layout_image
