// Simulated video devices behind the gadget's system-call seam: a capture
// device with its formats and sizes, UVC gadget devices with an event
// queue and a record of responses, and injected udev events. poll() is
// computed from the queues and never blocks, so one engine iteration is
// deterministic. Calls go into the codec stand-in's journal, so one
// journal shows device and encoder calls in order.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_io.h"

namespace lensport::sim {

struct SimFormat {
  uint32_t pixfmt;
  std::string description;
};

// MMAP buffers of one device: memory in a memfd, mapped by the engine with
// an inaccessible guard page after each buffer.
struct SimBuffers {
  struct Buffer {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool queued = false;
    uint32_t bytesused = 0;
  };
  std::vector<Buffer> buffers;
  int memfd = -1;
  uint8_t* base = nullptr;  // the simulator's own view of the memory
  size_t size = 0;
  std::deque<uint32_t> queued;  // handed to the driver, in order
  std::deque<uint32_t> done;    // ready for DQBUF
  bool streaming = false;
  v4l2_format format{};
  uint32_t max_grant = 32;        // knob: fewer buffers granted
  std::vector<uint32_t> map_fail; // knob: mmap fails at these indices
};

struct SimCapture {
  std::vector<SimFormat> formats;
  std::vector<v4l2_frmsizeenum> sizes;  // index and pixel format filled on enumeration
  int input = 0;
  SimBuffers queue;
  uint32_t short_by = 0;  // knob: buffers this much shorter than the picture
};

enum class HostPolicy { AtOnce, AfterN, Never };

struct SimGadget {
  std::deque<v4l2_event> events;
  std::vector<uvc_request_data> responses;
  std::vector<uint32_t> subscribed;
  SimBuffers queue;
  uint32_t length_cap = 0;  // knob: buffer length at most this (0: none)
  std::deque<uint32_t> held;  // buffers the host still holds
};

v4l2_frmsizeenum discrete_size(uint32_t width, uint32_t height);
v4l2_frmsizeenum stepwise_size(uint32_t min_w, uint32_t min_h, uint32_t max_w, uint32_t max_h, uint32_t step_w,
                               uint32_t step_h);

class SimDevices : public SysCalls {
 public:
  SimDevices() = default;

  // ---- devices
  void add_capture(const std::string& node, SimCapture capture);
  void add_gadget(const std::string& node);
  SimCapture* capture(const std::string& node);
  SimGadget* gadget(const std::string& node);
  bool is_open(const std::string& node) const;
  // The most recently opened gadget node that is open ("" when none).
  std::string open_gadget() const;

  // ---- events: queued on an open gadget node, dropped otherwise
  void queue_event(const std::string& node, uint32_t type, const void* payload = nullptr, size_t size = 0);
  void queue_setup(const std::string& node, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                   uint16_t length);
  void queue_data(const std::string& node, int32_t length, const std::vector<uint8_t>& bytes);
  void queue_udev(std::optional<std::string> action, std::optional<std::string> node);

  // ---- streaming
  // Frames the camera delivers while it streams, one whenever a capture
  // buffer is queued and the last frame was taken.
  void add_frames(uint32_t count) { pending_frames_ += count; }
  uint32_t frames_made() const { return frames_made_; }
  uint32_t frames_lost() const { return frames_lost_; }
  void host_policy(HostPolicy policy, uint32_t after = 0) {
    host_policy_ = policy;
    host_after_ = after;
  }
  // Called with the bytes the host receives and the gadget's format.
  std::function<void(const uint8_t*, size_t, const v4l2_pix_format&)> on_host_frame;
  // The capture device's last format (the one frames are made in).
  v4l2_pix_format capture_format(const std::string& node);

  // ---- faults
  // ioctl `request` fails with err once `after` calls have passed, `times`
  // times (-1: from then on); with a node, only on that node.
  void fail_ioctl(unsigned long request, int err, int after = 0, int times = -1, const std::string& node = "");
  void fail_open(const std::string& node, int err);  // err 0: opens again
  void fail_udev_new(bool on) { fail_udev_new_ = on; }
  void fail_monitor(bool on) { fail_monitor_ = on; }
  void enable_receiving_result(int result) { enable_result_ = result; }
  void fail_poll(int err, int times = 1, int after = 0);

  // ---- observation
  int syncs() const { return syncs_; }
  // Nothing left to report on any descriptor the engine could poll.
  bool idle();
  // Called with every response sent.
  std::function<void(const uvc_request_data&)> on_response;

  // ---- the seam
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
  int munmap(void* addr, size_t length) override;
  int poll(struct pollfd* fds, nfds_t count, int timeout) override;
  void sync() override;
  UdevCtx* udev_new() override;
  UdevMon* udev_monitor_new_from_netlink(UdevCtx* udev, const char* source) override;
  int udev_monitor_enable_receiving(UdevMon* monitor) override;
  int udev_monitor_get_fd(UdevMon* monitor) override;
  UdevDev* udev_monitor_receive_device(UdevMon* monitor) override;
  const char* udev_device_get_devnode(UdevDev* device) override;
  const char* udev_device_get_action(UdevDev* device) override;
  void udev_device_unref(UdevDev* device) override;
  void udev_monitor_unref(UdevMon* monitor) override;
  void udev_unref(UdevCtx* udev) override;

  static constexpr int kUdevFd = 900;

 private:
  struct Fault {
    int err = 0;
    int after = 0;
    int times = -1;
    int seen = 0;
  };
  struct UdevRecord {
    std::optional<std::string> action;
    std::optional<std::string> node;
  };
  bool faulted(Fault& f);
  int ioctl_capture(const std::string& node, SimCapture& c, unsigned long request, void* arg);
  int ioctl_gadget(const std::string& node, SimGadget& g, unsigned long request, void* arg);
  int ioctl_buffers(const std::string& node, SimBuffers& q, bool capture, unsigned long request, void* arg);
  int request_buffers(const std::string& node, SimBuffers& q, uint32_t count, uint32_t length);
  void release_buffers(SimBuffers& q);
  void host_takes(SimGadget& g, uint32_t index);
  void make_frame();
  SimBuffers* buffers_of(const std::string& node);
  std::string capture_node() const;

  struct Mapping {
    std::string node;
    uint32_t index;
    size_t reserved;
  };
  std::map<uint8_t*, Mapping> mappings_;
  uint32_t pending_frames_ = 0;
  uint32_t frames_made_ = 0;
  uint32_t frames_lost_ = 0;
  HostPolicy host_policy_ = HostPolicy::AtOnce;
  uint32_t host_after_ = 0;

  std::map<std::string, SimCapture> captures_;
  std::map<std::string, SimGadget> gadgets_;
  std::map<int, std::string> open_;  // descriptor -> node
  int next_fd_ = 1000;
  std::map<std::pair<std::string, unsigned long>, Fault> ioctl_faults_;
  std::map<std::string, int> open_faults_;
  Fault poll_fault_;
  bool fail_udev_new_ = false;
  bool fail_monitor_ = false;
  int enable_result_ = 0;
  std::deque<UdevRecord> udev_queue_;
  bool monitor_open_ = false;
  int syncs_ = 0;
  int udev_context_ = 0, udev_monitor_ = 0;  // addresses serve as handles
};

// Name of an errno value ("ENOENT"), for journals and scenario files.
std::string errno_name(int err);
// The value of a name or a decimal number; 0 when unknown.
int errno_value(const std::string& name);

}  // namespace lensport::sim
