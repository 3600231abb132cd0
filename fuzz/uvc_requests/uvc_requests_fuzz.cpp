// The USB host's class requests: a stream of Setup and Data events against
// the streaming formats of a configuration. Input: the first byte picks the
// formats (none, one without frames, or two formats with frames); then
// events of one kind byte (even: Setup with 8 request bytes, odd: Data with
// a 4-byte length and 60 data bytes). Every response fits its buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_tree.h"
#include "uvc_requests.h"

namespace {

std::vector<lensport::UvcFormat> formats_for(uint8_t pick) {
  std::vector<lensport::UvcFormat> formats;
  if (pick % 3 == 0) return formats;
  lensport::UvcFormat nv12;
  nv12.index = 1;
  nv12.pix_fmt = lensport::kPixNV12;
  if (pick % 3 == 1) {
    formats.push_back(nv12);
    return formats;
  }
  nv12.default_frame = 1;
  lensport::push_frame(nv12, 1280, 720, {333333, 666666});
  lensport::push_frame(nv12, 1920, 1080, {333333});
  lensport::UvcFormat mjpg;
  mjpg.index = 2;
  mjpg.pix_fmt = lensport::kPixMJPG;
  mjpg.default_frame = 2;
  lensport::push_frame(mjpg, 640, 480);
  lensport::push_frame(mjpg, 3840, 2160, {166666});
  formats.push_back(nv12);
  formats.push_back(mjpg);
  return formats;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  if (size == 0) return 0;
  const std::vector<lensport::UvcFormat> formats = formats_for(data[0]);
  lensport::RequestState state;
  size_t at = 1;
  while (at < size) {
    const uint8_t kind = data[at++];
    if ((kind & 1) == 0) {
      usb_ctrlrequest req{};
      const size_t n = size - at < sizeof req ? size - at : sizeof req;
      memcpy(&req, data + at, n);
      at += n;
      uvc_request_data resp{};
      lensport::handle_setup(state, formats, req, resp);
      if (resp.length > static_cast<int32_t>(sizeof resp.data)) {
        fprintf(stderr, "response of %d bytes in a %zu-byte buffer\n", resp.length, sizeof resp.data);
        abort();
      }
    } else {
      uvc_request_data ev{};
      const size_t n = size - at < sizeof ev ? size - at : sizeof ev;
      memcpy(&ev, data + at, n);
      at += n;
      lensport::handle_data(state, formats, ev);
    }
  }
  return 0;
}
