// The card daemon's FUSE callbacks: file and directory operations and the
// ioctl interface over the one volume object, and the start-up of the
// plix.fuse program.
#pragma once
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <functional>
#include <memory>

#include "plix.h"
#include "plix_ioctl.h"

namespace plix {
class DirectPath;
class PLIXDirectWorker;
}  // namespace plix

// The program's option record, in the order of the option table.
struct PLIXFuseOptions {
  char* cache_text;
  int cache_size;
  char* dev_path;
  char* mount_point;
};

class PLIXFuse {
 public:
  static void* __init(fuse_conn_info* conn, fuse_config* cfg);
  static void __destroy(void* plix_object);
  static int __getattr(const char* path, struct stat* st, fuse_file_info* fi);
  static int __access(const char* path, int mask);
  static int __mkdir(const char* path, mode_t mode);
  static int __unlink(const char* path);
  static int __rmdir(const char* path);
  static int __rename(const char* from, const char* to, unsigned int flags);
  static int __open(const char* path, fuse_file_info* fi);
  static int __create(const char* path, mode_t mode, fuse_file_info* fi);
  static int __read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi);
  static int __write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi);
  static int __flush(const char* path, fuse_file_info* fi);
  static int __fsync(const char* path, int datasync, fuse_file_info* fi);
  static int __release(const char* path, fuse_file_info* fi);
  static int __opendir(const char* path, fuse_file_info* fi);
  static int __readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
                       enum fuse_readdir_flags flags);
  static int __releasedir(const char* path, fuse_file_info* fi);
  static int __utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi);
  static int __ioctl(const char* path, int cmd, void* arg, fuse_file_info* fi, unsigned int flags, void* data);

  // The operations table handed to the library.
  static fuse_operations operations();

  static std::shared_ptr<plix::PLIX> plix_;
  static PLIXFuseOptions options_;

  // Where the direct path plugs in: its start in init, and the queue
  // statistics of the status ioctl (fills words 1 to 9, then restarts the
  // window when word 0 is set). Unset: nothing starts, the counters are 0.
  static std::function<int(plix::PLIX*)> start_direct_writer_;
  static std::function<void(plix::PLIX*, plix::PLIXQueueStatus*)> direct_queue_status_;

  // The program's direct path on plix_: made and started once the volume
  // is loaded, stopped (threads joined) before the volume goes.
  static int startDirectPath(plix::PLIX* plix);
  static void stopDirectPath();
  static void directQueueStatus(plix::PLIX* plix, plix::PLIXQueueStatus* status);
  static std::shared_ptr<plix::DirectPath> direct_;
  static std::shared_ptr<plix::PLIXDirectWorker> direct_worker_;
};

// Reads of file data reach the daemon as the kernel's background requests,
// at most kBulkReads at a time (set at init); the loop keeps threads beyond
// them, so that a look-up or an attribute request never waits behind reads
// for a thread to take it.
constexpr unsigned kBulkReads = 12;
constexpr unsigned kLookupThreads = 4;
constexpr unsigned kLoopThreads = kBulkReads + kLookupThreads;

// The program's entry (start-up, mount, loop); its exit status.
int plixFuseMain(int argc, char* argv[]);
// The cache size text of "-c"/"cache=": bytes, or -1 when refused.
int64_t parseCacheSize(const char* text, std::string* shown);
