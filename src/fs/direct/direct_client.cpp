/*
 * Client of the daemon's direct path, speaking over two named pipes in fifo_dir_: requests go out
 * on "plixw", answers come back on "plixs". Each message is an encoded header whose length field
 * counts the header plus its payload. Sends from any thread are serialised by send_mutex_. Answers
 * are read in one of two ways: receive() reads them on the calling thread, or the reader thread
 * rebuilds frames, hands the one matching the pending call() op to its caller and passes any other
 * frame to the unclaimed callback. lost_ marks a stream that is out of step or a daemon that has
 * gone; sends then fail with EPIPE until connectRequests() succeeds again.
 */
#include "direct_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "devroot.h"

namespace directclient {

using namespace plix;

Client::Client(std::string fifo_dir) : fifo_dir_(std::move(fifo_dir)) {}

Client::~Client() {
  stopReader();
  closeRequests();
  closeResponses();
}

// The response end is opened first, and a failure there leaves the request end untouched.
bool Client::connect(int timeout_ms) { return connectResponses() && connectRequests(timeout_ms); }

// A non-blocking open for writing fails with ENXIO while the daemon has no reader on the pipe, and
// with ENOENT before the pipe exists. Both are retried every 5 ms until the time-out, so 100 ms
// allows about 20 tries.
bool Client::connectRequests(int timeout_ms) {
  closeRequests();
  std::string path = devroot::path(fifo_dir_ + "/plixw");
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Blocking writes (a slow daemon holds the client back), unless a send
      // time-out is set: then sends wait in poll, which the time-out ends.
      if (send_timeout_ms_ < 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      std::lock_guard<std::mutex> lock(send_mutex_);
      request_fd_ = fd;
      // A fresh connection clears lost_, so sends are allowed again and markLost() can report a
      // later loss.
      lost_ = false;
      return true;
    }
    if ((errno != ENXIO && errno != ENOENT) || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Client::connectResponses() {
  closeResponses();
  std::string path = devroot::path(fifo_dir_ + "/plixs");
  // A non-blocking open for reading succeeds on a FIFO even with no writer, so this does not wait
  // for the daemon.
  response_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return response_fd_ >= 0;
}

void Client::closeRequests() {
  std::lock_guard<std::mutex> lock(send_mutex_);
  if (request_fd_ >= 0) ::close(request_fd_);
  request_fd_ = -1;
}

void Client::closeResponses() {
  if (response_fd_ >= 0) ::close(response_fd_);
  response_fd_ = -1;
}

namespace {

// SIGPIPE blocked on this thread while it lives; a SIGPIPE raised by a write
// in between is taken off again, so a daemon that went away gives EPIPE.
class SigpipeBlock {
 public:
  // A SIGPIPE that was already pending before the block is noted, so the destructor leaves it
  // pending instead of draining it.
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      timespec zero{0, 0};
      // The zero time-out makes each sigtimedwait return at once. The loop takes off every SIGPIPE
      // raised while blocked, and only then is the old mask put back.
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

// exchange() lets only the first caller after a loss run on_lost_, even when several threads race
// here.
void Client::markLost() {
  bool was = lost_.exchange(true);
  if (!was && on_lost_) on_lost_();
}

// The caller must hold send_mutex_. A short write just advances and loops, so a message larger
// than the pipe buffer goes out in several pieces.
bool Client::sendLocked(const uint8_t* p, size_t size) {
  if (request_fd_ < 0 || lost_.load()) {
    errno = EPIPE;
    return false;
  }
  SigpipeBlock block;
  // With no time-out set (negative), this deadline is never read, because the EAGAIN branch waits
  // with poll(-1).
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(send_timeout_ms_);
  while (size > 0) {
    ssize_t w = ::write(request_fd_, p, size);
    if (w > 0) {
      p += w;
      size -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      int wait_ms = -1;
      if (send_timeout_ms_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          // Part of a message may be out: the stream is out of step.
          lost_ = true;
          errno = ETIMEDOUT;
          return false;
        }
        // Each wait is at most 100 ms, so the deadline is checked again at least that often.
        wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 100));
      }
      pollfd pfd{request_fd_, POLLOUT, 0};
      poll(&pfd, 1, wait_ms);
      continue;
    }
    // A zero-byte write or an error other than EPIPE fails the send without marking the stream
    // lost.
    if (w < 0 && errno == EPIPE) lost_ = true;
    return false;
  }
  return true;
}

bool Client::sendRaw(const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  return sendLocked(static_cast<const uint8_t*>(data), size);
}

// The header and the payload go out under a single hold of the lock, so no other thread's message
// can land between them. A 10-byte payload gives a length of kDirectHeaderSize + 10.
bool Client::send(PLIXDirectHeader header, const void* payload, size_t size) {
  header.length = static_cast<uint32_t>(kDirectHeaderSize + size);
  uint8_t raw[kDirectHeaderSize];
  encodeDirectHeader(header, raw);
  std::lock_guard<std::mutex> lock(send_mutex_);
  if (!sendLocked(raw, sizeof raw)) return false;
  return size == 0 || sendLocked(static_cast<const uint8_t*>(payload), size);
}

// The deadline covers the whole read, not each piece of it.
bool Client::readFully(uint8_t* buf, size_t size, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (size > 0) {
    ssize_t r = ::read(response_fd_, buf, size);
    if (r > 0) {
      buf += r;
      size -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // Nothing yet (or no writer yet): wait for the daemon.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A zero read means the pipe has no writer at present. It is retried every 2 ms, since poll
    // would report POLLHUP at once and spin.
    if (r == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (errno != EAGAIN) return false;
    pollfd p{response_fd_, POLLIN, 0};
    // poll waits at most 50 ms or the time left, whichever is less.
    poll(&p, 1, static_cast<int>(left.count() < 50 ? left.count() : 50));
  }
  return true;
}

bool Client::receive(Response* out, int timeout_ms) {
  uint8_t raw[kDirectHeaderSize];
  if (response_fd_ < 0 || !readFully(raw, sizeof raw, timeout_ms)) return false;
  decodeDirectHeader(raw, &out->header);
  // A header without the sync or shorter than a bare header fails the receive, and the stream is
  // not re-synchronised here.
  if (!hasDirectSync(raw) || out->header.length < kDirectHeaderSize) return false;
  out->data.assign(out->header.length - kDirectHeaderSize, 0);
  return out->data.empty() || readFully(out->data.data(), out->data.size(), timeout_ms);
}

bool Client::sendPath(uint32_t op, uint32_t fd, const std::string& path, int64_t offset, uint64_t value,
                      uint32_t flags) {
  PLIXDirectHeader h;
  h.op = op;
  h.fd = fd;
  h.offset = offset;
  h.value = value;
  h.flags = flags;
  // The path travels with its terminating NUL, so "/a" is a 3-byte payload.
  return send(h, path.c_str(), path.size() + 1);
}

bool Client::open(const std::string& path) { return sendPath(kDirectOpOpen, 0, path, 0, 0, 0); }

bool Client::create(const std::string& path, uint32_t flags) {
  return sendPath(kDirectOpCreate, 0, path, 0, 0, flags);
}

bool Client::write(uint32_t fd, int64_t offset, const void* data, size_t size, uint32_t write_flags,
                   uint32_t size_offset, bool event) {
  PLIXDirectHeader h;
  h.op = event ? kDirectOpWriteEvent : kDirectOpWrite;
  h.fd = fd;
  h.offset = offset;
  h.flags = directWriteFlagsWord(write_flags, size_offset);
  return send(h, data, size);
}

bool Client::read(uint32_t fd, int64_t offset, uint32_t count, bool event) {
  PLIXDirectHeader h;
  h.op = event ? kDirectOpReadEvent : kDirectOpRead;
  h.fd = fd;
  h.offset = offset;
  h.flags = count;
  return send(h);
}

bool Client::close(uint32_t fd, uint32_t flags) {
  PLIXDirectHeader h;
  h.op = kDirectOpClose;
  h.fd = fd;
  h.flags = flags;
  return send(h);
}

bool Client::move(uint32_t fd, const std::string& path, int64_t offset, uint64_t mdat_offset, uint32_t flags) {
  return sendPath(kDirectOpMove, fd, path, offset, mdat_offset, flags);
}

bool Client::rawWrite(int64_t offset, const void* data, size_t size, bool event) {
  PLIXDirectHeader h;
  h.op = event ? kDirectOpWriteEvent : kDirectOpWrite;
  h.fd = kDirectRawDiskFd;
  h.offset = offset;
  return send(h, data, size);
}

bool Client::realSize(uint32_t fd) {
  PLIXDirectHeader h;
  h.op = kDirectOpRealSize;
  h.fd = fd;
  return send(h);
}

bool Client::fileSize(uint32_t fd) {
  PLIXDirectHeader h;
  h.op = kDirectOpFileSize;
  h.fd = fd;
  return send(h);
}

bool Client::sync() {
  PLIXDirectHeader h;
  h.op = kDirectOpSync;
  return send(h);
}

// While the reader thread runs it owns the response pipe, and a direct receive() would compete
// with it for bytes. The request therefore goes through call(). kNoAnswer covers failure to send
// as well as getting no answer.
int32_t Client::openFile(const std::string& path, Response* out, int timeout_ms) {
  Response r;
  if (readerRunning()) {
    PLIXDirectHeader h;
    h.op = kDirectOpOpen;
    int32_t result = call(h, path.c_str(), path.size() + 1, &r, timeout_ms);
    if (out != nullptr && result != kNoAnswer) *out = r;
    return result;
  }
  if (!open(path) || !receive(&r, timeout_ms)) return kNoAnswer;
  if (out != nullptr) *out = r;
  return r.result();
}

int32_t Client::createFile(const std::string& path, uint32_t flags, Response* out, int timeout_ms) {
  Response r;
  if (readerRunning()) {
    PLIXDirectHeader h;
    h.op = kDirectOpCreate;
    h.flags = flags;
    int32_t result = call(h, path.c_str(), path.size() + 1, &r, timeout_ms);
    if (out != nullptr && result != kNoAnswer) *out = r;
    return result;
  }
  if (!create(path, flags) || !receive(&r, timeout_ms)) return kNoAnswer;
  if (out != nullptr) *out = r;
  return r.result();
}

// Refused when the response end is not open or a reader already runs. The callbacks are set before
// the thread starts, so it never sees them half-set.
bool Client::startReader(std::function<void(const Response&)> unclaimed, std::function<void()> lost) {
  if (response_fd_ < 0 || reader_.joinable()) return false;
  unclaimed_ = std::move(unclaimed);
  on_lost_ = std::move(lost);
  reader_stop_ = false;
  reader_ = std::thread([this] { readerLoop(); });
  return true;
}

// The reader checks reader_stop_ after each poll of at most 50 ms, so the join ends soon after.
// The callbacks are cleared only after the join, while nothing can call them.
void Client::stopReader() {
  if (!reader_.joinable()) return;
  reader_stop_ = true;
  reader_.join();
  on_lost_ = nullptr;
  unclaimed_ = nullptr;
}

// call_mutex_ allows one call in flight at a time. An answer is matched by op alone, so the first
// frame with that op after this point is the one taken.
int32_t Client::call(const PLIXDirectHeader& header, const void* payload, size_t size, Response* out,
                     int timeout_ms) {
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    // The op is set before sending, so an answer that arrives before the wait begins is still
    // claimed and kept in answer_.
    waiting_op_ = header.op;
    answered_ = false;
  }
  bool sent = send(header, payload, size);
  std::unique_lock<std::mutex> lock(wait_mutex_);
  bool got = sent && wait_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                         [this] { return answered_ || lost_.load(); });
  // Cleared on every exit, so later frames with this op go to the unclaimed callback.
  waiting_op_ = 0;
  if (!got || !answered_) return kNoAnswer;
  if (out != nullptr) *out = answer_;
  return answer_.result();
}

void Client::readerLoop() {
  std::vector<uint8_t> buf;
  uint8_t chunk[65536];
  while (!reader_stop_.load()) {
    pollfd pfd{response_fd_, POLLIN, 0};
    int n = poll(&pfd, 1, 50);
    if (n <= 0) continue;
    ssize_t r = ::read(response_fd_, chunk, sizeof chunk);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      // The daemon closed its end: file numbers are gone with it.
      if ((pfd.revents & POLLHUP) != 0 || r < 0) {
        markLost();
        // Taken once so that a caller between its check and its wait
        // cannot miss the wake-up.
        { std::lock_guard<std::mutex> lock(wait_mutex_); }
        wait_cond_.notify_all();
        return;
      }
      continue;
    }
    // buf carries partial frames across reads. If it holds one and a half frames, the first is
    // handed on and the half is kept for the next read.
    buf.insert(buf.end(), chunk, chunk + r);
    size_t used = 0;
    while (buf.size() - used >= kDirectHeaderSize) {
      const uint8_t* at = buf.data() + used;
      // One byte is skipped at a time until a sync and a possible length line up again.
      if (!hasDirectSync(at)) {
        ++used;  // out of step: look for the next sync
        continue;
      }
      Response resp;
      decodeDirectHeader(at, &resp.header);
      if (resp.header.length < kDirectHeaderSize || resp.header.length > kDirectHeaderSize + kDirectPayloadMax) {
        ++used;
        continue;
      }
      if (buf.size() - used < resp.header.length) break;
      resp.data.assign(at + kDirectHeaderSize, at + resp.header.length);
      used += resp.header.length;
      bool claimed = false;
      {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        if (waiting_op_ != 0 && resp.header.op == waiting_op_ && !answered_) {
          answer_ = resp;
          answered_ = true;
          claimed = true;
        }
      }
      if (claimed) {
        wait_cond_.notify_all();
      } else if (unclaimed_) {
        unclaimed_(resp);
      }
    }
    // Only the bytes already taken are dropped, so an incomplete frame stays at the front of buf.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace directclient
