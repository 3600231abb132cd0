/*
 * Reads a FAT32 card image. Free helpers decode little-endian fields, short names and long-name
 * slots, and ImageFile gives positional reads and writes on an open image. Card::load parses the
 * partition table, the first partition's boot sector, its FSInfo sector with the layout and folder
 * records, and the first FAT; each failed check appends one message and stops. Once load succeeds,
 * chain follows a cluster chain through that FAT and read_dir turns a chain into directory slots
 * with their image offsets.
 */
#include "image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report_text.h"

namespace plixverify {

// Example: bytes 0x34, 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t short_name_checksum(const uint8_t* name11) {
  uint8_t sum = 0;
  // Each step rotates the sum right by one bit, then adds the next byte, modulo 256.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

bool valid_short_name_byte(uint8_t c) {
  if (c < 0x21 || c > 0x7E) return false;  // controls, blank, deleted mark, beyond ASCII
  if (c >= 'a' && c <= 'z') return false;
  return strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// A match that may not stand in a short name gives -1 rather than a further search.
int recover_first_byte(const uint8_t* name11, uint8_t checksum) {
  uint8_t name[11];
  memcpy(name, name11, sizeof name);
  // The first byte only goes through rotations and additions, so exactly
  // one value gives the checksum.
  for (int v = 0; v < 256; ++v) {
    name[0] = static_cast<uint8_t>(v);
    if (short_name_checksum(name) != checksum) continue;
    return valid_short_name_byte(static_cast<uint8_t>(v)) ? v : -1;
  }
  return -1;
}

std::array<uint16_t, 13> long_name_units(const uint8_t* slot) {
  // Byte offsets of the 13 two-byte units inside one slot, each read little-endian.
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::array<uint16_t, 13> units{};
  for (size_t i = 0; i < units.size(); ++i) units[i] = le16(slot + kOffsets[i]);
  return units;
}

std::string long_name_part(const uint8_t* slot) {
  std::string out;
  for (uint16_t c : long_name_units(slot)) {
    // Stops at the first 0x0000 or 0xFFFF unit; units beyond ASCII become '?'.
    if (c == 0x0000 || c == 0xFFFF) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Example: "README  TXT" gives "README.TXT", and "DIR" followed by eight blanks gives "DIR".
std::string short_name_text(const uint8_t* slot) {
  std::string base(reinterpret_cast<const char*>(slot), 8);
  std::string ext(reinterpret_cast<const char*>(slot + 8), 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  // FAT stores a leading 0xE5 as 0x05, because 0xE5 in that place marks a deleted entry.
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  return ext.empty() ? base : base + "." + ext;
}

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageFile::open(const std::string& path, bool writable, std::string* error) {
  // fd_ is kept even when the checks below fail; the destructor closes it.
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  struct stat st{};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": not an image file";
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

namespace {

// Repeats a positional transfer until len bytes moved; false on an error
// or a short end.
template <typename Byte, typename Io>
bool transfer_all(Io io, int fd, uint64_t offset, Byte* p, size_t len) {
  // A zero-byte transfer counts as a short end and fails, so the loop cannot spin; EINTR retries.
  // The Byte parameter lets pwrite take a const pointer.
  while (len > 0) {
    ssize_t n = io(fd, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ImageFile::read(uint64_t offset, void* buf, size_t len) const {
  // Written as len > size_ - offset so no sum can overflow: with size 1000, offset 990 and len 20
  // the read fails, because 20 > 10.
  if (offset > size_ || len > size_ - offset) return false;
  return transfer_all(::pread, fd_, offset, static_cast<uint8_t*>(buf), len);
}

bool ImageFile::write(uint64_t offset, const void* buf, size_t len) const {
  return transfer_all(::pwrite, fd_, offset, static_cast<const uint8_t*>(buf), len);
}

// Example: {5, 6, 7, 9} gives runs {5, 3} and {9, 1}; a repeated or lower cluster starts a new
// run.
std::vector<Run> to_runs(const std::vector<uint32_t>& clusters) {
  std::vector<Run> runs;
  for (uint32_t c : clusters) {
    if (!runs.empty() && runs.back().first + runs.back().count == c) {
      ++runs.back().count;
    } else {
      runs.push_back({c, 1});
    }
  }
  return runs;
}

bool Card::load(std::vector<std::string>* errors) {
  auto fail = [errors](const std::string& why) {
    errors->push_back(why);
    return false;
  };
  if (!image_.read(0, mbr.data(), mbr.size())) return fail("partition table: cannot be read");
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return fail("partition table: no 55 AA signature");
  // Partition number 1 is the first entry in use.
  const uint8_t* entry = nullptr;
  // Takes the first of the four 16-byte entries from byte 446 that has a nonzero type, start and
  // size.
  for (int i = 0; i < 4 && !entry; ++i) {
    const uint8_t* e = &mbr[446 + 16 * i];
    if (e[4] != 0 && le32(e + 8) != 0 && le32(e + 12) != 0) entry = e;
  }
  if (!entry) return fail("partition table: no partition");
  // 0x0B and 0x0C are the FAT32 partition types.
  if (entry[4] != 0x0B && entry[4] != 0x0C)
    return fail(text("partition table: first partition has type 0x%02x, not FAT32", entry[4]));
  part_lba = le32(entry + 8);
  part_sectors = le32(entry + 12);
  part_offset = uint64_t{part_lba} * 512;
  // Computed in 64 bits, so a large start and size cannot wrap.
  if (part_offset + uint64_t{part_sectors} * 512 > image_.size())
    return fail(text("partition table: partition of %u sectors at %u ends past the image", part_sectors,
                     part_lba));

  if (!image_.read(part_offset, boot.data(), boot.size())) return fail("boot sector: cannot be read");
  if (boot[510] != 0x55 || boot[511] != 0xAA) return fail("boot sector: no 55 AA signature");
  oem.assign(reinterpret_cast<const char*>(&boot[3]), 8);
  if (le16(&boot[11]) != 512) return fail(text("boot sector: %u bytes per sector", le16(&boot[11])));
  if (le16(&boot[17]) != 0) return fail("boot sector: root entry count is not 0, not FAT32");
  sectors_per_cluster = boot[13];
  reserved = le16(&boot[14]);
  fats = boot[16];
  media = boot[21];
  total_sectors = le32(&boot[32]);
  fat_sectors = le32(&boot[36]);
  root_cluster = le32(&boot[44]);
  memcpy(label.data(), &boot[71], label.size());
  // These checks come before the divisions and the data-area test below.
  if (sectors_per_cluster == 0 || reserved == 0 || fats == 0 || fat_sectors == 0 || total_sectors == 0)
    return fail("boot sector: zero geometry field");
  if (total_sectors > part_sectors)
    return fail(text("boot sector: %u sectors, the partition has %u", total_sectors, part_sectors));
  // Sectors before the data area: the reserved ones plus every FAT copy.
  uint64_t meta = uint64_t{reserved} + uint64_t{fats} * fat_sectors;
  if (meta >= total_sectors) return fail("boot sector: no data area");
  cluster_length = 512 * sectors_per_cluster;
  data_offset = part_offset + meta * 512;
  // Example: 100000 sectors, meta 2000 and 8 sectors per cluster give 12250 data clusters and
  // 12252 FAT entries.
  data_clusters = static_cast<uint32_t>((total_sectors - meta) / sectors_per_cluster);
  num_clusters = data_clusters + 2;
  // A 512-byte FAT sector holds 128 four-byte entries, so a short FAT caps the entries read: 90
  // FAT sectors allow 11520.
  if (uint64_t{fat_sectors} * 128 < num_clusters) num_clusters = fat_sectors * 128;

  uint32_t fsinfo_sector = le16(&boot[48]);
  // The FSInfo sector must lie inside the reserved area and must not be sector 0, the boot sector.
  if (fsinfo_sector == 0 || fsinfo_sector >= reserved)
    return fail(text("boot sector: FSInfo sector %u", fsinfo_sector));
  if (!image_.read(part_offset + uint64_t{fsinfo_sector} * 512, fsinfo.data(), fsinfo.size()))
    return fail("FSInfo: cannot be read");
  if (le32(&fsinfo[0]) != 0x41615252 || le32(&fsinfo[484]) != 0x61417272 || fsinfo[510] != 0x55 ||
      fsinfo[511] != 0xAA)
    return fail("FSInfo: signatures missing");
  free_count = le32(&fsinfo[488]);
  next_free = le32(&fsinfo[492]);
  // The layout record starts at byte 4 of the FSInfo sector. Its magic words sit at bytes 4 and 32
  // of the record, and 52-byte folder records follow from byte 36.
  const uint8_t* rec = &fsinfo[4];
  minor = le16(rec);
  major = le16(rec + 2);
  folder_count = le32(rec + 8);
  mode = le32(rec + 12);
  flags = le32(rec + 16);
  if (memcmp(rec + 4, "pLix", 4) != 0 || memcmp(rec + 32, "XiLP", 4) != 0)
    return fail("FSInfo: no layout record (magic words do not match)");
  if (folder_count < 1 || folder_count > 4)
    return fail(text("layout record: %u reserved folders", folder_count));
  for (uint32_t i = 0; i < folder_count; ++i) {
    FolderRecord f;
    memcpy(f.raw.data(), rec + 36 + 52 * i, f.raw.size());
    const uint8_t* r = f.raw.data();
    // strnlen caps the name at 12 bytes, so an unterminated name still stops at the end of the
    // field.
    f.name.assign(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 12));
    f.percent = le32(r + 12);
    f.size_mib = le32(r + 16);
    f.count = le32(r + 20);
    f.used = le32(r + 24);
    f.start_cluster = le32(r + 28);
    f.recovery_start = le32(r + 32);
    f.recovery_sectors = le32(r + 36);
    f.recovery_fat_count = le32(r + 40);
    f.recovery_checksum = le32(r + 44);
    f.recovery_dir_fat_count = le32(r + 48);
    folders.push_back(f);
  }

  // Only the first FAT copy, right after the reserved sectors, is read.
  std::vector<uint8_t> raw(size_t{num_clusters} * 4);
  if (!image_.read(part_offset + uint64_t{reserved} * 512, raw.data(), raw.size()))
    return fail("FAT: cannot be read");
  fat.resize(num_clusters);
  for (uint32_t i = 0; i < num_clusters; ++i) fat[i] = le32(&raw[size_t{i} * 4]);
  return true;
}

uint64_t Card::cluster_offset(uint32_t cluster) const {
  // Cluster 2 is the first in the data area: with 32768-byte clusters, cluster 5 starts 98304
  // bytes into it.
  return data_offset + uint64_t{cluster - 2} * cluster_length;
}

bool Card::chain(uint32_t first, std::vector<uint32_t>* clusters, std::string* why) const {
  clusters->clear();
  if (!valid_cluster(first)) {
    *why = text("starts at cluster %u outside the data area", first);
    return false;
  }
  for (uint32_t c = first;;) {
    // A chain longer than the data area must repeat a cluster, so this bounds the walk.
    if (clusters->size() >= data_clusters) {
      *why = text("loops (cluster %u seen again)", c);
      return false;
    }
    clusters->push_back(c);
    // Only the low 28 bits of an entry form the link.
    uint32_t next = fat[c] & 0x0FFFFFFF;
    if (next >= kEndOfChain) return true;
    if (next == 0) {
      *why = text("has the free cluster %u inside", c);
      return false;
    }
    if (!valid_cluster(next)) {
      *why = text("links cluster %u to %u outside the data area", c, next);
      return false;
    }
    c = next;
  }
}

bool Card::read_dir(const std::vector<uint32_t>& clusters, std::vector<DirSlot>* slots) const {
  slots->clear();
  std::vector<uint8_t> buf(cluster_length);
  for (uint32_t c : clusters) {
    // A FAT directory holds at most 65536 slots; a longer chain is damage.
    if (slots->size() >= 65536) break;
    uint64_t off = cluster_offset(c);
    if (!image_.read(off, buf.data(), buf.size())) return false;
    for (size_t i = 0; i < buf.size(); i += kSlotSize) {
      DirSlot s;
      s.offset = off + i;
      memcpy(s.bytes.data(), &buf[i], kSlotSize);
      slots->push_back(s);
    }
  }
  return true;
}

}  // namespace plixverify
