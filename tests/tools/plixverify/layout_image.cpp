/*
 * Builds a FAT32 card image file with one folder of preallocated, contiguous files per folder
 * setup, plus helpers that later patch single bytes, 32-bit values and FAT entries in such an
 * image. build lays out the MBR, the boot sector and its copy, two FAT copies, a root directory in
 * cluster 2 and each folder's directory. It also writes an FSInfo-position sector that carries one
 * 52-byte record per folder, and, when asked, a recovery block per folder from absolute sector 32
 * on. Clusters come from a bump allocator over an in-memory FAT that is written at the end, and
 * BuiltImage records the offsets that callers use to find entries later. The helpers open the file
 * again on every call and keep no state.
 */
#include "layout_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "image_reader.h"

namespace layout_image {

namespace {

using Slot = std::array<uint8_t, 32>;
// The end-of-chain value, written to the last cluster of each chain and to cluster 2, the root
// directory's single cluster.
constexpr uint32_t kEoc = 0x0FFFFFF8;
// A fixed date in FAT's packed layout (years since 1980 from bit 9, month from bit 5, day in the
// low bits), used for the creation, access and write dates.
constexpr uint16_t kDate = (2017 - 1980) << 9 | 7 << 5 | 5;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) { plixverify::put_le32(p, v); }
void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The long-name slots of name, in directory order (highest index first);
// at least min_slots of them, as reserved files always have three.
std::vector<Slot> long_name_slots(const std::string& name, uint8_t sum, size_t min_slots = 1) {
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Each slot holds 13 characters widened byte by byte to 16 bits at the kOffsets positions, with
  // attribute 0x0F and the checksum at byte 13. The first slot emitted carries index count with
  // 0x40 set. A 20-character name gives two slots, with its 0 at position 20. With min_slots 3, a
  // third slot holds only 0xFFFF. A name that fills its slots exactly, such as one of 26
  // characters, gets no 0.
  size_t count = std::max((name.size() + 12) / 13, min_slots);
  std::vector<Slot> slots;
  // index is unsigned, so the loop ends after index 1 when --index reaches 0.
  for (size_t index = count; index >= 1; --index) {
    Slot s{};
    s[0] = static_cast<uint8_t>(index | (index == count ? 0x40 : 0));
    s[11] = 0x0F;
    s[13] = sum;
    for (size_t k = 0; k < 13; ++k) {
      size_t pos = (index - 1) * 13 + k;
      // A terminator wherever room is left, then 0xFFFF.
      bool terminator = pos == name.size();
      uint16_t c = pos < name.size() ? static_cast<uint8_t>(name[pos]) : terminator ? 0 : 0xFFFF;
      put16(&s[kOffsets[k]], c);
    }
    slots.push_back(s);
  }
  return slots;
}

// "BASE~N  EXT" from the letters and digits of base.
std::string short_name(const std::string& base, uint32_t n, const char* ext) {
  // Letters and digits are uppercased and kept while they still fit before the tail within eight
  // characters. So "event_1" with n 3 gives "EVENT1~3" and then "AVI". From n 10 on, the tail is
  // three characters long and at most five letters fit.
  std::string tail = "~" + std::to_string(n);
  std::string out;
  for (char c : base) {
    if (isalnum(static_cast<unsigned char>(c)) && out.size() + tail.size() < 8)
      out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  out += tail;
  out.resize(8, ' ');
  std::string e(ext);
  e.resize(3, ' ');
  return out + e;
}

// name11 must hold at least 11 bytes. The start cluster is split, with its high half at byte 20
// and its low half at byte 26, and the size goes at byte 28.
Slot short_slot(const std::string& name11, uint8_t attr, uint32_t start, uint32_t size) {
  Slot s{};
  memcpy(&s[0], name11.data(), 11);
  s[11] = attr;
  put16(&s[16], kDate);
  put16(&s[18], kDate);
  put16(&s[24], kDate);
  put16(&s[20], static_cast<uint16_t>(start >> 16));
  put16(&s[26], static_cast<uint16_t>(start));
  put32(&s[28], size);
  return s;
}

// ok_ is sticky: after the first failed resize or short write, later calls do nothing and ok()
// stays false. A failed open also makes ok() false.
class Out {
 public:
  // keep opens without O_TRUNC, so the other bytes of an existing image remain.
  Out(const std::string& path, bool keep)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | (keep ? 0 : O_TRUNC) | O_CLOEXEC, 0644)) {}
  ~Out() {
    if (fd_ >= 0) ::close(fd_);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  bool ok() const { return fd_ >= 0 && ok_; }
  void size(uint64_t bytes) { ok_ = ok_ && ftruncate(fd_, static_cast<off_t>(bytes)) == 0; }
  void write(uint64_t off, const void* p, size_t n) {
    ok_ = ok_ && pwrite(fd_, p, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
  }

 private:
  int fd_;
  bool ok_ = true;
};

}  // namespace

bool build(const std::string& path, const ImageSetup& setup, BuiltImage* img) {
  *img = BuiltImage{};
  const uint32_t lba = setup.lba;
  uint32_t total = static_cast<uint32_t>(setup.card_sectors - lba);
  // reserved reaches from the partition start to the next multiple of 16384 sectors counted from
  // the card start, so the FAT starts on that boundary. lba 8192 gives 8192, and an lba already on
  // a boundary gives a full 16384.
  uint32_t reserved = 16384 - lba % 16384;
  const uint64_t bytes = uint64_t{total} * 512;
  uint32_t spc = bytes > (16ull << 30) ? 128 : bytes > (8ull << 30) ? 64 : 32;
  // Estimates the FAT size in sectors (128 entries per sector) from the space after the reserved
  // area, then rounds it up to whole 8192-sector blocks. For a 2 GiB card at lba 8192 with spc 32
  // this gives 1020, rounded to 8192, so data starts at sector 32768.
  const uint64_t n = (uint64_t{total} - reserved + 128ull * spc + 1) / (128ull * spc + 2);
  uint32_t fat_sectors = static_cast<uint32_t>((n + 8191) / 8192 * 8192);
  uint8_t boot[512] = {0xEB, 0x58, 0x90};
  uint32_t fat01[2] = {0x0FFFFFF8, 0xFFFFFFFF};
  // With an existing file system, the geometry and the first two FAT entries are read back rather
  // than computed, and the rest of the old image is kept. Any failed read returns false.
  if (setup.existing_fs) {
    plixverify::ImageFile old;
    std::string error;
    uint8_t raw_fat[8];
    if (!old.open(path, false, &error) || !old.read(uint64_t{lba} * 512, boot, sizeof boot)) return false;
    spc = boot[13];
    reserved = plixverify::le16(&boot[14]);
    total = plixverify::le32(&boot[32]);
    fat_sectors = plixverify::le32(&boot[36]);
    if (!old.read(uint64_t{lba + reserved} * 512, raw_fat, sizeof raw_fat)) return false;
    fat01[0] = plixverify::le32(raw_fat);
    fat01[1] = plixverify::le32(raw_fat + 4);
  }
  // Data clusters are numbered from 2, so fat has clusters + 2 entries and cluster c starts c − 2
  // clusters past data_offset.
  const uint32_t clusters = (total - reserved - 2 * fat_sectors) / spc;
  const uint32_t cl = 512 * spc;
  img->part_offset = uint64_t{lba} * 512;
  img->fat_offset = img->part_offset + uint64_t{reserved} * 512;
  img->fat_bytes = uint64_t{fat_sectors} * 512;
  img->fsinfo_offset = img->part_offset + 512;
  img->data_offset = img->fat_offset + 2 * img->fat_bytes;
  img->cluster_length = cl;
  img->data_clusters = clusters;
  auto cluster_offset = [&](uint32_t c) { return img->data_offset + uint64_t{c - 2} * cl; };

  std::vector<uint32_t> fat(clusters + 2, 0);
  fat[0] = fat01[0];
  fat[1] = fat01[1];
  fat[2] = kEoc;
  uint32_t next = 3;
  bool aligned_possible = false;
  // Checks whether any of the first 4 MiB worth of clusters starts on a 4 MiB boundary. If none
  // does, aligned requests skip the search instead of scanning forever.
  for (uint32_t i = 0; i < plixverify::kFourMiB / cl; ++i)
    aligned_possible = aligned_possible || (img->data_offset + uint64_t{i} * cl) % plixverify::kFourMiB == 0;
  // Takes count clusters from next, first moving to a 4 MiB boundary when alignment is asked for
  // and possible. It chains them and marks the last with kEoc. Clusters skipped for alignment stay
  // 0, that is free.
  auto alloc = [&](uint32_t count, bool aligned) {
    uint32_t c = next;
    while (aligned && aligned_possible && cluster_offset(c) % plixverify::kFourMiB != 0) ++c;
    for (uint32_t i = 0; i < count; ++i) fat[c + i] = i + 1 < count ? c + i + 1 : kEoc;
    next = c + count;
    return c;
  };

  Out out(path, setup.existing_fs);
  out.size(setup.card_sectors * 512);
  std::vector<Slot> root;
  std::string label11 = setup.label;
  label11.resize(11, ' ');
  // The volume label entry (attribute 0x08) comes first in the root when a label is set and asked
  // for.
  if (!setup.label.empty() && setup.root_label_entry) root.push_back(short_slot(label11, 0x08, 0, 0));

  std::vector<std::array<uint8_t, 52>> records;
  // Recovery blocks sit at absolute card sectors from 32 on, one after another, not relative to
  // the partition.
  uint32_t recovery_sector = 32;
  for (size_t fi = 0; fi < setup.folders.size(); ++fi) {
    const FolderSetup& fs = setup.folders[fi];
    BuiltFolder bf;
    const uint32_t file_bytes = fs.size_mib << 20;
    const uint32_t file_clusters = file_bytes / cl;
    // Each file takes three long-name slots and one short slot, and the folder adds the . and ..
    // entries. Ten files therefore need 42 slots, which is 1344 bytes, or one 16 KiB cluster.
    const uint32_t dir_clusters = static_cast<uint32_t>(((fs.count * 4 + 2) * 32 + cl - 1) / cl);
    bf.dir_cluster = alloc(dir_clusters, false);
    bf.dir_offset = cluster_offset(bf.dir_cluster);

    std::string folder_short = short_name(fs.name, static_cast<uint32_t>(fi + 1), "");
    uint8_t folder_sum = plixverify::short_name_checksum(reinterpret_cast<const uint8_t*>(folder_short.data()));
    for (const Slot& s : long_name_slots(fs.name, folder_sum)) root.push_back(s);
    bf.root_short_offset = cluster_offset(2) + root.size() * 32;
    root.push_back(short_slot(folder_short, 0x10, bf.dir_cluster, 0));

    std::vector<uint8_t> dir(size_t{dir_clusters} * cl, 0);
    std::vector<Slot> slots;
    slots.push_back(short_slot(".          ", 0x10, bf.dir_cluster, 0));
    slots.push_back(short_slot("..         ", 0x10, 0, 0));
    for (uint32_t k = 1; k <= fs.count; ++k) {
      char name[64];
      // The long name is the folder name plus 20 characters. While it fits three slots (39
      // characters), each file takes exactly four slots, and the recovery layout below relies on
      // that.
      snprintf(name, sizeof name, "%s_20170705_%06u.avi", fs.name.c_str(), k);
      std::string sn = short_name(fs.name, k, "AVI");
      uint8_t sum = plixverify::short_name_checksum(reinterpret_cast<const uint8_t*>(sn.data()));
      for (const Slot& s : long_name_slots(name, sum, 3)) slots.push_back(s);
      uint32_t start = alloc(file_clusters, true);
      Slot s = short_slot(sn, 0x20, start, file_bytes);
      bool used = false;
      // in_use holds 1-based file numbers. The other files keep their clusters, but their short
      // entry is marked deleted with 0xE5.
      for (uint32_t u : fs.in_use) used = used || u == k;
      if (!used) s[0] = 0xE5;
      // This is taken before the push, so it is the offset of the short entry itself.
      bf.short_offsets.push_back(bf.dir_offset + slots.size() * 32);
      bf.first_clusters.push_back(start);
      slots.push_back(s);
    }
    for (size_t i = 0; i < slots.size(); ++i) memcpy(&dir[i * 32], slots[i].data(), 32);
    out.write(bf.dir_offset, dir.data(), dir.size());

    std::array<uint8_t, 52> rec{};
    memcpy(rec.data(), fs.name.data(), std::min<size_t>(fs.name.size(), 11));
    // Each folder gets an equal integer share of 100, so three folders give 33 each. The recovery
    // fields fill bytes 32 to 51.
    put32(&rec[12], 100 / static_cast<uint32_t>(setup.folders.size()));
    put32(&rec[16], fs.size_mib);
    put32(&rec[20], fs.count);
    put32(&rec[24], static_cast<uint32_t>(fs.in_use.size()));
    put32(&rec[28], bf.dir_cluster);
    if (setup.recovery) {
      // A 56-byte header, 32 bytes of directory fields, then 256 bytes per file, so the length is
      // always a multiple of 4 for the word sum below.
      const uint32_t length = 56 + 32 + fs.count * (224 + 32);
      const uint32_t sectors = (length + 511) / 512;
      put32(&rec[32], recovery_sector);
      put32(&rec[36], sectors);
      put32(&rec[40], fs.count);
      put32(&rec[48], 1);
      std::vector<uint8_t> block(size_t{sectors} * 512, 0);
      put32(&block[0], length);
      memcpy(&block[4], rec.data(), rec.size());
      put32(&block[56], bf.dir_cluster);
      put32(&block[60], dir_clusters);
      size_t p = 88;
      for (uint32_t k = 1; k <= fs.count; ++k) {
        uint8_t* r = &block[p];
        // The index of the file's first long-name slot: two for . and .., then four per file.
        const size_t base = 2 + 4 * size_t{k - 1};
        put32(r, 256);
        put32(r + 4, 3);
        put32(r + 8, 1);
        put32(r + 12, static_cast<uint32_t>(base));
        for (size_t j = 0; j < 4; ++j) {
          // For each of the file's four slots, its byte offset in the image and a copy of its
          // bytes.
          put64(r + 64 + 8 * j, bf.dir_offset + (base + j) * 32);
          memcpy(r + 96 + 32 * j, slots[base + j].data(), 32);
        }
        // The record keeps the file as formatted: deleted-marked.
        r[96 + 96] = 0xE5;
        put32(r + 224, bf.first_clusters[k - 1]);
        put32(r + 228, file_clusters);
        p += 256;
      }
      uint32_t sum = 0;
      // The sum is taken while block[48] and rec[44] are still zero, and then stored in both;
      // block[48] is where the copied record's byte 44 lies.
      for (uint32_t i = 0; i < length; i += 4) sum += plixverify::le32(&block[i]);
      put32(&block[48], sum);
      put32(&rec[44], sum);
      out.write(uint64_t{recovery_sector} * 512, block.data(), block.size());
      bf.recovery_sector = recovery_sector;
      bf.recovery_length = length;
      recovery_sector += sectors;
    }
    records.push_back(rec);
    img->folders.push_back(bf);
  }
  std::vector<uint8_t> root_bytes(cl, 0);
  for (size_t i = 0; i < root.size(); ++i) memcpy(&root_bytes[i * 32], root[i].data(), 32);
  out.write(cluster_offset(2), root_bytes.data(), root_bytes.size());

  uint32_t free = 0;
  // Counts entries still zero, including clusters skipped for alignment.
  for (uint32_t c = 2; c < clusters + 2; ++c) free += fat[c] == 0;
  std::vector<uint8_t> fat_bytes(fat.size() * 4);
  // Only clusters + 2 entries are written to each FAT copy; the rest of each FAT region keeps what
  // the file held.
  for (size_t i = 0; i < fat.size(); ++i) put32(&fat_bytes[i * 4], fat[i]);
  out.write(img->fat_offset, fat_bytes.data(), fat_bytes.size());
  out.write(img->fat_offset + img->fat_bytes, fat_bytes.data(), fat_bytes.size());

  uint8_t fsinfo[512] = {};
  put32(&fsinfo[0], 0x41615252);
  put16(&fsinfo[4], 12);
  put16(&fsinfo[6], 3);
  memcpy(&fsinfo[8], "pLix", 4);
  put32(&fsinfo[12], static_cast<uint32_t>(setup.folders.size()));
  put32(&fsinfo[16], setup.mode);
  put32(&fsinfo[20], setup.raw_format ? 0x10 : 0);
  memcpy(&fsinfo[36], "XiLP", 4);
  // Records start at byte 40, so at most eight 52-byte records fit before the signature at 484.
  for (size_t i = 0; i < records.size(); ++i) memcpy(&fsinfo[40 + 52 * i], records[i].data(), 52);
  put32(&fsinfo[484], 0x61417272);
  put32(&fsinfo[488], free);
  // The first cluster past the last allocation.
  put32(&fsinfo[492], next);
  fsinfo[510] = 0x55;
  fsinfo[511] = 0xAA;

  // With an existing file system, only the name at 3 and the label at 71 change; the other boot
  // fields stay as read.
  memcpy(&boot[3], setup.mode == 0 ? "PLIX1.0N" : "PLIX1.0P", 8);
  memcpy(&boot[71], label11.data(), 11);
  if (!setup.existing_fs) {
    put16(&boot[11], 512);
    boot[13] = static_cast<uint8_t>(spc);
    put16(&boot[14], static_cast<uint16_t>(reserved));
    boot[16] = 2;
    boot[21] = 0xF8;
    put32(&boot[32], total);
    put32(&boot[36], fat_sectors);
    put32(&boot[44], 2);
    put16(&boot[48], 1);
    put16(&boot[50], 6);
    boot[66] = 0x29;
    put32(&boot[67], 0x12345678);
    memcpy(&boot[82], "FAT32   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
  }

  uint8_t mbr[512] = {};
  if (setup.raw_format) memcpy(&mbr[440], "PLIX", 4);
  // The single partition entry has type 0x0C and runs from lba to the card's end.
  mbr[446 + 4] = 0x0C;
  put32(&mbr[446 + 8], lba);
  put32(&mbr[446 + 12], static_cast<uint32_t>(setup.card_sectors - lba));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;

  out.write(0, mbr, sizeof mbr);
  out.write(img->part_offset, boot, sizeof boot);
  // The boot sector and FSInfo sector go to partition sectors 0 and 1, with copies at 6 and 7 as
  // the boot fields at 48 and 50 give.
  out.write(img->part_offset + 6 * 512, boot, sizeof boot);
  out.write(img->fsinfo_offset, fsinfo, sizeof fsinfo);
  out.write(img->part_offset + 7 * 512, fsinfo, sizeof fsinfo);
  // False if the open, the resize or any write failed.
  return out.ok();
}

// Returns the bytes of the long-name slots and a short entry with no clusters, ready to write over
// directory space; deleted marks the short entry with 0xE5.
std::string file_slots(const std::string& long_name, const std::string& short11, bool deleted) {
  uint8_t sum = plixverify::short_name_checksum(reinterpret_cast<const uint8_t*>(short11.data()));
  std::string out;
  for (const Slot& s : long_name_slots(long_name, sum)) out.append(reinterpret_cast<const char*>(s.data()), 32);
  Slot sh = short_slot(short11, 0x20, 0, 0);
  if (deleted) sh[0] = 0xE5;
  out.append(reinterpret_cast<const char*>(sh.data()), 32);
  return out;
}

std::string reused_file_slots(const std::string& long_name, const std::string& short11, uint32_t start,
                              uint32_t size, bool in_use) {
  uint8_t sum = plixverify::short_name_checksum(reinterpret_cast<const uint8_t*>(short11.data()));
  std::vector<Slot> names = long_name_slots(long_name, sum);
  std::string out;
  // Fewer than three name slots are padded in front with 0xFF-filled slots that carry index 1 with
  // 0x40, attribute 0x0F and checksum 0.
  for (size_t k = names.size(); k < 3; ++k) {
    Slot filler;
    filler.fill(0xFF);
    filler[0] = 0x41;
    filler[11] = 0x0F;
    filler[12] = 0;
    filler[13] = 0;
    filler[26] = filler[27] = 0;
    out.append(reinterpret_cast<const char*>(filler.data()), 32);
  }
  for (const Slot& s : names) out.append(reinterpret_cast<const char*>(s.data()), 32);
  Slot sh = short_slot(short11, 0x20, start, size);
  if (!in_use) sh[0] = 0xE5;
  out.append(reinterpret_cast<const char*>(sh.data()), 32);
  return out;
}

// Returns 0 when the file cannot be opened or the byte cannot be read, the same as a stored zero
// byte.
uint8_t read_byte(const std::string& path, uint64_t offset) {
  uint8_t b = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (pread(fd, &b, 1, static_cast<off_t>(offset)) != 1) b = 0;
    ::close(fd);
  }
  return b;
}

void write_bytes(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Without O_CREAT a missing file is left alone; a short write is only reported through perror.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
    perror("write_bytes");
  ::close(fd);
}

void write_u32(const std::string& path, uint64_t offset, uint32_t value) {
  uint8_t b[4];
  put32(b, value);
  write_bytes(path, offset, std::string(reinterpret_cast<char*>(b), 4));
}

uint32_t read_u32(const std::string& path, uint64_t offset) {
  uint32_t v = 0;
  // Little-endian, with the file opened once per byte.
  for (int i = 0; i < 4; ++i) v |= uint32_t{read_byte(path, offset + i)} << (8 * i);
  return v;
}

void set_fat(const std::string& path, const BuiltImage& img, uint32_t c, uint32_t value) {
  // Sets entry c in both FAT copies.
  write_u32(path, img.fat_offset + uint64_t{c} * 4, value);
  write_u32(path, img.fat_offset + img.fat_bytes + uint64_t{c} * 4, value);
}

}  // namespace layout_image
