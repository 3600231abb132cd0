// Formatting a volume into the layout: folder sizing, the layout mark, the
// root rebuild with the reserved folders, and the reserved region written
// last.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "plix_dirent.h"
#include "plix_mbr.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

namespace {

// Accepts a label of at most 11 bytes with no control byte below 0x20 and none of the listed
// punctuation; bytes of 0x80 and up pass, and an empty label is accepted.
bool labelOk(const char* label) {
  if (strlen(label) > 11) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(label); *p != 0; ++p)
    if (*p < 0x20 || strchr("\"*/:<>?\\|", *p) != nullptr) return false;
  return true;
}

}  // namespace

// Checks the request, sizes the reserved folders against the card, then writes the boot record
// mark, the rebuilt root, the partition table and the reserved region. Every refusal or write
// failure goes through fail, so the caller sees -1 with format_failed_ set.
int PLIX::format(const PLIXFormatInfo* info, int format_mode, const char* volume_label) {
  auto fail = [this]() {
    format_failed_ = true;
    return -1;
  };
  if (!isFormattingOp()) {
    TASSERT_FAILED("isFormattingOp()");
    TLOG(kLogError, "PLIX has not been created for format!\n");
    return fail();
  }
  if (disk_size_ == 0) {
    TASSERT_FAILED("disk_size_ != 0ll");
    TLOG(kLogError, "PLIX disk size is 0\n");
    return fail();
  }
  // The caller's info is copied first and the version and magic fields of the copy are then
  // stamped, so values the caller put there are replaced.
  memcpy(&format_info_, info, sizeof(PLIXFormatInfo));
  format_info_.minor = kPLIXMinorVersion;
  format_info_.major = kPLIXMajorVersion;
  format_info_.magic1 = PLIX_FSINFO_MAGIC1;
  format_info_.magic2 = PLIX_FSINFO_MAGIC2;
  format_mode_ = format_mode;
  volume_label_.clear();
  // A null label leaves volume_label_ empty; a given one is stored, then checked, and a bad one
  // ends the format.
  if (volume_label != nullptr) {
    volume_label_ = volume_label;
    if (!labelOk(volume_label)) {
      TLOG(kLogError, "invalid volume label\n");
      return fail();
    }
  }
  if (format_mode != 0 && format_mode != 1) {
    TLOG(kLogError, "wrong format mode %d\n", format_mode);
    return fail();
  }
  format_info_.mode = static_cast<uint32_t>(format_mode);
  if (!root_) TASSERT_FAILED("root_ != nullptr");

  // A kept file system too must be one that other FAT readers take for
  // FAT32; a raw format picks a cluster size that makes it one.
  if (pbr_ != nullptr && pbr_->num_clusters_ - 2 < kFat32MinClusters) {
    TLOG(kLogError, "volume has %u clusters, fewer than FAT32 needs (%u): format the whole card\n",
         pbr_->num_clusters_ - 2, kFat32MinClusters);
    return fail();
  }

  // root_size counts the archive entries of the root whatever the keep option says, while
  // kept_clusters counts their clusters only when a non-raw format keeps them; l stays 0 without a
  // boot record, which skips the cluster fit check below.
  int64_t root_size = 0;
  uint64_t kept_clusters = 0;
  uint32_t l = pbr_ != nullptr ? pbr_->cluster_length_ : 0;
  if (root_) {
    for (const auto& c : root_->children_) {
      if (!c->isArchive()) continue;
      root_size += c->size_;
      if (!raw_format_ && (format_info_.flags & kOptKeepRootFiles)) kept_clusters += static_cast<uint64_t>(c->getClusterCount());
    }
  }
  // a is the space left for the folders after the root files, e.g. an 8 GiB card with 1 GiB of
  // root files leaves 7 GiB.
  int64_t a = static_cast<int64_t>(disk_size_) - root_size;
  printf("disk size %lld bytes (%.2f MB, %.2f GB)\n", static_cast<long long>(disk_size_),
         static_cast<double>(static_cast<float>(disk_size_) * (1.0f / 1048576.0f)),
         static_cast<double>(static_cast<float>(disk_size_) * (1.0f / 1073741824.0f)));
  printf("root size %lld bytes (%.2f MB, %.2f GB)\n", static_cast<long long>(root_size),
         static_cast<double>(static_cast<float>(root_size) * (1.0f / 1048576.0f)),
         static_cast<double>(static_cast<float>(root_size) * (1.0f / 1073741824.0f)));
  fflush(stdout);
  if (a < 1) {
    TLOG(kLogError, "no space. root files are too large!!!\n");
    return fail();
  }

  // Only the first four folder descriptors are used, however many the info declares.
  uint32_t n_folders = format_info_.folder_count < 4 ? format_info_.folder_count : 4;
  // Shares above 100 percent cannot all be honoured: refused before writing.
  int64_t percent_sum = 0;
  for (uint32_t i = 0; i < n_folders; ++i) percent_sum += format_info_.folders[i].percent;
  if (percent_sum > 100) {
    TLOG(kLogError, "folder percents add up to %lld%%, more than 100%%\n", static_cast<long long>(percent_sum));
    return fail();
  }
  for (uint32_t i = 0; i < n_folders; ++i) {
    PLIXFolder& f = format_info_.folders[i];
    int64_t p = f.percent;
    // b is one file of the folder in bytes, its size given in MiB. n starts from the integer share
    // and rises to the smallest count whose whole percent of a reaches p: with a = 1000 MiB, 30
    // MiB files and p = 10, n starts at 3 (9 percent) and ends at 4 (12 percent).
    int64_t b = static_cast<int64_t>(f.size) << 20;
    int64_t n = (p * a / b) / 100;
    while (100 * n * b / a < p) ++n;
    f.count = static_cast<uint32_t>(n);
    f.used = 0;
    // Each folder needs at least two files; the message suggests a percent worked out from a and
    // the file size.
    if (n < 2) {
      char name[13] = {};
      memcpy(name, f.name, 12);
      printf("\033[31m\"%s\" needs to have at least 2 files. Please increase the percent (current %d%%, minimum %d%%).\033[39m\n",
             name, static_cast<int>(p), static_cast<int>(200 * (2 * b - 1) / a));
      fflush(stdout);
      return fail();
    }
  }
  // The counted files must fit into the data clusters left after the root,
  // kept files and the folder directories: counts go down, last folder
  // first, until they do.
  if (l != 0 && pbr_ != nullptr) {
    // need counts one cluster, the kept files, and per folder a directory of count * 4 + 2 entries
    // of 32 bytes plus count files each rounded up to whole clusters: with 32 KiB clusters, 100
    // files of 10 MiB take 1 directory cluster and 32000 file clusters.
    auto need = [&]() {
      uint64_t total = 1 + kept_clusters;
      for (uint32_t i = 0; i < n_folders; ++i) {
        const PLIXFolder& f = format_info_.folders[i];
        uint64_t file_clusters = ((static_cast<uint64_t>(f.size) << 20) + l - 1) / l;
        uint64_t dir_clusters = ((static_cast<uint64_t>(f.count) * 4 + 2) * 32 + l - 1) / l;
        total += dir_clusters + file_clusters * f.count;
      }
      return total;
    };
    uint64_t have = pbr_->num_clusters_ - 2;
    // Trimming starts at the last folder and stops as soon as the files fit; no folder goes below
    // two files, and if that still does not fit the format is refused.
    for (int i = static_cast<int>(n_folders) - 1; i >= 0 && need() > have; --i) {
      PLIXFolder& f = format_info_.folders[i];
      while (f.count > 2 && need() > have) --f.count;
    }
    if (need() > have) {
      TLOG(kLogError, "not enough space for the reserved folders\n");
      return fail();
    }
  }
  int64_t remaining = a;
  for (uint32_t i = 0; i < n_folders; ++i) {
    const PLIXFolder& f = format_info_.folders[i];
    remaining -= static_cast<int64_t>(f.count) * (static_cast<int64_t>(f.size) << 20);
    char name[13] = {};
    memcpy(name, f.name, 12);
    printf("%10s %4d%% %5d MB #%-4d\n", name, f.percent, f.size, f.count);
  }
  printf("%10s %5s %5d MB\n", "(free)", " ", static_cast<int>(remaining / (1 << 20)));
  fflush(stdout);

  // These checks only report; the chain below still tests each pointer before using it.
  if (mbr_ == nullptr || pbr_ == nullptr || !mbr_->valid_ || !pbr_->valid_) {
    if (pbr_ == nullptr) TASSERT_FAILED("pbr_ != nullptr");
    TASSERT_FAILED("mbr_->valid_ && pbr_->valid_");
  }
  // Each step runs only after the previous one succeeded, so a failure leaves the later parts
  // unwritten, the reserved region being last.
  int r = -1;
  if (pbr_ == nullptr || pbr_->markPLIX(volume_label) != 0) {
    TLOG(kLogError, "PBR to PLIX failed\n");
  } else if (!root_ || rebuildRoot((format_info_.flags & kOptKeepRootFiles) != 0 && !raw_format_) != 0) {
    if (!root_) TASSERT_FAILED("root_ != nullptr");
    TLOG(kLogError, "rebuild root failed\n");
  } else if (mbr_ == nullptr || mbr_->write() != 0) {
    if (mbr_ == nullptr) TASSERT_FAILED("mbr_ != nullptr");
    TLOG(kLogError, "MBR write error\n");
  } else if (pbr_->write() != 0) {
    TLOG(kLogError, "Reserved region(PBR, FsInfo, FAT) write error\n");
  } else {
    r = 0;
  }
  if (r == 0) return 0;
  TLOG(kLogNotice, "Failed to format. Please format FAT32 (under Windows or mkfs.vfat) first on this device.\n");
  return fail();
}

}  // namespace plix
