/*
 * Wraps the hardware JPEG encoder in a reference-counted handle: create makes it with one owner,
 * each copy adds an owner, and the last owner to drop destroys it. init_encoder and
 * uninitialise_encoder bracket each stream and keep the opened memory interface in EncoderState.
 * encode_frame passes the plane addresses of a capture buffer to the encoder. It wraps the output
 * in an EncodedFrame that carries its own share, so a frame released later on another thread still
 * finds the encoder.
 */
#include "jpeg_encoder.h"

#include <fmt/format.h>

#include <cstring>

#include "console_logger.h"

namespace lensport {

namespace {

constexpr int32_t kJpegSettingValue = 1;

// Widened first: a side near the top of its range must not wrap to 0.
uint64_t align16(uint32_t v) { return (static_cast<uint64_t>(v) + 15u) & ~uint64_t{15}; }

// Input format code of a capture pixel format, -1 when it has none.
int32_t input_format_code(uint32_t pixfmt) {
  switch (pixfmt) {
    case 0x3231564E: return 0;  // NV12
    case 0x3132564E: return 1;  // NV21
    case 0x32315559: return 2;  // YU12
    case 0x32315659: return 3;  // YV12
    default: return -1;
  }
}

void close_memops(encoder_memops* memops) {
  if (memops != nullptr && memops->close != nullptr) memops->close();
}

RateLimitedWarn g_short_buffer_warn;

}  // namespace

Result<JpegEncoder> JpegEncoder::create() {
  VideoEncoder* enc = VideoEncCreate(kVencCodecJpeg);
  if (enc == nullptr) return fail_text("Couldn't create encoder");
  int32_t value = kJpegSettingValue;
  (void)VideoEncSetParameter(enc, kVencParamJpegSetting, &value);
  return JpegEncoder(new Shared{enc, 1});
}

JpegEncoder::JpegEncoder(const JpegEncoder& o) : shared_(o.shared_) {
  if (shared_ != nullptr) shared_->owners.fetch_add(1, std::memory_order_relaxed);
}

JpegEncoder& JpegEncoder::operator=(const JpegEncoder& o) {
  if (this != &o) {
    // Taking the new share before dropping the old one keeps the count above zero when both
    // handles refer to the same encoder.
    JpegEncoder copy(o);
    *this = std::move(copy);
  }
  return *this;
}

JpegEncoder& JpegEncoder::operator=(JpegEncoder&& o) noexcept {
  if (this != &o) {
    drop();
    shared_ = o.shared_;
    o.shared_ = nullptr;
  }
  return *this;
}

JpegEncoder::~JpegEncoder() { drop(); }

void JpegEncoder::drop() {
  if (shared_ == nullptr) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner; acq_rel
  // makes the earlier use by other owners visible before the destroy.
  if (shared_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    VideoEncDestroy(shared_->encoder);
    delete shared_;
  }
  shared_ = nullptr;
}

Status uninit_encoder(const JpegEncoder& encoder) {
  if (VideoEncUnInit(encoder.raw()) < 0) return fail_text("Couldn't uninit encoder");
  return {};
}

Status init_encoder(const JpegEncoder& encoder, EncoderState& state, const EncoderStreamSetup& setup) {
  encoder_memops* memops = nullptr;
  if (state.initialised) {
    // The last stop failed to uninitialise: try again with the memory
    // interface still held.
    memops = state.memops;
    if (Status s = uninit_encoder(encoder); !s) {
      close_memops(memops);
      return s;
    }
  } else {
    // On a first start the memory interface is fetched and opened, and it stays open in state
    // until uninitialise_encoder closes it.
    memops = MemAdapterGetOpsS();
    if (memops == nullptr) return fail_text("Couldn't get memops");
    if (memops->open == nullptr || memops->open() != 0) return fail_text("Couldn't open CDC mem");
  }
  const int32_t code = input_format_code(setup.pixfmt);
  if (code < 0) {
    close_memops(memops);
    return fail_text(fmt::format("Unsupported input format {:08x}", setup.pixfmt));
  }
  VencBaseConfig base{};
  base.input_width = setup.input_width;
  base.input_height = setup.input_height;
  base.output_width = setup.output_width;
  base.output_height = setup.output_height;
  base.stride = setup.input_width;
  base.input_format = code;
  base.memops = memops;
  if (VideoEncInit(encoder.raw(), &base) < 0) {
    close_memops(memops);
    return fail_text("Couldn't init encoder");
  }
  // Only a successful init marks the state, so a later stop knows to uninitialise and close
  // memops.
  state.initialised = true;
  state.memops = memops;
  return {};
}

Status uninitialise_encoder(const JpegEncoder& encoder, EncoderState& state) {
  if (Status s = uninit_encoder(encoder); !s) return s;
  close_memops(state.memops);
  state.memops = nullptr;
  state.initialised = false;
  return {};
}

size_t encoder_input_size(uint32_t width, uint32_t height) {
  size_t luma = 0, whole = 0;
  // Example: 1920 x 1080 gives luma 1920 x 1088 = 2,088,960 and a whole of 3,133,440 bytes; an
  // overflow gives SIZE_MAX, which makes encode_frame refuse the buffer.
  if (__builtin_mul_overflow(align16(width), align16(height), &luma) ||
      __builtin_add_overflow(luma, luma / 2, &whole)) {
    return SIZE_MAX;
  }
  return whole;
}

Result<EncodedFrame> encode_frame(const JpegEncoder& encoder, const CaptureView& buffer, uint32_t width,
                                  uint32_t height) {
  const size_t need = encoder_input_size(width, height);
  if (buffer.length < need) {
    // The frame transfer drops encoder errors silently, so say it here.
    LP_WARN_LIMITED(g_short_buffer_warn, "Capture buffer of {} bytes is too short for {} x {} ({} bytes)",
                    buffer.length, width, height, need);
    return fail_text("Capture buffer too short");
  }
  // The chroma plane starts luma bytes after the luma plane, at both the physical offset and the
  // mapped address.
  const size_t luma = static_cast<size_t>(align16(width) * align16(height));  // fits: need did
  VencInputBuffer in;
  std::memset(&in, 0, sizeof in);
  in.phy_y = buffer.mmap_offset;
  in.phy_c = buffer.mmap_offset + luma;
  in.vir_y = const_cast<uint8_t*>(buffer.start);
  in.vir_c = const_cast<uint8_t*>(buffer.start) + luma;
  VideoEncoder* enc = encoder.raw();
  if (AddOneInputBuffer(enc, &in) < 0) return fail_text("Couldn't add input buffer");
  if (VideoEncodeOneFrame(enc) < 0) return fail_text("Couldn't encode buffer");
  if (AlreadyUsedInputBuffer(enc, &in) < 0) return fail_text("Couldn't update input buffer");
  // The frame keeps this share, so the encoder stays alive after the engine drops its handle,
  // until the frame is released.
  JpegEncoder share(encoder);
  VencOutputBuffer out;
  std::memset(&out, 0, sizeof out);
  if (GetOneBitstreamFrame(enc, &out) < 0) return fail_text("Couldn't get output buffer");
  return EncodedFrame(std::move(share), out);
}

EncodedFrame::EncodedFrame(EncodedFrame&& o) noexcept
    : encoder_(std::move(o.encoder_)), out_(o.out_), held_(o.held_) {
  // Clearing held_ in the source leaves exactly one object to free the bitstream frame.
  o.held_ = false;
}

EncodedFrame& EncodedFrame::operator=(EncodedFrame&& o) noexcept {
  if (this != &o) {
    release();
    encoder_ = std::move(o.encoder_);
    out_ = o.out_;
    held_ = o.held_;
    o.held_ = false;
  }
  return *this;
}

void EncodedFrame::release() {
  if (!held_) return;
  // Cleared first, so a second call or the destructor after an explicit release does nothing.
  held_ = false;
  FreeOneBitStreamFrame(encoder_.raw(), &out_);
  // Moving the share into a local drops it at the end of this scope, so releasing the last frame
  // can destroy the encoder here.
  JpegEncoder gone(std::move(encoder_));
}

}  // namespace lensport
