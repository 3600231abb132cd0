/*
 * Serves board::touch() with one raw sample per blocking read, bounded to the panel. RootedTouch
 * is the default device: on each call it forwards to FifoTouch, which parses lines from a FIFO
 * under the device root, when a root is active, and to PanelTouch, which reads through tslib,
 * otherwise. set_touch swaps in another device such as FakeTouch, whose mutex and condition
 * variable let a test thread push samples while a reader blocks. Callers open, read until -1, then
 * close.
 */
#include "touch_dev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tslib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devnode.h"
#include "devroot.h"

namespace board {

namespace {

// "x y pressure": three decimal numbers separated by blanks. strtoll
// saturates a number beyond its range instead of overflowing.
bool parse_sample_line(const std::string& line, long long (&v)[3]) {
  // strtoll skips leading blanks, so each pass starts right after the previous number, and text
  // after the third is ignored. "10 20 30" gives {10, 20, 30}, while "10 20" or an empty line
  // fails at the first number with no digits.
  const char* p = line.c_str();
  for (long long& n : v) {
    char* end = nullptr;
    n = std::strtoll(p, &end, 10);
    if (end == p) return false;
    p = end;
  }
  return true;
}

// tslib's default device, blocking mode.
class PanelTouch : public TouchDevice {
 public:
  bool open() override {
    // When devnode::refused() is true, open fails without calling tslib, and ts_ stays null so
    // read returns -1.
    if (devnode::refused()) return false;
    ts_ = ts_setup(nullptr, 0);
    return ts_ != nullptr;
  }
  int read(TouchSample* out) override {
    if (ts_ == nullptr) return -1;
    ts_sample s{};
    const int n = ts_read(ts_, &s, 1);
    if (n < 0) return -1;
    // A zero count from tslib is reported as no sample, not as the end of the source.
    if (n != 1) return 0;
    *out = clamp_to_panel({s.x, s.y, s.pressure});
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
    // Bytes after a newline stay in pending_ for later calls. A signal interrupt retries, while
    // end of file or an error ends the source with -1.
    while ((nl = pending_.find('\n')) == std::string::npos) {
      char buf[256];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return -1;
      pending_.append(buf, static_cast<size_t>(r));
    }
    const std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    long long v[3];
    // The bad line is already consumed, so the next call moves on to the following line.
    if (!parse_sample_line(line, v)) return 0;
    *out = {clamp_to_panel(v[0], kPanelWidth), clamp_to_panel(v[1], kPanelHeight),
            static_cast<unsigned>(std::clamp<long long>(v[2], 0, UINT_MAX))};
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

int clamp_to_panel(long long v, int end) { return static_cast<int>(std::clamp<long long>(v, 0, end)); }

TouchSample clamp_to_panel(TouchSample s) {
  return {clamp_to_panel(s.x, kPanelWidth), clamp_to_panel(s.y, kPanelHeight), s.pressure};
}

TouchDevice& touch() { return *current; }
void set_touch(TouchDevice* dev) { current = dev != nullptr ? dev : &default_touch; }

bool FakeTouch::open() {
  std::lock_guard<std::mutex> lock(mu_);
  ++opens;
  // Reopening clears closed_, so reads block again after an earlier close().
  closed_ = false;
  return open_ok;
}

int FakeTouch::read(TouchSample* out) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  // Reached only when closed: samples pushed before close() are still handed out, and -1 comes
  // once the queue is empty.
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
