// Owner of one file descriptor: closed when the owner goes.
#pragma once
#include <unistd.h>

// Closes descriptors handed out by something other than the kernel (a
// simulated device layer); without one, close(2) is used.
class FdCloser {
 public:
  virtual void close_fd(int fd) = 0;

 protected:
  ~FdCloser() = default;
};

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1, FdCloser* closer = nullptr) : fd_(fd), closer_(closer) {}
  ~UniqueFd() { closeNow(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_), closer_(o.closer_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      closeNow();
      fd_ = o.fd_;
      closer_ = o.closer_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void closeNow() {
    if (fd_ < 0) return;
    if (closer_ != nullptr) closer_->close_fd(fd_);
    else ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  FdCloser* closer_;
};
