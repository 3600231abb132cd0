/*
 * Identifies what a card device holds by reading its first sector through devnode and reports the
 * result to a caller's callback. read_mbr counts typed slots of the four-entry partition table.
 * read_boot_sector copies sector 0 into plix::FAT32BootSector and takes out the OEM text, version,
 * extended signature, volume id, label and type text. volume_type names the volume "plix", "fat32"
 * or "unknown". The insert handlers call the callback with VolumeDetected and, on answer 0, again
 * with VolumeMountRequest. volume_probe_type works separately through libblkid and prints to
 * stdout.
 */
#include "volume_probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "devnode.h"
#include "devroot.h"
#include "monitor_text.h"
#include "plix_layout.h"
#include "plix_ondisk.h"
#include "unique_fd.h"

namespace {

constexpr size_t kSector = 512;

// One read of n bytes from the start; false on a short read.
bool read_start(int fd, uint8_t* buf, size_t n) {
  // Seeking to 0 first lets the same fd be read again from the start; EINTR is retried, but a
  // partial read counts as failure.
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(n);
}

// Bytes 510 and 511 must hold 0x55 and 0xAA; sectors without them are rejected before any field is
// read.
bool has_signature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

struct PartitionEntry {
  bool bootable;
  uint8_t type;
  uint32_t first_lba;
  uint32_t sectors;
};

// Number of typed entries of the partition table, or -1.
int read_mbr(const char* device) {
  UniqueFd fd(devnode::open(device, O_RDONLY));
  std::array<uint8_t, kSector> s{};
  if (!fd.ok() || !read_start(fd.get(), s.data(), s.size())) return -1;
  if (!has_signature(s.data())) return -1;
  int typed = 0;
  // Only the type byte decides the count; type 0 marks an unused slot, so two typed slots give 2.
  for (int k = 0; k < 4; ++k) {
    using namespace plix::ondisk;
    const uint8_t* e = s.data() + kPartitionTable + kPartitionEntrySize * k;
    PartitionEntry entry{e[kPartBoot] == kPartActive, e[kPartType], load32(e + kPartLba), load32(e + kPartSectors)};
    if (entry.type != 0) ++typed;
  }
  return typed;
}

struct BootSector {
  std::string oem;  // bytes 3-10
  uint8_t ver_minor;
  uint8_t ver_major;
  uint8_t ext_signature;
  uint32_t volume_id;
  std::string label;    // bytes 71-81
  std::string fs_type;  // bytes 82-89
};

bool read_boot_sector(int fd, BootSector* out) {
  std::array<uint8_t, kSector> s{};
  if (!read_start(fd, s.data(), s.size())) return false;
  if (!has_signature(s.data())) return false;
  plix::FAT32BootSector bs;
  memcpy(&bs, s.data(), sizeof bs);
  BootSector b;
  b.oem.assign(bs.oem, sizeof bs.oem);
  // The low byte of fs_version is the minor version and the high byte is the major version.
  b.ver_minor = static_cast<uint8_t>(bs.fs_version & 0xFF);
  b.ver_major = static_cast<uint8_t>(bs.fs_version >> 8);
  b.ext_signature = bs.boot_signature;
  b.volume_id = bs.volume_id;
  b.label.assign(bs.label, sizeof bs.label);
  b.fs_type.assign(bs.fs_type, sizeof bs.fs_type);
  // Any text field failing validation fails the whole read, and *out stays untouched.
  if (!monitor_text::valid(b.oem) || !monitor_text::valid(b.label) || !monitor_text::valid(b.fs_type)) return false;
  *out = std::move(b);
  return true;
}

bool fat32_pattern(const BootSector& b) {
  // Version 0.0, extended signature 0x29 and the type text "FAT32" padded with three blanks to
  // eight bytes.
  return b.ver_major == 0 && b.ver_minor == 0 && b.ext_signature == 0x29 && b.fs_type == "FAT32   ";
}

// The whole eight-byte OEM field must match exactly.
bool layout_mark(const std::string& oem) { return oem == "PLIX1.0N" || oem == "PLIX1.0P"; }

const char* volume_type(const BootSector& b) {
  if (b.ver_major != 0 || b.ver_minor != 0 || b.ext_signature != 0x29) return "unknown";
  if (b.fs_type != "FAT32   ") return "unknown";
  return layout_mark(b.oem) ? "plix" : "fat32";
}

int probe_volume(const char* device, VolumeCallback callback, void* context) {
  BootSector b;
  {
    UniqueFd fd(devnode::open(device, O_RDONLY));
    if (!fd.ok() || !read_boot_sector(fd.get(), &b)) return -1;
  }
  std::string type = volume_type(b);
  int answer = callback(context, VolumeDetected, device, type.c_str());
  // Answer 0 returns the second callback's result as is; 2 gives 0; any other answer, such as 1,
  // gives -1.
  if (answer == 0) return callback(context, VolumeMountRequest, device, nullptr);
  return answer == 2 ? 0 : -1;
}

bool usable(const char* device, VolumeCallback callback) { return monitor_text::valid(device) && callback != nullptr; }

}  // namespace

int partition_inserted(const char* device, VolumeCallback callback, void* context) {
  if (!usable(device, callback)) return -1;
  return probe_volume(device, callback, context);
}

int partition_changed(const char* device, VolumeCallback callback, void* context) {
  return partition_inserted(device, callback, context);
}

int disk_inserted(const char* device, VolumeCallback callback, void* context) {
  if (!usable(device, callback)) return -1;
  // read_mbr checks only the signature, so a bare volume's boot sector is also read as a table;
  // only a count above 0 skips the probe, while 0 or -1 probes the disk itself.
  if (read_mbr(device) > 0) return 0;
  return probe_volume(device, callback, context);
}

int disk_inserted_alias(const char* device, VolumeCallback callback, void* context) {
  return disk_inserted(device, callback, context);
}

int disk_removed(const char* device, VolumeCallback callback, void* context) {
  if (!usable(device, callback)) return -1;
  // The callback's answer is ignored; removal always reports 0 once the arguments pass.
  callback(context, VolumeRemoved, device, nullptr);
  return 0;
}

int partition_removed(const char* device, VolumeCallback callback, void* context) {
  return disk_removed(device, callback, context);
}

int volume_fs_info(const char* device, FsInfo* out) {
  if (out == nullptr || !monitor_text::valid(device)) return -1;
  BootSector b;
  {
    UniqueFd fd(devnode::open(device, O_RDONLY));
    if (!fd.ok() || !read_boot_sector(fd.get(), &b)) return -1;
  }
  // Version and id are written before the pattern check, so a -1 from that check leaves them
  // filled in.
  out->fs_ver_major = b.ver_major;
  out->fs_ver_minor = b.ver_minor;
  out->volume_id = b.volume_id;
  if (!fat32_pattern(b)) return -1;
  // 'N' or 'P' for the two layout OEM texts, and a blank for a plain FAT32 volume.
  out->kind = b.oem == "PLIX1.0N" ? 'N' : b.oem == "PLIX1.0P" ? 'P' : ' ';
  return 0;
}

int volume_is_blank(const char* device) {
  if (!monitor_text::valid(device)) return -1;
  UniqueFd fd(devnode::open(device, O_RDONLY));
  std::array<uint8_t, 4096> d{};
  // A device shorter than 4096 bytes gives a short read and -1.
  if (!fd.ok() || !read_start(fd.get(), d.data(), d.size())) return -1;
  bool zeros = true, ones = true;
  for (uint8_t v : d) {
    zeros &= v == 0x00;
    ones &= v == 0xFF;
  }
  return zeros || ones ? 1 : 0;
}

int volume_partition_count(const char* device) {
  if (!monitor_text::valid(device)) return -1;
  return read_mbr(device);
}

int volume_probe_type(const char* device) {
  if (!monitor_text::valid(device) || devnode::refused()) return -1;
  std::string path = devroot::path(device);
  // The mapped path must stay inside the device root.
  if (!devroot::inside(path)) return -1;
  blkid_probe pr = blkid_new_probe_from_filename(path.c_str());
  if (pr == nullptr) return -1;
  int result = 0;
  // With a partition table, the result is the first partition's type; for an MBR entry with type
  // byte 0x0C that is 12.
  if (blkid_partlist list = blkid_probe_get_partitions(pr)) {
    int n = blkid_partlist_numof_partitions(list);
    blkid_partition first = n > 0 ? blkid_partlist_get_partition(list, 0) : nullptr;
    if (first != nullptr) {
      result = blkid_partition_get_type(first);
    } else {
      // A table with no partitions gives -1.
      printf("parts %d: no partition in the table\n", n);
      result = -1;
    }
  } else {
    // With no partition table, superblocks are probed and the detected TYPE is printed; the result
    // stays 0 whether or not a type was found.
    blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
    blkid_probe_enable_partitions(pr, 1);
    blkid_probe_enable_superblocks(pr, 1);
    blkid_do_safeprobe(pr);
    const char* value = nullptr;
    size_t len = 0;
    int rc = blkid_probe_lookup_value(pr, "TYPE", &value, &len);
    if (rc == 0 && value != nullptr) printf("type val %d %s %zu\n", rc, value, len);
  }
  blkid_free_probe(pr);
  // Flushing makes the printed lines appear before the caller continues.
  fflush(stdout);
  return result;
}
