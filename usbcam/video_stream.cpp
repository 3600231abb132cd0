/*
 * Runs the stream from the capture device to the UVC gadget. start_video_stream checks the
 * committed control, sets formats and frame rate, requests and maps buffers on both devices,
 * queues the mapped capture buffers and turns streaming on. The VideoStream enters the caller's
 * slot only after all of that succeeds. transfer_frame moves one captured frame into a free gadget
 * buffer, copying it unchanged or encoding it when the host chose MJPG. return_gadget_buffer puts
 * dequeued gadget buffers back on the free list, and stop_video_stream tears the stream down.
 */
#include "video_stream.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "console_logger.h"

namespace lensport {

namespace {

constexpr uint32_t kCaptureType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
constexpr uint32_t kOutputType = V4L2_BUF_TYPE_VIDEO_OUTPUT;
constexpr uint32_t kCaptureMode = 2;
constexpr uint32_t kFramesPerSecond = 24;

// One limiter shared by every short-copy warning.
RateLimitedWarn g_short_copy_warn;

// Stream start failures end the program.
template <class T>
T unwrap(Result<T> r) {
  // Any failure prints to stderr and exits with status 1, so a half-started stream never reaches
  // the slot.
  if (!r) {
    write_locked(stderr, "called `Result::unwrap()` on an `Err` value: " + r.error().message() + "\n", true);
    std::exit(1);
  }
  return std::move(*r);
}

void unwrap(Status s) {
  if (!s) {
    write_locked(stderr, "called `Result::unwrap()` on an `Err` value: " + s.error().message() + "\n", true);
    std::exit(1);
  }
}

v4l2_format pix_format(uint32_t type, uint32_t width, uint32_t height, uint32_t pixfmt, uint32_t size) {
  v4l2_format f;
  std::memset(&f, 0, sizeof f);
  f.type = type;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.pixelformat = pixfmt;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  f.fmt.pix.bytesperline = 0;
  f.fmt.pix.sizeimage = size;
  f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  return f;
}

// Queries and maps the granted buffers; a failed query ends the loop, a
// failed mapping leaves an empty slot.
std::vector<MappedBuffer> map_buffers(const StreamContext& ctx, int fd, uint32_t type, const char* label,
                                      std::vector<v4l2_buffer>* records) {
  std::vector<MappedBuffer> maps;
  // Indices rise until query_buffer fails, so the count comes from the driver.
  for (uint32_t i = 0;; ++i) {
    Result<v4l2_buffer> b = ctx.io.query_buffer(fd, type, i);
    if (!b) break;
    LP_TRACE("{} buffer #{} {}B", label, i, b->length);
    MappedBuffer m;
    if (Result<uint8_t*> p = ctx.io.map_buffer(fd, b->length, b->m.offset); p) {
      // Only mapped buffers are recorded, so the free list never holds an unmapped buffer. maps
      // still gets one slot per index, keeping position equal to buffer index.
      m = MappedBuffer{*p, b->length};
      if (records != nullptr) records->push_back(*b);
    } else {
      write_locked(stderr, fmt::format("Failed to map buffer {}\n", i), true);
    }
    maps.push_back(m);
  }
  return maps;
}

}  // namespace

void start_video_stream(std::optional<VideoStream>& slot, const StreamContext& ctx, const RequestState& requests) {
  LP_INFO("Starting video stream with {} buffers", ctx.config.capture.buffer_count);
  if (!requests.commit) {
    LP_WARN("No streaming control");
    return;
  }
  const std::vector<UvcFormat>& formats = ctx.config.uvc.formats;
  const uint32_t format_index = requests.commit->bFormatIndex;
  const uint32_t frame_index = requests.commit->bFrameIndex;
  // The host may commit any 34 bytes.
  const UvcFormat* format = format_index >= 1 && format_index <= formats.size() ? &formats[format_index - 1] : nullptr;
  // Frame 0 needs a default that names an existing frame, and any other index must be within the
  // count. This rejects indices that find_frame would clamp: with 3 frames, frame 5 is refused
  // instead of taken as the third.
  const bool frame_ok = format != nullptr &&
                        (frame_index == 0 ? format->default_frame >= 1 && format->default_frame <= format->frames.size()
                                          : frame_index <= format->frames.size());
  if (!frame_ok) {
    LP_WARN("Invalid streaming control: format {} frame {}", format_index, frame_index);
    return;
  }
  const UvcFrame& frame = *find_frame(*format, frame_index);
  const uint32_t width = frame.width, height = frame.height, pix_fmt = format->pix_fmt;
  const uint32_t max_size = frame_buffer_size(width, height, pix_fmt);
  // Only MJPG goes through the encoder. Every other format is copied unchanged, so capture must
  // produce the host's exact size and format.
  const bool pass_through = pix_fmt != kPixMJPG;
  // A running stream is kept and this commit is ignored.
  if (slot) {
    LP_WARN("Already started");
    LP_INFO("Started");
    return;
  }

  VideoStream s;
  s.pass_through = pass_through;
  unwrap(ctx.io.set_format(ctx.gadget_fd, pix_format(kOutputType, width, height, pix_fmt, max_size)));

  v4l2_streamparm parm;
  std::memset(&parm, 0, sizeof parm);
  parm.type = kCaptureType;
  parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  parm.parm.capture.capturemode = kCaptureMode;
  parm.parm.capture.timeperframe = {1, kFramesPerSecond};
  unwrap(ctx.io.set_parm(ctx.capture_fd, parm));

  // For pass-through, capture uses the host's format. Otherwise it uses the configured size and
  // format, which the encoder converts to the host's size.
  const v4l2_format capture =
      pass_through ? pix_format(kCaptureType, width, height, pix_fmt, max_size)
                   : pix_format(kCaptureType, ctx.capture_width, ctx.capture_height, ctx.config.capture.pixfmt, 0);
  unwrap(ctx.io.set_format(ctx.capture_fd, capture));
  s.capture_format = capture.fmt.pix;
  if (!pass_through) {
    unwrap(init_encoder(ctx.encoder, ctx.encoder_state,
                        {ctx.capture_width, ctx.capture_height, ctx.config.capture.pixfmt, width, height}));
  }

  const uint32_t gadget_count = unwrap(ctx.io.request_buffers(ctx.gadget_fd, kOutputType, ctx.config.uvc.buffer_count));
  std::vector<v4l2_buffer> records;
  s.gadget_buffers = map_buffers(ctx, ctx.gadget_fd, kOutputType, "UVC", &records);
  // Every mapped gadget buffer starts free, since none is queued yet.
  s.free_gadget_buffers.assign(records.begin(), records.end());
  write_locked(stdout, fmt::format(" UVC buffers alloced {}\n", gadget_count), true);

  const uint32_t capture_count =
      unwrap(ctx.io.request_buffers(ctx.capture_fd, kCaptureType, ctx.config.capture.buffer_count));
  s.capture_buffers = map_buffers(ctx, ctx.capture_fd, kCaptureType, "Capture", nullptr);
  write_locked(stdout, fmt::format(" Capture buffers alloced {}\n", capture_count), true);
  // Only mapped capture buffers, up to the granted count, are queued, so the driver fills only
  // mapped memory.
  for (uint32_t i = 0; i < capture_count; ++i) {
    if (i >= s.capture_buffers.size() || s.capture_buffers[i].start == nullptr) continue;  // never mapped
    v4l2_buffer b;
    std::memset(&b, 0, sizeof b);
    b.index = i;
    b.type = kCaptureType;
    b.memory = V4L2_MEMORY_MMAP;
    unwrap(ctx.io.queue_buffer(ctx.capture_fd, b));
  }
  unwrap(ctx.io.stream_on(ctx.gadget_fd, kOutputType));
  unwrap(ctx.io.stream_on(ctx.capture_fd, kCaptureType));

  // The start time and frame counter go with every frame handed to recording.
  clk::gettime(CLOCK_REALTIME, &s.start_time);
  s.frame_counter = 0;
  slot = std::move(s);
  LP_INFO("Started");
}

void transfer_frame(VideoStream& s, const StreamContext& ctx) {
  Result<v4l2_buffer> captured = ctx.io.dequeue_buffer(ctx.capture_fd, kCaptureType);
  if (!captured) return;
  write_locked(stderr, "c", true);
  // With no free gadget buffer the frame is dropped; in every case the capture buffer is queued
  // again at the end.
  if (!s.free_gadget_buffers.empty()) {
    v4l2_buffer out = s.free_gadget_buffers.front();
    s.free_gadget_buffers.pop_front();
    write_locked(stderr, ".", true);
    const MappedBuffer none;
    // An index outside the mapped list reads as an empty buffer, which the checks below treat as a
    // failed copy.
    const MappedBuffer& source = captured->index < s.capture_buffers.size() ? s.capture_buffers[captured->index] : none;
    const MappedBuffer& target = s.gadget_buffers[out.index];
    uint32_t used = 0;
    if (s.pass_through) {
      // Pass-through copies exactly the gadget buffer's length and needs at least that much
      // capture data; otherwise the buffer goes out with bytesused 0.
      if (source.start != nullptr && source.length >= target.length) {
        std::memcpy(target.start, source.start, target.length);
        used = static_cast<uint32_t>(target.length);
      } else {
        LP_WARN_LIMITED(g_short_copy_warn, "Capture buffer of {} bytes is shorter than the UVC buffer of {} bytes",
                        source.length, target.length);
      }
    } else if (source.start != nullptr) {
      Result<EncodedFrame> frame = encode_frame(ctx.encoder, {source.start, source.length, captured->m.offset},
                                                s.capture_format.width, s.capture_format.height);
      if (frame) {
        // The encoded frame may come in two parts, which are written back to back.
        const size_t size = frame->part1_size() + frame->part2_size();
        if (size > target.length) {
          LP_ERROR("Encoded data too big {} > {}", size, target.length);
        } else {
          std::memcpy(target.start, frame->part1(), frame->part1_size());
          if (frame->part2_size() != 0) std::memcpy(target.start + frame->part1_size(), frame->part2(), frame->part2_size());
          used = static_cast<uint32_t>(size);
        }
        // The copy must come before hand_over, which takes the frame. Recording gets the frame
        // even when it was too big for the gadget buffer, and the counter counts every encoded
        // frame.
        if (ctx.config.record.enable) {
          ctx.recorder.hand_over(std::move(*frame), ctx.config.record.directory, s.start_time, s.frame_counter);
        }
        ++s.frame_counter;
      }
    }
    out.bytesused = used;
    if (!ctx.io.queue_buffer(ctx.gadget_fd, out)) {
      // The record comes back to the queue and capture goes on.
      s.free_gadget_buffers.push_back(out);
    }
  }
  (void)ctx.io.queue_buffer(ctx.capture_fd, *captured);
}

void return_gadget_buffer(VideoStream& s, const StreamContext& ctx) {
  Result<v4l2_buffer> b = ctx.io.dequeue_buffer(ctx.gadget_fd, kOutputType);
  if (!b) {
    LP_ERROR("Dequeue output buffer error");
    return;
  }
  s.free_gadget_buffers.push_back(*b);
}

void stop_video_stream(std::optional<VideoStream>& slot, const StreamContext& ctx) {
  if (!slot) {
    LP_WARN("Attempting to stop idle stream");
    return;
  }
  // The slot is emptied first, so it reads as idle even if a later step fails. Each failure only
  // warns, and the remaining steps still run.
  VideoStream s = std::move(*slot);
  slot.reset();
  if (!ctx.io.stream_off(ctx.capture_fd, kCaptureType)) LP_WARN("Failed to stop capture device");
  if (!ctx.io.stream_off(ctx.gadget_fd, kOutputType)) LP_WARN("Failed to stop UVC device");
  // Requesting zero buffers asks the driver to release them before they are unmapped below.
  if (!ctx.io.request_buffers(ctx.capture_fd, kCaptureType, 0)) LP_WARN("Unable to release capture buffers");
  if (!ctx.io.request_buffers(ctx.gadget_fd, kOutputType, 0)) LP_WARN("Unable to release UVC buffers");
  if (ctx.encoder_state.initialised && !uninitialise_encoder(ctx.encoder, ctx.encoder_state)) {
    LP_WARN("Failed to close video encoder");
  }
  // Slots left empty by a failed mapping are skipped.
  for (auto it = s.capture_buffers.rbegin(); it != s.capture_buffers.rend(); ++it)
    if (it->start != nullptr) ctx.io.unmap_buffer(it->start, it->length);
  for (auto it = s.gadget_buffers.rbegin(); it != s.gadget_buffers.rend(); ++it)
    if (it->start != nullptr) ctx.io.unmap_buffer(it->start, it->length);
}

}  // namespace lensport
