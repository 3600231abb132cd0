#include "watchdog_dev.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "board_node.h"
#include "devroot.h"

namespace board {

namespace {

const char* req_name(WdtReq req) {
  switch (req) {
    case WdtReq::KeepAlive: return "KeepAlive";
    case WdtReq::GetBootStatus: return "GetBootStatus";
    case WdtReq::SetOptions: return "SetOptions";
    case WdtReq::SetTimeout: return "SetTimeout";
  }
  return "?";
}

// "KeepAlive", "SetOptions 1", "SetTimeout 10".
std::string request_text(WdtReq req, const int* arg) {
  std::string text = req_name(req);
  // Only SetOptions and SetTimeout carry their argument into the text; KeepAlive and GetBootStatus
  // leave it out even when one is given.
  if (arg != nullptr && (req == WdtReq::SetOptions || req == WdtReq::SetTimeout))
    text.append(1, ' ').append(std::to_string(*arg));
  return text;
}

// Real node, or a plain file standing in for it inside the device root.
class NodeWatchdog : public WatchdogDevice {
 public:
  int open(const std::string& device_path) override {
    return open_node(device_path, O_WRONLY);
  }

  int request(int fd, WdtReq req, int* arg) override {
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    if (devroot::active()) return stand_in(fd, req, arg);
    switch (req) {
      case WdtReq::KeepAlive: return ::ioctl(fd, WDIOC_KEEPALIVE, arg);
      case WdtReq::GetBootStatus: return ::ioctl(fd, WDIOC_GETBOOTSTATUS, arg);
      case WdtReq::SetOptions: return ::ioctl(fd, WDIOC_SETOPTIONS, arg);
      case WdtReq::SetTimeout: return ::ioctl(fd, WDIOC_SETTIMEOUT, arg);
    }
    errno = EINVAL;
    return -1;
  }

  ssize_t write(int fd, const void* buf, size_t len) override {
    if (!devroot::active()) return ::write(fd, buf, len);
    // Inside a root the bytes become one "write <data>" line and the full length is reported
    // written; a failed append returns -1.
    if (append_line(fd, "write " + std::string(static_cast<const char*>(buf), len) + "\n") != 0) return -1;
    return static_cast<ssize_t>(len);
  }
  int close(int fd) override { return ::close(fd); }

 private:
  // The stand-in file answers like a driver that boots from power-on and
  // takes every time-out; each request becomes a line of the file, named as
  // FakeWatchdog logs it.
  static int stand_in(int fd, WdtReq req, int* arg) {
    if (append_line(fd, request_text(req, arg) + "\n") != 0) return -1;
    // SetTimeout's argument is left as passed, so the caller reads its own time-out back.
    if (req == WdtReq::GetBootStatus && arg != nullptr) *arg = 0;
    return 0;
  }
};

NodeWatchdog node_device;
WatchdogDevice* current = &node_device;

constexpr int kFakeFd = 1017;

}  // namespace

WatchdogDevice& watchdog() { return *current; }
void set_watchdog(WatchdogDevice* dev) { current = dev != nullptr ? dev : &node_device; }

int FakeWatchdog::open(const std::string& device_path) {
  calls.push_back("open " + device_path);
  if (failing("open")) return -1;
  return kFakeFd;
}

int FakeWatchdog::request(int fd, WdtReq req, int* arg) {
  calls.push_back(request_text(req, arg));
  // The call is already logged, so calls on a wrong descriptor still show in calls.
  if (fd != kFakeFd) {
    errno = EBADF;
    return -1;
  }
  if (failing(req_name(req))) return -1;
  if (req == WdtReq::GetBootStatus && arg != nullptr) *arg = boot_status;
  // With timeout_reply at -1 the requested value stays in *arg.
  if (req == WdtReq::SetTimeout && arg != nullptr && timeout_reply >= 0) *arg = timeout_reply;
  if (req == WdtReq::SetOptions && arg != nullptr) {
    // Other option values leave enabled unchanged.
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
