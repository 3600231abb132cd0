/*
 * Builds raw card images for the watcher tests. boot_sector fills a 512-byte FAT32-style boot
 * sector with fixed geometry plus the caller's identity fields, and mbr makes a master boot record
 * with at most one partition entry. mkfs_fat makes a real image with the system's mkfs.fat, while
 * patch and head write and read bytes of an image file.
 */
#include "card_images.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace cardimages {

namespace {

// Overwrites bytes.size() bytes at at; at plus that length must fit in s, since replacing an equal
// count keeps s the same size.
void put(std::string& s, size_t at, const std::string& bytes) { s.replace(at, bytes.size(), bytes); }

// Writes v little-endian, least significant byte first.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
}

}  // namespace

std::string boot_sector(const BootFields& f) {
  std::string s(512, '\0');
  put(s, 0, "\xEB\x58\x90");
  // Text fields are cut to their width; a shorter value leaves the rest of the field zero.
  put(s, 3, f.oem.substr(0, 8));
  s[11] = 0x00;  // 512 bytes per sector
  s[12] = 0x02;
  s[13] = 8;   // sectors per cluster
  s[14] = 32;  // reserved sectors
  s[16] = 2;   // FATs
  s[21] = static_cast<char>(0xF8);
  s[42] = static_cast<char>(f.ver_minor);
  s[43] = static_cast<char>(f.ver_major);
  s[44] = 2;  // root cluster
  s[48] = 1;  // FSInfo sector
  s[50] = 6;  // backup boot sector
  s[64] = static_cast<char>(0x80);
  s[66] = static_cast<char>(f.ext_signature);
  put32(s, 67, f.volume_id);
  put(s, 71, f.label.substr(0, 11));
  put(s, 82, f.fs_type.substr(0, 8));
  // Without the flag, the 0x55AA mark stays zero.
  if (f.signature) {
    s[510] = 0x55;
    s[511] = static_cast<char>(0xAA);
  }
  return s;
}

std::string mbr(uint8_t type, uint32_t first_lba, uint32_t sectors) {
  std::string s(512, '\0');
  // Type 0 leaves the partition entry empty but still writes the signature.
  if (type != 0) {
    s[446 + 4] = static_cast<char>(type);
    put32(s, 446 + 8, first_lba);
    put32(s, 446 + 12, sectors);
  }
  s[510] = 0x55;
  s[511] = static_cast<char>(0xAA);
  return s;
}

bool mkfs_fat(const std::string& path, int bits, int kib) {
  ::unlink(path.c_str());
  std::string b = std::to_string(bits);
  std::string k = std::to_string(kib);
  std::vector<const char*> argv{"mkfs.fat", "-F", b.c_str(), "-C", path.c_str(), k.c_str(), nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return false;
  // The child sends its output to /dev/null and exits 127 if exec fails; only an exit status of 0
  // counts as success.
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void patch(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Opening for in and out does not truncate the file; if the file is missing, the write fails
  // without any report.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string head(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  // Shrinks the result to what was actually read, so a file shorter than n gives fewer bytes.
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

}  // namespace cardimages
