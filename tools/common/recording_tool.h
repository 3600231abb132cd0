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

struct InfoExTexts {
  const char* tag;
  // The statistics line: duration parts, the counters, memory and CPU.
  const char* line;
  const char* indent;  // before each stream counter line
  bool cache_line;
};
void logInfoEx(const corva::MediaInfoEx& info, const InfoExTexts& texts);

}  // namespace tools
