// The gadget engine: capture device, gadget device and udev monitor joined
// in one poll loop on one thread; recording jobs on a task pool.
#pragma once
#include <memory>
#include <optional>

#include "device_io.h"
#include "jpeg_encoder.h"
#include "lensport_config.h"
#include "lensport_error.h"
#include "task_pool.h"
#include "uvc_requests.h"
#include "video_stream.h"

namespace lensport {

// The open gadget device and its stream, if one runs.
struct GadgetDevice {
  UniqueFd fd;
  std::optional<VideoStream> stream;
};

class GadgetEngine {
 public:
  // Start-up; a failure is the program's end.
  static Result<std::unique_ptr<GadgetEngine>> start(Config config, SysCalls& sys);
  ~GadgetEngine();
  GadgetEngine(const GadgetEngine&) = delete;
  GadgetEngine& operator=(const GadgetEngine&) = delete;

  // One poll and what it reports; a failure ends the program
  // ("poll error", "Failed to send response").
  Status run_once();

  bool has_gadget() const { return gadget_.has_value(); }
  bool streaming() const { return gadget_ && gadget_->stream.has_value(); }
  const RequestState& requests() const { return requests_; }
  uint32_t capture_width() const { return capture_width_; }
  uint32_t capture_height() const { return capture_height_; }
  size_t pool_workers() const { return pool_->workers(); }
  TaskPool& pool() { return *pool_; }
  const VideoStream* stream() const { return streaming() ? &*gadget_->stream : nullptr; }

 private:
  GadgetEngine(Config config, SysCalls& sys);
  Status start_up();
  Status choose_capture_size();
  Status dispatch_events();
  void handle_udev();
  // Takes the gadget device out of the engine, stops its stream, syncs
  // when recording, closes it.
  void stop_stream_and_sync();
  StreamContext context(int gadget_fd);

  Config config_;
  DeviceIo io_;
  std::unique_ptr<TaskPool> pool_;
  std::unique_ptr<FrameRecorder> recorder_;
  RequestState requests_;
  std::optional<UdevMonitor> monitor_;
  UniqueFd capture_;
  uint32_t capture_width_ = 0;
  uint32_t capture_height_ = 0;
  std::optional<JpegEncoder> encoder_;
  EncoderState encoder_state_;
  std::optional<GadgetDevice> gadget_;
};

// The engine on the kernel's devices; returns only with a failure.
Error run_gadget(Config config);

}  // namespace lensport
