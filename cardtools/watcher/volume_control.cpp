/*
 * Starts external programs to format, mount and lazily unmount volumes, and checks the kernel
 * mount table for a device. Each action builds an argument vector and hands it to runner::exec,
 * and run turns the result into an exit code. Every text argument is checked with
 * monitor_text::valid before anything starts. volume_is_mounted maps the name through devroot,
 * reads /proc/mounts through the same root and parses it with parse_mounts. It then matches
 * entries by path, by block device number, or by device and inode.
 */
#include "volume_control.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devroot.h"
#include "mount_table.h"
#include "monitor_text.h"
#include "runner.h"

namespace {

// Status of a path, links followed.
struct FileStatus {
  // True for block device nodes; rdev is compared only when both sides are block nodes.
  bool block;
  dev_t rdev;
  dev_t dev;
  ino_t ino;
};

// stat follows links, so a link to a device node reports the node; nullopt on any stat failure,
// such as a missing path.
std::optional<FileStatus> file_status(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStatus{S_ISBLK(st.st_mode), st.st_rdev, st.st_dev, st.st_ino};
}

// The exit code of a started program, or -1 when it did not start.
int run(const std::vector<std::string>& argv) {
  int status = runner::exec(argv);
  if (status == -1) return -1;
  int code = runner::exit_code(status);
  return code == 127 ? -1 : code;  // 127: the program could not be executed
}

// True only for non-null, non-empty text other than "defaults", so "defaults" and "" add no "-o"
// pair.
bool options_count(const char* options) {
  return options != nullptr && *options != '\0' && std::strcmp(options, "defaults") != 0;
}

// Trailing slashes are dropped first: "/system/bin/plix.fuse/" gives "plix.fuse", "/" gives "",
// and a text without a slash is returned whole.
std::string last_component(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

int volume_format(const char* device, const char* type, const char* options) {
  if (!monitor_text::valid(device) || !monitor_text::valid(type)) return -1;
  if (options != nullptr && !monitor_text::valid(options)) return -1;
  std::string program;
  for (const char* dir : {"/sbin/mkfs.", "/usr/sbin/mkfs.", "/system/bin/mkfs."}) {
    std::string candidate = std::string(dir) + type;
    // Existence is tested on the devroot-mapped path, but argv keeps the unmapped candidate; for
    // type "vfat" the first hit might be "/sbin/mkfs.vfat".
    if (file_status(devroot::path(candidate))) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) return -1;
  std::vector<std::string> argv{program, device};
  if (options != nullptr) {
    std::string_view rest(options);
    // Each blank ends one argument: "-F 32 -n CARD" adds four arguments after the device.
    for (;;) {
      size_t blank = rest.find(' ');
      argv.emplace_back(rest.substr(0, blank));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
  return run(argv) == 0 ? 0 : -1;
}

int volume_mount(const char* device, const char* mount_point, const char* type, const char* options) {
  if (!monitor_text::valid(device) || !monitor_text::valid(mount_point) || !monitor_text::valid(type)) return -1;
  if (options != nullptr && !monitor_text::valid(options)) return -1;
  std::vector<std::string> argv;
  // The daemon gets no device argument, only optional options and the mount point.
  if (std::strcmp(type, "plix") == 0) {
    // The daemon serves its own card device.
    argv = {"/system/bin/plix.fuse"};
    if (options_count(options)) argv.insert(argv.end(), {"-o", options});
    argv.emplace_back(mount_point);
  } else {
    argv = {"/bin/mount", "-t", type};
    if (options_count(options)) argv.insert(argv.end(), {"-o", options});
    argv.insert(argv.end(), {device, mount_point});
  }
  return run(argv) == 0 ? 0 : -1;
}

int volume_unmount(const char* device, const char* mount_point) {
  if (!monitor_text::valid(device) || !monitor_text::valid(mount_point)) return -1;
  return run({"/bin/umount", "-l", mount_point}) < 0 ? -1 : 0;
}

int volume_is_mounted(const char* name) {
  if (!monitor_text::valid(name)) return -1;
  // The table holds host paths: compare with the mapped name.
  const std::string mapped = devroot::path(name);
  // When the name does not exist, own is nullopt and only the path comparison below can match.
  const std::optional<FileStatus> own = file_status(mapped);

  std::ifstream in(devroot::path("/proc/mounts"), std::ios::binary);
  if (!in) return -1;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return -1;
  std::optional<std::vector<FstabEntry>> entries = parse_mounts(text.str());
  if (!entries) return -1;

  // Entries whose source is not an absolute path are considered only when the name's last
  // component is "plix.fuse".
  const bool daemon_name = last_component(name) == "plix.fuse";
  for (const FstabEntry& e : *entries) {
    const std::string spec = decode_mount_escapes(e.spec);
    if (!(spec.starts_with("/") || daemon_name)) continue;
    bool match = same_path(mapped, spec);
    if (!match && own) {
      if (std::optional<FileStatus> other = file_status(spec)) {
        // Block nodes match by device number, so two node paths for one device match; other files
        // need the same nonzero device and inode.
        if (other->block) match = own->block && own->rdev == other->rdev;
        else match = !own->block && own->dev != 0 && own->dev == other->dev && own->ino == other->ino;
      }
    }
    // The first matching entry decides: its decoded mount point must exist for 1, otherwise 0 is
    // returned without looking at later entries.
    if (match) return file_status(decode_mount_escapes(e.file)) ? 1 : 0;
  }
  return 0;
}
