// Block-device events of the "block" subsystem, classified into disk and
// partition codes. Plain-function interface shared by the whole monitor
// library: texts are NUL-terminated UTF-8 and only borrowed, failures are -1
// or a null handle, callbacks run on the calling thread.
#pragma once
#include <memory>
#include <string>

enum DiskEvent : unsigned {
  DiskRemoved = 0,
  DiskAdded = 1,
  DiskChanged = 2,
  PartitionRemoved = 3,
  PartitionAdded = 4,
  PartitionChanged = 5,
};

// (context, DiskEvent code, device node, always null); the result is ignored.
using DiskEventCallback = int (*)(void* context, unsigned code, const char* devnode, void* unused);

struct DiskMonitor;

// One received device event; owned by the caller until disk_device_free.
struct DiskDevice {
  virtual ~DiskDevice() = default;
  // Texts owned by the device; null when absent.
  virtual const char* action() const = 0;
  virtual const char* devtype() const = 0;
  virtual const char* devnode() const = 0;
};

// Where events come from: libudev on a real system, a line stream in tests.
class DiskEventSource {
 public:
  virtual ~DiskEventSource() = default;
  virtual int fd() const = 0;
  // The next pending event, or null when none is pending (never blocks).
  virtual std::unique_ptr<DiskDevice> receive() = 0;
};

// Events read as lines "action devtype devnode" from a descriptor (a pipe or
// a FIFO); "-" stands for an absent field. The source owns the descriptor.
std::unique_ptr<DiskEventSource> line_event_source(int fd);

// The FIFO in the device tree that stands in for udev when DEVICE_ROOT is set.
inline constexpr const char* kBlockEventFifo = "/run/block-events";

// The udev monitor (netlink "udev", subsystem "block"). With DEVICE_ROOT set
// the events are read from kBlockEventFifo inside the tree instead, so no
// test ever listens to the host's devices.
DiskMonitor* disk_monitor_new();
// A monitor over a given source (tests).
DiskMonitor* disk_monitor_from_source(std::unique_ptr<DiskEventSource> source);
void disk_monitor_free(DiskMonitor* monitor);
int disk_monitor_fd(DiskMonitor* monitor);
// Delivers every pending event to the callback; returns 0.
int disk_monitor_dispatch(DiskMonitor* monitor, DiskEventCallback callback, void* context);

DiskDevice* disk_monitor_receive(DiskMonitor* monitor);
const char* disk_device_action(DiskDevice* device);
const char* disk_device_devtype(DiskDevice* device);
const char* disk_device_devnode(DiskDevice* device);
void disk_device_free(DiskDevice* device);
