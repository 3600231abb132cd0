// The text of the kernel's mount table ("/proc/mounts") as entries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class FstabFreqKind { No, Dump, Unknown };
struct FstabFreq {
  FstabFreqKind kind = FstabFreqKind::No;
  uint32_t value = 0;  // for Unknown
};

enum class FstabPassKind { NoCheck, Root, Other, Unknown };
struct FstabPass {
  FstabPassKind kind = FstabPassKind::NoCheck;
  uint32_t value = 0;  // for Unknown
};

// One entry; texts as written in the table (octal escapes kept).
struct FstabEntry {
  std::string spec;
  std::string file;
  std::string vfstype;
  std::string mntops;
  FstabFreq freq;    // always No: the fifth field is read, not interpreted
  FstabPass passno;  // always NoCheck
};

// Every entry in order, or nullopt when an entry cannot be completed. White
// space (Unicode, line ends included) and "#" comments between entries are
// skipped. The text must be valid UTF-8.
std::optional<std::vector<FstabEntry>> parse_mounts(std::string_view text);

// Reads one entry from the start of text (after white space and comments).
// On failure returns nullopt and sets *error_pos to where reading stopped.
std::optional<FstabEntry> parse_fstab_line(std::string_view text, size_t* error_pos);

// Decodes the kernel's octal escapes ("\040" for a blank).
std::string decode_mount_escapes(std::string_view text);

// Path equality component by component: repeated "/", "." components and a
// trailing "/" do not count.
bool same_path(std::string_view a, std::string_view b);
