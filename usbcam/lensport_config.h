// The gadget's settings, read once from a TOML file. Field order is the
// order of the display form and of the positional (array) form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lensport_error.h"

namespace lensport {

constexpr uint32_t kPixNV12 = 0x3231564E;  // 842094158
constexpr uint32_t kPixMJPG = 0x47504A4D;  // 1196444237

struct CaptureConfig {
  std::string device = "/dev/video0";
  uint32_t pixfmt = kPixNV12;
  std::optional<std::pair<uint32_t, uint32_t>> size;
  uint32_t buffer_count = 5;
  bool operator==(const CaptureConfig&) const = default;
};

struct UvcFrame {
  uint8_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> intervals;
  bool operator==(const UvcFrame&) const = default;
};

struct UvcFormat {
  uint8_t index = 0;
  uint8_t default_frame = 0;  // the key "default"
  uint32_t pix_fmt = 0;
  std::vector<UvcFrame> frames;
  bool operator==(const UvcFormat&) const = default;
};

struct UvcConfig {
  std::string device = "/dev/video1";
  uint32_t buffer_count = 5;
  uint16_t control_interface = 0;
  uint16_t stream_interface = 1;
  uint32_t xfer_size = 1024;
  std::vector<UvcFormat> formats;
  bool operator==(const UvcConfig&) const = default;
};

struct RecordConfig {
  bool enable = false;
  std::string directory = "/mnt/extsd";
  bool operator==(const RecordConfig&) const = default;
};

struct Config {
  CaptureConfig capture;
  UvcConfig uvc;
  RecordConfig record;
  bool operator==(const Config&) const = default;
};

// Appends a frame and numbers it by its position from 1; returns the new
// number of frames.
size_t push_frame(UvcFormat& format, uint32_t width, uint32_t height, std::vector<uint32_t> intervals = {});

// Reads the whole file text; the failure carries no detail.
Result<Config> parse_config(std::string_view text);

// One-line display form of each record.
std::string display_form(const Config& c);
std::string display_form(const CaptureConfig& c);
std::string display_form(const UvcConfig& c);
std::string display_form(const UvcFormat& c);
std::string display_form(const UvcFrame& c);
std::string display_form(const RecordConfig& c);
// A text in double quotes with its escapes.
std::string display_text(std::string_view text);

}  // namespace lensport
