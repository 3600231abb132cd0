#include "sim_devices.h"

#include <cerrno>
#include <cstring>

#include "cdc_encoder.h"

namespace lensport::sim {

namespace {

void note(const std::string& line) { codecsim::journal_add(line); }

const char* ioctl_name(unsigned long request) {
  switch (request) {
    case VIDIOC_SUBSCRIBE_EVENT: return "VIDIOC_SUBSCRIBE_EVENT";
    case VIDIOC_DQEVENT: return "VIDIOC_DQEVENT";
    case UVCIOC_SEND_RESPONSE: return "UVCIOC_SEND_RESPONSE";
    case VIDIOC_ENUM_FMT: return "VIDIOC_ENUM_FMT";
    case VIDIOC_ENUM_FRAMESIZES: return "VIDIOC_ENUM_FRAMESIZES";
    case VIDIOC_G_INPUT: return "VIDIOC_G_INPUT";
    case VIDIOC_S_INPUT: return "VIDIOC_S_INPUT";
    default: return "ioctl";
  }
}

// Enumeration and event reads are too many to journal.
bool journaled(unsigned long request) {
  return request != VIDIOC_ENUM_FMT && request != VIDIOC_ENUM_FRAMESIZES && request != VIDIOC_DQEVENT;
}

struct SimUdevDevice {
  std::optional<std::string> action;
  std::optional<std::string> node;
};

}  // namespace

std::string errno_name(int err) {
  const char* n = strerrorname_np(err);
  return n != nullptr ? n : std::to_string(err);
}

int errno_value(const std::string& name) {
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) return std::stoi(name);
  for (int e = 1; e < 134; ++e) {
    const char* n = strerrorname_np(e);
    if (n != nullptr && name == n) return e;
  }
  return 0;
}

v4l2_frmsizeenum discrete_size(uint32_t width, uint32_t height) {
  v4l2_frmsizeenum s;
  std::memset(&s, 0, sizeof s);
  s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s.discrete.width = width;
  s.discrete.height = height;
  return s;
}

v4l2_frmsizeenum stepwise_size(uint32_t min_w, uint32_t min_h, uint32_t max_w, uint32_t max_h, uint32_t step_w,
                               uint32_t step_h) {
  v4l2_frmsizeenum s;
  std::memset(&s, 0, sizeof s);
  s.type = V4L2_FRMSIZE_TYPE_STEPWISE;
  s.stepwise = {min_w, max_w, step_w, min_h, max_h, step_h};
  return s;
}


void SimDevices::add_capture(const std::string& node, SimCapture capture) { captures_[node] = std::move(capture); }

void SimDevices::add_gadget(const std::string& node) { gadgets_[node] = SimGadget{}; }

SimCapture* SimDevices::capture(const std::string& node) {
  auto it = captures_.find(node);
  return it != captures_.end() ? &it->second : nullptr;
}

SimGadget* SimDevices::gadget(const std::string& node) {
  auto it = gadgets_.find(node);
  return it != gadgets_.end() ? &it->second : nullptr;
}

bool SimDevices::is_open(const std::string& node) const {
  for (const auto& [fd, n] : open_)
    if (n == node) return true;
  return false;
}

std::string SimDevices::open_gadget() const {
  std::string found;
  for (const auto& [fd, n] : open_)  // descriptors grow: the last one is the newest
    if (gadgets_.count(n) != 0) found = n;
  return found;
}

void SimDevices::queue_event(const std::string& node, uint32_t type, const void* payload, size_t size) {
  SimGadget* g = gadget(node);
  if (g == nullptr || !is_open(node)) {
    note("event dropped: " + node + " not open");
    return;
  }
  v4l2_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  if (payload != nullptr) std::memcpy(ev.u.data, payload, std::min(size, sizeof ev.u.data));
  g->events.push_back(ev);
}

void SimDevices::queue_setup(const std::string& node, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                             uint16_t length) {
  usb_ctrlrequest req;
  req.bRequestType = type;
  req.bRequest = request;
  req.wValue = htole16(value);
  req.wIndex = htole16(index);
  req.wLength = htole16(length);
  queue_event(node, UVC_EVENT_SETUP, &req, sizeof req);
}

void SimDevices::queue_data(const std::string& node, int32_t length, const std::vector<uint8_t>& bytes) {
  uvc_request_data d;
  std::memset(&d, 0, sizeof d);
  d.length = length;
  if (!bytes.empty()) std::memcpy(d.data, bytes.data(), std::min(bytes.size(), sizeof d.data));
  queue_event(node, UVC_EVENT_DATA, &d, sizeof d);
}

void SimDevices::queue_udev(std::optional<std::string> action, std::optional<std::string> node) {
  udev_queue_.push_back(UdevRecord{std::move(action), std::move(node)});
}

void SimDevices::fail_ioctl(unsigned long request, int err, int after, int times) {
  ioctl_faults_[request] = Fault{err, after, times, 0};
}

void SimDevices::fail_open(const std::string& node, int err) {
  if (err == 0) open_faults_.erase(node);
  else open_faults_[node] = err;
}

void SimDevices::fail_poll(int err, int times) { poll_fault_ = Fault{err, 0, times, 0}; }

bool SimDevices::faulted(Fault& f) {
  if (f.err == 0) return false;
  ++f.seen;
  if (f.seen <= f.after) return false;
  if (f.times >= 0 && f.seen > f.after + f.times) return false;
  errno = f.err;
  return true;
}

bool SimDevices::idle() const {
  if (monitor_open_ && !udev_queue_.empty()) return false;
  for (const auto& [fd, node] : open_) {
    auto it = gadgets_.find(node);
    if (it != gadgets_.end() && !it->second.events.empty()) return false;
  }
  return true;
}

int SimDevices::open(const std::string& path, int flags) {
  (void)flags;
  auto fault = open_faults_.find(path);
  if (fault != open_faults_.end()) {
    note("open " + path + "=" + errno_name(fault->second));
    errno = fault->second;
    return -1;
  }
  if (captures_.count(path) == 0 && gadgets_.count(path) == 0) {
    note("open " + path + "=ENOENT");
    errno = ENOENT;
    return -1;
  }
  const int fd = next_fd_++;
  open_[fd] = path;
  note("open " + path);
  return fd;
}

int SimDevices::close(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) {
    errno = EBADF;
    return -1;
  }
  note("close " + it->second);
  // Events still queued belong to the closed file handle.
  if (SimGadget* g = gadget(it->second)) {
    g->events.clear();
    g->subscribed.clear();
  }
  open_.erase(it);
  return 0;
}

int SimDevices::ioctl(int fd, unsigned long request, void* arg) {
  auto it = open_.find(fd);
  if (it == open_.end()) {
    errno = EBADF;
    return -1;
  }
  const std::string node = it->second;
  auto fault = ioctl_faults_.find(request);
  if (fault != ioctl_faults_.end() && faulted(fault->second)) {
    note(std::string(ioctl_name(request)) + " " + node + "=" + errno_name(errno));
    return -1;
  }
  if (journaled(request)) note(std::string(ioctl_name(request)) + " " + node);
  if (SimCapture* c = capture(node)) return ioctl_capture(*c, request, arg);
  if (SimGadget* g = gadget(node)) return ioctl_gadget(node, *g, request, arg);
  errno = ENOTTY;
  return -1;
}

int SimDevices::ioctl_capture(SimCapture& c, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= c.formats.size()) break;
      const SimFormat& f = c.formats[d->index];
      d->pixelformat = f.pixfmt;
      std::snprintf(reinterpret_cast<char*>(d->description), sizeof d->description, "%s", f.description.c_str());
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      bool offered = false;
      for (const SimFormat& f : c.formats) offered = offered || f.pixfmt == s->pixel_format;
      if (!offered || s->index >= c.sizes.size()) break;
      const uint32_t index = s->index, pixfmt = s->pixel_format;
      *s = c.sizes[index];
      s->index = index;
      s->pixel_format = pixfmt;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(arg) = c.input;
      return 0;
    case VIDIOC_S_INPUT:
      c.input = *static_cast<int*>(arg);
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
  errno = EINVAL;
  return -1;
}

int SimDevices::ioctl_gadget(const std::string& node, SimGadget& g, unsigned long request, void* arg) {
  (void)node;
  switch (request) {
    case VIDIOC_SUBSCRIBE_EVENT:
      g.subscribed.push_back(static_cast<v4l2_event_subscription*>(arg)->type);
      return 0;
    case VIDIOC_DQEVENT:
      if (g.events.empty()) {
        errno = ENOENT;
        return -1;
      }
      *static_cast<v4l2_event*>(arg) = g.events.front();
      g.events.pop_front();
      return 0;
    case UVCIOC_SEND_RESPONSE: {
      const auto* r = static_cast<const uvc_request_data*>(arg);
      g.responses.push_back(*r);
      if (on_response) on_response(*r);
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

void* SimDevices::mmap(size_t length, int prot, int flags, int fd, off_t offset) {
  (void)length, (void)prot, (void)flags, (void)fd, (void)offset;
  errno = ENODEV;
  return reinterpret_cast<void*>(-1);
}

int SimDevices::munmap(void* addr, size_t length) {
  (void)addr, (void)length;
  errno = EINVAL;
  return -1;
}

int SimDevices::poll(struct pollfd* fds, nfds_t count, int timeout) {
  (void)timeout;
  if (faulted(poll_fault_)) {
    note("poll=" + errno_name(errno));
    return -1;
  }
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    if (fds[i].fd == kUdevFd) {
      if (monitor_open_ && !udev_queue_.empty()) fds[i].revents = POLLIN;
    } else if (auto it = open_.find(fds[i].fd); it != open_.end()) {
      const SimGadget* g = gadget(it->second);
      if (g != nullptr && !g->events.empty()) fds[i].revents = static_cast<short>(POLLPRI & fds[i].events);
    } else {
      fds[i].revents = POLLNVAL;
    }
    if (fds[i].revents != 0) ++ready;
  }
  return ready;
}

void SimDevices::sync() {
  ++syncs_;
  note("sync");
}

UdevCtx* SimDevices::udev_new() {
  note(fail_udev_new_ ? "udev_new=null" : "udev_new");
  return fail_udev_new_ ? nullptr : reinterpret_cast<UdevCtx*>(&udev_context_);
}

UdevMon* SimDevices::udev_monitor_new_from_netlink(UdevCtx* udev, const char* source) {
  (void)udev;
  note(std::string("udev_monitor_new_from_netlink ") + source + (fail_monitor_ ? "=null" : ""));
  if (fail_monitor_) return nullptr;
  monitor_open_ = true;
  return reinterpret_cast<UdevMon*>(&udev_monitor_);
}

int SimDevices::udev_monitor_enable_receiving(UdevMon* monitor) {
  (void)monitor;
  note("udev_monitor_enable_receiving=" + std::to_string(enable_result_));
  return enable_result_;
}

int SimDevices::udev_monitor_get_fd(UdevMon* monitor) {
  (void)monitor;
  return kUdevFd;
}

UdevDev* SimDevices::udev_monitor_receive_device(UdevMon* monitor) {
  (void)monitor;
  if (udev_queue_.empty()) return nullptr;
  auto* d = new SimUdevDevice{udev_queue_.front().action, udev_queue_.front().node};
  udev_queue_.pop_front();
  return reinterpret_cast<UdevDev*>(d);
}

const char* SimDevices::udev_device_get_devnode(UdevDev* device) {
  const auto* d = reinterpret_cast<SimUdevDevice*>(device);
  return d->node ? d->node->c_str() : nullptr;
}

const char* SimDevices::udev_device_get_action(UdevDev* device) {
  const auto* d = reinterpret_cast<SimUdevDevice*>(device);
  return d->action ? d->action->c_str() : nullptr;
}

void SimDevices::udev_device_unref(UdevDev* device) { delete reinterpret_cast<SimUdevDevice*>(device); }

void SimDevices::udev_monitor_unref(UdevMon* monitor) {
  (void)monitor;
  monitor_open_ = false;
  note("udev_monitor_unref");
}

void SimDevices::udev_unref(UdevCtx* udev) {
  (void)udev;
  note("udev_unref");
}

}  // namespace lensport::sim
