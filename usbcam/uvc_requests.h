// UVC class requests of the host: the two camera controls, and probe and
// commit of the streaming interface.
#pragma once
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "lensport_config.h"

namespace lensport {

using StreamingControl = uvc_streaming_control;

struct RequestState {
  std::optional<StreamingControl> probe;
  std::optional<StreamingControl> commit;
  std::optional<uint8_t> pending;  // selector of a SET_CUR awaiting its data
};

constexpr uint32_t kLastIndex = 0xFFFFFFFF;

// Largest size of one frame: NV12/NV21 4:2:0 with 16-aligned sides, MJPG
// 1 or 6 MiB, anything else 0.
uint32_t frame_buffer_size(uint32_t width, uint32_t height, uint32_t fourcc);

// Frame of a format: 0 the format's default, all-ones the last, else the
// position index - 1; an index past the end gives the last frame, and
// null only for a format without frames.
const UvcFrame* find_frame(const UvcFormat& format, uint32_t index);

// The 34-byte control for a format (counted from 1, all-ones the last) and
// frame. Indices out of range are clamped to the nearest valid one.
StreamingControl fill_streaming_control(const std::vector<UvcFormat>& formats, uint32_t format_index,
                                        uint32_t frame_index);

// Warn dump of a request (only when Warn is enabled).
void log_control_request(const usb_ctrlrequest& request);

// A Setup event: fills the response and updates the state.
void handle_setup(RequestState& state, const std::vector<UvcFormat>& formats, const usb_ctrlrequest& request,
                  uvc_request_data& response);
// A Data event, the data stage of a streaming SET_CUR.
void handle_data(RequestState& state, const std::vector<UvcFormat>& formats, const uvc_request_data& data);

}  // namespace lensport
