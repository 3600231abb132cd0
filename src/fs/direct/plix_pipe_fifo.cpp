// The FIFO side of the direct path: the reader that turns the byte stream of
// /tmp/plixw into queued requests, and the writer that sends responses over
// /tmp/plixs. Both reconnect whenever the client goes away and never block
// past a stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "Log.h"
#include "Utils.h"
#include "devroot.h"
#include "plix_pipe.h"
#include "unique_fd.h"

#define LOG_TAG "PLIX.Direct"
#define LOG_FILE "plix_pipe"

namespace plix {

namespace {

// Log mask of the reader's trace messages.
constexpr uint32_t kLogDirectTrace = 0x10008;
// Poll timeout of the idle reader, so a stop is noticed within 300 ms.
constexpr int kIdleWaitMs = 300;
// Poll timeout while a message is only partly received.
constexpr int kRetryWaitMs = 10;

bool isWrite(uint32_t op) { return op == kDirectOpWrite || op == kDirectOpWriteEvent; }
bool isPathOp(uint32_t op) { return op == kDirectOpOpen || op == kDirectOpCreate || op == kDirectOpMove; }
bool isRead(uint32_t op) { return op == kDirectOpRead || op == kDirectOpReadEvent; }

// A SIGPIPE raised by this thread's own write, consumed so that it never
// reaches the process.
void consumeSigpipe() {
  // pipe_writer blocks SIGPIPE in its thread, so a broken pipe leaves the signal pending;
  // sigtimedwait with a zero timeout takes each pending one without waiting.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {
  }
}

}  // namespace

int makeDirectFifo(const std::string& mapped_path) {
  struct stat st {};
  // lstat does not follow links, so a link at the path is no FIFO and gives -EEXIST.
  if (lstat(mapped_path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) return -EEXIST;
    if (st.st_uid != geteuid()) return -EACCES;
    // Group and other permission bits are cleared only when some are set.
    if ((st.st_mode & 077) != 0 && chmod(mapped_path.c_str(), 0600) != 0) return -errno;
    return 0;
  }
  // errno still holds the lstat failure here.
  if (errno != ENOENT) return -errno;
  if (mkfifo(mapped_path.c_str(), 0600) != 0) return -errno;
  return 0;
}

int openDirectFifo(const std::string& mapped_path, int flags) {
  // O_NOFOLLOW refuses a link, and the checks below run on the opened descriptor, so what is
  // checked is what was opened.
  UniqueFd fd(::open(mapped_path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return -1;
  struct stat st {};
  int err = 0;
  if (fstat(fd.get(), &st) != 0) err = errno;
  else if (!S_ISFIFO(st.st_mode)) err = EINVAL;
  else if (st.st_uid != geteuid()) err = EACCES;
  if (err != 0) {
    // Closing first keeps close() from overwriting the errno handed back.
    fd = UniqueFd();  // closed before errno is set
    errno = err;
    return -1;
  }
  // Ownership of the descriptor passes to the caller.
  return fd.release();
}

// ---- reader ----

void DirectPath::pipe_reader() {
  // One connection per pass: open, flush, read a session, then close and reopen until the path
  // stops.
  const std::string path = requestPath();
  const std::string mapped = devroot::path(path);
  for (;;) {
    {
      UniqueFd fd(openDirectFifo(mapped, O_RDONLY | O_NONBLOCK));
      // A failed open ends the reader for good, after queued requests are flushed and direct files
      // closed.
      if (!fd.ok()) {
        int e = errno;
        TLOG(kLogError, "[%s] open receiver error: %d(%s)\n", path.c_str(), e, strerror(e));
        flushPendingRequests(-1, false, true);
        return;
      }
      if (direct_stop_.load()) {
        flushPendingRequests(-1, false, true);
        return;
      }
      // Room for a whole 1 MiB write, so that a client hands it over in one
      // copy rather than one wake-up per 64 KiB; a refusal only costs speed.
      fcntl(fd.get(), F_SETPIPE_SZ, static_cast<int>(kDirectMergeLimit));
      // A new connection starts with nothing queued and no direct files open.
      flushPendingRequests(-1, false, true);
      // fd stays open for the session and closes when this block ends.
      readSession(fd.get());
    }
    // A session also ends when the client disconnects; the loop then reopens the FIFO.
    if (direct_stop_.load()) {
      flushPendingRequests(-1, false, true);
      return;
    }
  }
}

// Each pass waits for queue room, then for data, then finds a header and hands it to
// handleMessage; any return reopens the connection.
void DirectPath::readSession(int fd) {
  for (;;) {
    if (direct_stop_.load()) return;
    {
      // Back-pressure: while the card lags, the client waits on the FIFO.
      std::unique_lock<std::mutex> lock(requests_mutex_);
      // Re-checks every 100 ms so a stop ends the wait even with no notify.
      while (!direct_stop_.load() && queuedBytesLocked() > queueBytesLimit())
        space_cond_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (direct_stop_.load()) return;
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop notice a stop while the client is idle.
    int r = poll(&p, 1, kIdleWaitMs);
    if (r < 0) {
      int e = errno;
      if (e == EINTR) continue;
      TLOG(kLogWarn, "select() error: %d(%s), disconnected by corva???\n", e, strerror(e));
      return;
    }
    if (r == 0) continue;

    uint8_t raw[kDirectHeaderSize];
    // Out of sync, bytes are read one at a time against kDirectSync. A mismatching byte that
    // equals the first sync byte counts as a fresh first match; any other mismatch restarts the
    // search. Four matches reach kInSync.
    if (sync_state_ != kInSync) {
      uint8_t b = 0;
      ssize_t n = ::read(fd, &b, 1);
      if (n != 1) {
        int e = n == 0 ? 0 : errno;
        TLOG(kLogWarn, "sync read error: %d(%s), disconnected by corva???\n", e, strerror(e));
        return;
      }
      int state = static_cast<int>(sync_state_);
      if (b == kDirectSync[state]) {
        sync_state_ = static_cast<SyncState>(state + 1);
      } else {
        sync_state_ = b == kDirectSync[0] ? kMatched1 : kSearching;
      }
      if (sync_state_ != kInSync) continue;
      TLOG(kLogDirectTrace, "data synced.\n");
      memcpy(raw, kDirectSync, 4);
      // The four sync bytes just matched form the header's start, so reading resumes at byte 4.
      if (readFully(fd, raw, kDirectHeaderSize, 4, true) != kReadOk) {
        sync_state_ = kSearching;
        return;
      }
    } else {
      if (readFully(fd, raw, kDirectHeaderSize, 0, true) != kReadOk) {
        sync_state_ = kSearching;
        return;
      }
      // A header without the sync marker returns the reader to byte-wise searching.
      if (!hasDirectSync(raw)) {
        TLOG(kLogError, "data sync broken!\n");
        sync_state_ = kSearching;
        continue;
      }
    }
    // False means the payload could not be read, so the connection is reopened.
    if (!handleMessage(fd, raw)) return;
  }
}

// Continues from `done` until n bytes are in. A read of 0 is the client's end. EAGAIN waits in 10
// ms polls that check the stop.
DirectPath::ReadResult DirectPath::readFully(int fd, uint8_t* buf, size_t n, size_t done, bool header) {
  while (done < n) {
    ssize_t r = ::read(fd, buf + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      TLOG(kLogDirectTrace, "disconnected\n");
      return kReadEof;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      if (header) TLOG(kLogDirectTrace, "read got EAGAIN %d of %d\n", static_cast<int>(done), static_cast<int>(n));
      // Wait for more bytes, but never past a stop.
      for (;;) {
        if (direct_stop_.load()) return kReadStopped;
        pollfd p{fd, POLLIN, 0};
        // Any nonzero poll result, including an error or hangup, goes back to read(), which
        // reports the cause.
        if (poll(&p, 1, kRetryWaitMs) != 0) break;
      }
      continue;
    }
    TLOG(kLogError, "read error %d(%s)\n", e, strerror(e));
    return kReadError;
  }
  return kReadOk;
}

bool DirectPath::writeFits(uint32_t fd, uint64_t offset, uint32_t size) {
  // Raw writes are bounded by the card size, others by the largest file.
  uint64_t limit = fd == kDirectRawDiskFd ? worker_->cardBytes() : static_cast<uint64_t>(kDirectFileBytesMax);
  // Written so nothing overflows: offset is checked first, then size against the room left.
  // Example: limit 100, offset 90, size 20: 20 <= 10 fails.
  return offset <= limit && size <= limit - offset;
}

// The buffer is freed, so the response carries no data. The result travels in request_flags_,
// which the writer sends as the header's flags, and a refused move reports offset -1.
void DirectPath::refuse(PLIXWorkItem* item, uint32_t op, int32_t result) {
  item->freeData();
  item->op_ = op;
  item->request_flags_ = static_cast<uint32_t>(result);
  if (op == kDirectOpMove) item->offset_ = -1;
  if (__pushResponse(item) != 0) deleteWorkItem(item);
}

bool DirectPath::handleMessage(int fd, const uint8_t raw[kDirectHeaderSize]) {
  PLIXDirectHeader h;
  decodeDirectHeader(raw, &h);
  // A length that cannot be a message means the stream is out of step.
  if (h.length < kDirectHeaderSize || h.length - kDirectHeaderSize > kDirectPayloadMax) {
    TLOG(kLogError, "data sync broken!\n");
    sync_state_ = kSearching;
    return true;
  }
  uint32_t size = h.length - static_cast<uint32_t>(kDirectHeaderSize);
  // A sync message only confirms alignment and is not queued.
  if (h.op == kDirectOpSync) {
    // Its payload is not read: the next header read falls into it and
    // resynchronises.
    if (size != 0) TASSERT_FAILED("size == 0");
    sync_state_ = kInSync;
    return true;
  }
  auto* item = new (std::nothrow) PLIXWorkItem;
  if (item != nullptr) {
    item->fd_ = h.fd;
    item->op_ = h.op;
    item->offset_ = h.offset;
    item->value_ = h.value;
    // Write flags carry both the request flags and the size offset.
    if (isWrite(h.op)) splitDirectWriteFlags(h.flags, &item->request_flags_, &item->size_offset_);
    else item->request_flags_ = h.flags;
  }
  // Without a buffer the payload is still read, in chunks of at most 16384 bytes, so the next
  // header starts where expected. Example: 40000 bytes are read as 16384, 16384 and 7232.
  if (item == nullptr || (size > 0 && item->allocData(size) != 0)) {
    TASSERT_FAILED("base_ != nullptr");
    delete item;
    TLOG(kLogError, "got exception when creating direct writer buffer %zd bytes\n", static_cast<ssize_t>(size));
    uint32_t left = size;
    while (left > 0) {
      uint32_t chunk = left < discard_buffer_.size() ? left : static_cast<uint32_t>(discard_buffer_.size());
      if (readFully(fd, discard_buffer_.data(), chunk, 0, false) != kReadOk) {
        sync_state_ = kInSync;
        return false;
      }
      left -= chunk;
    }
    sync_state_ = kInSync;
    return true;
  }
  item->queued_us_ = corva::getMonotonicTimeUsec();
  // A failed payload read drops the item and reopens the connection.
  if (size > 0 && readFully(fd, item->data_, size, 0, false) != kReadOk) {
    deleteWorkItem(item);
    sync_state_ = kInSync;
    return false;
  }
  sync_state_ = kInSync;

  // Requests that cannot be carried out safely are answered here.
  if (isWrite(h.op) && h.fd != kDirectRawDiskFd && item->size_offset_ > kDirectSizeOffsetMax) {
    refuse(item, kDirectOpError, -EINVAL);
    return true;
  }
  // Offsets are the client's: a write that cannot lie in a file (or on the
  // card) never reaches the merge arithmetic.
  if (isWrite(h.op) && (h.offset < 0 || !writeFits(h.fd, static_cast<uint64_t>(h.offset), size))) {
    refuse(item, kDirectOpError, -EINVAL);
    return true;
  }
  // The requested read length sits in request_flags_ and is compared as a signed value, so lengths
  // at or above 2^31 also count as too long.
  if (isRead(h.op) && static_cast<int32_t>(item->request_flags_) > static_cast<int32_t>(kDirectPayloadMax)) {
    refuse(item, h.op, -EINVAL);
    return true;
  }
  // A path payload must end with a NUL so the worker can use it as a C string.
  if (isPathOp(h.op) && (size == 0 || item->data_[size - 1] != '\0')) {
    refuse(item, h.op, -EINVAL);
    return true;
  }
  // The request joins a list, or merges into a queued write, under the list lock.
  std::lock_guard<std::mutex> lock(requests_mutex_);
  queueRequestLocked(item);
  return true;
}

// ---- writer ----

bool DirectPath::writeFully(int fd, const uint8_t* buf, size_t n) {
  // Partial writes continue. A write of 0 is taken as EIO. EAGAIN waits up to 100 ms per round
  // unless stopping, and EPIPE first consumes the pending SIGPIPE.
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w > 0) {
      buf += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    int e = w < 0 ? errno : EIO;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      // A client that does not read must never hold up a stop.
      if (direct_stop_.load()) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (e == EPIPE) consumeSigpipe();
    TLOG(kLogError, "write error %d(%s)\n", e, strerror(e));
    return false;
  }
  return true;
}

// SIGPIPE is blocked for this thread, so a vanished client shows up as EPIPE instead of a signal.
void DirectPath::pipe_writer() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const std::string path = responsePath();
  const std::string mapped = devroot::path(path);
  for (;;) {
    UniqueFd fd;
    for (;;) {
      // A non-blocking write open fails with ENXIO while no client has the FIFO open for reading;
      // that case is expected and not logged.
      fd = UniqueFd(openDirectFifo(mapped, O_WRONLY | O_NONBLOCK));
      if (fd.ok()) break;
      int e = errno;
      if (e != ENXIO) TLOG(kLogError, "[%s] open plix->corva writer error: %d(%s)\n", path.c_str(), e, strerror(e));
      // Retries every 100 ms until a client appears or the path stops.
      if (direct_stop_.load() || waitStop(100)) return;
    }
    if (direct_stop_.load()) return;
    for (;;) {
      PLIXWorkItem* item = nullptr;
      {
        std::unique_lock<std::mutex> lock(responses_mutex_);
        while (!direct_stop_.load() && responses_head_ == nullptr) responses_cond_.wait(lock);
        if (responses_head_ == nullptr) break;
        item = __popWorkItem(&responses_head_, &responses_tail_, &responses_count_);
      }
      PLIXDirectHeader h;
      // Data is sent only when the item has both a size and a buffer; refused items therefore send
      // a header only.
      bool with_data = item->size_ > 0 && item->data_ != nullptr;
      h.length = static_cast<uint32_t>(kDirectHeaderSize + (with_data ? item->size_ : 0));
      h.fd = item->fd_;
      h.op = item->op_;
      h.offset = item->offset_;
      h.value = item->value_;
      h.flags = item->request_flags_;
      uint8_t raw[kDirectHeaderSize];
      encodeDirectHeader(h, raw);
      bool ok = writeFully(fd.get(), raw, sizeof raw);
      if (ok && with_data) {
        if (!(item->op_ == kDirectOpRead || item->op_ == kDirectOpReadEvent || item->op_ == kDirectOpQStatus))
          TASSERT_FAILED("work_item->op_ == kDirectOpRead || work_item->op_ == kDirectOpReadEvent || "
                         "work_item->op_ == kDirectOpQStatus");
        ok = writeFully(fd.get(), item->data_, item->size_);
      }
      // The item is freed whether or not it was sent.
      deleteWorkItem(item);
      // A broken connection ends this client: the FIFO is closed, the queued responses dropped,
      // and the open retried.
      if (!ok || direct_stop_.load()) break;
    }
    fd = UniqueFd();  // the peer sees the end before the queue is dropped
    // Responses queued for the old client would mean nothing to the next one.
    discardResponses();
    if (direct_stop_.load()) return;
  }
}

}  // namespace plix
