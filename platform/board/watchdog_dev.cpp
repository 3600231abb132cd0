#include "watchdog_dev.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "devnode.h"
#include "devroot.h"

namespace board {

namespace {

// Real node, or a plain file standing in for it inside the device root.
class NodeWatchdog : public WatchdogDevice {
 public:
  int open(const std::string& device_path) override {
    int fd = devnode::open(device_path, O_WRONLY);
    if (fd < 0 || !devroot::active()) return fd;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EPERM;
      return -1;
    }
    return fd;
  }

  int request(int fd, WdtReq req, int* arg) override {
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    if (devroot::active()) return stand_in(req, arg);
    switch (req) {
      case WdtReq::KeepAlive: return ::ioctl(fd, WDIOC_KEEPALIVE, arg);
      case WdtReq::GetBootStatus: return ::ioctl(fd, WDIOC_GETBOOTSTATUS, arg);
      case WdtReq::SetOptions: return ::ioctl(fd, WDIOC_SETOPTIONS, arg);
      case WdtReq::SetTimeout: return ::ioctl(fd, WDIOC_SETTIMEOUT, arg);
    }
    errno = EINVAL;
    return -1;
  }

  ssize_t write(int fd, const void* buf, size_t len) override { return ::write(fd, buf, len); }
  int close(int fd) override { return ::close(fd); }

 private:
  // The stand-in file answers like a driver that boots from power-on.
  static int stand_in(WdtReq req, int* arg) {
    if (req == WdtReq::GetBootStatus && arg != nullptr) *arg = 0;
    return 0;
  }
};

NodeWatchdog node_device;
WatchdogDevice* current = &node_device;

const char* req_name(WdtReq req) {
  switch (req) {
    case WdtReq::KeepAlive: return "KeepAlive";
    case WdtReq::GetBootStatus: return "GetBootStatus";
    case WdtReq::SetOptions: return "SetOptions";
    case WdtReq::SetTimeout: return "SetTimeout";
  }
  return "?";
}

constexpr int kFakeFd = 1017;

}  // namespace

WatchdogDevice& watchdog() { return *current; }
void set_watchdog(WatchdogDevice* dev) { current = dev != nullptr ? dev : &node_device; }

bool FakeWatchdog::failing(const std::string& op) {
  auto it = fail_.find(op);
  if (it == fail_.end()) return false;
  errno = it->second;
  return true;
}

int FakeWatchdog::open(const std::string& device_path) {
  calls.push_back("open " + device_path);
  if (failing("open")) return -1;
  return kFakeFd;
}

int FakeWatchdog::request(int fd, WdtReq req, int* arg) {
  std::string text = req_name(req);
  if (arg != nullptr && (req == WdtReq::SetOptions || req == WdtReq::SetTimeout))
    text.append(1, ' ').append(std::to_string(*arg));
  calls.push_back(text);
  if (fd != kFakeFd) {
    errno = EBADF;
    return -1;
  }
  if (failing(req_name(req))) return -1;
  if (req == WdtReq::GetBootStatus && arg != nullptr) *arg = boot_status;
  if (req == WdtReq::SetTimeout && arg != nullptr && timeout_reply >= 0) *arg = timeout_reply;
  if (req == WdtReq::SetOptions && arg != nullptr) {
    if (*arg == WDIOS_DISABLECARD) enabled = false;
    if (*arg == WDIOS_ENABLECARD) enabled = true;
  }
  return 0;
}

ssize_t FakeWatchdog::write(int fd, const void* buf, size_t len) {
  calls.push_back("write " + std::string(static_cast<const char*>(buf), len));
  if (fd != kFakeFd) {
    errno = EBADF;
    return -1;
  }
  if (failing("write")) return -1;
  return static_cast<ssize_t>(len);
}

int FakeWatchdog::close(int fd) {
  calls.push_back("close");
  if (fd != kFakeFd) {
    errno = EBADF;
    return -1;
  }
  if (failing("close")) return -1;
  return 0;
}

}  // namespace board
