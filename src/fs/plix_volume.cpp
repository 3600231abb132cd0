// Volume tuning, open files, path walks and queries, mount detection.
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Log.h"
#include "Utils.h"
#include "clock.h"
#include "devroot.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "runner.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

// Accepts and discards any value and always returns 0. The lock is taken only around the log line.
int PLIX::setWriteAlignment(int /*value*/) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  TLOG0(kLogNotice, "PLIX Write Alignment: (ignored)\n");
  return 0;
}

// The chunk size must be a positive whole multiple of the boot record's cluster length. With
// 32768-byte clusters, 65536 is stored, while 40000 or 0 fails with errno EINVAL and returns -1.
// io_mutex_ is held while the size is checked and stored.
int PLIX::setWriteChunkSize(int bytes) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  // cl is read only when the boot record exists, so a missing boot record and a zero cluster
  // length fail the same check.
  uint32_t cl = pbr_ != nullptr ? pbr_->cluster_length_ : 0;
  if (pbr_ == nullptr || cl == 0 || bytes <= 0) {
    TASSERT_FAILED("chunksize != 0 && cluster_length != 0");
    errno = EINVAL;
    return -1;
  }
  if (static_cast<uint32_t>(bytes) % cl != 0) {
    errno = EINVAL;
    return -1;
  }
  write_chunksize_ = static_cast<uint64_t>(bytes);
  char value[32];
  snprintf(value, sizeof value, "%lld", static_cast<long long>(bytes));
  TLOG0(kLogNotice, "PLIX Write ChunkSize: %s\n", value);
  return 0;
}

// Stored as given, with no lock and no check. The log shows kilobytes by integer division, so 1536
// logs as "1KB".
int PLIX::setDirectQSizeMax(int bytes) {
  direct_qsize_max_ = bytes;
  TLOG0(kLogNotice, "PLIX Direct QSize Max: %dKB\n", bytes / 1024);
  return 0;
}

// Handle numbers come from an atomic counter, so concurrent callers get distinct handles without
// files_mutex_. The file goes into files_ first and is then attached to its entry. If allocation
// fails, null is returned, neither is touched, and the handle number is still used up.
std::shared_ptr<PLIX::File> PLIX::newFile(bool is_dir, bool direct, const std::shared_ptr<DirEntry>& entry) {
  int handle = next_file_no_.fetch_add(1);
  std::shared_ptr<File> file;
  try {
    file = std::make_shared<File>(this, handle, is_dir, direct, entry);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating a file(dir? %d, path %s)\n", is_dir ? 1 : 0,
         entry ? entry->fullPath().c_str() : "");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    files_[handle] = file;
  }
  // A null entry is accepted: the file is registered by handle but attached to no directory entry.
  if (entry) entry->addFile(file);
  return file;
}

// Returns a shared owner, so the caller's file object stays alive even if freeFile removes the
// handle meanwhile.
std::shared_ptr<PLIX::File> PLIX::getFile(int handle) {
  std::lock_guard<std::mutex> lock(files_mutex_);
  auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second;
}

// Returns -2 for an unknown handle. The map entry is erased under files_mutex_, and the detach
// from the directory entry runs after the lock is released. The local reference keeps the object
// alive across that step.
int PLIX::freeFile(int handle) {
  std::shared_ptr<File> file;
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) return -2;
    file = it->second;
    files_.erase(it);
  }
  // The handle is already removed at this point, so this path still reports 0 after the assertion
  // line.
  if (file == nullptr || file->entry_ == nullptr) {
    TASSERT_FAILED("file != nullptr && file->entry_ != nullptr");
    return 0;
  }
  file->entry_->removeFile(file);
  return 0;
}

// Clears out first, then collects every open file created with the direct flag while files_mutex_
// is held. Returns their count.
int PLIX::getDirectFiles(std::vector<std::shared_ptr<File>>* out) {
  out->clear();
  std::lock_guard<std::mutex> lock(files_mutex_);
  for (const auto& [handle, file] : files_)
    if (file->is_direct_) out->push_back(file);
  return static_cast<int>(out->size());
}

// Walks from root_ one '/'-separated component at a time and collapses repeated slashes, so
// "//a/b/" looks up "a" under the root, then "b" under "a". An empty or all-slash path yields
// root_. A missing child, or any "." or ".." component, yields null. The whole walk holds mutex_.
std::shared_ptr<PLIX::DirEntry> PLIX::findEntry(char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<DirEntry> cur = root_;
  if (!cur) return nullptr;
  char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    // Each component is cut in place with a zero byte and then restored, so path must be writable.
    // It is unchanged when the function returns.
    char saved = *end;
    *end = '\0';
    // "." and ".." are never walked: the records of those names carry no
    // chain of their own.
    bool dot = strcmp(p, ".") == 0 || strcmp(p, "..") == 0;
    std::shared_ptr<DirEntry> next = dot ? nullptr : cur->findChild(p);
    *end = saved;
    if (!next) return nullptr;
    cur = next;
    p = end;
  }
  return cur;
}

// Works on a copy, so the in-place cutting never touches the caller's string.
std::shared_ptr<PLIX::DirEntry> PLIX::findEntry(const std::string& path) {
  std::string copy = path;
  return findEntry(copy.data());
}

// Resets entry to a directory at the boot record's root cluster and loads its cluster chain.
// Returns -1 if the load fails or yields no FAT entries.
int PLIX::initRootEntry(const std::shared_ptr<DirEntry>& entry) {
  if (pbr_ == nullptr) {
    TASSERT_FAILED("pbr_");
    return -1;
  }
  entry->clear();
  entry->is_dir_ = true;
  entry->start_cluster_ = pbr_->root_start_cluster_;
  if (entry->loadClusterChains() != 0 || entry->fat_entries_.empty()) {
    TLOG0(kLogError, "[%s] wrong cluster chains.\n", entry->fullPath().c_str());
    return -1;
  }
  return 0;
}

// Errors come back as negative errno values through err. Checks run in order: parent, name (an
// invalid, empty, "." or ".." name is rejected), long-name limit for files in reserved folders,
// and duplicates in ordinary folders. Nothing is created before all of them pass.
std::shared_ptr<PLIX::DirEntry> PLIX::newEntry(const std::shared_ptr<DirEntry>& parent, const char* name, bool is_dir,
                                               uint32_t flags, int* err) {
  int dummy = 0;
  // e refers either to the caller's int or to a local, so later assignments need no null test.
  int& e = err != nullptr ? *err : dummy;
  e = 0;
  if (!parent) {
    TASSERT_FAILED("parent");
    e = -EINVAL;
    return nullptr;
  }
  if (!isValidFileName(name) || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    e = -EINVAL;
    return nullptr;
  }
  // A reserved file has three long-name slots; a longer name is refused
  // before anything changes.
  if (parent->plix_folder_ != nullptr && !is_dir && reservedLfnCount(name) > PLIX_LFN_ENTRY_COUNT_MAX) {
    e = -ENAMETOOLONG;
    return nullptr;
  }
  // Ordinary folders never hold two entries of one name.
  if (parent->plix_folder_ == nullptr && parent->findChild(name)) {
    e = -EEXIST;
    return nullptr;
  }
  std::shared_ptr<DirEntry> child;
  try {
    child = parent->createChild(name, false, is_dir, flags, nullptr);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "got exception when creating a dir entry(\"%s/%s\")\n", parent->fullPath().c_str(), name);
  }
  // Any null child, including one left null after bad_alloc, is reported as -ENOSPC.
  if (!child) e = -ENOSPC;
  return child;
}

// With mount_point_ "/mnt/card", "/mnt/card/a" becomes "/a" and "/mnt/card" becomes "".
// "/mnt/cards/a" is returned unchanged.
std::string PLIX::stripMountPoint(const std::string& path) const {
  if (mount_point_.empty()) return path;
  // Only a leading mount point, followed by "/" or the end, is stripped.
  if (path.compare(0, mount_point_.size(), mount_point_) == 0 &&
      (path.size() == mount_point_.size() || path[mount_point_.size()] == '/'))
    return path.substr(mount_point_.size());
  return path;
}

// Lists names of plain files directly in the root, in the order of root_->children_. Directories,
// the volume label and ".plixq" are skipped. With no root, out is left empty and 0 is returned.
int PLIX::getRootFiles(std::vector<std::string>* out) {
  out->clear();
  if (!root_) return 0;
  for (const auto& c : root_->children_) {
    if (c->is_dir_ || c->is_label_ || c->name_ == ".plixq") continue;
    out->push_back(c->name_);
  }
  return static_cast<int>(out->size());
}

// size must exceed 12 so that memset leaves at least one zero after the 12 copied bytes. The
// result is strlen, so a signature with an earlier zero byte gives a smaller count.
int PLIX::getSignature(char* buffer, int size) {
  if (!isPLIXFormatInfo(format_info_)) {
    TLOG(kLogError, "no format info.\n");
    return -1;
  }
  if (size <= 12) {
    TLOG(kLogError, "signature buffer size must be over 12-byte.\n");
    return -1;
  }
  memset(buffer, 0, static_cast<size_t>(size));
  memcpy(buffer, format_info_.signature, 12);
  return static_cast<int>(strlen(buffer));
}

// Works only on a PLIX partition with valid format info. A directory directly under the root is
// its own folder. A file uses its parent when that parent is a directory directly under the root.
// The folder's name is compared case-insensitively with the format info's folder names, each
// copied into a 13-byte buffer so it gains a terminator.
PLIXFolder* PLIX::entryToPLIXFolder(const DirEntry* entry) {
  if (entry == nullptr) {
    TASSERT_FAILED("entry != nullptr");
    return nullptr;
  }
  if (pbr_ == nullptr || !pbr_->is_plix_partition_) return nullptr;
  if (!isPLIXFormatInfo(format_info_)) {
    TASSERT_FAILED("format_info_.magic1 == PLIX_FSINFO_MAGIC1 && format_info_.magic2 == PLIX_FSINFO_MAGIC2");
    return nullptr;
  }
  const DirEntry* folder = nullptr;
  // A label entry prints an assertion line and is then handled like a directory.
  if (entry->is_label_) TASSERT_FAILED("entry->isDir()");
  if (entry->is_dir_ || entry->is_label_) {
    if (entry->parent_ != nullptr && entry->parent_->parent_ == nullptr) folder = entry;
  } else {
    if (entry->parent_ == nullptr) {
      TASSERT_FAILED("entry->parent_");
      return nullptr;
    }
    const DirEntry* p = entry->parent_;
    if (p->is_dir_ && p->parent_ != nullptr && p->parent_->parent_ == nullptr) folder = p;
  }
  if (folder == nullptr) return nullptr;
  // At most four folder records are compared, whatever folder_count holds.
  uint32_t n = format_info_.folder_count < 4 ? format_info_.folder_count : 4;
  for (uint32_t i = 0; i < n; ++i) {
    char name[13] = {};
    memcpy(name, format_info_.folders[i].name, 12);
    if (strcasecmp(name, folder->name_.c_str()) == 0) return &format_info_.folders[i];
  }
  return nullptr;
}

bool PLIX::isPLIXFolderEntry(const std::shared_ptr<DirEntry>& entry) {
  return entryToPLIXFolder(entry.get()) != nullptr;
}

// The first mount whose device equals the devroot-mapped device path, the raw path_, or
// "plix.fuse" wins, and its directory is stored in mount_point_. If the mount table cannot be
// read, false is returned and mount_point_ keeps its old value.
bool PLIX::findMountedPoint() {
  std::vector<corva::MountEntry> mounts;
  if (!corva::readMounts(&mounts)) {
    TASSERT_FAILED("fp");
    return false;
  }
  // /proc/mounts holds host paths: compare the mapped device path, whole.
  std::string device = devroot::path(path_);
  for (const auto& m : mounts) {
    if (m.device == device || m.device == path_ || m.device == "plix.fuse") {
      mount_point_ = m.dir;
      return true;
    }
  }
  return false;
}

// Returns 0 at once when nothing is mounted. Otherwise it tries a forced unmount, then up to three
// lazy unmounts one second apart, rechecking after each. Every recheck refreshes mount_point_, so
// each command targets the current mount directory. Returns -1 when all attempts fail.
int PLIX::umount() {
  if (!findMountedPoint()) return 0;
  // An argument vector: the mount point never reaches a shell.
  runner::exec({"umount", "-f", mount_point_});
  if (!findMountedPoint()) return 0;
  for (int i = 0; i < 3; ++i) {
    clk::sleep_s(1);
    runner::exec({"umount", "-l", mount_point_});
    if (!findMountedPoint()) return 0;
  }
  TLOG(kLogError, "umount %s failed\n", mount_point_.c_str());
  return -1;
}

// Polls every 100 ms until neither the mount nor a "plix.fuse" process remains. seconds 2 gives 21
// checks over about two seconds, with no sleep after the last. A null pid list or one starting
// with -1 counts as no process.
int PLIX::waitUnmounted(int seconds) {
  for (int i = 0; i <= seconds * 10; ++i) {
    bool mounted = findMountedPoint();
    pid_t* pids = corva::pidOf("plix.fuse");
    bool running = pids != nullptr && pids[0] != -1;
    free(pids);
    if (!mounted && !running) return 0;
    if (i < seconds * 10) clk::sleep_ms(100);
  }
  return -1;
}

}  // namespace plix
