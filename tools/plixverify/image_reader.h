// Reading a card image in the pre-allocated layout with its own code:
// partition table, boot sector, FSInfo with the layout record, FAT, cluster
// chains and directory slots.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plixverify {

constexpr uint32_t kEndOfChain = 0x0FFFFFF8;
constexpr uint64_t kFourMiB = 4ull << 20;
constexpr size_t kSlotSize = 32;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;

uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);

// Checksum of an 11-byte short name as long-name slots carry it.
uint8_t short_name_checksum(const uint8_t* name11);
// The one first byte that gives the short name the checksum; -1 when that
// byte cannot start a short name.
int recover_first_byte(const uint8_t* name11, uint8_t checksum);
// True for a byte that may stand in a short name (upper-case ASCII letters,
// digits and the permitted punctuation).
bool valid_short_name_byte(uint8_t c);
// First byte given to a short name whose own first byte is lost.
constexpr uint8_t kRelinkFirstByte = 'X';
// The 13 characters of one long-name slot, up to the terminator (ASCII;
// other characters become '?').
std::string long_name_part(const uint8_t* slot);
// The 13 UTF-16 units of one long-name slot as stored.
std::array<uint16_t, 13> long_name_units(const uint8_t* slot);
// "NAME.EXT" of a short slot.
std::string short_name_text(const uint8_t* slot);

// An image file read and written with positional I/O.
class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool open(const std::string& path, bool writable, std::string* error);
  uint64_t size() const { return size_; }
  bool read(uint64_t offset, void* buf, size_t len) const;
  bool write(uint64_t offset, const void* buf, size_t len) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Run {
  uint32_t first = 0;
  uint32_t count = 0;
  bool operator==(const Run&) const = default;
};
std::vector<Run> to_runs(const std::vector<uint32_t>& clusters);

// One reserved-folder record of the layout record (52 bytes).
struct FolderRecord {
  std::array<uint8_t, 52> raw{};
  std::string name;
  uint32_t percent = 0, size_mib = 0, count = 0, used = 0, start_cluster = 0;
  uint32_t recovery_start = 0, recovery_sectors = 0, recovery_fat_count = 0;
  uint32_t recovery_checksum = 0, recovery_dir_fat_count = 0;
};

struct DirSlot {
  uint64_t offset = 0;  // card byte offset
  std::array<uint8_t, kSlotSize> bytes{};
};

// The layout as read from the card. load() reports what keeps it from
// being read at all; everything it could read is kept.
class Card {
 public:
  explicit Card(const ImageFile& image) : image_(image) {}
  bool load(std::vector<std::string>* errors);

  // Partition table and partition.
  std::array<uint8_t, 512> mbr{};
  uint32_t part_lba = 0, part_sectors = 0;
  uint64_t part_offset = 0;
  // Boot sector.
  std::array<uint8_t, 512> boot{};
  std::string oem;
  std::array<uint8_t, 11> label{};
  uint32_t sectors_per_cluster = 0, reserved = 0, fats = 0, total_sectors = 0, fat_sectors = 0;
  uint32_t root_cluster = 0, media = 0;
  uint32_t cluster_length = 0;
  uint64_t data_offset = 0;    // card byte offset of cluster 2
  uint32_t data_clusters = 0;  // clusters 2 .. data_clusters + 1
  uint32_t num_clusters = 0;   // one past the highest usable cluster
  // FSInfo and the layout record.
  std::array<uint8_t, 512> fsinfo{};
  uint32_t free_count = 0, next_free = 0;
  uint32_t major = 0, minor = 0, folder_count = 0, mode = 0, flags = 0;
  std::vector<FolderRecord> folders;
  // First FAT, entries 0 .. num_clusters - 1.
  std::vector<uint32_t> fat;

  const ImageFile& image() const { return image_; }
  uint64_t cluster_offset(uint32_t cluster) const;
  bool valid_cluster(uint32_t c) const { return c >= 2 && c < num_clusters; }
  // Follows a chain from first to its end mark; false (with why) on a
  // free, out-of-range or looping link.
  bool chain(uint32_t first, std::vector<uint32_t>* clusters, std::string* why) const;
  // Every slot of the directory clusters, in order.
  bool read_dir(const std::vector<uint32_t>& clusters, std::vector<DirSlot>* slots) const;

 private:
  const ImageFile& image_;
};

}  // namespace plixverify
