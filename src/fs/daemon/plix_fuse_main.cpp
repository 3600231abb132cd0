// Start-up of plix.fuse: options, banner, mount checks, the volume, the
// FUSE object and its loop; the init and destroy callbacks.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log.h"
#include "Utils.h"
#include "devroot.h"
#include "plix_direct_worker.h"
#include "plix_fuse.h"
#include "plix_pbr.h"
#include "plix_pipe.h"

#include <fuse3/fuse_lowlevel.h>

// The loop that takes a thread count; the header declares it only for
// newer API versions than the one the daemon is written against.
extern "C" int fuse_loop_mt_312(struct fuse* f, struct fuse_loop_config* config);

#define LOG_TAG "PLIX.Fuse"
#define LOG_FILE "src/fs/plix_fuse"

using plix::PLIX;

namespace {

constexpr const char* kVersionMajor = "3";
constexpr const char* kVersionMinor = "12";
constexpr const char* kVersionPatch = "9";
constexpr const char* kVersionPlatform = "y8";
constexpr int kBuildNumber = 23324;

// Keys that optionCallback receives for the flags. These are not stored in the option record.
enum { kKeyHelp = 0, kKeyVersion = 1 };

// Each "%s" entry stores a copy of its value at the field's offset, so the long and short forms
// fill the same field and a later one overwrites an earlier one.
const fuse_opt kOptionTable[] = {
    {"dev=%s", offsetof(PLIXFuseOptions, dev_path), 0},
    {"-d %s", offsetof(PLIXFuseOptions, dev_path), 0},
    {"cache=%s", offsetof(PLIXFuseOptions, cache_text), 0},
    {"-c %s", offsetof(PLIXFuseOptions, cache_text), 0},
    FUSE_OPT_KEY("-V", kKeyVersion),
    FUSE_OPT_KEY("--version", kKeyVersion),
    FUSE_OPT_KEY("-h", kKeyHelp),
    FUSE_OPT_KEY("--help", kKeyHelp),
    FUSE_OPT_END,
};

// Global so that the option callback can run the library's own help and version output with the
// real table.
fuse_operations g_operations;
// The mount point as given on the command line.
std::string g_mount_arg;

void usage(const char* program) {
  fprintf(stderr,
          "usage: %s [options] <mountpoint>\n\n"
          "general options:\n"
          "    -o opt,[opt...]  mount options\n"
          "    -h   --help      print help\n"
          "    -V   --version   print version\n"
          "\n"
          "PLIX options:\n"
          "    -d BLKDEV PATH   device path, default /dev/mmcblk0p1\n"
          "    -c CASH SIZE     internal cache size(K,M). 0 to disable cache. default disabled. \"-c 16M\" set "
          "16MB-cache.\n\n",
          program);
}

// Returning 1 keeps the argument for the library, and returning 0 drops it.
int optionCallback(void* /*data*/, const char* arg, int key, fuse_args* outargs) {
  // Prints the program's options, then lets the library add its own help by running with "-h", and
  // exits without mounting.
  if (key == kKeyHelp) {
    usage(outargs->argv[0]);
    fuse_opt_add_arg(outargs, "-h");
    fuse_main_real(outargs->argc, outargs->argv, &g_operations, sizeof g_operations, nullptr);
    exit(1);
  }
  if (key == kKeyVersion) {
    fprintf(stderr, "PLIX version %s.%s.%s(%s) (build %d)\n", kVersionMajor, kVersionMinor, kVersionPatch,
            kVersionPlatform, kBuildNumber);
    fuse_opt_add_arg(outargs, "--version");
    fuse_main_real(outargs->argc, outargs->argv, &g_operations, sizeof g_operations, nullptr);
    exit(0);
  }
  // The mount point is a device path: the library resolves it, so it is
  // handed over mapped into the device root.
  if (key == FUSE_OPT_KEY_NONOPT && g_mount_arg.empty()) {
    // Only the first non-option is taken as the mount point, and it is kept as typed for error
    // messages. Any later one is passed on unchanged.
    g_mount_arg = arg;
    // With no device root, or with a relative path, the callback returns 1 and the argument stays
    // as given.
    if (arg[0] == '/' && devroot::active()) {
      fuse_opt_add_arg(outargs, devroot::path(arg).c_str());
      return 0;
    }
  }
  return 1;
}

// An unlimited core size and a dumpable process let a crash leave a core file. A failure of either
// is only logged, and start-up goes on.
void installSigfault() {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &limit) != 0)
    TLOG(kLogError, "setrlimit(RLIMIT_CORE) error %d(%s)\n", errno, strerror(errno));
  if (prctl(PR_SET_DUMPABLE, 1) != 0) TLOG(kLogError, "prctl(PR_SET_DUMPABLE) error %d(%s)\n", errno, strerror(errno));
}

// True when the (mapped) mount point stands as the mount directory of a
// line of the mount table.
bool isMountedPoint(const std::string& mapped) {
  std::vector<corva::MountEntry> mounts;
  // A mount table that cannot be read counts as not mounted, after the assertion is logged.
  if (!corva::readMounts(&mounts)) {
    __tassert("fp", LOG_TAG, "is_mounted_point", LOG_FILE, __LINE__);
    return false;
  }
  for (const auto& m : mounts)
    if (m.dir == mapped) return true;
  return false;
}

// Absolute device paths go through the device root; others stay as given.
std::string mapped(const char* path) { return path[0] == '/' ? devroot::path(path) : std::string(path); }

// Frees each string and zeroes the record, cache_size included, so a second call frees nothing
// twice.
void freeOptions() {
  free(PLIXFuse::options_.cache_text);
  free(PLIXFuse::options_.dev_path);
  free(PLIXFuse::options_.mount_point);
  PLIXFuse::options_ = {};
}

}  // namespace

// Null or empty means 0, which disables the cache. "16M" gives 16 × 1048576 = 16777216. "2048M"
// gives 2147483648, which is above INT32_MAX, so it returns -1. A text without a K or M suffix is
// refused and shown whole. A bad digit is shown without its suffix, and a bare "K" gives 0.
int64_t parseCacheSize(const char* text, std::string* shown) {
  if (text == nullptr || text[0] == '\0') return 0;
  std::string t = text;
  *shown = t;
  int64_t multiplier;
  switch (t.back()) {
    case 'K': multiplier = 1024; break;
    case 'M': multiplier = 1048576; break;
    default: return -1;
  }
  t.pop_back();
  *shown = t;
  int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    // Keeping each partial value within INT32_MAX means the later multiplication by at most
    // 1048576 still fits in int64_t.
    if (value > INT32_MAX) return -1;
  }
  value *= multiplier;
  // The volume takes a 32-bit size.
  if (value > INT32_MAX) return -1;
  return value;
}

void* PLIXFuse::__init(fuse_conn_info* conn, fuse_config* cfg) {
  if (conn != nullptr) {
    // At most 12 background requests are in flight, and the kernel reports congestion from 12 * 3
    // / 4 = 9.
    conn->max_background = kBulkReads;
    conn->congestion_threshold = kBulkReads * 3 / 4;
  }
  if (cfg != nullptr) {
    // All timeouts are 0, so the kernel keeps no entries or attributes, and every look-up and
    // attribute request reaches the daemon.
    cfg->use_ino = 0;
    cfg->readdir_ino = 0;
    cfg->direct_io = 0;
    cfg->kernel_cache = 0;
    cfg->nullpath_ok = 0;
    cfg->entry_timeout = 0.0;
    cfg->negative_timeout = 0.0;
    cfg->attr_timeout = 0.0;
  }
  // The program makes the volume before mounting; otherwise it is made here.
  if (!plix_) {
    int err = 0;
    plix_ = PLIX::create(&err, options_.dev_path, options_.cache_size, plix::kOpMount, 0);
    if (!plix_) {
      TLOG(kLogError, "PLIX::create() failed, err %d (%s)\n", err, plix::resultText(err));
      fprintf(stderr, "PLIX init failed\n");
      fuse_context* ctx = fuse_get_context();
      if (ctx != nullptr && ctx->fuse != nullptr) fuse_exit(ctx->fuse);
      return nullptr;
    }
  }
  // Holds the mount point as seen outside the device root, after the unmapping in plixFuseMain.
  if (options_.mount_point != nullptr) plix_->setMountPoint(options_.mount_point);
  // Points at startDirectPath unless set before plixFuseMain, and its result is not checked here.
  if (start_direct_writer_) start_direct_writer_(plix_.get());
  int64_t free_bytes = 0;
  // Free clusters times the cluster length, printed only as information.
  if (plix_->pbr_ != nullptr)
    free_bytes = static_cast<int64_t>(static_cast<int32_t>(plix_->pbr_->free_count_)) * plix_->pbr_->cluster_length_;
  printf("  free space: %jd bytes (%.2f MB, %.2f GB)\n", static_cast<intmax_t>(free_bytes),
         static_cast<double>(free_bytes) / 1048576.0, static_cast<double>(free_bytes) / 1073741824.0);
  fflush(stdout);
  // Becomes the private data that the library hands back to __destroy.
  return plix_.get();
}

void PLIXFuse::__destroy(void* plix_object) {
  if (plix_.get() != plix_object) TASSERT_FAILED("plix_.get() == plix_object");
  // Stops the direct path first, so that none of its threads still uses the volume when plix_ is
  // released.
  stopDirectPath();
  plix_.reset();
}

std::shared_ptr<plix::DirectPath> PLIXFuse::direct_;
std::shared_ptr<plix::PLIXDirectWorker> PLIXFuse::direct_worker_;

// Returns -1 when the volume is not the current plix_ or the path already runs. The worker is made
// first, the path gets the worker, and attach gives the worker the path back.
int PLIXFuse::startDirectPath(PLIX* plix) {
  if (!plix_ || plix_.get() != plix) return -1;
  if (direct_) return -1;
  direct_worker_ = std::make_shared<plix::PLIXDirectWorker>(plix_);
  direct_ = std::make_shared<plix::DirectPath>(direct_worker_);
  direct_worker_->attach(direct_.get());
  // No real-time threads on a test or simulation tree: a spinning thread
  // at priority 99 would starve a shared machine.
  direct_->setRealtime(!devroot::active());
  direct_->setQueueSizeMax(plix->direct_qsize_max_);
  return direct_->startDirectWriter();
}

// Does nothing when not started, so calling it after __destroy has already run is harmless.
// Detaching before the resets cuts the worker's link to the path.
void PLIXFuse::stopDirectPath() {
  if (direct_) direct_->stopDirectWriter();
  if (direct_worker_) direct_worker_->attach(nullptr);
  direct_.reset();
  direct_worker_.reset();
}

void PLIXFuse::directQueueStatus(PLIX* plix, plix::PLIXQueueStatus* status) {
  // Word 0 carries the caller's reset request and the rest start at 0, so without a direct path
  // the counters read 0.
  uint32_t words[10] = {status->reset};
  if (direct_) {
    direct_->setQueueSizeMax(plix->direct_qsize_max_);
    direct_->getDirectQueueStatus(words);
  }
  static_assert(sizeof words == sizeof *status);
  memcpy(status, words, sizeof words);
}

// Start-up order: the options, the banner, a check for the device, the mount checks, the volume,
// then mount, detach, signal handlers and loop. Each failure ends with status 1.
int plixFuseMain(int argc, char* argv[]) {
  installSigfault();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) setWorkingDirectory(cwd);
  umask(0);

  g_operations = PLIXFuse::operations();
  // Defaults are filled in only when unset, so a caller can install its own before this runs.
  if (!PLIXFuse::start_direct_writer_) PLIXFuse::start_direct_writer_ = PLIXFuse::startDirectPath;
  if (!PLIXFuse::direct_queue_status_) PLIXFuse::direct_queue_status_ = PLIXFuse::directQueueStatus;
  g_mount_arg.clear();
  freeOptions();
  // The defaults are heap copies, so freeOptions can free them the same way whether or not an
  // option replaced them.
  PLIXFuse::options_.dev_path = strdup("/dev/mmcblk0p1");
  PLIXFuse::options_.mount_point = strdup("/mnt/extsd");

  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  // A failure here, help and version included, ends before anything is made.
  if (fuse_opt_parse(&args, &PLIXFuse::options_, kOptionTable, optionCallback) != 0) {
    fuse_opt_free_args(&args);
    freeOptions();
    return 1;
  }

  std::string shown;
  int64_t cache = parseCacheSize(PLIXFuse::options_.cache_text, &shown);
  if (cache < 0) {
    fprintf(stderr, "size \"%s\" is invalid\n", shown.c_str());
    fuse_opt_free_args(&args);
    freeOptions();
    return 1;
  }
  PLIXFuse::options_.cache_size = static_cast<int>(cache);

  printf("     version: %s.%s.%s(%s) (build %d)\n", kVersionMajor, kVersionMinor, kVersionPatch, kVersionPlatform,
         kBuildNumber);
  printf("  cache size: %d%s\n", PLIXFuse::options_.cache_size,
         PLIXFuse::options_.cache_size == 0 ? "(disabled)" : "");
  printf("    dev path: %s\n", PLIXFuse::options_.dev_path);
  printf("mounted path: %s\n", PLIXFuse::options_.mount_point);
  fflush(stdout);

  // Existence is checked through the device root, while the message shows the path as given.
  if (access(mapped(PLIXFuse::options_.dev_path).c_str(), F_OK) != 0) {
    fprintf(stderr, "[%s] not found\n", PLIXFuse::options_.dev_path);
    fuse_opt_free_args(&args);
    freeOptions();
    return 1;
  }

  // A fresh copy of the arguments that the library owns, freed at the end along with anything
  // fuse_parse_cmdline took out of it.
  fuse_args cmd = FUSE_ARGS_INIT(0, nullptr);
  for (int i = 0; i < args.argc; ++i) fuse_opt_add_arg(&cmd, args.argv[i]);
  fuse_opt_free_args(&args);
  fuse_cmdline_opts opts{};
  int result = 1;
  fuse* f = nullptr;
  std::string mount_at;
  if (fuse_parse_cmdline(&cmd, &opts) != 0) goto out;
  if (opts.mountpoint == nullptr) {
    fprintf(stderr, "error: no mountpoint specified\n");
    goto out;
  }
  mount_at = opts.mountpoint;
  // Checked with the mapped path, since the mount table lists real paths.
  if (isMountedPoint(mount_at)) {
    fprintf(stderr, "error: mountpoint [%s] already mounted\n", g_mount_arg.c_str());
    goto out;
  }
  free(PLIXFuse::options_.mount_point);
  // Stores the path without the device root for setMountPoint in __init.
  PLIXFuse::options_.mount_point = strdup(devroot::active() ? devroot::unmap(opts.mountpoint).c_str() : opts.mountpoint);

  // The volume is made before mounting and detaching, so that a card that
  // cannot be opened ends the program with status 1.
  {
    int err = 0;
    PLIXFuse::plix_ =
        PLIX::create(&err, PLIXFuse::options_.dev_path, PLIXFuse::options_.cache_size, plix::kOpMount, 0);
    if (!PLIXFuse::plix_) {
      TLOG(kLogError, "PLIX::create() failed, err %d (%s)\n", err, plix::resultText(err));
      fprintf(stderr, "PLIX init failed\n");
      goto out;
    }
  }

  // Because plix_ is already set, __init skips making the volume.
  f = fuse_new(&cmd, &g_operations, sizeof g_operations, nullptr);
  if (f == nullptr) goto out;
  if (fuse_mount(f, mount_at.c_str()) != 0) {
    fuse_destroy(f);
    goto out;
  }
  if (fuse_daemonize(opts.foreground) != 0) {
    fuse_unmount(f);
    fuse_destroy(f);
    goto out;
  }
  if (fuse_set_signal_handlers(fuse_get_session(f)) != 0) {
    fuse_unmount(f);
    fuse_destroy(f);
    goto out;
  }
  // "-s" asks for one thread. Otherwise up to kLoopThreads, 12 + 4 = 16, serve requests.
  if (opts.singlethread) {
    result = fuse_loop(f) != 0 ? 1 : 0;
  } else {
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(loop, static_cast<unsigned>(opts.clone_fd));
    fuse_loop_cfg_set_max_threads(loop, kLoopThreads);
    result = fuse_loop_mt_312(f, loop) != 0 ? 1 : 0;
    fuse_loop_cfg_destroy(loop);
  }
  fuse_remove_signal_handlers(fuse_get_session(f));
  fuse_unmount(f);
  fuse_destroy(f);

// Every path ends here. If __destroy has run, stopDirectPath and the reset find nothing left to
// release.
out:
  PLIXFuse::stopDirectPath();
  PLIXFuse::plix_.reset();
  free(opts.mountpoint);
  fuse_opt_free_args(&cmd);
  freeOptions();
  return result;
}
