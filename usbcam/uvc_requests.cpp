/*
 * Answers the host's UVC class requests. handle_setup sorts each Setup event by type, recipient
 * and interface. Interface 0 gets fixed answers for two camera controls, and interface 1 handles
 * probe and commit. A SET_CUR on probe or commit only records its selector in pending. The next
 * handle_data call consumes that selector: probe keeps a control rebuilt from the requested
 * indices, and commit keeps the bytes as sent, for the stream start to read.
 */
#include "uvc_requests.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

#include "console_logger.h"

namespace lensport {

namespace {

// In bmRequestType, bits 5-6 hold the request type and bits 0-4 the recipient.
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientInterface = 0x01;
constexpr uint8_t kControlInterface = 0;
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kCameraTerminal = 1;
constexpr uint8_t kProcessingUnit = 2;
constexpr uint8_t kAutoExposureMode = 2;   // camera terminal selector
constexpr uint8_t kBrightness = 2;         // processing unit selector
constexpr uint8_t kProbe = 1;
constexpr uint8_t kCommit = 2;
constexpr uint32_t kFrameInterval = 666666;  // 100 ns units: 15 frames/s
constexpr uint32_t kMaxPayload = 1024;
constexpr uint32_t kPixNV21 = 0x3132564E;
// The control must be exactly 34 bytes: GET_LEN announces that size, and commit copies that many
// bytes.
constexpr size_t kControlSize = sizeof(StreamingControl);
static_assert(kControlSize == 34);

uint32_t align16(uint32_t v) { return (v + 15u) & ~15u; }

void answer(uvc_request_data& r, const void* bytes, size_t n) {
  std::memcpy(r.data, bytes, n);
  r.length = static_cast<int32_t>(n);
}

void answer_control(uvc_request_data& r, const StreamingControl& c) { answer(r, &c, kControlSize); }

void answer_u8(uvc_request_data& r, uint8_t v) { answer(r, &v, 1); }

// Sent little-endian: 50 becomes {0x32, 0x00}.
void answer_u16(uvc_request_data& r, uint16_t v) {
  const uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  answer(r, le, 2);
}

void control_interface(const usb_ctrlrequest& req, uvc_request_data& resp) {
  // The entity id is the high byte of wIndex, whose low byte names the interface; the control
  // selector is the high byte of wValue.
  const uint8_t entity = static_cast<uint8_t>(le16toh(req.wIndex) >> 8);
  const uint8_t selector = static_cast<uint8_t>(le16toh(req.wValue) >> 8);
  if (entity == kCameraTerminal && selector == kAutoExposureMode) {
    LP_INFO("Auto-Exposure");
    // Any other request on a known control leaves the switch and reaches the final warning with
    // resp untouched.
    switch (req.bRequest) {
      case UVC_GET_CUR: return answer_u8(resp, 2);
      case UVC_GET_RES: return answer_u8(resp, 3);
      case UVC_GET_DEF: return answer_u8(resp, 2);
      default: break;
    }
  } else if (entity == kProcessingUnit && selector == kBrightness) {
    LP_INFO("BRIGHTNESS");
    switch (req.bRequest) {
      case UVC_GET_CUR: return answer_u16(resp, 50);
      case UVC_GET_MIN: return answer_u16(resp, 0);
      case UVC_GET_MAX: return answer_u16(resp, 100);
      case UVC_GET_RES: return answer_u16(resp, 1);
      case UVC_GET_DEF: return answer_u16(resp, 50);
      default: break;
    }
  } else if (entity == kCameraTerminal || entity == kProcessingUnit) {
    LP_WARN("Unsupported control {}", selector);
    return;
  } else {
    LP_WARN("Unhandled control req {:02x} entity_id {} cs {}", req.bRequest, entity, selector);
    return;
  }
  LP_WARN("Unhandled control req {:02x}", req.bRequest);
}

void streaming_interface(RequestState& state, const std::vector<UvcFormat>& formats, const usb_ctrlrequest& req,
                         uvc_request_data& resp) {
  // Interface 1 handles only probe and commit; other selectors return with resp unchanged.
  const uint8_t selector = static_cast<uint8_t>(le16toh(req.wValue) >> 8);
  LP_DEBUG("Streaming request 0x{:02x} 0x{:02x}", req.bRequest, selector);
  if (selector != kProbe && selector != kCommit) {
    LP_WARN("Ignored streaming request {}", selector);
    return;
  }
  const bool probe = selector == kProbe;
  switch (req.bRequest) {
    case UVC_SET_CUR:
      // A pending selector means the data stage of the earlier SET_CUR never arrived through
      // handle_data.
      if (state.pending) {
        // Its data never came: refuse this one and start afresh, so the
        // host's next attempt goes through.
        LP_WARN("UVC_SET_CUR while selector {} is pending", *state.pending);
        state.pending.reset();
        break;
      }
      LP_INFO("UVC_SET_CUR {}", selector);
      state.pending = selector;
      // The length announces the 34-byte data stage that handle_data will receive.
      resp.length = static_cast<int32_t>(kControlSize);
      break;
    case UVC_GET_CUR: {
      LP_INFO("{}", probe ? "GET_CUR(VS_PROBE_CONTROL)" : "GET_CUR(VS_COMMIT_CONTROL)");
      // Until a probe or commit is stored, GET_CUR sends nothing back.
      const std::optional<StreamingControl>& c = probe ? state.probe : state.commit;
      if (c) answer_control(resp, *c);
      break;
    }
    case UVC_GET_MIN:
      LP_INFO("UVC_GET_MIN");
      // MIN and MAX describe the first and the last format and frame; kLastIndex is clamped to the
      // last entry of each.
      answer_control(resp, fill_streaming_control(formats, 1, 1));
      break;
    case UVC_GET_MAX:
      LP_INFO("UVC_GET_MAX");
      answer_control(resp, fill_streaming_control(formats, kLastIndex, kLastIndex));
      break;
    case UVC_GET_LEN: {
      LP_INFO("UVC_GET_LEN");
      const uint8_t len[2] = {static_cast<uint8_t>(kControlSize), 0};
      answer(resp, len, 2);
      break;
    }
    case UVC_GET_INFO:
      LP_INFO("UVC_GET_INFO");
      answer_u8(resp, 3);
      break;
    case UVC_GET_RES:
      // Only probe answers RES and DEF; on commit both cases fall through to the unknown-request
      // warning.
      if (probe) {
        LP_INFO("UVC_GET_RES");
        const uint8_t zero[kControlSize] = {};
        answer(resp, zero, kControlSize);
        break;
      }
      [[fallthrough]];
    case UVC_GET_DEF:
      if (probe) {
        LP_INFO("UVC_GET_DEF(probe)");
        // The default is format 2, frame 3, each clamped if the configuration has fewer.
        answer_control(resp, fill_streaming_control(formats, 2, 3));
        break;
      }
      [[fallthrough]];
    default:
      LP_WARN("Unknown streaming req 0x{:02x} cs {}", req.bRequest, selector);
      break;
  }
}

}  // namespace

uint32_t frame_buffer_size(uint32_t width, uint32_t height, uint32_t fourcc) {
  switch (fourcc) {
    case kPixNV12:
    case kPixNV21:
      // The product is computed in 64 bits. NV12 at 1280x720 gives 1382400; at 1920x1080 the
      // height aligns to 1088, giving 3133440.
      return static_cast<uint32_t>(static_cast<uint64_t>(align16(width)) * align16(height) * 3 / 2);
    case kPixMJPG:
      return (width > 1280 || height > 720) ? 6291456u : 1048576u;
    default:
      return 0;
  }
}

const UvcFrame* find_frame(const UvcFormat& format, uint32_t index) {
  if (format.frames.empty()) return nullptr;
  // Index 0 takes the format's default, which the lines below then resolve like any other index.
  if (index == 0) index = format.default_frame;
  if (index == kLastIndex || index > format.frames.size()) return &format.frames.back();
  // Reached only when default_frame is 0 as well.
  if (index == 0) return &format.frames.front();  // a default of 0 names no frame
  return &format.frames[index - 1];
}

StreamingControl fill_streaming_control(const std::vector<UvcFormat>& formats, uint32_t format_index,
                                        uint32_t frame_index) {
  StreamingControl c;
  // Every field not set below stays zero, including both indices when formats is empty.
  std::memset(&c, 0, sizeof c);
  c.bmHint = htole16(1);
  c.dwFrameInterval = htole32(kFrameInterval);
  c.dwMaxPayloadTransferSize = htole32(kMaxPayload);
  c.bmFramingInfo = 3;
  c.bPreferedVersion = 1;
  c.bMinVersion = 0;
  c.bMaxVersion = 1;
  if (formats.empty()) return c;
  // Format 0 means the first; larger values clamp to the last, so kLastIndex with 3 formats gives
  // position 2.
  const size_t pos = format_index == 0 ? 0 : std::min<size_t>(format_index, formats.size()) - 1;
  const UvcFormat& format = formats[pos];
  c.bFormatIndex = format.index;
  if (const UvcFrame* frame = find_frame(format, frame_index)) {
    c.bFrameIndex = frame->index;
    c.dwMaxVideoFrameSize = htole32(frame_buffer_size(frame->width, frame->height, format.pix_fmt));
  }
  return c;
}

void log_control_request(const usb_ctrlrequest& r) {
  if (!log_enabled(Severity::Warn)) return;
  LP_WARN(" bRequestType {:02X} bRequest {:02X} wValue {:04X} wIndex {:04X} wLength {}", r.bRequestType, r.bRequest,
          le16toh(r.wValue), le16toh(r.wIndex), le16toh(r.wLength));
}

void handle_setup(RequestState& state, const std::vector<UvcFormat>& formats, const usb_ctrlrequest& req,
                  uvc_request_data& resp) {
  const uint8_t type = req.bRequestType & kTypeMask;
  if (type == kTypeStandard) {
    LP_WARN("Standard request");
    log_control_request(req);
    return;
  }
  if (type != kTypeClass) {
    LP_WARN("Wrong request type {}", type);
    log_control_request(req);
    return;
  }
  if ((req.bRequestType & kRecipientMask) != kRecipientInterface) {
    LP_WARN("Recipient is not INTERFACE");
    log_control_request(req);
    return;
  }
  // The interface number is the low byte of wIndex.
  const uint8_t interface = static_cast<uint8_t>(le16toh(req.wIndex) & 0xFF);
  if (interface == kControlInterface) {
    control_interface(req, resp);
  } else if (interface == kStreamingInterface) {
    streaming_interface(state, formats, req, resp);
    const uint8_t selector = static_cast<uint8_t>(le16toh(req.wValue) >> 8);
    if (selector == kProbe || selector == kCommit) {
      write_locked(stdout, fmt::format(" => resp {}\n", resp.length), true);
    }
  } else {
    LP_WARN("Invalid interface {}", interface);
    log_control_request(req);
  }
}

void handle_data(RequestState& state, const std::vector<UvcFormat>& formats, const uvc_request_data& data) {
  const std::optional<uint8_t> pending = state.pending;
  // pending is consumed whatever the data holds, so a stray Data event cannot attach to a later
  // SET_CUR.
  state.pending.reset();
  // Bytes past the event's length count as zero.
  uint8_t bytes[sizeof data.data] = {};
  // A negative length copies nothing, and an oversized one copies only the buffer.
  const size_t n = static_cast<size_t>(std::clamp<int32_t>(data.length, 0, sizeof data.data));
  std::memcpy(bytes, data.data, n);
  if (pending == kProbe) {
    LP_INFO("Probe Stream {}", data.length);
    // Probe keeps only the format and frame index bytes at offsets 2 and 3; the rest of the
    // control is rebuilt from the configuration.
    state.probe = fill_streaming_control(formats, bytes[2], bytes[3]);
  } else if (pending == kCommit) {
    LP_INFO("Commit Stream {}", data.length);
    // Commit is stored byte for byte without checks; start_video_stream validates the indices.
    StreamingControl c;
    std::memcpy(&c, bytes, kControlSize);
    state.commit = c;
  } else {
    write_locked(stdout, fmt::format("data None {}\n", data.length), true);
  }
}

}  // namespace lensport
