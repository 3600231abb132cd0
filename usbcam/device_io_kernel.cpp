// The kernel side of the device seam.
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "devnode.h"
#include "devroot.h"
#include "device_io.h"

namespace lensport {

namespace {

// Mapped under the device root by devroot::path.
constexpr const char* kVideoEventFifo = "/run/video-events";

// With a device root, udev events are lines "action node" in a FIFO of the
// tree, so nothing listens to the host's devices.
struct FifoMonitor {
  // pending holds bytes read past the last complete line.
  int fd = -1;
  std::string pending;
};
struct FifoDevice {
  // action is set on every parsed line; node stays empty when the line has no space or nothing
  // follows it.
  std::optional<std::string> action;
  std::optional<std::string> node;
};
// Only the address is used, as the context handle in FIFO mode; it is never read, and udev_unref
// frees nothing for it.
int g_fifo_context;  // address used as the context handle

// udev_new picks the mode (fifo_), so it must come before the other udev calls. Every later call
// treats handles as belonging to that mode, and handles of the two modes cannot be mixed.
class KernelSysCalls : public SysCalls {
 public:
  int open(const std::string& path, int flags) override { return devnode::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  int poll(struct pollfd* fds, nfds_t count, int timeout) override { return ::poll(fds, count, timeout); }
  void sync() override { ::sync(); }

  UdevCtx* udev_new() override {
    // Chosen again on every udev_new, from whether a device root is active at that moment.
    fifo_ = devroot::active();
    if (fifo_) return reinterpret_cast<UdevCtx*>(&g_fifo_context);
    return reinterpret_cast<UdevCtx*>(::udev_new());
  }
  UdevMon* udev_monitor_new_from_netlink(UdevCtx* udev, const char* source) override {
    if (!fifo_) return reinterpret_cast<UdevMon*>(::udev_monitor_new_from_netlink(real(udev), source));
    const std::string path = devroot::path(kVideoEventFifo);
    std::error_code ec;
    // Errors are ignored here; a missing directory makes mkfifo fail below.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A FIFO left by an earlier run is reused.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return nullptr;
    // Opened for writing too, so the FIFO never reports a hang-up.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Freed, with its descriptor closed, by udev_monitor_unref.
    auto* m = new FifoMonitor;
    m->fd = fd;
    return reinterpret_cast<UdevMon*>(m);
  }
  int udev_monitor_enable_receiving(UdevMon* monitor) override {
    // A FIFO needs nothing to start receiving.
    return fifo_ ? 0 : ::udev_monitor_enable_receiving(real(monitor));
  }
  int udev_monitor_get_fd(UdevMon* monitor) override {
    return fifo_ ? fifo(monitor)->fd : ::udev_monitor_get_fd(real(monitor));
  }
  UdevDev* udev_monitor_receive_device(UdevMon* monitor) override {
    if (!fifo_) return reinterpret_cast<UdevDev*>(::udev_monitor_receive_device(real(monitor)));
    FifoMonitor* m = fifo(monitor);
    for (;;) {
      // Complete lines already buffered are served first, one per call, before reading more.
      const size_t nl = m->pending.find('\n');
      if (nl != std::string::npos) {
        const std::string line = m->pending.substr(0, nl);
        m->pending.erase(0, nl + 1);
        auto* d = new FifoDevice;
        const size_t sp = line.find(' ');
        // "add /dev/video2" gives action "add" and node "/dev/video2"; "remove" or "add " gives an
        // action and no node.
        d->action = line.substr(0, sp);
        if (sp != std::string::npos && sp + 1 < line.size()) d->node = line.substr(sp + 1);
        return reinterpret_cast<UdevDev*>(d);
      }
      char buf[512];
      // The descriptor is non-blocking, so an empty FIFO fails with EAGAIN and yields null. A
      // partial line stays in pending until its newline arrives.
      const ssize_t r = ::read(m->fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return nullptr;
      m->pending.append(buf, static_cast<size_t>(r));
    }
  }
  const char* udev_device_get_devnode(UdevDev* device) override {
    if (!fifo_) return ::udev_device_get_devnode(real(device));
    const FifoDevice* d = reinterpret_cast<FifoDevice*>(device);
    // Null when the line named no node.
    return d->node ? d->node->c_str() : nullptr;
  }
  const char* udev_device_get_action(UdevDev* device) override {
    if (!fifo_) return ::udev_device_get_action(real(device));
    const FifoDevice* d = reinterpret_cast<FifoDevice*>(device);
    return d->action ? d->action->c_str() : nullptr;
  }
  void udev_device_unref(UdevDev* device) override {
    if (fifo_) delete reinterpret_cast<FifoDevice*>(device);
    else ::udev_device_unref(real(device));
  }
  void udev_monitor_unref(UdevMon* monitor) override {
    if (!fifo_) {
      ::udev_monitor_unref(real(monitor));
      return;
    }
    FifoMonitor* m = fifo(monitor);
    ::close(m->fd);
    delete m;
  }
  void udev_unref(UdevCtx* udev) override {
    // The FIFO context is the static g_fifo_context, so nothing is freed.
    if (!fifo_) ::udev_unref(real(udev));
  }

 private:
  // These casts are valid only for handles made in the libudev mode.
  static struct udev* real(UdevCtx* u) { return reinterpret_cast<struct udev*>(u); }
  static struct udev_monitor* real(UdevMon* m) { return reinterpret_cast<struct udev_monitor*>(m); }
  static struct udev_device* real(UdevDev* d) { return reinterpret_cast<struct udev_device*>(d); }
  static FifoMonitor* fifo(UdevMon* m) { return reinterpret_cast<FifoMonitor*>(m); }
  bool fifo_ = false;
};

}  // namespace

SysCalls& kernel_syscalls() {
  // One instance for the whole process, so the FIFO mode is shared by every user.
  static KernelSysCalls sys;
  return sys;
}

}  // namespace lensport
