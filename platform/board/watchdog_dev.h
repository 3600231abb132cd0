// The hardware watchdog behind one device class. Programs go through
// board::watchdog(); the default device opens the node through the device
// root and, with a root set, never touches a character device (a host
// watchdog can reboot the machine): a plain file in the tree then stands in
// for the node and answers every request. Tests install FakeWatchdog.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace board {

// Requests of the Linux watchdog interface, by name.
enum class WdtReq { KeepAlive, GetBootStatus, SetOptions, SetTimeout };

class WatchdogDevice {
 public:
  virtual ~WatchdogDevice() = default;
  // Descriptor, or -1 with errno.
  virtual int open(const std::string& device_path) = 0;
  // 0, or -1 with errno. arg is read and, for GetBootStatus and
  // SetTimeout, written back.
  virtual int request(int fd, WdtReq req, int* arg) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t len) = 0;
  virtual int close(int fd) = 0;
};

// The device in use (the node device unless a test installed another).
WatchdogDevice& watchdog();
// Installs dev (nullptr: back to the node device). Not owned.
void set_watchdog(WatchdogDevice* dev);

// Recording fake: every call is logged as text ("open /dev/watchdog",
// "KeepAlive", "SetTimeout 10", "write V", "close"), and any call can be
// made to fail with an errno.
class FakeWatchdog : public WatchdogDevice {
 public:
  int open(const std::string& device_path) override;
  int request(int fd, WdtReq req, int* arg) override;
  ssize_t write(int fd, const void* buf, size_t len) override;
  int close(int fd) override;

  // op: "open", "KeepAlive", "GetBootStatus", "SetOptions", "SetTimeout",
  // "write", "close".
  void fail(const std::string& op, int err) { fail_[op] = err; }
  std::vector<std::string> calls;
  int boot_status = 0;
  int timeout_reply = -1;  // value the driver reports back; -1 echoes the request
  bool enabled = true;

 private:
  bool failing(const std::string& op);
  std::map<std::string, int> fail_;
};

}  // namespace board
