/*
 * Sends requests to the daemon's direct path and reads its responses over two FIFOs under
 * fifo_dir_, mapped into the device root. Each message is a fixed-size header, whose length word
 * covers header plus payload, followed by the payload; path requests carry the path with its
 * terminating NUL. The request helpers only write. receive reads the next header and payload, and
 * openFile and createFile pair one request with one response and return its result word. connect
 * opens the response FIFO before the request FIFO, and the destructor closes both.
 */
#include "direct_client.h"

#include <fcntl.h>
#include <poll.h>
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
  closeRequests();
  closeResponses();
}

// The response side is tried first and never waits; if it fails, the request side is not tried at
// all.
bool Client::connect(int timeout_ms) { return connectResponses() && connectRequests(timeout_ms); }

bool Client::connectRequests(int timeout_ms) {
  // Reconnecting drops any earlier descriptor first.
  closeRequests();
  std::string path = devroot::path(fifo_dir_ + "/plixw");
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Opening a FIFO for writing without blocking fails with ENXIO while it has no reader and with
    // ENOENT while it does not exist; both are retried every 5 ms until the deadline.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Blocking writes: a slow daemon holds the client back.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      request_fd_ = fd;
      return true;
    }
    if ((errno != ENXIO && errno != ENOENT) || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Client::connectResponses() {
  closeResponses();
  std::string path = devroot::path(fifo_dir_ + "/plixs");
  // Opening a FIFO for reading without blocking succeeds with or without a writer, so this never
  // waits.
  response_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return response_fd_ >= 0;
}

void Client::closeRequests() {
  if (request_fd_ >= 0) ::close(request_fd_);
  request_fd_ = -1;
}

void Client::closeResponses() {
  if (response_fd_ >= 0) ::close(response_fd_);
  response_fd_ = -1;
}

bool Client::sendRaw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t w = ::write(request_fd_, p, size);
    // An interrupted write is retried; any other error, or a write of zero bytes, fails the whole
    // message.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

bool Client::send(PLIXDirectHeader header, const void* payload, size_t size) {
  // The length counts the header too, so a 10-byte payload gives kDirectHeaderSize + 10.
  header.length = static_cast<uint32_t>(kDirectHeaderSize + size);
  // Header and payload go out from one buffer in one write loop.
  std::vector<uint8_t> buf(kDirectHeaderSize + size);
  encodeDirectHeader(header, buf.data());
  if (size > 0) std::copy_n(static_cast<const uint8_t*>(payload), size, buf.begin() + kDirectHeaderSize);
  return sendRaw(buf.data(), buf.size());
}

// Reads exactly size bytes, or returns false once the deadline passes.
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
    // read returns 0 while no writer holds the FIFO open, and this is retried every 2 ms until the
    // deadline.
    if (r == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // EAGAIN means a writer exists but has sent nothing yet; poll waits for data up to 50 ms or
    // the time left, whichever is less.
    if (errno != EAGAIN) return false;
    pollfd p{response_fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count() < 50 ? left.count() : 50));
  }
  return true;
}

bool Client::receive(Response* out, int timeout_ms) {
  uint8_t raw[kDirectHeaderSize];
  if (response_fd_ < 0 || !readFully(raw, sizeof raw, timeout_ms)) return false;
  decodeDirectHeader(raw, &out->header);
  // A header without the sync mark is rejected, as is one whose length is less than the header
  // size, which would make the payload size wrap.
  if (!hasDirectSync(raw) || out->header.length < kDirectHeaderSize) return false;
  out->data.assign(out->header.length - kDirectHeaderSize, 0);
  // A header-only response is complete without a second read.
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
  // The size includes the NUL, so the daemon receives a terminated string.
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
  // directWriteFlagsWord packs the write flags and the size offset into the single flags word.
  h.flags = directWriteFlagsWord(write_flags, size_offset);
  return send(h, data, size);
}

bool Client::read(uint32_t fd, int64_t offset, uint32_t count, bool event) {
  PLIXDirectHeader h;
  h.op = event ? kDirectOpReadEvent : kDirectOpRead;
  h.fd = fd;
  h.offset = offset;
  // For reads the flags word carries the count.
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
  // The mdat offset travels in the value word.
  return sendPath(kDirectOpMove, fd, path, offset, mdat_offset, flags);
}

bool Client::rawWrite(int64_t offset, const void* data, size_t size, bool event) {
  PLIXDirectHeader h;
  h.op = event ? kDirectOpWriteEvent : kDirectOpWrite;
  // kDirectRawDiskFd addresses the disk itself rather than an open file.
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

int32_t Client::openFile(const std::string& path, Response* out) {
  Response r;
  // INT32_MIN is returned when the send fails or receive returns false, instead of a response's
  // result word.
  if (!open(path) || !receive(&r)) return INT32_MIN;
  if (out != nullptr) *out = r;
  return r.result();
}

int32_t Client::createFile(const std::string& path, uint32_t flags, Response* out) {
  Response r;
  if (!create(path, flags) || !receive(&r)) return INT32_MIN;
  if (out != nullptr) *out = r;
  return r.result();
}

}  // namespace directclient
