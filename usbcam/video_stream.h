// Streams of the gadget device: started on StreamOn from the commit
// control, fed one captured frame at a time (copied, or encoded to JPEG
// and optionally recorded), stopped on StreamOff, Disconnect and device
// changes.
#pragma once
#include <linux/usb/g_uvc.h>
#include <linux/videodev2.h>

#include <ctime>
#include <deque>
#include <optional>
#include <vector>

#include "device_io.h"
#include "frame_recording.h"
#include "jpeg_encoder.h"
#include "lensport_config.h"
#include "uvc_requests.h"

namespace lensport {

// One mapped buffer; start is null when its mapping failed.
struct MappedBuffer {
  uint8_t* start = nullptr;
  size_t length = 0;
};

struct VideoStream {
  v4l2_pix_format capture_format{};
  std::vector<MappedBuffer> capture_buffers;  // by buffer index
  std::vector<MappedBuffer> gadget_buffers;   // by buffer index
  std::deque<v4l2_buffer> free_gadget_buffers;
  struct timespec start_time{};
  uint32_t frame_counter = 0;
  bool pass_through = false;
};

// What a stream works with, all owned by the engine.
struct StreamContext {
  const DeviceIo& io;
  int gadget_fd;
  int capture_fd;
  const Config& config;
  uint32_t capture_width;
  uint32_t capture_height;
  const JpegEncoder& encoder;
  EncoderState& encoder_state;
  FrameRecorder& recorder;
};

// StreamOn. A failure of the format, parameter, encoder, buffer or
// stream-on calls ends the program; an unusable commit is refused with a
// Warn and the stall the response already holds.
void start_video_stream(std::optional<VideoStream>& stream, const StreamContext& ctx, const RequestState& requests);

// Capture POLLIN: one frame to a free gadget buffer, or dropped.
void transfer_frame(VideoStream& stream, const StreamContext& ctx);

// Gadget POLLOUT: a buffer the host is done with goes back to the queue.
void return_gadget_buffer(VideoStream& stream, const StreamContext& ctx);

// Stops the stream in the slot, when there is one.
void stop_video_stream(std::optional<VideoStream>& stream, const StreamContext& ctx);

}  // namespace lensport
