#include "touch_dev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tslib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "devnode.h"
#include "devroot.h"

namespace board {

namespace {

// tslib's default device, blocking mode.
class PanelTouch : public TouchDevice {
 public:
  bool open() override {
    if (devnode::refused()) return false;
    ts_ = ts_setup(nullptr, 0);
    return ts_ != nullptr;
  }
  int read(TouchSample* out) override {
    if (ts_ == nullptr) return -1;
    ts_sample s{};
    const int n = ts_read(ts_, &s, 1);
    if (n < 0) return -1;
    if (n != 1) return 0;
    *out = {s.x, s.y, s.pressure};
    return 1;
  }
  void close() override {
    if (ts_ != nullptr) ts_close(ts_);
    ts_ = nullptr;
  }

 private:
  tsdev* ts_ = nullptr;
};

// The tree's FIFO: lines "x y pressure".
class FifoTouch : public TouchDevice {
 public:
  bool open() override {
    const std::string path = devroot::path(kTouchFifo);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return false;
    // Opened for writing too, so writers coming and going never end it.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
  }
  int read(TouchSample* out) override {
    if (fd_ < 0) return -1;
    size_t nl;
    while ((nl = pending_.find('\n')) == std::string::npos) {
      char buf[256];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return -1;
      pending_.append(buf, static_cast<size_t>(r));
    }
    const std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    int x, y;
    unsigned p;
    if (sscanf(line.c_str(), "%d %d %u", &x, &y, &p) != 3) return 0;
    *out = {x, y, p};
    return 1;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

class RootedTouch : public TouchDevice {
 public:
  bool open() override { return active().open(); }
  int read(TouchSample* out) override { return active().read(out); }
  void close() override { active().close(); }

 private:
  TouchDevice& active() {
    if (devroot::active()) return fifo_;
    return panel_;
  }
  PanelTouch panel_;
  FifoTouch fifo_;
};

RootedTouch default_touch;
TouchDevice* current = &default_touch;

}  // namespace

TouchDevice& touch() { return *current; }
void set_touch(TouchDevice* dev) { current = dev != nullptr ? dev : &default_touch; }

bool FakeTouch::open() {
  std::lock_guard<std::mutex> lock(mu_);
  ++opens;
  closed_ = false;
  return open_ok;
}

int FakeTouch::read(TouchSample* out) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return -1;
  *out = queue_.front();
  queue_.pop_front();
  return 1;
}

void FakeTouch::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void FakeTouch::push(TouchSample s) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(s);
  cv_.notify_all();
}

}  // namespace board
