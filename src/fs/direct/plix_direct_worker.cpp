// The direct worker: executes one request of the direct path on the volume
// and turns it into its response.
#include "plix_direct_worker.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "Log.h"
#include "Utils.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX.Direct"
#define LOG_FILE "plix_pipe"

namespace plix {

namespace {

// Truncates through int32_t, so a negative errno such as -9 becomes the flags word 0xFFFFFFF7,
// which Response::result reads back as -9.
uint32_t result(int64_t r) { return static_cast<uint32_t>(static_cast<int32_t>(r)); }

// The path payload of a request (the reader has checked its zero byte).
bool payloadPath(const PLIXWorkItem* request, std::string* out) {
  // The zero byte must lie within size_ so the string copy stops inside the buffer. A path whose
  // first byte is zero counts as absent.
  if (request->data_ == nullptr || request->size_ == 0) return false;
  const void* nul = memchr(request->data_, '\0', request->size_);
  if (nul == nullptr) return false;
  *out = reinterpret_cast<const char*>(request->data_);
  return !out->empty();
}

// "." and ".." never name a step of a path.
bool hasDotStep(const std::string& path) {
  // `p <= size` lets a trailing slash yield a final empty step. Empty steps pass: for "a/../b" the
  // steps are "a", "..", so the result is true, while for "a/" they are "a" and "" and the result
  // is false.
  size_t p = 0;
  while (p <= path.size()) {
    size_t end = path.find('/', p);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(p, end - p);
    if (step == "." || step == "..") return true;
    p = end + 1;
  }
  return false;
}

// Locks the entry's open files in list order (the caller holds the entry's
// files_mutex_); `self` is locked too when it is not listed.
class FileLocks {
 public:
  // Every path that locks several files takes their mutexes in the entry's list order, and `self`
  // comes last if it is not listed. The unique_locks release when the vector is destroyed.
  FileLocks(PLIX::DirEntry* entry, PLIX::File* self) {
    bool listed = false;
    for (const auto& f : entry->files_) {
      locks_.emplace_back(f->mutex_);
      listed = listed || f.get() == self;
    }
    if (!listed) locks_.emplace_back(self->mutex_);
  }

 private:
  std::vector<std::unique_lock<std::mutex>> locks_;
};

// Takes the read parked on a file, if any, under the locks its readers use.
PLIXWorkItem* takeParkedRead(PLIX::File* file) {
  // Takes files_mutex_ before the file's mutex, the same order readFile and servePendingRead use.
  // Clearing the slot leaves the caller the only holder of the item.
  if (file->entry_ == nullptr) return nullptr;
  std::lock_guard<std::mutex> files_lock(file->entry_->files_mutex_);
  std::lock_guard<std::mutex> lock(file->mutex_);
  PLIXWorkItem* parked = file->pending_read_;
  file->pending_read_ = nullptr;
  return parked;
}

}  // namespace

// Fills `size` bytes at `off` from the card and then overlays every writer buffer (mdat_buffer_)
// of the entry's open files. Both callers in this file hold the entry's FileLocks. Bytes past the
// entry size that no buffer covers read as zero. The result is `size`, or a negative errno.
ssize_t readThroughBuffers(PLIX::File* file, uint8_t* buffer, size_t size, int64_t off) {
  PLIX::DirEntry* entry = file->entry_.get();
  if (entry == nullptr) return -EBADF;
  if (off < 0) return -EINVAL;
  if (size == 0) return 0;
  const int64_t end = off + static_cast<int64_t>(size);
  // The tail that writer buffers cover is not on the card yet (its
  // clusters may not even exist): the card is read only in front of it.
  int64_t card_end = end;
  // Pulling card_end back can put it inside another buffer, so the scan repeats until nothing
  // moves. With off 0 and end 100, a buffer over [80,120) gives 80; then one over [60,80) reaches
  // 80 and gives 60.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& f : entry->files_) {
      if (f->mdat_length_ <= 0 || f->mdat_buffer_ == nullptr) continue;
      int64_t from = f->mdat_offset_, to = f->mdat_offset_ + f->mdat_length_;
      if (from < card_end && to >= card_end) {
        int64_t at = from > off ? from : off;
        if (at < card_end) {
          card_end = at;
          moved = true;
        }
      }
    }
  }
  const int64_t entry_size = entry->size_;
  // Never reads the card past the entry size, and never sets card_end below `off`, so the read
  // length cannot go negative.
  if (card_end > entry_size) card_end = entry_size > off ? entry_size : off;
  memset(buffer, 0, size);
  if (card_end > off) {
    ssize_t r = file->__read(buffer, static_cast<size_t>(card_end - off), off, false);
    if (r < 0) return r;
    // A short card read is treated as an I/O error, because the caller takes the full length.
    if (r != card_end - off) return -EIO;
  }
  // Buffers overwrite card bytes wherever they overlap the range. When buffers overlap each other,
  // a later one in the list wins.
  for (const auto& f : entry->files_) {
    if (f->mdat_length_ <= 0 || f->mdat_buffer_ == nullptr) continue;
    int64_t from = f->mdat_offset_ > off ? f->mdat_offset_ : off;
    int64_t to = f->mdat_offset_ + f->mdat_length_;
    if (to > end) to = end;
    if (to > from)
      memcpy(buffer + (from - off), f->mdat_buffer_ + (from - f->mdat_offset_), static_cast<size_t>(to - from));
  }
  return static_cast<ssize_t>(size);
}

PLIXDirectWorker::PLIXDirectWorker(std::shared_ptr<PLIX> plix) : plix_(std::move(plix)) {}

// Detaching first makes respond() delete items instead of pushing them and removes the File hook.
// The parked reads are then deleted without being answered.
PLIXDirectWorker::~PLIXDirectWorker() {
  attach(nullptr);
  releaseParkedReads();
}

// The hook is a static member of PLIX::File, so every file calls the worker attached last.
// Detaching clears it.
void PLIXDirectWorker::attach(DirectPath* path) {
  {
    std::lock_guard<std::mutex> lock(path_mutex_);
    path_ = path;
  }
  if (path != nullptr)
    PLIX::File::pending_read_service_ = [this](PLIX::File* f) { servePendingRead(f); };
  else
    PLIX::File::pending_read_service_ = nullptr;
}

// The item is either pushed or deleted under path_mutex_, so a concurrent attach(nullptr) cannot
// strand it. The caller must not touch the item afterwards.
void PLIXDirectWorker::respond(PLIXWorkItem* item) {
  std::lock_guard<std::mutex> lock(path_mutex_);
  if (path_ == nullptr || path_->__pushResponse(item) != 0) DirectPath::deleteWorkItem(item);
}

// Copies the files under plix_'s files_mutex_ and takes the parked reads only after releasing it,
// so that lock is never held together with the entry and file locks.
void PLIXDirectWorker::releaseParkedReads() {
  if (!plix_) return;
  std::vector<std::shared_ptr<PLIX::File>> files;
  {
    std::lock_guard<std::mutex> lock(plix_->files_mutex_);
    for (const auto& [handle, f] : plix_->files_) files.push_back(f);
  }
  for (const auto& f : files) DirectPath::deleteWorkItem(takeParkedRead(f.get()));
}

// Answers a read parked on `file` once real_size_ passes its offset; until then the read stays
// parked. The response is pushed after the locks are released.
void PLIXDirectWorker::servePendingRead(PLIX::File* file) {
  PLIX::DirEntry* entry = file->entry_.get();
  if (entry == nullptr) return;
  PLIXWorkItem* response = nullptr;
  {
    FileLocks locks(entry, file);
    response = file->pending_read_;
    if (response == nullptr) return;
    if (entry->real_size_ - response->offset_ < 1) return;
    file->pending_read_ = nullptr;
    if (!(response->data_ != nullptr && static_cast<ssize_t>(response->size_) > 0))
      TASSERT_FAILED("response->data_ != nullptr && (ssize_t)response->size_ > 0");
    // Sends only what exists. For example, offset 1000, real_size_ 1500 and a 4096-byte buffer
    // give 500 bytes.
    int64_t n = entry->real_size_ - response->offset_;
    if (n > response->size_) n = response->size_;
    ssize_t r = readThroughBuffers(file, response->data_, static_cast<size_t>(n), response->offset_);
    // On failure or zero bytes the response carries no data, and its result word holds the errno
    // (or 0).
    if (r <= 0) {
      response->freeData();
      response->request_flags_ = result(r);
    } else {
      response->size_ = static_cast<uint32_t>(r);
      response->request_flags_ = 0;
    }
  }
  respond(response);
}

// Answers the parked read with -EBADF so the client is not left waiting on a file that is about to
// close.
void PLIXDirectWorker::dropParkedRead(PLIX::File* file) {
  PLIXWorkItem* parked = takeParkedRead(file);
  if (parked == nullptr) return;
  parked->freeData();
  parked->request_flags_ = result(-EBADF);
  respond(parked);
}

// kAnswer sends the request item back as its response, kDone sends nothing, and kKept leaves the
// item parked on its file. Open, create and move are dispatched before the file lookup. On the
// raw-card fd only writes do anything; every other op is finished without an answer.
DirectWorker::Outcome PLIXDirectWorker::execute(DirectPath& path, PLIXWorkItem* request) {
  uint32_t op = request->op_;
  if (op == kDirectOpOpen || op == kDirectOpCreate) return openOrCreate(request);
  if (op == kDirectOpMove) return move(path, request);
  if (request->fd_ == kDirectRawDiskFd) {
    if (op == kDirectOpWrite || op == kDirectOpWriteEvent) return rawWrite(request);
    return kDone;
  }
  std::shared_ptr<PLIX::File> file = plix_->getFile(static_cast<int>(request->fd_));
  // An unknown file number is answered as an op 4 error with -EBADF, carrying no data.
  if (!file) {
    TASSERTF_FAILED("file != nullptr", ": file no %d not found\n", static_cast<int>(request->fd_));
    request->freeData();
    request->op_ = kDirectOpError;
    request->request_flags_ = result(-EBADF);
    return kAnswer;
  }
  switch (op) {
    case kDirectOpWrite:
    case kDirectOpWriteEvent:
      return writeFile(file, request);
    case kDirectOpClose:
      return closeRequest(path, file, request);
    case kDirectOpRead:
    case kDirectOpReadEvent:
      return readFile(file, request);
    case kDirectOpRealSize:
    // The size is answered in offset_, read under files_mutex_.
    case kDirectOpFileSize: {
      request->freeData();
      std::lock_guard<std::mutex> lock(file->entry_->files_mutex_);
      request->offset_ = op == kDirectOpRealSize ? file->entry_->real_size_ : file->entry_->size_.load();
      return kAnswer;
    }
    default:
      return kDone;
  }
}

// The answer's result word is the new file number or a negative errno. The payload is freed before
// any answer, so the response carries no data.
DirectWorker::Outcome PLIXDirectWorker::openOrCreate(PLIXWorkItem* request) {
  std::string given;
  bool have = payloadPath(request, &given);
  request->freeData();
  auto answer = [request](int64_t r) {
    request->request_flags_ = result(r);
    return kAnswer;
  };
  if (!have) return answer(-EINVAL);
  std::string path = plix_->stripMountPoint(given);
  if (hasDotStep(path)) return answer(-EINVAL);

  if (request->op_ == kDirectOpOpen) {
    std::shared_ptr<PLIX::DirEntry> entry = plix_->findEntry(path);
    // A pre-allocated file not yet taken into use counts as absent.
    if (!entry || (entry->is_reserved_ && !entry->is_secured_)) return answer(-ENOENT);
    std::shared_ptr<PLIX::File> file = plix_->newFile(entry->is_dir_, true, entry);
    if (!file) return answer(-ENOMEM);
    // A folder's record is not rewritten for an access.
    if (!entry->is_dir_) file->setDirty(true, false);
    return answer(file->file_no_);
  }

  // The name follows the last slash and the parent precedes it; for example "/DCIM/A.MP4" gives
  // parent "/DCIM" and name "A.MP4".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    TASSERT_FAILED("end != nullptr");
    return answer(-EINVAL);
  }
  std::string name = path.substr(slash + 1);
  std::shared_ptr<PLIX::DirEntry> parent = plix_->findEntry(path.substr(0, slash));
  if (!parent) return answer(-ENOENT);
  if (!parent->is_dir_) return answer(-ENOTDIR);
  uint32_t flags = request->request_flags_;
  // Only a pre-allocated file of a reserved folder has a ring to turn: an
  // ordinary new file has no chain yet and is never circular.
  bool reserved_folder = parent->plix_folder_ != nullptr;
  if (!reserved_folder) flags &= ~kDirectCreateCircular;
  int err = 0;
  std::shared_ptr<PLIX::DirEntry> entry = plix_->newEntry(parent, name.c_str(), false, flags, &err);
  if (!entry) {
    if (err == -EEXIST) return answer(-EEXIST);
    TLOG(kLogError, "\"%s\" creation failed.\n", name.c_str());
    return answer(-EINVAL);
  }
  bool has_chain;
  {
    // The chain is read under chain_mutex_.
    std::lock_guard<std::mutex> lock(entry->chain_mutex_);
    has_chain = !entry->fat_entries_.empty();
  }
  // A file is marked circular only when this is asked for, the entry is reserved and it already
  // has clusters.
  if ((flags & kDirectCreateCircular) != 0 && entry->is_reserved_ && has_chain) entry->is_circular_ = true;
  if ((flags & kDirectCreatePersistentCache) != 0) entry->is_persistent_cache_ = true;
  std::shared_ptr<PLIX::File> file = plix_->newFile(entry->is_dir_, true, entry);
  if (!file) return answer(-EINVAL);
  return answer(file->file_no_);
}

// A successful write sends no response. Only failures are answered, as op 4 with the errno and no
// data. A size offset above 4096 is refused. Write time and bytes go to the attached path's
// counters, with path_ read under path_mutex_.
DirectWorker::Outcome PLIXDirectWorker::writeFile(const std::shared_ptr<PLIX::File>& file, PLIXWorkItem* request) {
  ssize_t r = 0;
  if (file->is_dir_ || file->entry_ == nullptr || file->entry_->is_dir_) {
    // A directory's clusters hold its records: never file data.
    r = -EISDIR;
  } else if (request->size_offset_ > kDirectSizeOffsetMax) {
    r = -EINVAL;
  } else {
    if (request->size_ > 0) {
      uint64_t t0 = corva::getMonotonicTimeUsec();
      r = file->write(request->data_, request->size_, request->offset_, static_cast<int32_t>(request->size_offset_),
                      request->request_flags_);
      DirectPath* path;
      {
        std::lock_guard<std::mutex> lock(path_mutex_);
        path = path_;
      }
      if (path != nullptr) {
        path->dstat_wr_us_ += corva::getMonotonicTimeUsec() - t0;
        path->dstat_wr_bytes_ += request->size_;
      }
    }
    PLIX::DirEntry* entry = file->entry_.get();
    // The secure flag secures a reserved, not yet secured entry even when the payload is empty or
    // the write failed.
    if ((request->request_flags_ & kDirectWriteSecure) != 0 && entry->is_reserved_ && !entry->is_secured_)
      entry->secure2();
  }
  if (r >= 0) return kDone;
  request->freeData();
  request->op_ = kDirectOpError;
  request->request_flags_ = result(r);
  return kAnswer;
}

// Always answers. value_ holds the elapsed microseconds and the result word holds the write's
// return value or an errno.
DirectWorker::Outcome PLIXDirectWorker::rawWrite(PLIXWorkItem* request) {
  uint64_t t0 = corva::getMonotonicTimeUsec();
  ssize_t r = 0;
  if (request->size_ > 0) {
    // Raw writes stay on the card: no negative offsets, nothing past its end.
    uint64_t card = plix_->__getDeviceSize();
    // The size is compared with the room left rather than added to the offset, which avoids
    // overflow. With a 1000-byte card, offset 900 and size 200, the room is 100, so the write gets
    // -EINVAL.
    if (request->offset_ < 0 || static_cast<uint64_t>(request->offset_) > card ||
        request->size_ > card - static_cast<uint64_t>(request->offset_))
      r = -EINVAL;
    else
      r = plix_->write(request->data_, request->size_, request->offset_, -1, -1);
  }
  request->value_ = corva::getMonotonicTimeUsec() - t0;
  request->request_flags_ = result(r);
  request->freeData();
  return kAnswer;
}

DirectWorker::Outcome PLIXDirectWorker::closeRequest(DirectPath& path, const std::shared_ptr<PLIX::File>& file,
                                                    PLIXWorkItem* request) {
  uint32_t flags = request->request_flags_;
  // Asks the path to flush requests still pending on this fd before the file closes.
  path.flushPendingRequests(request->fd_, (flags & kDirectFlagEventQueue) != 0, false);
  // Keeps the entry alive past file->close() for the unlink below.
  std::shared_ptr<PLIX::DirEntry> entry = file->entry_;
  dropParkedRead(file.get());
  file->close();
  if ((flags & kDirectFlagUnlink) != 0) {
    if (!entry) {
      TASSERT_FAILED("file->entry_ != nullptr && entry != nullptr");
      return kDone;
    }
    std::string full = entry->fullPath();
    TLOG(kLogNotice, "\"%s\" unlink on close\n", full.c_str());
    // Only a non-root file is unlinked; a folder or the root only logs.
    if (entry->parent_ != nullptr && !entry->is_dir_)
      entry->parent_->delChild(entry);
    else
      TLOG(kLogError, "\"%s\" unlink failed, root?%d or dir?%d\n", full.c_str(), entry->parent_ == nullptr ? 1 : 0,
           entry->is_dir_ ? 1 : 0);
  }
  return kDone;
}

// The byte count arrives in request_flags_. A count of zero or less is answered with result 0 and
// no data, and a count above kDirectPayloadMax is refused. Each file holds at most one parked
// read: a second read then gets -EBUSY.
DirectWorker::Outcome PLIXDirectWorker::readFile(const std::shared_ptr<PLIX::File>& file, PLIXWorkItem* request) {
  if (request->data_ != nullptr) TASSERT_FAILED("response->data_ == nullptr");
  request->freeData();
  int32_t n = static_cast<int32_t>(request->request_flags_);
  auto answer = [request](int64_t r) {
    request->freeData();
    request->request_flags_ = result(r);
    return kAnswer;
  };
  if (n <= 0) return answer(0);
  if (static_cast<uint32_t>(n) > kDirectPayloadMax) return answer(-EINVAL);
  if (file->is_dir_ || file->entry_ == nullptr || file->entry_->is_dir_) return answer(-EISDIR);
  if (request->offset_ < 0) return answer(-EINVAL);
  if (request->allocData(static_cast<uint32_t>(n)) != 0) {
    TASSERT_FAILED("base_ != nullptr");
    TLOG(kLogError, "no memory for direct read %d bytes\n", n);
    return answer(-ENOMEM);
  }
  PLIX::DirEntry* entry = file->entry_.get();
  std::unique_lock<std::mutex> files_lock(entry->files_mutex_);
  FileLocks locks(entry, file.get());
  if (!(request->data_ != nullptr && static_cast<ssize_t>(request->size_) > 0))
    TASSERT_FAILED("response->data_ != nullptr && (ssize_t)response->size_ > 0");
  if (file->pending_read_ != nullptr) return answer(-EBUSY);
  // Nothing lies past the offset yet, so the request is parked. servePendingRead answers it later,
  // or dropParkedRead answers it with -EBADF.
  if (entry->real_size_ - request->offset_ < 1) {
    TLOG(kLogNotice, "read (%d, %d @ %jd) pending (file entry size: %lld, real size: %lld)\n",
         static_cast<int>(request->fd_), n, static_cast<intmax_t>(request->offset_),
         static_cast<long long>(entry->size_), static_cast<long long>(entry->real_size_));
    file->pending_read_ = request;
    return kKept;
  }
  // For example, real_size_ 5000, offset 4000 and count 4096 read 1000 bytes; size_ shrinks to
  // match and the result is 0.
  int64_t want = entry->real_size_ - request->offset_;
  if (want > n) want = n;
  ssize_t r = readThroughBuffers(file.get(), request->data_, static_cast<size_t>(want), request->offset_);
  if (r <= 0) return answer(r);
  if (!(request->size_ >= r)) TASSERT_FAILED("response->size_ >= result");
  request->size_ = static_cast<uint32_t>(r);
  request->request_flags_ = 0;
  return kAnswer;
}

// Renames a circular, persistent-cache, reserved file from a cluster-aligned offset. The answer
// carries rename's value in offset_, or -1 with an errno. Pending requests are flushed even when
// the path turns out to be bad.
DirectWorker::Outcome PLIXDirectWorker::move(DirectPath& path, PLIXWorkItem* request) {
  std::string given;
  bool have = payloadPath(request, &given);
  request->freeData();
  auto answer = [request](int64_t offset, int64_t r) {
    request->offset_ = offset;
    request->request_flags_ = result(r);
    return kAnswer;
  };
  std::shared_ptr<PLIX::File> file = plix_->getFile(static_cast<int>(request->fd_));
  if (!file) {
    TASSERTF_FAILED("file != nullptr", ": file no %d not found\n", static_cast<int>(request->fd_));
    return answer(-1, -EBADF);
  }
  std::shared_ptr<PLIX::DirEntry> entry = file->entry_;
  if (!entry) {
    TASSERT_FAILED("file->entry_ != nullptr");
    return answer(-1, -EBADF);
  }
  if (!(entry->is_circular_ && entry->is_persistent_cache_ && entry->is_reserved_))
    TASSERT_FAILED("file->entry_->is_circular_ && file->entry_->is_persistent_cache_ && file->entry_->is_reserved_");
  path.flushPendingRequests(request->fd_, (request->request_flags_ & kDirectFlagEventQueue) != 0, false);
  if (!have) return answer(-1, -EINVAL);
  std::string stripped = plix_->stripMountPoint(given);
  size_t slash = stripped.rfind('/');
  if (slash == std::string::npos) {
    TASSERT_FAILED("end != nullptr");
    return answer(-1, -EINVAL);
  }
  std::string name = stripped.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return answer(-1, -EINVAL);
  PBR* pbr = plix_->pbr_;
  if (pbr == nullptr || pbr->cluster_length_ == 0) {
    TASSERT_FAILED("pbr_ != nullptr");
    return answer(-1, -EINVAL);
  }
  // A negative offset is taken as 0.
  if (request->offset_ < 0) request->offset_ = 0;
  int64_t cl = pbr->cluster_length_;
  if (request->offset_ % cl != 0) {
    TASSERTF_FAILED("(request->offset_%pbr_->cluster_length_) == 0", ": %jd%%%d == 0\n",
                    static_cast<intmax_t>(request->offset_), static_cast<int>(cl));
    TLOG(kLogError, "moving offset must be aligned to cluster length: %jd, %d\n",
         static_cast<intmax_t>(request->offset_), static_cast<int>(cl));
    return answer(-1, -EINVAL);
  }
  int64_t r = entry->rename(name.c_str(), request->offset_, static_cast<int64_t>(request->value_));
  // A failed rename answers its own value in offset_, with -EINVAL.
  if (r < 0) return answer(r, -EINVAL);
  {
    std::lock_guard<std::mutex> files_lock(entry->files_mutex_);
    std::lock_guard<std::mutex> lock(file->mutex_);
    int64_t size = entry->size_;
    // Rotates mdat_offset_ back by r within [0, size). For size 1000 and mdat_offset_ 100: r 300
    // gives 800, and r 1500 gives (-400 % 1000 + 1000) % 1000 = 600. The second modulo covers the
    // negative remainder.
    if (size > 0) file->mdat_offset_ = ((file->mdat_offset_ + size - r) % size + size) % size;
    entry->is_persistent_cache_ = false;
    entry->real_size_ = 0;
  }
  return answer(r, 0);
}

// Carries out a write with no answer and drops its result. Raw-card writes, folders, oversized
// size offsets and empty payloads are skipped.
void PLIXDirectWorker::flushWrite(PLIXWorkItem* request) {
  if (request->fd_ == kDirectRawDiskFd) return;
  std::shared_ptr<PLIX::File> file = plix_->getFile(static_cast<int>(request->fd_));
  if (!file || file->is_dir_ || file->entry_ == nullptr || file->entry_->is_dir_) return;
  if (request->size_offset_ > kDirectSizeOffsetMax || request->size_ == 0) return;
  file->write(request->data_, request->size_, request->offset_, static_cast<int32_t>(request->size_offset_),
              request->request_flags_);
}

// Files without an entry are listed with only their number set.
void PLIXDirectWorker::directFiles(std::vector<DirectOpenFile>* out) {
  out->clear();
  std::vector<std::shared_ptr<PLIX::File>> files;
  plix_->getDirectFiles(&files);
  for (const auto& f : files) {
    DirectOpenFile d;
    d.file_no = f->file_no_;
    if (f->entry_) {
      d.path = f->entry_->fullPath();
      d.secured = f->entry_->is_secured_;
    }
    out->push_back(d);
  }
}

uint64_t PLIXDirectWorker::cardBytes() { return plix_->__getDeviceSize(); }

// The parked read is answered with -EBADF before the close; an unknown file number is ignored.
void PLIXDirectWorker::closeFile(int32_t file_no) {
  std::shared_ptr<PLIX::File> file = plix_->getFile(file_no);
  if (!file) return;
  dropParkedRead(file.get());
  file->close();
}

}  // namespace plix
