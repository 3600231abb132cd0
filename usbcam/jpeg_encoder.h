// Binding to the board's hardware JPEG encoder: one encoder shared by the
// engine and every encoded frame, initialised per MJPG stream.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cdc_encoder.h"
#include "lensport_error.h"

namespace lensport {

// Shared handle on one encoder. Copying takes a share; the owner that lets
// go of the last share destroys the encoder, on whatever thread it runs.
class JpegEncoder {
 public:
  static Result<JpegEncoder> create();
  JpegEncoder(const JpegEncoder& o);
  JpegEncoder& operator=(const JpegEncoder& o);
  JpegEncoder(JpegEncoder&& o) noexcept : shared_(o.shared_) { o.shared_ = nullptr; }
  JpegEncoder& operator=(JpegEncoder&& o) noexcept;
  ~JpegEncoder();

  VideoEncoder* raw() const { return shared_ != nullptr ? shared_->encoder : nullptr; }
  // Number of owners (tests).
  size_t owners() const { return shared_ != nullptr ? shared_->owners.load() : 0; }

 private:
  struct Shared {
    VideoEncoder* encoder;
    std::atomic<size_t> owners;
  };
  explicit JpegEncoder(Shared* s) : shared_(s) {}
  void drop();
  Shared* shared_;
};

// Kept by the engine next to its encoder.
struct EncoderState {
  bool initialised = false;
  encoder_memops* memops = nullptr;
};

struct EncoderStreamSetup {
  uint32_t input_width;
  uint32_t input_height;
  uint32_t pixfmt;  // capture.pixfmt
  uint32_t output_width;
  uint32_t output_height;
};

// Initialise for a stream (MJPG only).
Status init_encoder(const JpegEncoder& encoder, EncoderState& state, const EncoderStreamSetup& setup);
// VideoEncUnInit alone.
Status uninit_encoder(const JpegEncoder& encoder);
// Stream stop: uninitialise, then close the memory interface; on failure
// the state stays initialised so the next start tries again.
Status uninitialise_encoder(const JpegEncoder& encoder, EncoderState& state);

// One encoded picture and a share of its encoder. Move-only; releasing it
// hands the bitstream frame back to the encoder (on any thread).
class EncodedFrame {
 public:
  EncodedFrame(JpegEncoder encoder, const VencOutputBuffer& out) : encoder_(std::move(encoder)), out_(out), held_(true) {}
  EncodedFrame(EncodedFrame&& o) noexcept;
  EncodedFrame& operator=(EncodedFrame&& o) noexcept;
  EncodedFrame(const EncodedFrame&) = delete;
  EncodedFrame& operator=(const EncodedFrame&) = delete;
  ~EncodedFrame() { release(); }

  const uint8_t* part1() const { return out_.ptr0; }
  size_t part1_size() const { return out_.size0; }
  const uint8_t* part2() const { return out_.ptr1; }
  size_t part2_size() const { return out_.size1; }
  void release();

 private:
  JpegEncoder encoder_;
  VencOutputBuffer out_;
  bool held_;
};

// A mapped capture buffer.
struct CaptureView {
  const uint8_t* start;
  size_t length;        // the mapped length (QUERYBUF length)
  uint32_t mmap_offset; // m.offset of the buffer
};

// Encodes one frame of the capture format width x height.
Result<EncodedFrame> encode_frame(const JpegEncoder& encoder, const CaptureView& buffer, uint32_t width,
                                  uint32_t height);

// Picture size the encoder reads: align16(w) x align16(h) x 3 / 2, or
// SIZE_MAX when that cannot be addressed.
size_t encoder_input_size(uint32_t width, uint32_t height);

}  // namespace lensport
