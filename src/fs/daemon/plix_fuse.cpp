// FUSE callbacks of the card daemon: each resolves its path or handle
// against the volume in plix_ and turns the outcome into a negative errno.
#include "plix_fuse.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Log.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX.Fuse"
#define LOG_FILE "src/fs/plix_fuse"

using plix::PLIX;
using plix::RenameStep;
using plix::splitPath;
using Entry = PLIX::DirEntry;
using File = PLIX::File;

// The volume every callback works on. While it is null, each callback returns its own code:
// ENODEV, EINVAL, or 0 for fsync.
std::shared_ptr<PLIX> PLIXFuse::plix_;
PLIXFuseOptions PLIXFuse::options_{};
std::function<int(PLIX*)> PLIXFuse::start_direct_writer_;
// Optional. While it is unset, the queue-status ioctl answers with zeros.
std::function<void(PLIX*, plix::PLIXQueueStatus*)> PLIXFuse::direct_queue_status_;

namespace {

constexpr uint32_t kLogRed = 0x100000;

// fi->fh holds the file number that open, create or opendir stored. A null fi gives null, and each
// caller maps that to its own error.
std::shared_ptr<File> fileOf(const fuse_file_info* fi) {
  if (fi == nullptr) return nullptr;
  return PLIXFuse::plix_->getFile(static_cast<int>(fi->fh));
}

// Callers zero errno before the call, so a failure that sets no errno still yields a non-zero
// code. For example, a silent newFile failure becomes ENOMEM.
int errnoOrDefault(int fallback) { return errno != 0 ? errno : fallback; }

// Copies the children under children_mutex_. The filler and flag loops then run on the copy
// without holding the lock while entries may come or go.
std::vector<std::shared_ptr<Entry>> childrenOf(Entry* dir) {
  std::lock_guard<std::mutex> lock(dir->children_mutex_);
  return {dir->children_.begin(), dir->children_.end()};
}

}  // namespace

// An unsecured reserved file reports size 0. Only whole seconds of the three times are set.
int PLIXFuse::__getattr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  if (!plix_) return -ENODEV;
  auto e = plix_->findEntry(path);
  if (!e) return -ENOENT;
  memset(st, 0, sizeof *st);
  st->st_mode = (e->is_dir_ ? S_IFDIR : S_IFREG) | (e->is_read_only_ ? 0555 : 0777);
  st->st_nlink = 1;
  int64_t size = e->is_reserved_ && !e->is_secured_ ? 0 : e->size_.load();
  st->st_size = size;
  int64_t cl = plix_->pbr_ != nullptr ? plix_->pbr_->cluster_length_ : 0;
  st->st_blksize = cl;
  // 512-byte units, as stat defines them.
  st->st_blocks = cl > 0 ? (size + cl - 1) / cl * (cl / 512) : 0;
  st->st_atim.tv_sec = e->atime_;
  st->st_mtim.tv_sec = e->mtime_;
  st->st_ctim.tv_sec = e->ctime_;
  return 0;
}

// The mask is ignored: the answer is existence only.
int PLIXFuse::__access(const char* path, int /*mask*/) {
  if (!plix_) return -ENODEV;
  return plix_->findEntry(path) ? 0 : -ENOENT;
}

int PLIXFuse::__mkdir(const char* path, mode_t /*mode*/) {
  if (!plix_) return -ENODEV;
  std::string parent_path, leaf;
  if (!splitPath(path, &parent_path, &leaf)) return -EINVAL;
  auto parent = plix_->findEntry(parent_path);
  if (!parent) return -ENOENT;
  // Any newEntry failure is reported as ENOMEM.
  return plix_->newEntry(parent, leaf.c_str(), true, 0) ? 0 : -ENOMEM;
}

int PLIXFuse::__unlink(const char* path) {
  if (!plix_) return -EINVAL;
  auto e = plix_->findEntry(path);
  if (!e) return -ENOENT;
  // Only plain files below the root may be removed here. Folders and the label go through rmdir,
  // and the result is delChild's.
  if (e->parent_ == nullptr || e->is_dir_ || e->is_label_) return -EINVAL;
  return e->parent_->delChild(e);
}

int PLIXFuse::__rmdir(const char* path) {
  if (!plix_) return -ENODEV;
  auto e = plix_->findEntry(path);
  if (!e) return -ENOENT;
  // The mirror of unlink: only a folder or the label, never the root.
  if (e->parent_ == nullptr || !(e->is_dir_ || e->is_label_)) return -EINVAL;
  return e->parent_->delChild(e);
}

// The core checks the rename and carries it out; what stopped one is told
// here, in the daemon's log.
int PLIXFuse::__rename(const char* from, const char* to, unsigned int /*flags*/) {
  if (!plix_) return -ENODEV;
  if (from == nullptr || to == nullptr) {
    TASSERT_FAILED("from && to");
    return -EINVAL;
  }
  plix::RenamePlan plan;
  // planRename fills plan.step even when it refuses. applyRename runs only on 0, and its result or
  // the refusal is returned as it is.
  int r = plix_->planRename(from, to, &plan);
  // A folder or the label in the way is reported before anything moves.
  if (plan.target_not_a_file) TASSERT_FAILED("to_entry->isArchive()");
  if (r == 0) r = plix_->applyRename(&plan);
  switch (plan.step) {
    case RenameStep::kDone:
      break;
    // Refused without a line of its own.
    case RenameStep::kTargetFolderMissing:
    case RenameStep::kTargetKept:
      break;
    case RenameStep::kSourceMissing:
      TLOG(kLogError | kLogRed, "\"%s\" not found\n", from);
      break;
    case RenameStep::kSourceWithoutSlash:
      TASSERT_FAILED("leaf != nullptr");
      TLOG(kLogError | kLogRed, "\"%s\" invalid path, no path delimeter found.\n", from);
      break;
    case RenameStep::kSourceParentMissing:
      TASSERT_FAILED("from_parent_entry != nullptr");
      TLOG(kLogError | kLogRed, "\"%s\" no parent entry.\n", from);
      break;
    case RenameStep::kSourceReserved:
      TLOG(kLogError, "reserved [%s] -> [%s] not allowed\n", from, to);
      break;
    case RenameStep::kTargetInsideSource:
      TLOG(kLogError, "from %s == to %s ???\n", from, to);
      break;
    case RenameStep::kTargetWithoutSlash:
      TASSERT_FAILED("leaf != nullptr");
      break;
    case RenameStep::kTargetParentMissing:
      TASSERT_FAILED("to_parent_entry != nullptr");
      TLOG(kLogError | kLogRed, "\"%s\" no parent entry.\n", to);
      break;
    case RenameStep::kTargetReserved:
      TLOG(kLogError, "a file or folder can not be moved to the reserved PLIX folder!\n");
      break;
    case RenameStep::kReplacedNotDeleted:
      TLOG(kLogError | kLogRed, "\"%s\" failed to delete before moving\n", plan.target->fullPath().c_str());
      break;
  }
  return r;
}

int PLIXFuse::__open(const char* path, fuse_file_info* fi) {
  if (!plix_) return -ENODEV;
  auto e = plix_->findEntry(path);
  if (!e) return -ENOENT;
  // O_TRUNC is refused with EBUSY while any handle of the entry is open. This is checked before
  // newFile, so the handle about to be made does not count.
  bool trunc = (fi->flags & O_TRUNC) != 0;
  if (trunc) {
    std::lock_guard<std::mutex> lock(e->files_mutex_);
    if (!e->files_.empty()) {
      TLOG(kLogError, "[%s] is busy, opened files#%d, can't truncated!\n", e->fullPath().c_str(),
           static_cast<int>(e->files_.size()));
      return -EBUSY;
    }
  }
  errno = 0;
  auto file = plix_->newFile(e->is_dir_, false, e);
  if (!file) return -errnoOrDefault(ENOMEM);
  if (trunc) {
    e->truncate();
    // A reserved file keeps its clusters; a growing one starts over empty.
    if (e->is_reserved_ && !e->is_circular_) {
      std::lock_guard<std::mutex> lock(e->files_mutex_);
      e->size_ = 0;
    }
  }
  file->setDirty(true, trunc);
  // The file number goes through uint32_t, and fileOf casts it back to int.
  fi->fh = static_cast<uint64_t>(static_cast<uint32_t>(file->file_no_));
  return 0;
}

int PLIXFuse::__create(const char* path, mode_t /*mode*/, fuse_file_info* fi) {
  if (!plix_) return -ENODEV;
  // An existing path is refused with EEXIST rather than opened.
  if (auto existing = plix_->findEntry(path)) {
    TLOG(kLogError, "[%s] already created.\n", existing->fullPath().c_str());
    return -EEXIST;
  }
  std::string parent_path, leaf;
  if (!splitPath(path, &parent_path, &leaf)) {
    TASSERT_FAILED("end != nullptr");
    return -EINVAL;
  }
  auto parent = plix_->findEntry(parent_path);
  if (!parent) return -ENOENT;
  int err = 0;
  auto e = plix_->newEntry(parent, leaf.c_str(), false, 0, &err);
  // Only ENAMETOOLONG is passed on. Any other failure becomes ENOMEM.
  if (!e) return err == -ENAMETOOLONG ? err : -ENOMEM;
  // A claimed reserved file is secured at once, so that what is written
  // through the mount is listed and survives a remount.
  if (e->is_reserved_ && !e->is_secured_) e->secure2();
  errno = 0;
  auto file = plix_->newFile(e->is_dir_, false, e);
  if (!file) return -errnoOrDefault(ENOMEM);
  file->setDirty(true, false);
  fi->fh = static_cast<uint64_t>(static_cast<uint32_t>(file->file_no_));
  return 0;
}

int PLIXFuse::__read(const char* /*path*/, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (!plix_) return -ENODEV;
  auto file = fileOf(fi);
  if (!file) {
    TASSERT_FAILED("file != nullptr");
    return -EBADF;
  }
  int64_t remaining;
  {
    // Lock order is the entry's files_mutex_ first, then the file's mutex, the same order as
    // elsewhere on the entry.
    std::lock_guard<std::mutex> files(file->entry_->files_mutex_);
    std::lock_guard<std::mutex> lock(file->mutex_);
    remaining = file->entry_->size_ - offset;
  }
  // An offset at or past the end returns 0 without calling read. For example, size 1000 and offset
  // 1000 give remaining 0.
  if (remaining < 1) return 0;
  return static_cast<int>(file->read(buf, size, offset));
}

int PLIXFuse::__write(const char* /*path*/, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (!plix_) return -EINVAL;
  auto file = fileOf(fi);
  if (!file) {
    TASSERT_FAILED("file != nullptr");
    return -ENOENT;
  }
  // The byte count or negative error from File::write is narrowed to int for FUSE.
  return static_cast<int>(file->write(buf, size, offset, 0, 0));
}

int PLIXFuse::__flush(const char* /*path*/, fuse_file_info* fi) {
  if (!plix_) return -EINVAL;
  auto file = fileOf(fi);
  if (!file) {
    TASSERT_FAILED("file != nullptr");
    return -EBADF;
  }
  return file->flush();
}

int PLIXFuse::__fsync(const char* /*path*/, int /*datasync*/, fuse_file_info* fi) {
  // A missing volume or handle counts as synced.
  if (!plix_) return 0;
  auto file = fileOf(fi);
  return file ? file->sync() : 0;
}

int PLIXFuse::__release(const char* /*path*/, fuse_file_info* fi) {
  if (!plix_) return -ENODEV;
  auto file = fileOf(fi);
  if (!file) {
    TASSERT_FAILED("file != nullptr");
    return -EBADF;
  }
  // Files are closed here, while directory handles go through freeFile in releasedir.
  return file->close();
}

int PLIXFuse::__opendir(const char* path, fuse_file_info* fi) {
  if (!plix_) return -ENODEV;
  auto e = plix_->findEntry(path);
  if (!e) return -ENOENT;
  errno = 0;
  // A directory handle is opened for the entry whichever kind of entry the path names.
  auto file = plix_->newFile(true, false, e);
  if (!file) return -errnoOrDefault(ENOMEM);
  fi->fh = static_cast<uint64_t>(static_cast<uint32_t>(file->file_no_));
  return 0;
}

int PLIXFuse::__readdir(const char* /*path*/, void* buf, fuse_fill_dir_t filler, off_t /*offset*/, fuse_file_info* fi,
                        enum fuse_readdir_flags /*flags*/) {
  if (!plix_) return -ENODEV;
  auto file = fileOf(fi);
  if (!file) {
    TASSERT_FAILED("file != nullptr");
    return -EBADF;
  }
  Entry* dir = file->entry_.get();
  // "." and ".." are listed only for the root. The offset is ignored, and every name is given in
  // one pass with offset 0.
  if (dir->parent_ == nullptr) {
    for (const char* dot : {".", ".."}) {
      errno = 0;
      if (filler(buf, dot, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) return -errnoOrDefault(ENOMEM);
    }
  }
  for (const auto& c : childrenOf(dir)) {
    // Unsecured reserved entries, unlinked entries and the label are hidden from listings.
    if ((c->is_reserved_ && !c->is_secured_) || c->is_unlinked_ || c->is_label_) continue;
    errno = 0;
    if (filler(buf, c->name_.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
      return -errnoOrDefault(ENOMEM);
  }
  return 0;
}

int PLIXFuse::__releasedir(const char* /*path*/, fuse_file_info* fi) {
  if (!plix_) return -ENODEV;
  auto file = fileOf(fi);
  if (!file) {
    TASSERT_FAILED("file != nullptr");
    return -EBADF;
  }
  return plix_->freeFile(file->file_no_);
}

int PLIXFuse::__utimens(const char* path, const struct timespec tv[2], fuse_file_info* /*fi*/) {
  if (!plix_) return -EINVAL;
  auto e = plix_->findEntry(path);
  if (!e) return -ENOENT;
  time_t now = clk::now();
  time_t kept[2] = {e->atime_, e->mtime_};
  time_t t[2];
  for (int i = 0; i < 2; ++i) {
    // A null tv or UTIME_NOW takes the current time, and UTIME_OMIT keeps the stored one.
    // Otherwise only the seconds are used and nanoseconds are dropped.
    if (tv == nullptr || tv[i].tv_nsec == UTIME_NOW)
      t[i] = now;
    else if (tv[i].tv_nsec == UTIME_OMIT)
      t[i] = kept[i];
    else
      t[i] = tv[i].tv_sec;
  }
  return e->touch(&t[0], &t[1]);
}

int PLIXFuse::__ioctl(const char* /*path*/, int cmd, void* /*arg*/, fuse_file_info* fi, unsigned int flags,
                      void* data) {
  // Checks run in this order: a null fi, then a 32-bit compat call, then the volume.
  if (fi == nullptr) return -EINVAL;
  if (flags & FUSE_IOCTL_COMPAT) return -ENOSYS;
  if (!plix_) return -ENODEV;
  const auto command = static_cast<unsigned int>(cmd);
  int32_t value = 0;
  // value is read only for commands that declare a 4-byte argument written by the caller
  // (direction bits 1, _IOC_WRITE). Every other command sees 0.
  if (data != nullptr && plix::ioctlSize(command) == 4 && (command >> 30) == 1) memcpy(&value, data, 4);

  switch (command) {
    case plix::PLIX_IOCTL_SET_CACHE_SIZE:
      // 0 only drops the cache, and 1..1023 or negative sizes are refused. For example, 4096 drops
      // the old cache and then creates a 4096 one.
      if (value != 0 && value < 1024) {
        TLOG(kLogError, "cache_size must be >= 1K\n");
        return -EINVAL;
      }
      plix_->destroyCache();
      return value > 0 ? plix_->createCache(value) : 0;

    case plix::PLIX_IOCTL_GET_FILE_SIZE: {
      auto* q = static_cast<plix::PLIXFileSizeQuery*>(data);
      // The handle comes from the query, not from fi. An unknown handle answers size 0 with
      // ENOENT.
      auto file = plix_->getFile(static_cast<int>(q->handle));
      if (!file) {
        q->size = 0;
        return -ENOENT;
      }
      q->size = static_cast<uint64_t>(file->fileSize());
      return 0;
    }

    case plix::PLIX_IOCTL_GET_DIRECT_QSTATUS: {
      auto* s = static_cast<plix::PLIXQueueStatus*>(data);
      if (direct_queue_status_) {
        direct_queue_status_(plix_.get(), s);
      } else {
        // The caller's reset word is kept through the zeroing.
        uint32_t reset = s->reset;
        memset(s, 0, sizeof *s);
        s->reset = reset;
      }
      return 0;
    }

    case plix::PLIX_IOCTL_GET_INFO: {
      if (plix_->pbr_ == nullptr) {
        __tassert("pbr_", "", "getInfo", LOG_FILE, __LINE__);
        return -ENODEV;
      }
      auto* info = static_cast<plix::PLIXVolumeInfo*>(data);
      info->bytes_per_sector = plix_->pbr_->bytes_per_sector_;
      info->sectors_per_cluster = plix_->pbr_->sectors_per_cluster_;
      info->write_chunksize = static_cast<uint32_t>(plix_->write_chunksize_);
      info->write_alignment = static_cast<uint32_t>(plix_->write_alignment_);
      return 0;
    }

    case plix::PLIX_IOCTL_SET_WRITE_ALIGNMENT:
      // For example, 4096 is accepted, while 1000 or 0 is refused.
      if (value < 1 || value % 512 != 0) {
        TLOG(kLogError, "aligment must be positive and 512-byte aligned.\n");
        return -EINVAL;
      }
      return plix_->setWriteAlignment(value);

    case plix::PLIX_IOCTL_GET_DISK_OFFSET: {
      auto* q = static_cast<plix::PLIXDiskPositionQuery*>(data);
      auto file = plix_->getFile(static_cast<int>(q->handle));
      if (!file) {
        q->disk_offset = 0;
        return -EINVAL;
      }
      int64_t off = static_cast<int64_t>(q->offset);
      // A negative offset is answered with all bits set instead of a disk position.
      q->disk_offset = off < 0 ? ~0ULL : static_cast<uint64_t>(file->__diskOffsetOf(off, false));
      return 0;
    }

    case plix::PLIX_IOCTL_SET_DIRECT_QSIZE_MAX:
      return plix_->setDirectQSizeMax(value);

    case plix::PLIX_IOCTL_SET_FILE_FLAG: {
      auto file = fileOf(fi);
      if (!file) {
        TASSERT_FAILED("file != nullptr");
        return -EBADF;
      }
      uint8_t& attr = file->entry_->dir_ent_[11];
      // Only a change of the bit is acted on, and setting it also marks the file dirty.
      if (value != 0 && (attr & plix::kFileFlagBit) == 0) {
        attr |= plix::kFileFlagBit;
        file->setDirty(true, true);
      } else if (value == 0 && (attr & plix::kFileFlagBit) != 0) {
        attr &= static_cast<uint8_t>(~plix::kFileFlagBit);
      }
      return 0;
    }

    case plix::PLIX_IOCTL_GET_FILE_FLAG: {
      auto file = fileOf(fi);
      if (!file) {
        TASSERT_FAILED("file != nullptr");
        return -EBADF;
      }
      int32_t answer = (file->entry_->dir_ent_[11] & plix::kFileFlagBit) != 0 ? 1 : 0;
      // 1 when the flag bit is set, otherwise 0, written back into the caller's buffer.
      memcpy(data, &answer, 4);
      return 0;
    }

    case plix::PLIX_IOCTL_LIST_FLAGGED_FILES: {
      auto* list = static_cast<plix::PLIXFlaggedFileList*>(data);
      // The caller's path is terminated in place before the lookup.
      list->path[sizeof list->path - 1] = '\0';
      auto dir = plix_->findEntry(list->path);
      if (!dir) {
        TLOG(kLogError, "[%s] dir not found\n", list->path);
        return -ENOENT;
      }
      // Flagged children are counted in child order. The first skip are passed over, with a
      // negative skip taken as 0, then at most kFlaggedNamesMax names of up to 255 bytes are
      // copied into the zeroed array. With 5 flagged and skip 2, names 3 to 5 come back and the
      // result is 3.
      int skip = list->skip < 0 ? 0 : list->skip;
      int count = 0;
      memset(list->names, 0, sizeof list->names);
      for (const auto& c : childrenOf(dir.get())) {
        if ((c->dir_ent_[11] & plix::kFileFlagBit) == 0) continue;
        if (skip > 0) {
          --skip;
          continue;
        }
        strncpy(list->names[count], c->name_.c_str(), 255);
        if (++count == plix::kFlaggedNamesMax) break;
      }
      list->count = count;
      return count;
    }

    case plix::PLIX_IOCTL_SET_CMD25_SIZE_MAX:
      // Rounded down to a multiple of 512, so 100000 becomes 99840. The CMD18 limit below is
      // treated the same way.
      return plix_->setCmd25SizeMax(value - value % 512);

    case plix::PLIX_IOCTL_SET_CMD18_SIZE_MAX:
      return plix_->setCmd18SizeMax(value - value % 512);

    case plix::PLIX_IOCTL_SET_LOG_FLAGS:
      return plix_->setLogFlags(static_cast<uint32_t>(value));

    case plix::PLIX_IOCTL_SET_WRITE_CHUNK_SIZE:
      return plix_->setWriteChunkSize(value);

    default:
      TLOG(kLogError, "unknown ioctl code: 0x%08x\n", command);
      return -EINVAL;
  }
}

// Callbacks not set here stay null from the value-initialised table.
fuse_operations PLIXFuse::operations() {
  fuse_operations ops{};
  ops.getattr = __getattr;
  ops.mkdir = __mkdir;
  ops.unlink = __unlink;
  ops.rmdir = __rmdir;
  ops.rename = __rename;
  ops.open = __open;
  ops.read = __read;
  ops.write = __write;
  ops.flush = __flush;
  ops.release = __release;
  ops.fsync = __fsync;
  ops.opendir = __opendir;
  ops.readdir = __readdir;
  ops.releasedir = __releasedir;
  ops.init = __init;
  ops.destroy = __destroy;
  ops.access = __access;
  ops.create = __create;
  ops.utimens = __utimens;
  ops.ioctl = __ioctl;
  return ops;
}
