/*
 * Turns block-device events into DiskEvent codes for a callback. Events come from a
 * DiskEventSource: either a libudev netlink monitor filtered to the "block" subsystem, or, when a
 * device root is active, lines read from a FIFO inside that tree. disk_monitor_dispatch drains the
 * source until receive() returns null. It classifies each device's devtype and action, drops
 * unknown events and those without a node, and calls the callback; each device object is destroyed
 * right after its callback. The plain functions at the end wrap the same objects for callers that
 * take single events and free them with disk_device_free.
 */
#include "disk_monitor.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>

#include "devnode.h"
#include "devroot.h"
#include "monitor_text.h"

struct DiskMonitor {
  std::unique_ptr<DiskEventSource> source;
};

namespace {

// ---- libudev ----

class UdevDevice : public DiskDevice {
 public:
  // Takes over the caller's reference on dev and drops it on destruction; the texts below are read
  // from dev, so they must not be used after this object is gone.
  explicit UdevDevice(udev_device* dev) : dev_(dev) {}
  ~UdevDevice() override { udev_device_unref(dev_); }
  const char* action() const override { return udev_device_get_action(dev_); }
  const char* devtype() const override { return udev_device_get_devtype(dev_); }
  const char* devnode() const override { return udev_device_get_devnode(dev_); }

 private:
  udev_device* dev_;
};

class UdevSource : public DiskEventSource {
 public:
  explicit UdevSource(udev_monitor* mon) : mon_(mon) {}
  ~UdevSource() override {
    // The monitor holds the only reference on its context.
    udev* ctx = udev_monitor_get_udev(mon_);
    udev_monitor_unref(mon_);
    udev_unref(ctx);
  }
  int fd() const override { return udev_monitor_get_fd(mon_); }
  std::unique_ptr<DiskDevice> receive() override {
    udev_device* dev = udev_monitor_receive_device(mon_);
    // Null when nothing is pending.
    if (dev == nullptr) return nullptr;
    return std::make_unique<UdevDevice>(dev);
  }

 private:
  udev_monitor* mon_;
};

std::unique_ptr<DiskEventSource> udev_source() {
  // udev_new gives one reference and udev_ref a second. Each failure path drops both; success
  // drops the creator's, leaving one that ~UdevSource releases.
  udev* ctx = udev_new();
  if (ctx == nullptr) return nullptr;
  udev_ref(ctx);  // the monitor's own reference
  udev_monitor* mon = udev_monitor_new_from_netlink(ctx, "udev");
  if (mon == nullptr) {
    udev_unref(ctx);
    udev_unref(ctx);
    return nullptr;
  }
  // Any devtype of the block subsystem passes. An error from the filter or from enabling reception
  // undoes everything and returns null.
  if (udev_monitor_filter_add_match_subsystem_devtype(mon, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(mon) < 0) {
    udev_monitor_unref(mon);
    udev_unref(ctx);
    udev_unref(ctx);
    return nullptr;
  }
  udev_unref(ctx);  // the creator's reference
  return std::make_unique<UdevSource>(mon);
}

// ---- line stream ----

class LineDevice : public DiskDevice {
 public:
  LineDevice(std::optional<std::string> a, std::optional<std::string> t, std::optional<std::string> n)
      : action_(std::move(a)), devtype_(std::move(t)), devnode_(std::move(n)) {}
  const char* action() const override { return text(action_); }
  const char* devtype() const override { return text(devtype_); }
  const char* devnode() const override { return text(devnode_); }

 private:
  // An absent field reads as nullptr.
  static const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }
  std::optional<std::string> action_, devtype_, devnode_;
};

class LineSource : public DiskEventSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}
  ~LineSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const override { return fd_; }
  std::unique_ptr<DiskDevice> receive() override {
    for (;;) {
      // A complete line already buffered is returned before any read, so one read that brings
      // several lines yields one event per call.
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return parse(line);
      }
      char buf[512];
      // On a non-blocking descriptor, as fifo_source opens it, an empty FIFO makes read fail, and
      // null ends the caller's drain; end of file does the same. A line without its newline waits
      // in pending_: reading "add disk /dev/sda\nrem" returns the add line and keeps "rem".
      ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return nullptr;
      pending_.append(buf, static_cast<size_t>(r));
    }
  }

 private:
  // Splits at single spaces into up to three fields; "-" leaves a field absent, and words past the
  // third are ignored. "add disk" has no third field, but "add disk " with a trailing space has an
  // empty, present one.
  static std::unique_ptr<DiskDevice> parse(const std::string& line) {
    std::optional<std::string> f[3];
    size_t pos = 0;
    for (auto& field : f) {
      if (pos > line.size()) break;
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      std::string word = line.substr(pos, end - pos);
      if (word != "-") field = word;
      pos = end + 1;
    }
    return std::make_unique<LineDevice>(f[0], f[1], f[2]);
  }

  int fd_;
  std::string pending_;
};

std::unique_ptr<DiskEventSource> fifo_source() {
  std::string path = devroot::path(kBlockEventFifo);
  std::error_code ec;
  // Errors creating the parent directories are ignored; a missing directory then makes mkfifo
  // fail.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // An existing node at the path is reused (EEXIST).
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return nullptr;
  // Opened for writing too, so the FIFO never reports a hang-up.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return line_event_source(fd);
}

// Code of a classified event; prints and skips unknown types and actions.
bool classify(const char* devtype, const char* action, unsigned* code) {
  unsigned base;
  // Disk codes start at DiskRemoved (0) and partition codes at PartitionRemoved (3). The action
  // adds 0 for remove, 1 for add and 2 for change, so a partition add gives 3 + 1 =
  // PartitionAdded.
  if (devtype != nullptr && std::strcmp(devtype, "disk") == 0) {
    base = DiskRemoved;
  } else if (devtype != nullptr && std::strcmp(devtype, "partition") == 0) {
    base = PartitionRemoved;
  } else {
    printf("unknown block device type %s\n", devtype != nullptr ? devtype : "(none)");
    return false;
  }
  if (action != nullptr && std::strcmp(action, "remove") == 0) {
    *code = base;
  } else if (action != nullptr && std::strcmp(action, "add") == 0) {
    *code = base + 1;
  } else if (action != nullptr && std::strcmp(action, "change") == 0) {
    *code = base + 2;
  } else {
    printf("unknown event action %s\n", action != nullptr ? action : "(none)");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<DiskEventSource> line_event_source(int fd) { return std::make_unique<LineSource>(fd); }

DiskMonitor* disk_monitor_new() {
  std::unique_ptr<DiskEventSource> source;
  // With a device root active the FIFO is used, otherwise udev. When devnode::refused() holds, no
  // source is built and the result is null.
  if (devroot::active()) source = fifo_source();
  else if (!devnode::refused()) source = udev_source();
  return disk_monitor_from_source(std::move(source));
}

DiskMonitor* disk_monitor_from_source(std::unique_ptr<DiskEventSource> source) {
  // Also null when building the source failed.
  if (!source) return nullptr;
  return new DiskMonitor{std::move(source)};
}

void disk_monitor_free(DiskMonitor* monitor) { delete monitor; }

int disk_monitor_fd(DiskMonitor* monitor) { return monitor != nullptr ? monitor->source->fd() : -1; }

int disk_monitor_dispatch(DiskMonitor* monitor, DiskEventCallback callback, void* context) {
  if (monitor == nullptr) return 0;
  // Each device is freed at the end of its iteration, so the devnode text is valid only during the
  // callback.
  while (std::unique_ptr<DiskDevice> dev = monitor->source->receive()) {
    unsigned code = 0;
    if (!classify(dev->devtype(), dev->action(), &code)) continue;
    // Without a node there is nothing to act on.
    if (dev->devnode() == nullptr) continue;
    // The callback's return value is ignored.
    if (callback != nullptr) callback(context, code, dev->devnode(), nullptr);
  }
  fflush(stdout);
  return 0;
}

DiskDevice* disk_monitor_receive(DiskMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  // Ownership passes to the caller, who frees it with disk_device_free; the result is null when
  // nothing is pending.
  return monitor->source->receive().release();
}

// A null device gives a null text.
const char* disk_device_action(DiskDevice* device) { return device != nullptr ? device->action() : nullptr; }
const char* disk_device_devtype(DiskDevice* device) { return device != nullptr ? device->devtype() : nullptr; }
const char* disk_device_devnode(DiskDevice* device) { return device != nullptr ? device->devnode() : nullptr; }
void disk_device_free(DiskDevice* device) { delete device; }
