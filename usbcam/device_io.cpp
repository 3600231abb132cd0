/*
 * Implements DeviceIo's wrappers over the SysCalls seam. Each wrapper zeroes a kernel record, sets
 * the fields its request needs, makes one ioctl (or open or mmap), and turns failure into that
 * call's errno. Records passed in by const reference are copied first, because the ioctl takes a
 * writable pointer. UdevDevice and UdevMonitor own seam handles and release them through the same
 * SysCalls that made them. open_udev_monitor builds the context and monitor and gives both to the
 * returned monitor, and dequeue_event translates the kernel's UVC event union into a UvcEvent.
 */
#include "device_io.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace lensport {

namespace {

// subscribe_events goes through these in order; after a failure, the types already subscribed stay
// subscribed.
constexpr uint32_t kSubscribed[] = {UVC_EVENT_SETUP,     UVC_EVENT_DATA,    UVC_EVENT_STREAMON,
                                    UVC_EVENT_STREAMOFF, UVC_EVENT_CONNECT, UVC_EVENT_DISCONNECT};

}  // namespace

UdevDevice::~UdevDevice() {
  // A moved-from device holds null and releases nothing.
  if (dev_ != nullptr) sys_->udev_device_unref(dev_);
}

const char* UdevDevice::node() const { return sys_->udev_device_get_devnode(dev_); }
const char* UdevDevice::action() const { return sys_->udev_device_get_action(dev_); }

UdevMonitor::~UdevMonitor() {
  // The monitor is released before its context, the reverse of creation.
  if (monitor_ != nullptr) sys_->udev_monitor_unref(monitor_);
  if (udev_ != nullptr) sys_->udev_unref(udev_);
}

int UdevMonitor::fd() const { return sys_->udev_monitor_get_fd(monitor_); }

std::optional<UdevDevice> UdevMonitor::receive() const {
  UdevDev* dev = sys_->udev_monitor_receive_device(monitor_);
  if (dev == nullptr) return std::nullopt;
  // Built in place because UdevDevice can only be moved; the device is released when the
  // optional's value goes.
  return std::optional<UdevDevice>(std::in_place, *sys_, dev);
}

Result<UniqueFd> DeviceIo::open_device(const std::string& path) const {
  // A C path stops at the first NUL, so "/dev/video0\0x" would open /dev/video0; such a path is
  // refused instead.
  if (path.find('\0') != std::string::npos) return fail_errno(EINVAL);
  const int fd = sys_.open(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) return fail_errno(errno);
  // The descriptor is closed through sys_ (its close_fd) when the UniqueFd goes.
  return UniqueFd(fd, &sys_);
}

Status DeviceIo::subscribe_events(int fd) const {
  for (uint32_t type : kSubscribed) {
    v4l2_event_subscription sub;
    // Zeroing leaves id, flags and the reserved fields at zero.
    std::memset(&sub, 0, sizeof sub);
    sub.type = type;
    if (sys_.ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub) < 0) return fail_errno(errno);
  }
  return {};
}

std::optional<UvcEvent> DeviceIo::dequeue_event(int fd) const {
  v4l2_event ev;
  std::memset(&ev, 0, sizeof ev);
  // Every failure gives nothing, including EAGAIN on the non-blocking descriptor when no event
  // waits; errno is not kept.
  if (sys_.ioctl(fd, VIDIOC_DQEVENT, &ev) < 0) return std::nullopt;
  UvcEvent out;
  // The UVC payload sits in the event's raw data; it is read only for SETUP and DATA.
  const auto* uvc = reinterpret_cast<const uvc_event*>(ev.u.data);
  switch (ev.type) {
    case UVC_EVENT_CONNECT: out.type = UvcEventType::Connect; break;
    case UVC_EVENT_DISCONNECT: out.type = UvcEventType::Disconnect; break;
    case UVC_EVENT_STREAMON: out.type = UvcEventType::StreamOn; break;
    case UVC_EVENT_STREAMOFF: out.type = UvcEventType::StreamOff; break;
    case UVC_EVENT_SETUP:
      out.type = UvcEventType::Setup;
      std::memcpy(&out.setup, &uvc->req, sizeof out.setup);
      break;
    case UVC_EVENT_DATA:
      out.type = UvcEventType::Data;
      std::memcpy(&out.data, &uvc->data, sizeof out.data);
      break;
    // Unknown types become Other, with setup and data left zeroed.
    default: out.type = UvcEventType::Other; break;
  }
  return out;
}

Status DeviceIo::send_response(int fd, const uvc_request_data& response) const {
  uvc_request_data copy = response;
  if (sys_.ioctl(fd, UVCIOC_SEND_RESPONSE, &copy) < 0) return fail_errno(errno);
  return {};
}

Result<v4l2_fmtdesc> DeviceIo::enum_format(int fd, uint32_t index) const {
  v4l2_fmtdesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.index = index;
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (sys_.ioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) return fail_errno(errno);
  return desc;
}

Result<v4l2_frmsizeenum> DeviceIo::enum_frame_size(int fd, uint32_t pixfmt, uint32_t index) const {
  v4l2_frmsizeenum size;
  std::memset(&size, 0, sizeof size);
  size.index = index;
  size.pixel_format = pixfmt;
  if (sys_.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) return fail_errno(errno);
  return size;
}

Result<int> DeviceIo::get_input(int fd) const {
  // The kernel overwrites -1 on success.
  int input = -1;
  if (sys_.ioctl(fd, VIDIOC_G_INPUT, &input) < 0) return fail_errno(errno);
  return input;
}

Status DeviceIo::set_input(int fd, int input) const {
  if (sys_.ioctl(fd, VIDIOC_S_INPUT, &input) < 0) return fail_errno(errno);
  return {};
}

Status DeviceIo::set_format(int fd, const v4l2_format& format) const {
  v4l2_format copy = format;
  if (sys_.ioctl(fd, VIDIOC_S_FMT, &copy) < 0) return fail_errno(errno);
  return {};
}

Status DeviceIo::set_parm(int fd, const v4l2_streamparm& parm) const {
  v4l2_streamparm copy = parm;
  if (sys_.ioctl(fd, VIDIOC_S_PARM, &copy) < 0) return fail_errno(errno);
  return {};
}

Result<uint32_t> DeviceIo::request_buffers(int fd, uint32_t type, uint32_t count) const {
  v4l2_requestbuffers req;
  std::memset(&req, 0, sizeof req);
  req.count = count;
  req.type = type;
  req.memory = V4L2_MEMORY_MMAP;
  if (sys_.ioctl(fd, VIDIOC_REQBUFS, &req) < 0) return fail_errno(errno);
  // The kernel may grant a different count than asked, for example 2 for 4, so callers must use
  // this value.
  return req.count;
}

Result<v4l2_buffer> DeviceIo::query_buffer(int fd, uint32_t type, uint32_t index) const {
  v4l2_buffer buf;
  std::memset(&buf, 0, sizeof buf);
  buf.index = index;
  buf.type = type;
  buf.memory = V4L2_MEMORY_MMAP;
  if (sys_.ioctl(fd, VIDIOC_QUERYBUF, &buf) < 0) return fail_errno(errno);
  return buf;
}

Status DeviceIo::queue_buffer(int fd, const v4l2_buffer& buffer) const {
  v4l2_buffer copy = buffer;
  if (sys_.ioctl(fd, VIDIOC_QBUF, &copy) < 0) return fail_errno(errno);
  return {};
}

Result<v4l2_buffer> DeviceIo::dequeue_buffer(int fd, uint32_t type) const {
  v4l2_buffer buf;
  std::memset(&buf, 0, sizeof buf);
  buf.type = type;
  buf.memory = V4L2_MEMORY_MMAP;
  // The kernel fills in the index, which is how the caller learns which buffer came back.
  if (sys_.ioctl(fd, VIDIOC_DQBUF, &buf) < 0) return fail_errno(errno);
  return buf;
}

Status DeviceIo::stream_on(int fd, uint32_t type) const {
  // The stream ioctls take a pointer to an int holding the buffer type.
  int t = static_cast<int>(type);
  if (sys_.ioctl(fd, VIDIOC_STREAMON, &t) < 0) return fail_errno(errno);
  return {};
}

Status DeviceIo::stream_off(int fd, uint32_t type) const {
  int t = static_cast<int>(type);
  if (sys_.ioctl(fd, VIDIOC_STREAMOFF, &t) < 0) return fail_errno(errno);
  return {};
}

Result<uint8_t*> DeviceIo::map_buffer(int fd, size_t length, uint32_t offset) const {
  // MAP_SHARED, so writes reach the driver's buffer; the offset is expected from query_buffer.
  void* p = sys_.mmap(length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  if (p == MAP_FAILED) return fail_errno(errno);
  return static_cast<uint8_t*>(p);
}

// The result of munmap is ignored.
void DeviceIo::unmap_buffer(uint8_t* start, size_t length) const { sys_.munmap(start, length); }

Result<UdevMonitor> DeviceIo::open_udev_monitor() const {
  UdevCtx* udev = sys_.udev_new();
  if (udev == nullptr) return fail_text("udev_new failed");
  UdevMon* monitor = sys_.udev_monitor_new_from_netlink(udev, "udev");
  if (monitor == nullptr) {
    // No owner exists yet, so the context is released here.
    sys_.udev_unref(udev);
    return fail_text("udev_monitor_new failed");
  }
  // Ownership passes to owned before receiving is enabled, so a failure below releases both
  // handles through its destructor.
  UdevMonitor owned(sys_, udev, monitor);
  const int r = sys_.udev_monitor_enable_receiving(monitor);
  // libudev reports failure as a negative errno, hence the negation.
  if (r != 0) return fail_errno(-r);
  return owned;
}

}  // namespace lensport
