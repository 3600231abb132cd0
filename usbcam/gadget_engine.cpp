/*
 * Drives a UVC gadget from a V4L2 capture device on one thread. start_up opens the udev monitor,
 * the capture device and the JPEG encoder, and opens the gadget device if it is present; run_once
 * then polls these and hands each ready device to the stream, event or udev handling. gadget_ is
 * filled at start-up or by a udev add, and emptied by a disconnect or a udev remove through
 * stop_stream_and_sync. Each stream call gets a StreamContext that refers to the engine's capture
 * device, encoder, encoder state and recorder.
 */
#include "gadget_engine.h"

#include <utf8cpp/utf8.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "clock.h"
#include "console_logger.h"

namespace lensport {

namespace {

constexpr int32_t kStall = -51;
constexpr std::string_view kVideoNodePrefix = "/dev/video";

// Every event reply starts as this zeroed answer with the stall length, and only handle_setup can
// overwrite it before it is sent.
uvc_request_data stall_response() {
  uvc_request_data r;
  std::memset(&r, 0, sizeof r);
  r.length = kStall;
  return r;
}

}  // namespace

GadgetEngine::GadgetEngine(Config config, SysCalls& sys) : config_(std::move(config)), io_(sys) {}

// gadget_ is filled only at the end of start_up or later, so a stream here means the encoder and
// recorder that context dereferences exist.
GadgetEngine::~GadgetEngine() {
  if (gadget_ && gadget_->stream) stop_video_stream(gadget_->stream, context(gadget_->fd.get()));
}

// The constructor is private, so every engine goes through start_up; on failure no gadget is open
// yet, so the destructor stops nothing.
Result<std::unique_ptr<GadgetEngine>> GadgetEngine::start(Config config, SysCalls& sys) {
  std::unique_ptr<GadgetEngine> engine(new GadgetEngine(std::move(config), sys));
  if (Status s = engine->start_up(); !s) return tl::unexpected(s.error());
  return engine;
}

Status GadgetEngine::start_up() {
  pool_ = std::make_unique<TaskPool>(TaskPool::processors());
  recorder_ = std::make_unique<FrameRecorder>(*pool_);
  requests_.probe = fill_streaming_control(config_.uvc.formats, 2, 3);

  Result<UdevMonitor> monitor = io_.open_udev_monitor();
  if (!monitor) return tl::unexpected(monitor.error());
  monitor_.emplace(std::move(*monitor));

  // From here on a failure drops the udev objects with the engine.
  Result<UniqueFd> capture = io_.open_device(config_.capture.device);
  if (!capture) return tl::unexpected(capture.error());
  capture_ = std::move(*capture);

  int matches = 0;
  // Indexes are asked for until the device refuses one, which marks the end of its list; the
  // format is accepted when any entry matches.
  for (uint32_t i = 0;; ++i) {
    Result<v4l2_fmtdesc> f = io_.enum_format(capture_.get(), i);
    if (!f) break;
    LP_TRACE("{}", reinterpret_cast<const char*>(f->description));
    if (f->pixelformat == config_.capture.pixfmt) ++matches;
  }
  if (matches == 0) {
    return fail_text(fmt::format("Capture device does not offer pixel format {:08X}", config_.capture.pixfmt));
  }
  if (Status s = choose_capture_size(); !s) return s;

  Result<int> input = io_.get_input(capture_.get());
  if (!input) return tl::unexpected(input.error());
  LP_INFO("CAP: current input = {}", *input);
  if (Status s = io_.set_input(capture_.get(), 0); !s) return s;

  Result<JpegEncoder> encoder = JpegEncoder::create();
  if (!encoder) return tl::unexpected(encoder.error());
  encoder_.emplace(std::move(*encoder));

  // Without the configured gadget device the engine waits for udev.
  if (Result<UniqueFd> g = io_.open_device(config_.uvc.device); g && io_.subscribe_events(g->get())) {
    gadget_.emplace(GadgetDevice{std::move(*g), std::nullopt});
  }
  return {};
}

Status GadgetEngine::choose_capture_size() {
  std::vector<v4l2_frmsizeenum> sizes;
  for (uint32_t i = 0;; ++i) {
    Result<v4l2_frmsizeenum> s = io_.enum_frame_size(capture_.get(), config_.capture.pixfmt, i);
    if (!s) break;
    sizes.push_back(*s);
  }
  // Without a configured size both bounds are 0, so almost no listed size fits and the first
  // listed size is used instead.
  const uint32_t bound_w = config_.capture.size ? config_.capture.size->first : 0;
  const uint32_t bound_h = config_.capture.size ? config_.capture.size->second : 0;
  if (!sizes.empty()) {
    const v4l2_frmsizeenum* pick = nullptr;
    for (const v4l2_frmsizeenum& s : sizes) {
      if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE && s.discrete.width <= bound_w && s.discrete.height <= bound_h) {
        pick = &s;
        break;
      }
    }
    // Example: with bound 1280 x 720 and sizes 1920 x 1080 then 1280 x 720, the second is picked;
    // with bound 640 x 480 the first is taken if it is discrete, else the size stays 0 x 0 and is
    // refused below.
    if (pick == nullptr || pick->discrete.width == 0 || pick->discrete.height == 0) {
      pick = sizes.front().type == V4L2_FRMSIZE_TYPE_DISCRETE ? &sizes.front() : nullptr;
    }
    capture_width_ = pick != nullptr ? pick->discrete.width : 0;
    capture_height_ = pick != nullptr ? pick->discrete.height : 0;
    write_locked(stdout, fmt::format("Capture video size {} x {}\n", capture_width_, capture_height_), true);
  } else {
    LP_WARN("Capture device does NOT support any frame size for format {:08X}", config_.capture.pixfmt);
    capture_width_ = bound_w;
    capture_height_ = bound_h;
  }
  if (capture_width_ == 0 || capture_height_ == 0) {
    return fail_text(fmt::format("Capture size {} x {} is not usable", capture_width_, capture_height_));
  }
  return {};
}

Status GadgetEngine::run_once() {
  // Slot 0 is always the udev monitor, the gadget takes slot 1 when it is open, and the capture
  // device takes slot 2 only while a stream runs.
  struct pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {monitor_->fd(), POLLIN, 0};
  int gadget_slot = -1, capture_slot = -1;
  if (gadget_) {
    gadget_slot = static_cast<int>(count);
    fds[count++] = {gadget_->fd.get(), POLLPRI | POLLOUT, 0};
    if (gadget_->stream) {
      capture_slot = static_cast<int>(count);
      fds[count++] = {capture_.get(), POLLIN | POLLPRI, 0};
    }
  }
  for (;;) {
    // With no timeout the thread sleeps until a device is ready; an interrupted poll is simply
    // repeated.
    if (io_.sys().poll(fds, count, -1) >= 0) break;
    if (errno != EINTR) return fail_text("poll error");
  }
  // Buffers go back to the gadget before a new frame is transferred, and the stream is checked
  // again before each call rather than trusted from the slot setup.
  if (gadget_slot >= 0 && (fds[gadget_slot].revents & POLLOUT) != 0 && gadget_ && gadget_->stream) {
    return_gadget_buffer(*gadget_->stream, context(gadget_->fd.get()));
  }
  if (capture_slot >= 0 && (fds[capture_slot].revents & POLLIN) != 0 && gadget_ && gadget_->stream) {
    transfer_frame(*gadget_->stream, context(gadget_->fd.get()));
  }
  // Events come after the frame work because a disconnect closes the gadget device whose revents
  // were read above.
  if (gadget_slot >= 0 && (fds[gadget_slot].revents & POLLPRI) != 0) {
    if (Status s = dispatch_events(); !s) return s;
  }
  if ((fds[0].revents & POLLIN) != 0) handle_udev();
  return {};
}

Status GadgetEngine::dispatch_events() {
  while (gadget_) {
    // The event queue is drained in one call; the loop also stops once a disconnect has emptied
    // gadget_.
    std::optional<UvcEvent> ev = io_.dequeue_event(gadget_->fd.get());
    if (!ev) break;
    uvc_request_data response = stall_response();
    switch (ev->type) {
      case UvcEventType::Connect:
        LP_INFO("Connected");
        // This sleep blocks the whole poll loop, capture and udev included, for one second.
        clk::sleep_s(1);
        break;
      case UvcEventType::Disconnect:
        LP_INFO("Disonnected");
        stop_video_stream(gadget_->stream, context(gadget_->fd.get()));
        // The gadget device is closed at this point, so no response is sent for this event.
        stop_stream_and_sync();
        return {};
      case UvcEventType::StreamOn:
        start_video_stream(gadget_->stream, context(gadget_->fd.get()), requests_);
        break;
      case UvcEventType::StreamOff:
        LP_INFO("Stopping video stream.");
        stop_video_stream(gadget_->stream, context(gadget_->fd.get()));
        LP_INFO("Stopped");
        break;
      case UvcEventType::Setup:
        handle_setup(requests_, config_.uvc.formats, ev->setup, response);
        break;
      case UvcEventType::Data:
        handle_data(requests_, config_.uvc.formats, ev->data);
        break;
      case UvcEventType::Other:
        break;
    }
    if (!io_.send_response(gadget_->fd.get(), response)) return fail_text("Failed to send response");
  }
  return {};
}

void GadgetEngine::handle_udev() {
  while (std::optional<UdevDevice> dev = monitor_->receive()) {
    const char* node_text = dev->node();
    if (node_text == nullptr) continue;
    const std::string node = node_text;
    if (!utf8::is_valid(node.begin(), node.end())) continue;
    if (node.size() < kVideoNodePrefix.size() || node.compare(0, kVideoNodePrefix.size(), kVideoNodePrefix) != 0) {
      continue;
    }
    const char* action_text = dev->action();
    const std::string_view action = action_text != nullptr ? action_text : "";
    if (action == "remove") {
      // Any video node going away closes the gadget device.
      write_locked(stdout, "Closing UVC device " + node + "\n", true);
      stop_stream_and_sync();
    } else if (action == "add") {
      write_locked(stdout, "Opening UVC device " + node + "\n", true);
      Result<UniqueFd> fd = io_.open_device(node);
      // The new node is opened and subscribed first; only when both succeed is the current device
      // stopped and replaced, so a failed add keeps the old one.
      if (fd && io_.subscribe_events(fd->get())) {
        stop_stream_and_sync();
        gadget_.emplace(GadgetDevice{std::move(*fd), std::nullopt});
      }
    }
  }
}

void GadgetEngine::stop_stream_and_sync() {
  // A moved-from optional stays engaged, so reset is needed to leave gadget_ empty.
  std::optional<GadgetDevice> device = std::move(gadget_);
  gadget_.reset();
  if (!device) return;
  stop_video_stream(device->stream, context(device->fd.get()));
  if (config_.record.enable) io_.sys().sync();
}

StreamContext GadgetEngine::context(int gadget_fd) {
  // Built fresh from the fd passed in, so it also serves a device already taken out of gadget_.
  return StreamContext{io_,       gadget_fd, capture_.get(), config_,   capture_width_,
                       capture_height_, *encoder_, encoder_state_, *recorder_};
}

Error run_gadget(Config config) {
  Result<std::unique_ptr<GadgetEngine>> engine = GadgetEngine::start(std::move(config), kernel_syscalls());
  if (!engine) return engine.error();
  // Only a failing run_once ends the loop; returning then destroys the engine, which stops any
  // running stream.
  for (;;) {
    if (Status s = (*engine)->run_once(); !s) return s.error();
  }
}

}  // namespace lensport
