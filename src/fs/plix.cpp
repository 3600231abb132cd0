/*
 * Opens and checks a PLIX card volume. create validates an mmcblk path, builds the object and runs
 * init. init takes the card from the daemon when needed, reads the MBR and the FAT32 boot record,
 * rebuilds them for a format and loads the root. Failures become result codes, which resultText
 * turns into messages. The state moves from Unloaded to Loading to Loaded under mutex_, and each
 * failure after loading starts calls __unload to free the MBR, PBR, root, device and cache and
 * return to Unloaded.
 */
#include "plix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "carddrv.h"
#include "clock.h"
#include "devroot.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_mbr.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

// A code indexes the table directly, 0 being "Ok" and 15 the last entry; any code outside 0 to 15
// gives "Unknown error".
const char* resultText(int code) {
  static const char* const kTexts[] = {
      "Ok",
      "Need format",
      "No FAT32 partition",
      "No device found",
      "Retry (internal error)",
      "No or bad Master boot record",
      "No volume size",
      "No or bad FAT32 Partition boot record",
      "Not PLIX",
      "Bad PLIX",
      "Unknown options",
      "MBR read error (check SD card)",
      "Not enough space for recovery data (need raw format)",
      "Bad MBR signature (55 AA)",
      "Read-only device",
      "Device ioctl() error",
  };
  if (code < 0 || code > 15) return "Unknown error";
  return kTexts[code];
}

// Parses decimal digits at *p and advances *p past them; for example "12p3" yields 12 and leaves p
// at "p3". Returns false when no digit is there or the value passes INT_MAX; *out is then
// untouched, but *p may already have moved.
bool readNumber(const char** p, int* out) {
  if (**p < '0' || **p > '9') return false;
  long v = 0;
  while (**p >= '0' && **p <= '9') {
    v = v * 10 + (**p - '0');
    if (v > 0x7fffffff) return false;
    ++*p;
  }
  *out = static_cast<int>(v);
  return true;
}

// Under an active device root, a path inside it is mapped back to its device name; anything else,
// or an unmapped result that is not absolute, is returned as given.
std::string deviceArgument(const char* arg) {
  if (arg == nullptr) return {};
  if (devroot::active() && devroot::inside(arg)) {
    std::string device = devroot::unmap(arg);
    if (!device.empty() && device[0] == '/') return device;
  }
  return arg;
}

std::shared_ptr<PLIX> PLIX::create(int* err, const char* mapped_path, int cache_size, int op, unsigned flags) {
  *err = -22;
  const std::string device = deviceArgument(mapped_path);
  // mapped_path is tested instead of device, since deviceArgument returns an empty string for
  // null.
  const char* path = mapped_path != nullptr ? device.c_str() : nullptr;
  if (path == nullptr || strncmp(path, "/dev/mmcblk", 11) != 0) {
    TLOG(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path != nullptr ? path : "");
    return nullptr;
  }
  const char* p = path + 11;
  int disk = 0;
  if (!readNumber(&p, &disk)) {
    TLOG(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path);
    return nullptr;
  }
  // Without a suffix the partition number defaults to 1, which is accepted only for a raw format.
  int partition = 1;
  if (*p == 'p') {
    ++p;
    if (!readNumber(&p, &partition)) partition = -1;
    char expect[64];
    snprintf(expect, sizeof expect, "/dev/mmcblk%dp%d", disk, partition);
    // Canonical check: "/dev/mmcblk0p" with no number gives -1 and is refused, as is
    // "/dev/mmcblk0p01".
    if (partition < 0 || strcmp(expect, path) != 0) {
      TLOG(kLogError, "\"%s\" invalid. must be in /dev/mmcblk#p# format.\n", path);
      return nullptr;
    }
  } else if ((flags & kOptRawFormat) == 0) {
    TLOG(kLogError, "\"%s\" invalid. must be in /dev/mmcblk%dp# format.\n", path, disk);
    return nullptr;
  }
  auto plix = std::make_shared<PLIX>(path, disk, partition, op, flags);
  *err = plix->init();
  if (*err != 0) return nullptr;
  // A cache is made only for a mount with a positive size.
  if (cache_size > 0 && op == kOpMount) plix->createCache(cache_size);
  return plix;
}

PLIX::PLIX(const std::string& path, int disk_index, int partition_number, int op, unsigned flags)
    : path_(path),
      disk_path_("/dev/mmcblk" + std::to_string(disk_index)),
      disk_index_(disk_index),
      partition_number_(partition_number),
      op_(op),
      flags_(flags),
      raw_format_((flags & kOptRawFormat) != 0) {
  srand(static_cast<unsigned>(clk::now()));
  printf("WR chunk %lld buf %dK\n", 131072LL, 1024);
  fflush(stdout);
  if (raw_format_) TLOG0(kLogNotice, "raw formatting...\n");
}

PLIX::~PLIX() {
  // __unload runs with mutex_ held, here as in init's failure path.
  std::lock_guard<std::mutex> lock(mutex_);
  __unload();
}

int PLIX::init() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // init runs once per object; a second call fails without changing the state.
    if (state_ != kPLIXStateUnloaded) {
      TASSERT_FAILED("state_ == kPLIXStateUnloaded");
      TLOG(kLogError, "wrong state %d\n", state_);
      return -1;
    }
    state_ = kPLIXStateLoading;
  }
  // Each failure after this point unloads under the lock, leaving the object Unloaded with its
  // resources freed.
  auto fail = [this](int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    __unload();
    return code;
  };

  // The checker and the formatter take the card from the daemon first, and
  // go on only once the daemon's teardown has finished writing.
  if (isFormattingOp() || (isValidateOp() && (flags_ & kOptNoUnmount) == 0)) {
    umount();
    if (waitUnmounted(5) != 0) {
      TLOG(kLogError, "[%s] still mounted or in use by plix.fuse, giving up\n", path_.c_str());
      return fail(kPLIXRetry);
    }
  }

  // The whole disk is opened read-only only for the write-protect query; EROFS maps to
  // kPLIXReadOnly, any other error to kPLIXNoDevice.
  int fd = carddrv::open(disk_path_, O_RDONLY);
  if (fd < 0) {
    int e = errno;
    TLOG0(kLogError, "\"%s\" open failed: %d(%s)\n", disk_path_.c_str(), e, strerror(e));
    return fail(e == EROFS ? kPLIXReadOnly : kPLIXNoDevice);
  }
  int ro = 0;
  if (carddrv::readOnly(disk_path_, fd, &ro) != 0) {
    carddrv::close(fd);
    return fail(kPLIXIoctlError);
  }
  carddrv::close(fd);
  printf("%s readonly? %d\n", disk_path_.c_str(), ro);
  fflush(stdout);
  if (ro != 0) return fail(kPLIXReadOnly);

  if (openDevice() != 0) return fail(kPLIXNoDevice);

  mbr_ = new MBR(this);
  int r = mbr_->read();
  // A format goes on past an unreadable MBR, since it rebuilds it below; r == -2 reports the
  // bad-signature case.
  if (r != 0 && !isFormattingOp()) {
    TLOG0(kLogError, "[%s] MBR failed\n", path_.c_str());
    return fail(r == -2 ? kPLIXBadMbrSignature : kPLIXMbrReadError);
  }
  bool rebuilt = false;
  // A format rebuilds the MBR when raw was asked or the MBR is invalid; raw_format_ is set even if
  // the rebuild fails, and the validity check below catches that.
  if (raw_format_ || (!mbr_->valid_ && isFormattingOp())) {
    if (mbr_->format() == 0) rebuilt = true;
    raw_format_ = true;
  } else if (!mbr_->valid_) {
    TASSERT_FAILED("mbr_->valid_ || isFormattingOp()");
  }
  if (!mbr_->valid_) {
    TLOG0(kLogError, "[%s] MBR failed\n", path_.c_str());
    return fail(kPLIXBadMbr);
  }
  // Too few free sectors: a check fails with kPLIXNoRecoverySpace, a format rebuilds the MBR as
  // raw, and other operations go on after the warning.
  if (!rebuilt && !raw_format_ && mbr_->free_sectors_ < static_cast<int32_t>(kMinRecoverySectors)) {
    TLOG(kLogWarn, "MBR has not enough free sectors %d (min required %d), force raw format!\n",
         mbr_->free_sectors_, static_cast<int>(kMinRecoverySectors));
    if (isValidateOp()) return fail(kPLIXNoRecoverySpace);
    if (isFormattingOp()) {
      mbr_->format();
      raw_format_ = true;
    }
    if (!mbr_->valid_) {
      TLOG0(kLogError, "[%s] MBR failed\n", path_.c_str());
      return fail(kPLIXBadMbr);
    }
  }

  MBRPartition part{};
  // A negative index means no FAT32 entry; a format then creates one, searches again and switches
  // to raw.
  partition_index_ = mbr_->findFAT32Partition(partition_number_, &part);
  if (partition_index_ < 0) {
    TLOG0(kLogError, "[%s] has no FAT32 partition (formatting?%d)!\n", path_.c_str(), isFormattingOp() ? 1 : 0);
    if (!isFormattingOp()) return fail(kPLIXNoFat32Partition);
    if (mbr_->makeFAT32(partition_number_) != 0) {
      TLOG0(kLogError, "[%s] failed to create a FAT32 partition#%d\n", path_.c_str(), partition_number_);
      return fail(kPLIXNoFat32Partition);
    }
    partition_index_ = mbr_->findFAT32Partition(partition_number_, &part);
    if (partition_index_ < 0) return fail(kPLIXNoFat32Partition);
    raw_format_ = true;
  }
  // Volume size in bytes, for example 1000000 sectors of 512 bytes gives 512000000.
  disk_size_ = static_cast<uint64_t>(part.total_sectors) * part.bytes_per_sector;
  if (disk_size_ == 0) {
    TLOG0(kLogError, "can't get the volume size\n");
    return fail(kPLIXNoVolumeSize);
  }

  pbr_ = new PBR(this, partition_number_, &part);
  // A raw format skips reading the old boot record; for a format, an unreadable one switches to
  // raw.
  if (!(isFormattingOp() && raw_format_)) {
    if (pbr_->read() != 0) {
      if (!isFormattingOp()) {
        TLOG0(kLogError, "[%s] PBR failed\n", path_.c_str());
        return fail(kPLIXBadPbr);
      }
      TLOG0(kLogNotice, "[%s] raw format forced.\n", path_.c_str());
      raw_format_ = true;
    }
  }
  // Only a format may write a new boot record; for any other operation an invalid one ends
  // loading.
  if (!pbr_->valid_) {
    if (isFormattingOp()) pbr_->format();
    if (!pbr_->valid_) {
      TLOG0(kLogError, "[%s] PBR failed\n", path_.c_str());
      return fail(kPLIXBadPbr);
    }
  }
  if (isValidateOp() && !pbr_->is_plix_partition_) return fail(kPLIXNotPlix);

  // Writes align to the cluster size, and the chunk is the largest multiple of it not above 131072
  // bytes: a 32768-byte cluster gives 131072, a 12288-byte one gives 122880.
  write_alignment_ = pbr_->cluster_length_;
  write_chunksize_ = write_alignment_ * (131072 / write_alignment_);
  printf("WR align %lld chunk %lld\n", static_cast<long long>(write_alignment_),
         static_cast<long long>(write_chunksize_));
  fflush(stdout);

  if (pbr_->is_plix_partition_ && !isFormattingOp() && format_info_.major != kPLIXMajorVersion)
    TLOG0(kLogWarn,
          "[%s] PLIX major version mismatch. this disk has %d.%d, current version is %s.%s. May not work properly.\n",
          path_.c_str(), format_info_.major, format_info_.minor, "3", "12");

  // kScanIoError asks for a retry, a negative result needs a format, and kRootRebuilt leads to one
  // more load.
  r = buildRoot();
  if (r == kScanIoError) {
    TLOG0(kLogError, "[%s] Root failed (read error, retry)\n", path_.c_str());
    return fail(kPLIXRetry);
  }
  // A check without repair that found only what a repair mends: the card is
  // as usable as the repair will leave it.
  if (r == kScanFoundNotRepaired && isValidateOp() && !isValidateAndRepairOp()) {
    repairs_found_ = true;
    r = 0;
  }
  if (r < 0) {
    TLOG0(kLogError, "[%s] Root failed (need fresh format!)\n", path_.c_str());
    return fail(kPLIXNeedFormat);
  }
  if (r == kRootRebuilt) {
    if (isValidateOp() && !isValidateAndRepairOp())
      TASSERT_FAILED("isValidateOp() == false || isValidateAndRepairOp()");
    r = buildRoot();
    if (r == kScanIoError) return fail(kPLIXRetry);
    // A folder that is missing again was not rebuilt: not a usable card.
    if (r < 0 || r == kRootRebuilt) {
      TLOG0(kLogError, "[%s] reloading Root failed (need fresh format!)\n", path_.c_str());
      return fail(kPLIXNeedFormat);
    }
  }
  // The state becomes Loaded only after every step has passed, so the write-back in __unload runs
  // only for fully loaded volumes.
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kPLIXStateLoaded;
  return 0;
}

void PLIX::__resetRoot() {
  if (root_) root_->clear();
  root_.reset();
}

void PLIX::__unload() {
  // What a loaded volume changed in the FAT and the free count reaches the
  // card; a validation without repair never writes.
  if (state_ == kPLIXStateLoaded && pbr_ != nullptr && pbr_->valid_ && dev_fd_ >= 0 && !isFormattingOp() &&
      !(isValidateOp() && !isValidateAndRepairOp())) {
    pbr_->flushFatBuf();
    pbr_->updateFSInfo();
  }
  // Teardown order: root, MBR, PBR, then the device, so the write-back above precedes the close.
  // The cache goes last, under cache_mutex_ taken while mutex_ is still held.
  __resetRoot();
  delete mbr_;
  mbr_ = nullptr;
  delete pbr_;
  pbr_ = nullptr;
  closeDevice();
  state_ = kPLIXStateUnloaded;
  disk_size_ = 0;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  __destroyCache();
}

}  // namespace plix
