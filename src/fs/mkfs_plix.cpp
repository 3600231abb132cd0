/*
 * Formatter command. It parses an optional -f flag and three operands, and checks that the device
 * path names an mmcblk disk or one of its partitions. It reads the named configuration section
 * into a layout record, then creates a PLIX object for a format and formats the card. A path
 * without a partition suffix means a raw format that builds a new partition table; this is refused
 * while any partition 1 to 9 node exists, unless -f is given. After a raw format the kernel is
 * asked to reread the table, and if the first partition's node does not appear within a second, it
 * is made by hand.
 */
#include "mkfs_plix.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log.h"
#include "Utils.h"
#include "clock.h"
#include "devroot.h"
#include "plix.h"
#include "runner.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "mkfs_plix"

namespace plix {

namespace {

// Prints help under the base name of the program path, falling back to "mkfs.plix" when argv[0] is
// null.
void usage(const char* argv0) {
  std::string name = corva::baseName(argv0 != nullptr ? argv0 : "mkfs.plix");
  const char* n = name.c_str();
  printf("USAGE:\n       %s [-f] <mmcblk path or mmcblk partition path> <config file path> <active format section name>\n"
         "       The active format section name is defined in the config file.\n",
         n);
  printf("\n       %s /dev/mmcblk0p1 ./plix-format.cfg driving", n);
  printf("\n       to do raw format, use the mmcblk path:\n              %s /dev/mmcblk0 ./plix-format.cfg driving\n", n);
  printf("\n       note: raw format is only allowed when there is no partition. use -f option to force the raw format.\n");
  fflush(stdout);
}

// Tests the node through the device-root mapping; any access() failure, not only a missing node,
// counts as absent.
bool exists(const std::string& device_path) { return access(devroot::path(device_path).c_str(), F_OK) == 0; }

bool folderNameOk(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    if (*p < 0x20 || strchr("\"*/:<>?\\|", *p) != nullptr) return false;
  return true;
}

}  // namespace

int buildFormatInfo(const ProfileReader& read, const char* active_section, PLIXFormatInfo* info, int* mode,
                    std::string* label) {
  // The section name is checked before any output is touched, so on this failure info, mode and
  // label keep their previous contents.
  if (active_section == nullptr) {
    TASSERT_FAILED("active_section != nullptr");
    return -1;
  }
  const char* sec = active_section;
  // Zeroing first means unused folder slots, the signature tail and flags start at zero; later
  // steps only set fields, never clear them.
  memset(info, 0, sizeof *info);
  // Shared with the need lambda: each lookup overwrites buf, so a value must be copied or parsed
  // before the next call.
  char buf[512];
  // Reads a key the format needs into buf; false, with the error, when it
  // is missing.
  auto need = [&](const char* section, const std::string& key) {
    if (read(section, key.c_str(), buf, sizeof buf) >= 0) return true;
    TLOG0(kLogError, "error: in [%s] section, \"%s\" key is not found.\n", section, key.c_str());
    return false;
  };
  // label and keep_root_files come from the fixed "general" section; every other key comes from
  // the active section.
  if (!need("general", "label")) return -1;
  *label = buf;
  printf("label: %s\n", buf);
  if (!need("general", "keep_root_files")) return -1;
  // Base-10 strtol with no end check: "yes" or an empty value parses as 0, so only a leading
  // nonzero number sets the flag.
  bool keep = strtol(buf, nullptr, 10) != 0;
  if (keep) info->flags |= kOptKeepRootFiles;
  printf("keep the root files: %s\n", keep ? "Yes" : "No");
  if (!need(sec, "folders")) return -1;
  // Non-numeric text parses to 0 and is then refused by the range check below.
  long folders = strtol(buf, nullptr, 10);
  printf("folders#: %d\n", static_cast<int>(folders));
  if (folders < 1 || folders > 4) {
    TLOG(kLogError, "error: in [%s] section, \"folders\" key value wrong. (max. %d)\n", sec, 4);
    return -1;
  }
  info->folder_count = static_cast<uint32_t>(folders);
  if (!need(sec, "mode")) return -1;
  const char* word = nullptr;
  // Case-insensitive match, so "Driving" or "PARKING" are accepted; mode receives 0, 1 or
  // kPLIXFormatUnknownMode.
  if (strcasecmp(buf, "driving") == 0) {
    *mode = 0;
    word = "Driving";
  } else if (strcasecmp(buf, "parking") == 0) {
    *mode = 1;
    word = "Parking";
  } else if (strcasecmp(buf, "unknown") == 0) {
    *mode = kPLIXFormatUnknownMode;
    word = "Unknown";
  } else {
    TLOG0(kLogError,
          "error: in [%s] section, \"mode\" key value not supported. The supported mode is driving, parking, or unknown.\n",
          sec);
    return -1;
  }
  printf("mode: %s\n", word);
  std::string signature;
  // signature is optional: a missing key only warns, and the record's signature bytes stay zero.
  if (read(sec, "signature", buf, sizeof buf) < 0) {
    TLOG0(kLogWarn, "error: in [%s] section, \"signature\" key is not found. (ignored)\n", sec);
  } else {
    signature = buf;
    // Longer values are cut, not refused: a 15-character value keeps its first 12 bytes and
    // formatting goes on.
    if (signature.size() > 12) {
      TLOG0(kLogError, "error: in [%s] section, \"signature\" value  length is over 12-byte. (truncated)\n", sec);
      signature.resize(12);
    }
  }
  printf("signature: %s\n", signature.c_str());
  memcpy(info->signature, signature.data(), signature.size());
  // Keys are numbered from 1 (folder1, folder1_size, folder1_percent) while record slots start at
  // 0; with folders=3 the loop fills folders[0] to folders[2].
  for (int i = 1; i <= folders; ++i) {
    PLIXFolder& f = info->folders[i - 1];
    std::string key = corva::format("folder%d", i);
    if (!need(sec, key)) return -1;
    // Length is tested before characters, so a 12-character name is reported as too long even if
    // it also holds bad characters.
    if (strlen(buf) > 11) {
      TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The length of a folder name is 11-character max\n",
            sec, key.c_str());
      return -1;
    }
    // A folder name becomes a root directory name: FAT-invalid characters,
    // "." / ".." and duplicates are refused.
    if (!folderNameOk(buf)) {
      TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The folder name is not a valid file name\n",
            sec, key.c_str());
      return -1;
    }
    // Only earlier slots are compared, case-insensitively, since later ones are still zero;
    // "Event" after "EVENT" is refused.
    for (int j = 0; j < i - 1; ++j) {
      if (strcasecmp(info->folders[j].name, buf) == 0) {
        TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The folder name is used twice\n", sec,
              key.c_str());
        return -1;
      }
    }
    // Copies the name bytes only; the bytes after them stay as the memset at the top left them.
    memcpy(f.name, buf, strlen(buf));
    key = corva::format("folder%d_size", i);
    if (!need(sec, key)) return -1;
    long size = strtol(buf, nullptr, 10);
    // Sizes are megabytes, accepted from 4 to 2047: 2048 MB is 2^31 bytes, one past the signed
    // 32-bit limit.
    if (size < 4) {
      TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The file size must not be less than %dMB.\n",
            sec, key.c_str(), 4);
      return -1;
    }
    // A pre-allocated file is one FAT32 file of a signed 32-bit size.
    if (size >= 2048) {
      TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The file size must be less than %dMB.\n",
            sec, key.c_str(), 2048);
      return -1;
    }
    f.size = static_cast<uint32_t>(size);
    key = corva::format("folder%d_percent", i);
    if (!need(sec, key)) return -1;
    // Each percent must be 1 to 100 on its own; the folders' values are not checked here to add up
    // to any total.
    long percent = strtol(buf, nullptr, 10);
    if (percent < 1) {
      TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The percent must not be 0.\n", sec,
            key.c_str());
      return -1;
    }
    // A share above the whole card would be cut to 32 bits in the record.
    if (percent > 100) {
      TLOG0(kLogError, "error: in [%s] section, \"%s\" key value is invalid. The percent must not be over 100.\n", sec,
            key.c_str());
      return -1;
    }
    f.percent = static_cast<uint32_t>(percent);
    printf("folder[%d]: %s %dMB %d%%\n", i - 1, f.name, f.size, f.percent);
  }
  fflush(stdout);
  return 0;
}

int mkfsPlix(int argc, char** argv, const std::function<ProfileReader(const char* path)>& open_config) {
  // Start time for the elapsed figure printed after a successful format.
  uint64_t t0 = corva::getMonotonicTimeUsec();
  printf("PLIX Version %s.%s.%s(%s) (build %d)\n", "3", "12", "9", "y8", 23324);
  printf("Free memory %llu\n", static_cast<unsigned long long>(corva::getFreeMemorySize()));
  fflush(stdout);
  bool force = false;
  // getopt prints nothing itself; an unknown option returns '?' and is reported below together
  // with the usage text.
  opterr = 0;
  // 0, not 1: getopt then forgets a scan of an earlier call, whose
  // argument vector may be gone.
  optind = 0;
  int c;
  while ((c = getopt(argc, argv, "f")) != -1) {
    if (c == 'f') {
      force = true;
    } else {
      printf("%s: unknown option\n", argv[0]);
      usage(argv[0]);
      return -1;
    }
  }
  // Three operands are required after the options: device, config file and section. Any further
  // operands are ignored.
  if (argc - optind < 3) {
    TLOG0(kLogError, "error: invalid or insufficient arguments\n");
    usage(argv[0]);
    return -1;
  }
  // A path under the device root is turned back into its /dev form, so the checks below compare
  // against plain /dev/mmcblk names.
  const std::string device = plix::deviceArgument(argv[optind]);
  const char* path = device.c_str();
  const char* cfg = argv[optind + 1];
  const char* section = argv[optind + 2];
  // The prefix is 11 characters, so p then points at the disk number.
  if (strncmp(path, "/dev/mmcblk", 11) != 0) {
    TLOG0(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path);
    return -1;
  }
  const char* p = path + 11;
  int disk = 0;
  if (!readNumber(&p, &disk)) {
    TLOG0(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path);
    return -1;
  }
  // The whole-disk node is rebuilt from the parsed number; for example "/dev/mmcblk0p2" gives disk
  // 0 and "/dev/mmcblk0".
  std::string disk_node = corva::format("/dev/mmcblk%d", disk);
  if (!exists(disk_node)) {
    TLOG0(kLogError, "error: \"%s\" not found\n", disk_node.c_str());
    usage(argv[0]);
    return -1;
  }
  bool raw = false;
  // The path must equal its canonical rebuild, so "/dev/mmcblk0p01" (rebuilt as "/dev/mmcblk0p1")
  // or trailing text is refused; a missing number leaves part at -1.
  if (*p == 'p') {
    ++p;
    int part = -1;
    readNumber(&p, &part);
    std::string expect = corva::format("/dev/mmcblk%dp%d", disk, part);
    if (part < 0 || expect != path) {
      TLOG0(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path);
      return -1;
    }
    // A partition path is used only when its node already exists; creating a partition needs the
    // whole-disk path.
    if (!exists(expect)) {
      TLOG0(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path);
      TLOG0(kLogError, "to create and format a partition, use the block device path only (%s).\n", disk_node.c_str());
      usage(argv[0]);
      return -1;
    }
  } else {
    if (!force) {
      // Only partition numbers 1 to 9 are probed; any existing one blocks a raw format unless -f
      // was given.
      for (int m = 1; m <= 9; ++m) {
        std::string node = corva::format("/dev/mmcblk%dp%d", disk, m);
        if (exists(node)) {
          TLOG0(kLogError,
                "\"%s\" invalid while checking \"%s\" (already exists). Use the partition path format: /dev/mmcblk#p#, or use -f option\n",
                path, node.c_str());
          usage(argv[0]);
          return -1;
        }
      }
    }
    // A raw format always targets partition 1.
    TLOG(kLogWarn, "try to build \"%s\" MBR and format the paritition \"%s\"\n", path,
         corva::format("/dev/mmcblk%dp%d", disk, 1).c_str());
    raw = true;
  }
  // The config file is looked up through the device-root mapping, and the same mapped path is
  // passed to open_config.
  if (access(devroot::path(cfg).c_str(), F_OK) != 0) {
    TLOG0(kLogError, "error: config file \"%s\" not found\n", cfg);
    usage(argv[0]);
    return -1;
  }
  PLIXFormatInfo info{};
  int mode = 0;
  std::string label;
  // The reader from open_config is a temporary that lives only for this call.
  if (buildFormatInfo(open_config(devroot::path(cfg).c_str()), section, &info, &mode, &label) != 0) {
    TLOG0(kLogError, "error: \"%s\" has invalid format.\n", cfg);
    return -1;
  }
  // The raw flag is added after buildFormatInfo, whose memset would otherwise clear it;
  // PLIX::create needs it to accept a path without a partition suffix.
  if (raw) info.flags |= kOptRawFormat;
  int err = 0;
  // Cache size 0: no cache is made for a format.
  std::shared_ptr<PLIX> plix = PLIX::create(&err, path, 0, kOpFormat, info.flags);
  if (!plix) {
    TLOG(kLogError, "error: PLIX creation failed, err %d\n", err);
    return -1;
  }
  printf("formatting...\n");
  fflush(stdout);
  if (plix->format(&info, mode, label.c_str()) != 0) {
    printf("FAILED.\n");
    fflush(stdout);
    return -1;
  }
  uint64_t us = corva::getMonotonicTimeUsec() - t0;
  printf("SUCCESS (%lld.%06lld sec).\n", static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000));
  fflush(stdout);
  // Drops this reference; if it is the last one, ~PLIX unloads and closes the device before the
  // partition table is reread.
  plix.reset();
  if (raw) {
    // hdparm -z asks the kernel to reread the whole disk's partition table.
    runner::exec({"hdparm", "-z", disk_node});
    std::string node = corva::format("/dev/mmcblk%dp%d", disk, 1);
    printf("creating \"%s\" dev node...\n", node.c_str());
    fflush(stdout);
    // The kernel announces the new partition: wait for its node, and make
    // it only when it does not come.
    uint64_t w0 = corva::getMonotonicTimeUsec();
    while (!exists(node) && corva::getMonotonicTimeUsec() - w0 < 1000000) clk::sleep_ms(10);
    if (!exists(node)) {
      struct stat sb{};
      if (stat(devroot::path(disk_node).c_str(), &sb) == 0) {
        if (!S_ISBLK(sb.st_mode)) {
          TASSERT_FAILED("S_ISBLK(sb.st_mode)");
        } else {
          // The node number is the disk's major and its minor plus one: a disk at (M, n) gives (M,
          // n+1). The node is created with mode 0660.
          dev_t dev = makedev(major(sb.st_rdev), minor(sb.st_rdev) + 1);
          int r = mknod(devroot::path(node).c_str(), S_IFBLK | 0660, dev);
          // A failed mknod is only reported in this line; the return value stays 0.
          printf("/dev/mmcblk%dp%d (%d,%d) created %s (%lld usec).\n", disk, 1, static_cast<int>(major(dev)),
                 static_cast<int>(minor(dev)), r == 0 ? "ok" : "failed",
                 static_cast<long long>(corva::getMonotonicTimeUsec() - w0));
          fflush(stdout);
        }
      }
    }
  }
  return 0;
}

}  // namespace plix
