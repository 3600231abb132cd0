/*
 * Runs each open, ioctl, mmap, poll and udev call of the engine against in-memory capture and
 * gadget devices, keyed by node path, and notes most of them in the shared journal. Descriptors
 * map to nodes through open_. Each device's SimBuffers keeps its buffer memory in a memfd, along
 * with the queued and done index queues that QBUF, DQBUF and poll work from. Frames made in poll
 * fill queued capture buffers. Gadget buffers go through host_takes to on_host_frame and come back
 * as done according to the host policy. An injected fault is checked before any device logic runs,
 * so the failing call changes no device state.
 */
#include "sim_devices.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "cdc_encoder.h"
#include "test_picture.h"

#include <sys/mman.h>
#include <unistd.h>

namespace lensport::sim {

namespace {

void note(const std::string& line) { codecsim::journal_add(line); }

// Any request not listed here is journaled under the bare name "ioctl".
const char* ioctl_name(unsigned long request) {
  switch (request) {
    case VIDIOC_SUBSCRIBE_EVENT: return "VIDIOC_SUBSCRIBE_EVENT";
    case VIDIOC_DQEVENT: return "VIDIOC_DQEVENT";
    case UVCIOC_SEND_RESPONSE: return "UVCIOC_SEND_RESPONSE";
    case VIDIOC_ENUM_FMT: return "VIDIOC_ENUM_FMT";
    case VIDIOC_ENUM_FRAMESIZES: return "VIDIOC_ENUM_FRAMESIZES";
    case VIDIOC_G_INPUT: return "VIDIOC_G_INPUT";
    case VIDIOC_S_INPUT: return "VIDIOC_S_INPUT";
    case VIDIOC_S_FMT: return "VIDIOC_S_FMT";
    case VIDIOC_S_PARM: return "VIDIOC_S_PARM";
    case VIDIOC_REQBUFS: return "VIDIOC_REQBUFS";
    case VIDIOC_QUERYBUF: return "VIDIOC_QUERYBUF";
    case VIDIOC_QBUF: return "VIDIOC_QBUF";
    case VIDIOC_DQBUF: return "VIDIOC_DQBUF";
    case VIDIOC_STREAMON: return "VIDIOC_STREAMON";
    case VIDIOC_STREAMOFF: return "VIDIOC_STREAMOFF";
    default: return "ioctl";
  }
}

// Enumeration and event reads are too many to journal.
bool journaled(unsigned long request) {
  // QUERYBUF and DQBUF are left out as well: they repeat once per buffer or once per frame.
  return request != VIDIOC_ENUM_FMT && request != VIDIOC_ENUM_FRAMESIZES && request != VIDIOC_DQEVENT &&
         request != VIDIOC_QUERYBUF && request != VIDIOC_DQBUF;
}

// The low byte is the first character, so a code built as 'N' | 'V'<<8 | '1'<<16 | '2'<<24 prints
// as "NV12".
std::string fourcc_text(uint32_t f) {
  std::string t;
  for (int i = 0; i < 4; ++i) t += static_cast<char>((f >> (8 * i)) & 0xFF);
  return t;
}

// The call with what it carries, for the journal.
std::string describe(unsigned long request, const void* arg) {
  switch (request) {
    case VIDIOC_S_FMT: {
      const auto* f = static_cast<const v4l2_format*>(arg);
      return fmt::format(" {} {}x{} {} field {} bpl {} size {} cs {}",
                         f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? "OUTPUT" : "CAPTURE", f->fmt.pix.width,
                         f->fmt.pix.height, fourcc_text(f->fmt.pix.pixelformat), f->fmt.pix.field,
                         f->fmt.pix.bytesperline, f->fmt.pix.sizeimage, f->fmt.pix.colorspace);
    }
    case VIDIOC_S_PARM: {
      const auto* p = static_cast<const v4l2_streamparm*>(arg);
      return fmt::format(" cap 0x{:x} mode {} {}/{}", p->parm.capture.capability, p->parm.capture.capturemode,
                         p->parm.capture.timeperframe.numerator, p->parm.capture.timeperframe.denominator);
    }
    case VIDIOC_REQBUFS: return fmt::format(" {}", static_cast<const v4l2_requestbuffers*>(arg)->count);
    case VIDIOC_QBUF: {
      const auto* b = static_cast<const v4l2_buffer*>(arg);
      // Only output buffers carry a payload length set by the caller, so only gadget QBUFs show
      // bytesused.
      return b->type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? fmt::format(" #{} {}", b->index, b->bytesused)
                                                   : fmt::format(" #{}", b->index);
    }
    default: return "";
  }
}

// Rounds up to a whole page. With 4096-byte pages, 5000 gives 8192, 4096 stays 4096 and 0 stays 0.
size_t page_round(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// Heap record handed to the engine as an opaque UdevDev; each field reads as null when unset.
struct SimUdevDevice {
  std::optional<std::string> action;
  std::optional<std::string> node;
};

}  // namespace

std::string errno_name(int err) {
  // strerrorname_np returns null for numbers it has no name for, which then print as decimal.
  const char* n = strerrorname_np(err);
  return n != nullptr ? n : std::to_string(err);
}

int errno_value(const std::string& name) {
  // A string of digits is taken as the number itself, which lets scenario files give errors by
  // value.
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
    // Past the largest error number it names no error.
    return name.size() <= 4 ? std::atoi(name.c_str()) : 0;
  }
  // Symbolic names are matched by asking for the name of each value in turn; the first exact match
  // wins.
  for (int e = 1; e < 134; ++e) {
    const char* n = strerrorname_np(e);
    if (n != nullptr && name == n) return e;
  }
  return 0;
}

// Zeroing first leaves the reserved fields and the unused members of the union at zero.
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
  // The brace order follows the kernel struct: min, max and step of the width, then of the height.
  // This differs from the parameter order, which gives all minimums first.
  s.stepwise = {min_w, max_w, step_w, min_h, max_h, step_h};
  return s;
}


// Adding a node that already exists replaces its whole device, queues included.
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
  // A gadget known to the simulator but not opened drops the event, the same as an unknown node.
  if (g == nullptr || !is_open(node)) {
    note("event dropped: " + node + " not open");
    return;
  }
  v4l2_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  // The payload is cut at the size of the event's data union. A null payload leaves that union
  // zeroed.
  if (payload != nullptr) std::memcpy(ev.u.data, payload, std::min(size, sizeof ev.u.data));
  g->events.push_back(ev);
}

void SimDevices::queue_setup(const std::string& node, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                             uint16_t length) {
  usb_ctrlrequest req;
  req.bRequestType = type;
  req.bRequest = request;
  // Setup fields travel little-endian as on the USB wire, so the engine has to convert them back
  // to host order.
  req.wValue = htole16(value);
  req.wIndex = htole16(index);
  req.wLength = htole16(length);
  queue_event(node, UVC_EVENT_SETUP, &req, sizeof req);
}

void SimDevices::queue_data(const std::string& node, int32_t length, const std::vector<uint8_t>& bytes) {
  uvc_request_data d;
  std::memset(&d, 0, sizeof d);
  d.length = length;
  // Bytes past the capacity of uvc_request_data are cut off, while length keeps the value given,
  // even when it is larger.
  if (!bytes.empty()) std::memcpy(d.data, bytes.data(), std::min(bytes.size(), sizeof d.data));
  queue_event(node, UVC_EVENT_DATA, &d, sizeof d);
}

void SimDevices::queue_udev(std::optional<std::string> action, std::optional<std::string> node) {
  udev_queue_.push_back(UdevRecord{std::move(action), std::move(node)});
}

void SimDevices::fail_ioctl(unsigned long request, int err, int after, int times, const std::string& node) {
  // One fault per node and request: a second call for the same pair replaces the first and resets
  // its count. An empty node means every node.
  ioctl_faults_[{node, request}] = Fault{err, after, times, 0};
}

v4l2_pix_format SimDevices::capture_format(const std::string& node) {
  SimCapture* c = capture(node);
  return c != nullptr ? c->queue.format.fmt.pix : v4l2_pix_format{};
}

std::string SimDevices::capture_node() const {
  for (const auto& [fd, node] : open_)
    if (captures_.count(node) != 0) return node;
  return "";
}

SimBuffers* SimDevices::buffers_of(const std::string& node) {
  // Capture nodes are checked first. A node is expected to be only one kind.
  if (SimCapture* c = capture(node)) return &c->queue;
  if (SimGadget* g = gadget(node)) return &g->queue;
  return nullptr;
}

void SimDevices::fail_open(const std::string& node, int err) {
  if (err == 0) open_faults_.erase(node);
  else open_faults_[node] = err;
}

void SimDevices::fail_poll(int err, int times, int after) { poll_fault_ = Fault{err, after, times, 0}; }

// Counts the call and fails once more than `after` calls have been counted. With after 2 and times
// 1: calls 1 and 2 pass, call 3 fails with err, and call 4 passes again. With times -1, every call
// from the third on fails. Calls that pass still advance seen.
bool SimDevices::faulted(Fault& f) {
  if (f.err == 0) return false;
  ++f.seen;
  if (f.seen <= f.after) return false;
  if (f.times >= 0 && f.seen > f.after + f.times) return false;
  errno = f.err;
  return true;
}

bool SimDevices::idle() {
  // Udev events count only while a monitor is open, since the engine could not poll them
  // otherwise.
  if (monitor_open_ && !udev_queue_.empty()) return false;
  for (const auto& [fd, node] : open_) {
    auto g = gadgets_.find(node);
    if (g != gadgets_.end() && (!g->second.events.empty() || !g->second.queue.done.empty())) return false;
    auto c = captures_.find(node);
    if (c != captures_.end() && !c->second.queue.done.empty()) return false;
  }
  // Calling idle() can change state: pending frames with no capture buffer queued for them are
  // moved into frames_lost.
  if (pending_frames_ > 0) {
    SimCapture* c = capture(capture_node());
    if (c != nullptr && c->queue.streaming && !c->queue.queued.empty()) return false;
    // No buffer to fill: the camera's frames are lost.
    frames_lost_ += pending_frames_;
    pending_frames_ = 0;
  }
  return true;
}

int SimDevices::open(const std::string& path, int flags) {
  (void)flags;
  // An injected failure wins even for a node that does not exist, and it is journaled with its
  // errno name.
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
  // Descriptors count up from 1000 and are never reused, so a closed descriptor always gets EBADF
  // afterwards.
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
    g->held.clear();
  }
  // Closing stops streaming and frees the simulator's view of the buffers. Later QUERYBUF or QBUF
  // calls then fail with EINVAL until REQBUFS runs again.
  if (SimBuffers* q = buffers_of(it->second)) {
    q->streaming = false;
    release_buffers(*q);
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
  // The fault for this node is checked first, then the fault for any node. Both counters advance
  // on one call when neither fires.
  for (const std::string& key : {node, std::string()}) {
    auto fault = ioctl_faults_.find({key, request});
    if (fault != ioctl_faults_.end() && faulted(fault->second)) {
      // A faulted call is journaled with its errno and never reaches the device, so its arguments
      // stay unchanged.
      note(std::string(ioctl_name(request)) + " " + node + describe(request, arg) + "=" + errno_name(errno));
      return -1;
    }
  }
  if (journaled(request)) note(std::string(ioctl_name(request)) + " " + node + describe(request, arg));
  if (SimCapture* c = capture(node)) return ioctl_capture(node, *c, request, arg);
  if (SimGadget* g = gadget(node)) return ioctl_gadget(node, *g, request, arg);
  errno = ENOTTY;
  return -1;
}

int SimDevices::ioctl_capture(const std::string& node, SimCapture& c, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
      // The driver answers with the image size of its own layout.
      f->fmt.pix.sizeimage = static_cast<uint32_t>(picture_size(f->fmt.pix.width, f->fmt.pix.height));
      c.queue.format = *f;
      return 0;
    }
    case VIDIOC_S_PARM:
      return 0;
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      const v4l2_pix_format& f = c.queue.format.fmt.pix;
      const size_t full = picture_size(f.width, f.height);
      // short_by shrinks each buffer below the picture size and stops at zero. With a picture of
      // 1000 bytes, short_by 200 gives 800-byte buffers, and short_by 1200 gives 0.
      const uint32_t length = static_cast<uint32_t>(full > c.short_by ? full - c.short_by : 0);
      const int granted = request_buffers(node, c.queue, r->count, length);
      if (granted < 0) return -1;
      r->count = static_cast<uint32_t>(granted);
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      return ioctl_buffers(node, c.queue, true, request, arg);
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
      // One size list is offered for every format; a format not in the list ends enumeration at
      // once.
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
  // Each case that breaks out of the switch ends here as EINVAL, including a wrong buffer type or
  // an index past the end.
  errno = EINVAL;
  return -1;
}

int SimDevices::ioctl_gadget(const std::string& node, SimGadget& g, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
        errno = EINVAL;
        return -1;
      }
      g.queue.format = *f;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      // Buffer length comes from the sizeimage of the last S_FMT on this node, capped by
      // length_cap when that is nonzero.
      uint32_t length = g.queue.format.fmt.pix.sizeimage;
      if (g.length_cap != 0 && length > g.length_cap) length = g.length_cap;
      // Buffers the host still held belong to the old set, which is about to be freed.
      g.held.clear();
      const int granted = request_buffers(node, g.queue, r->count, length);
      if (granted < 0) return -1;
      r->count = static_cast<uint32_t>(granted);
      return 0;
    }
    case VIDIOC_QBUF: {
      const int r = ioctl_buffers(node, g.queue, false, request, arg);
      // While streaming, the host takes each queued buffer at once, so a gadget buffer never waits
      // in queued.
      if (r == 0 && g.queue.streaming) host_takes(g, static_cast<v4l2_buffer*>(arg)->index);
      return r;
    }
    case VIDIOC_STREAMON: {
      const int r = ioctl_buffers(node, g.queue, false, request, arg);
      if (r == 0) {
        // host_takes removes the index from queued, so this loop drains every buffer queued before
        // STREAMON.
        while (!g.queue.queued.empty()) {
          const uint32_t i = g.queue.queued.front();
          host_takes(g, i);
        }
      }
      return r;
    }
    case VIDIOC_STREAMOFF: {
      // Buffers the host holds are let go with the rest of the queue, so after STREAMOFF none stay
      // held.
      g.held.clear();
      return ioctl_buffers(node, g.queue, false, request, arg);
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_DQBUF:
      return ioctl_buffers(node, g.queue, false, request, arg);
    case VIDIOC_SUBSCRIBE_EVENT:
      g.subscribed.push_back(static_cast<v4l2_event_subscription*>(arg)->type);
      return 0;
    case VIDIOC_DQEVENT:
      // ENOENT on an empty queue lets the engine read events until none are left.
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
      // Responses are recorded first, so on_response already sees the new entry in responses.
      if (on_response) on_response(*r);
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

int SimDevices::request_buffers(const std::string& node, SimBuffers& q, uint32_t count, uint32_t length) {
  // Buffers cannot be reallocated while streaming, as with a real driver.
  if (q.streaming) {
    errno = EBUSY;
    return -1;
  }
  // The engine's mappings keep the old memory until they go.
  release_buffers(q);
  // A count of zero only frees the buffers, which is how the engine releases them.
  if (count == 0) return 0;
  const uint32_t n = std::min(count, q.max_grant);
  // Each buffer starts on a page boundary so that mmap can use its offset. For a length of 1000
  // and 3 buffers with 4096-byte pages: offsets 0, 4096 and 8192, size 12288.
  const size_t stride = page_round(length);
  q.size = stride * n;
  q.memfd = memfd_create(("sim" + node).c_str(), MFD_CLOEXEC);
  // On a failing memfd_create, ftruncate or mmap, -1 is returned with the errno of that call.
  if (q.memfd < 0 || ftruncate(q.memfd, static_cast<off_t>(q.size)) != 0) return -1;
  void* base = ::mmap(nullptr, q.size, PROT_READ | PROT_WRITE, MAP_SHARED, q.memfd, 0);
  if (base == MAP_FAILED) return -1;
  q.base = static_cast<uint8_t*>(base);
  // Each entry holds offset, length, the queued flag and bytesused, in that order.
  for (uint32_t i = 0; i < n; ++i) q.buffers.push_back({static_cast<uint32_t>(i * stride), length, false, 0});
  return static_cast<int>(n);
}

void SimDevices::release_buffers(SimBuffers& q) {
  if (q.base != nullptr) ::munmap(q.base, q.size);
  if (q.memfd >= 0) ::close(q.memfd);
  q.base = nullptr;
  q.memfd = -1;
  q.size = 0;
  q.buffers.clear();
  q.queued.clear();
  q.done.clear();
}

int SimDevices::ioctl_buffers(const std::string& node, SimBuffers& q, bool capture, unsigned long request,
                              void* arg) {
  (void)node;
  const uint32_t type = capture ? V4L2_BUF_TYPE_VIDEO_CAPTURE : V4L2_BUF_TYPE_VIDEO_OUTPUT;
  switch (request) {
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // The buffer type must match the device: capture buffers on the camera, output buffers on
      // the gadget.
      if (b->type != type || b->index >= q.buffers.size()) break;
      b->length = q.buffers[b->index].length;
      b->m.offset = q.buffers[b->index].offset;
      b->memory = V4L2_MEMORY_MMAP;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // Queueing a buffer that is already queued is refused with EINVAL.
      if (b->type != type || b->index >= q.buffers.size() || q.buffers[b->index].queued) break;
      q.buffers[b->index].queued = true;
      // For output buffers this is the payload the engine wrote; for capture buffers make_frame
      // overwrites it later.
      q.buffers[b->index].bytesused = b->bytesused;
      q.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != type) break;
      // No blocking: EAGAIN tells the engine to wait for poll.
      if (q.done.empty()) {
        errno = EAGAIN;
        return -1;
      }
      const uint32_t i = q.done.front();
      q.done.pop_front();
      q.buffers[i].queued = false;
      b->index = i;
      b->memory = V4L2_MEMORY_MMAP;
      b->length = q.buffers[i].length;
      b->m.offset = q.buffers[i].offset;
      b->bytesused = q.buffers[i].bytesused;
      return 0;
    }
    case VIDIOC_STREAMON:
      // STREAMON and STREAMOFF take the buffer type as an int, as the V4L2 interface does.
      // Streaming cannot start before buffers exist.
      if (*static_cast<int*>(arg) != static_cast<int>(type) || q.buffers.empty()) break;
      q.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      if (*static_cast<int*>(arg) != static_cast<int>(type)) break;
      q.streaming = false;
      // Every buffer returns to the application without passing through done, so nothing can be
      // dequeued afterwards.
      for (SimBuffers::Buffer& b : q.buffers) b.queued = false;
      q.queued.clear();
      q.done.clear();
      return 0;
    default:
      break;
  }
  errno = EINVAL;
  return -1;
}

void SimDevices::host_takes(SimGadget& g, uint32_t index) {
  SimBuffers& q = g.queue;
  auto it = std::find(q.queued.begin(), q.queued.end(), index);
  if (it != q.queued.end()) q.queued.erase(it);
  const SimBuffers::Buffer& b = q.buffers[index];
  // The host sees at most the buffer's length even if the engine claimed more bytes.
  if (on_host_frame) on_host_frame(q.base + b.offset, std::min(b.bytesused, b.length), q.format.fmt.pix);
  g.held.push_back(index);
  if (host_policy_ == HostPolicy::Never) return;
  // AtOnce keeps none, so each buffer goes straight to done. AfterN keeps N: with N 2, taking a
  // third buffer moves the first to done. Never keeps them all until STREAMOFF, REQBUFS or close.
  const size_t keep = host_policy_ == HostPolicy::AfterN ? host_after_ : 0;
  while (g.held.size() > keep) {
    q.done.push_back(g.held.front());
    g.held.pop_front();
  }
}

void SimDevices::make_frame() {
  SimCapture* c = capture(capture_node());
  // A frame needs a streaming camera, a queued buffer and a pending frame; otherwise the call does
  // nothing.
  if (c == nullptr || !c->queue.streaming || c->queue.queued.empty() || pending_frames_ == 0) return;
  --pending_frames_;
  const uint32_t i = c->queue.queued.front();
  c->queue.queued.pop_front();
  SimBuffers::Buffer& b = c->queue.buffers[i];
  const v4l2_pix_format& f = c->queue.format.fmt.pix;
  // frames_made_ numbers each picture, so successive frames differ and can be told apart in
  // output.
  fill_picture(c->queue.base + b.offset, b.length, f.pixelformat, f.width, f.height, frames_made_++);
  // bytesused is cut to the buffer length when short_by made buffers smaller than the picture.
  b.bytesused = static_cast<uint32_t>(std::min<size_t>(picture_size(f.width, f.height), b.length));
  c->queue.done.push_back(i);
}

void* SimDevices::mmap(size_t length, int prot, int flags, int fd, off_t offset) {
  auto it = open_.find(fd);
  SimBuffers* q = it != open_.end() ? buffers_of(it->second) : nullptr;
  if (q == nullptr || q->memfd < 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  uint32_t index = 0;
  while (index < q->buffers.size() && q->buffers[index].offset != static_cast<uint32_t>(offset)) ++index;
  if (index == q->buffers.size() || length > q->buffers[index].length) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  if (std::find(q->map_fail.begin(), q->map_fail.end(), index) != q->map_fail.end()) {
    note(fmt::format("mmap {} #{}=ENOMEM", it->second, index));
    errno = ENOMEM;
    return MAP_FAILED;
  }
  // The buffer, then a page nobody may touch.
  const size_t mapped = page_round(length);
  const size_t reserved = mapped + page_round(1);
  // Reserving the buffer plus one page as PROT_NONE first, then mapping the memfd over the start
  // with MAP_FIXED, leaves the last page inaccessible. A read or write past the buffer end then
  // faults.
  void* area = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return MAP_FAILED;
  if (::mmap(area, mapped, prot, flags | MAP_FIXED, q->memfd, offset) == MAP_FAILED) {
    ::munmap(area, reserved);
    return MAP_FAILED;
  }
  // Keyed by the returned address and recording the reserved size, so munmap frees the guard page
  // as well.
  mappings_[static_cast<uint8_t*>(area)] = Mapping{it->second, index, reserved};
  note(fmt::format("mmap {} #{}", it->second, index));
  return area;
}

int SimDevices::munmap(void* addr, size_t length) {
  (void)length;
  // Only the exact address mmap returned is accepted; length is ignored, and the whole reservation
  // is freed.
  auto it = mappings_.find(static_cast<uint8_t*>(addr));
  if (it == mappings_.end()) {
    errno = EINVAL;
    return -1;
  }
  note(fmt::format("munmap {} #{}", it->second.node, it->second.index));
  ::munmap(addr, it->second.reserved);
  mappings_.erase(it);
  return 0;
}

int SimDevices::poll(struct pollfd* fds, nfds_t count, int timeout) {
  (void)timeout;
  if (faulted(poll_fault_)) {
    note("poll=" + errno_name(errno));
    return -1;
  }
  // The camera delivers its next frame once the last one was taken.
  if (SimCapture* c = capture(capture_node()); c != nullptr && c->queue.done.empty()) make_frame();
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    if (fds[i].fd == kUdevFd) {
      // The udev descriptor is always reported as POLLIN only, whatever events were asked for.
      if (monitor_open_ && !udev_queue_.empty()) fds[i].revents = POLLIN;
    } else if (auto it = open_.find(fds[i].fd); it != open_.end()) {
      short r = 0;
      if (const SimGadget* g = gadget(it->second)) {
        if (!g->events.empty()) r |= POLLPRI;
        if (!g->queue.done.empty()) r |= POLLOUT;
      } else if (const SimCapture* c = capture(it->second)) {
        if (!c->queue.done.empty()) r |= POLLIN;
      }
      // Readiness is masked by what the caller asked for: a gadget with events but only POLLOUT
      // requested reports nothing.
      fds[i].revents = static_cast<short>(r & fds[i].events);
    } else {
      // Descriptors neither open nor udev are reported as POLLNVAL and counted as ready.
      fds[i].revents = POLLNVAL;
    }
    if (fds[i].revents != 0) ++ready;
  }
  // Counts entries with any revents set, as poll does. timeout is ignored, so the call never
  // blocks.
  return ready;
}

void SimDevices::sync() {
  ++syncs_;
  note("sync");
}

UdevCtx* SimDevices::udev_new() {
  note(fail_udev_new_ ? "udev_new=null" : "udev_new");
  // The address of a member serves as the handle. It stays valid for the life of this object and
  // must not be freed.
  return fail_udev_new_ ? nullptr : reinterpret_cast<UdevCtx*>(&udev_context_);
}

UdevMon* SimDevices::udev_monitor_new_from_netlink(UdevCtx* udev, const char* source) {
  (void)udev;
  note(std::string("udev_monitor_new_from_netlink ") + source + (fail_monitor_ ? "=null" : ""));
  // Only a monitor that was created marks monitor_open_, which lets poll and idle report udev
  // events.
  if (fail_monitor_) return nullptr;
  monitor_open_ = true;
  return reinterpret_cast<UdevMon*>(&udev_monitor_);
}

int SimDevices::udev_monitor_enable_receiving(UdevMon* monitor) {
  (void)monitor;
  note("udev_monitor_enable_receiving=" + std::to_string(enable_result_));
  // Nonzero results are returned as they are and errno is not touched.
  return enable_result_;
}

int SimDevices::udev_monitor_get_fd(UdevMon* monitor) {
  (void)monitor;
  return kUdevFd;
}

UdevDev* SimDevices::udev_monitor_receive_device(UdevMon* monitor) {
  (void)monitor;
  // An empty queue gives null, as a real monitor does when nothing is pending.
  if (udev_queue_.empty()) return nullptr;
  // Each record is allocated here and must go back through udev_device_unref, which deletes it.
  auto* d = new SimUdevDevice{udev_queue_.front().action, udev_queue_.front().node};
  udev_queue_.pop_front();
  return reinterpret_cast<UdevDev*>(d);
}

const char* SimDevices::udev_device_get_devnode(UdevDev* device) {
  const auto* d = reinterpret_cast<SimUdevDevice*>(device);
  // The returned string lives inside the record and is valid until udev_device_unref.
  return d->node ? d->node->c_str() : nullptr;
}

const char* SimDevices::udev_device_get_action(UdevDev* device) {
  const auto* d = reinterpret_cast<SimUdevDevice*>(device);
  return d->action ? d->action->c_str() : nullptr;
}

void SimDevices::udev_device_unref(UdevDev* device) { delete reinterpret_cast<SimUdevDevice*>(device); }

void SimDevices::udev_monitor_unref(UdevMon* monitor) {
  (void)monitor;
  // Events queued afterwards stay queued but are no longer reported by poll or idle.
  monitor_open_ = false;
  note("udev_monitor_unref");
}

void SimDevices::udev_unref(UdevCtx* udev) {
  (void)udev;
  note("udev_unref");
}

}  // namespace lensport::sim
