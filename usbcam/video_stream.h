// Streams of the gadget device: started on StreamOn from the commit
// control, stopped on StreamOff, Disconnect and device changes.
#pragma once
#include <linux/usb/g_uvc.h>

#include <optional>

#include "uvc_requests.h"

namespace lensport {

// A running stream (its buffers and capture state).
struct VideoStream {};

// Starts a stream from the commit control; on success *stream holds it.
// The response is left as it is when nothing is started (a stall).
void start_video_stream(std::optional<VideoStream>& stream, const RequestState& requests,
                        uvc_request_data& response);

// Stops the stream, when there is one.
void stop_video_stream(std::optional<VideoStream>& stream);

}  // namespace lensport
