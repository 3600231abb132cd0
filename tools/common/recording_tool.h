// What sniffer and record_test share beside the command queue: the OSD
// thread body, the statistics block of onInfoEx and the stream header.
// Each tool passes its own texts.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "corva.h"

namespace tools {

constexpr int kStreamHeaderLength = 18;
// "$I", model, version, channel count; none of them terminated.
void fillStreamHeader(uint8_t header[kStreamHeaderLength]);

struct OsdTexts {
  const char* tag;        // log tag
  const char* file;       // log file name
  const char* start_log;  // logged once at start (level 4), or null
  const char* text_tail;  // after "%4d/%02d/%02d %02d:%02d:%02d"
};
// At least one pass, then while `running`: stream data and OSD text into
// the recording while it records, then 40 ms.
void runOsd(const std::shared_ptr<corva::Object>& recorder, const std::atomic<bool>& running,
            const OsdTexts& texts);

// The recorder keys the recording tools share; each tool gives its values
// and adds its own motion-detection or driver-assistance keys.
struct RecorderKeys {
  const char* format;  // file extension as typed
  int front;
  int rear;
  bool rear_enabled;  // false leaves the rear camera's keys out
  const char* file_prefix;
  const char* size_max;  // "avi-strd-size-max" or "mp4-udta-size-max"
  const char* file_duration;
  const char* post_seconds;  // event and motion post-record time
  int front_bitrate;
  int rear_bitrate;
  const char* rear_profile;
  const char* rear_cabac;
  bool rear_wait_keys;  // the rear camera's media wait time-out keys
  const char* front_osd_font_size;
  const char* osd_text_color;
  const char* osd_font_path;
};
// Adds the shared keys to `map` (not cleared).
void addRecorderKeys(corva::KeyValueMap& map, const RecorderKeys& keys);

struct InfoExTexts {
  const char* tag;
  // The statistics line: duration parts, the counters, memory and CPU.
  const char* line;
  const char* indent;  // before each stream counter line
  bool cache_line;
};
void logInfoEx(const corva::MediaInfoEx& info, const InfoExTexts& texts);

// Starts the media platform with the tools' queue sizes and a card cache of
// `plix_cache_kib`; corva::initialize's result.
int initializePlatform(const char* plix_cache_kib);

}  // namespace tools
