// The gadget's device layer: a small system-call seam (the kernel, or the
// simulated devices) and the wrappers that fill the kernel's V4L2 and UVC
// records over it.
#pragma once
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lensport_error.h"
#include "unique_fd.h"

namespace lensport {

// Opaque handles of the seam's udev objects.
struct UdevCtx;
struct UdevMon;
struct UdevDev;

// System calls as the gadget uses them: -1 (or null) with errno on failure.
// Descriptors it hands out are closed through it.
class SysCalls : public FdCloser {
 public:
  virtual ~SysCalls() = default;
  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* addr, size_t length) = 0;
  virtual int poll(struct pollfd* fds, nfds_t count, int timeout) = 0;
  virtual void sync() = 0;

  virtual UdevCtx* udev_new() = 0;
  virtual UdevMon* udev_monitor_new_from_netlink(UdevCtx* udev, const char* source) = 0;
  virtual int udev_monitor_enable_receiving(UdevMon* monitor) = 0;
  virtual int udev_monitor_get_fd(UdevMon* monitor) = 0;
  // Null when no device is ready.
  virtual UdevDev* udev_monitor_receive_device(UdevMon* monitor) = 0;
  virtual const char* udev_device_get_devnode(UdevDev* device) = 0;
  virtual const char* udev_device_get_action(UdevDev* device) = 0;
  virtual void udev_device_unref(UdevDev* device) = 0;
  virtual void udev_monitor_unref(UdevMon* monitor) = 0;
  virtual void udev_unref(UdevCtx* udev) = 0;

  void close_fd(int fd) override { close(fd); }
};

// The kernel: device nodes through devnode::open (mapped into DEVICE_ROOT);
// with a device root, udev events come as "action node" lines from the
// tree's FIFO /run/video-events instead of the host's netlink.
SysCalls& kernel_syscalls();

enum class UvcEventType { Connect, Disconnect, StreamOn, StreamOff, Setup, Data, Other };

struct UvcEvent {
  UvcEventType type = UvcEventType::Other;
  usb_ctrlrequest setup{};   // Setup
  uvc_request_data data{};   // Data
};

// One udev device; released when it goes.
class UdevDevice {
 public:
  UdevDevice(SysCalls& sys, UdevDev* dev) : sys_(&sys), dev_(dev) {}
  UdevDevice(UdevDevice&& o) noexcept : sys_(o.sys_), dev_(o.dev_) { o.dev_ = nullptr; }
  UdevDevice(const UdevDevice&) = delete;
  UdevDevice& operator=(const UdevDevice&) = delete;
  UdevDevice& operator=(UdevDevice&&) = delete;
  ~UdevDevice();
  const char* node() const;
  const char* action() const;

 private:
  SysCalls* sys_;
  UdevDev* dev_;
};

// The udev context and its monitor; both released when it goes.
class UdevMonitor {
 public:
  UdevMonitor(UdevMonitor&& o) noexcept : sys_(o.sys_), udev_(o.udev_), monitor_(o.monitor_) {
    o.udev_ = nullptr;
    o.monitor_ = nullptr;
  }
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;
  UdevMonitor& operator=(UdevMonitor&&) = delete;
  ~UdevMonitor();
  int fd() const;
  std::optional<UdevDevice> receive() const;

 private:
  friend class DeviceIo;
  UdevMonitor(SysCalls& sys, UdevCtx* udev, UdevMon* monitor) : sys_(&sys), udev_(udev), monitor_(monitor) {}
  SysCalls* sys_;
  UdevCtx* udev_;
  UdevMon* monitor_;
};

// The wrappers: each returns the value or the errno of the failed call.
class DeviceIo {
 public:
  explicit DeviceIo(SysCalls& sys) : sys_(sys) {}
  SysCalls& sys() const { return sys_; }

  // O_RDWR | O_NONBLOCK; a path with an interior NUL fails with EINVAL.
  Result<UniqueFd> open_device(const std::string& path) const;
  // SETUP, DATA, STREAMON, STREAMOFF, CONNECT, DISCONNECT; stops at the
  // first failure.
  Status subscribe_events(int fd) const;
  // Nothing when no event is pending (or on any failure).
  std::optional<UvcEvent> dequeue_event(int fd) const;
  Status send_response(int fd, const uvc_request_data& response) const;

  Result<v4l2_fmtdesc> enum_format(int fd, uint32_t index) const;
  Result<v4l2_frmsizeenum> enum_frame_size(int fd, uint32_t pixfmt, uint32_t index) const;
  Result<int> get_input(int fd) const;
  Status set_input(int fd, int input) const;

  // Streaming: formats, parameters and MMAP buffers.
  Status set_format(int fd, const v4l2_format& format) const;
  Status set_parm(int fd, const v4l2_streamparm& parm) const;
  // The number of buffers granted.
  Result<uint32_t> request_buffers(int fd, uint32_t type, uint32_t count) const;
  Result<v4l2_buffer> query_buffer(int fd, uint32_t type, uint32_t index) const;
  Status queue_buffer(int fd, const v4l2_buffer& buffer) const;
  Result<v4l2_buffer> dequeue_buffer(int fd, uint32_t type) const;
  Status stream_on(int fd, uint32_t type) const;
  Status stream_off(int fd, uint32_t type) const;
  // Shared read-write mapping of a buffer.
  Result<uint8_t*> map_buffer(int fd, size_t length, uint32_t offset) const;
  void unmap_buffer(uint8_t* start, size_t length) const;

  // udev_new, a monitor on the "udev" source without filter, receiving on.
  Result<UdevMonitor> open_udev_monitor() const;

 private:
  SysCalls& sys_;
};

}  // namespace lensport
