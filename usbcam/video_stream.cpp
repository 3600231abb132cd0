#include "video_stream.h"

#include "console_logger.h"

namespace lensport {

// Streaming is not built yet: StreamOn starts nothing and is stalled.
void start_video_stream(std::optional<VideoStream>& stream, const RequestState& requests,
                        uvc_request_data& response) {
  (void)stream;
  (void)requests;
  (void)response;
}

void stop_video_stream(std::optional<VideoStream>& stream) {
  if (!stream) {
    LP_WARN("Attempting to stop idle stream");
    return;
  }
  stream.reset();
}

}  // namespace lensport
