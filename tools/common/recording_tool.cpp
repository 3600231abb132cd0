/*
 * Shared helpers of the recording tools: the 18-byte stream header, the OSD loop that feeds a
 * recorder with timestamped text, the shared recorder keys, the onInfoEx statistics print and
 * platform start-up. runOsd runs on its own thread and checks isRecorderRecording on each pass, so
 * it can start before recording does, and it stops only after the caller clears `running`.
 * addRecorderKeys only adds to the caller's map, so a tool may add its own keys before or after
 * it.
 */
#include "recording_tool.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "clock.h"

namespace tools {

namespace {
// 40000 us between OSD passes, or 25 passes a second.
constexpr uint64_t kOsdPeriodUs = 40000;
constexpr size_t kStreamDataSize = 512;
constexpr double kMiB = 1048576.0;
constexpr int64_t kUsPerHour = 3600000000LL;

bool localNow(struct tm* out) {
  timespec wall{};
  clk::gettime(CLOCK_REALTIME, &wall);
  return clk::local(wall.tv_sec, out);
}
}  // namespace

void fillStreamHeader(uint8_t header[kStreamHeaderLength]) {
  memset(header, 0, kStreamHeaderLength);
  header[0] = '$';
  header[1] = 'I';
  memcpy(header + 2, "ORBITA", 6);
  memcpy(header + 8, "V0.13F", 6);
  memcpy(header + 14, "CH:2", 4);
}

void runOsd(const std::shared_ptr<corva::Object>& recorder, const std::atomic<bool>& running,
            const OsdTexts& texts) {
  // start_log is a format string that takes one long: the monotonic time in microseconds.
  if (texts.start_log != nullptr) {
    timespec mono{};
    clk::gettime(CLOCK_MONOTONIC, &mono);
    __tlog(kLogNotice, texts.tag, __func__, texts.file, __LINE__, texts.start_log,
           static_cast<long>(mono.tv_sec * 1000000L + mono.tv_nsec / 1000));
  }
  // A do/while, so one pass runs even if `running` is already false.
  do {
    timespec mono{};
    clk::gettime(CLOCK_MONOTONIC, &mono);
    struct tm t {};
    localNow(&t);
    // Recording state is checked again before each of the two writes, so a recording that stops
    // between them skips only the later write.
    if (corva::isRecorderRecording(recorder)) {
      char data[kStreamDataSize];
      snprintf(data, sizeof(data), "Main %4d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      // The length counts the terminating null, so the stream data carries a C string; snprintf
      // keeps it within the 512-byte buffer.
      corva::addRecordingVideoStreamData(recorder, data, strlen(data) + 1, 0);
    }
    std::string text = corva::format("%4d/%02d/%02d %02d:%02d:%02d%s", t.tm_year + 1900, t.tm_mon + 1,
                                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, texts.text_tail);
    if (corva::isRecorderRecording(recorder)) {
      // Uses the monotonic time taken at the start of the pass, not the wall-clock time shown in
      // the text. For example, tv_sec 12 and tv_nsec 345678000 give 12345678 us.
      uint64_t stamp = static_cast<uint64_t>(mono.tv_sec) * 1000000u + mono.tv_nsec / 1000;
      corva::setRecordingText(recorder, corva::TEXT_TRACK_OSD, text, stamp);
    }
    clk::sleep_us(kOsdPeriodUs);
  } while (running.load());
}

void addRecorderKeys(corva::KeyValueMap& map, const RecorderKeys& k) {
  map["file-prefix"] = k.file_prefix;
  map["file-extension"] = k.format;
  map["driving-folder-path"] = "/mnt/extsd/DRIVING";
  map["event-folder-path"] = "/mnt/extsd/EVENT";
  map["motion-folder-path"] = "/mnt/extsd/PARKING";
  map["disable-plix-recording"] = "0";
  // strcasecmp means "AVI" or "Mp4" also match; any other format gets neither size key, and
  // size_max goes unused.
  if (strcasecmp(k.format, "avi") == 0) map["avi-strd-size-max"] = k.size_max;
  if (strcasecmp(k.format, "mp4") == 0) map["mp4-udta-size-max"] = k.size_max;
  map["file-duration-secs"] = k.file_duration;
  map["max-files"] = "0";
  map["delete-oldest-file-on-max-files"] = "1";
  map["report-media-info-ex"] = "1";
  map["event-pre-recording-seconds"] = "10";
  map["event-post-recording-seconds"] = k.post_seconds;
  map["motion-pre-recording-seconds"] = "10";
  map["motion-post-recording-seconds"] = k.post_seconds;
  map["front-camera-id"] = corva::format("%d", k.front);
  map["front-h264-profile"] = "high";
  map["front-h264-level"] = "level51";
  map["front-resolution"] = "1080p";
  map["front-bitrate"] = corva::format("%d", k.front_bitrate);
  map["front-fps"] = "30";
  map["front-h264-enable-cabac"] = "1";
  map["front-h264-keyframe-interval"] = "30";
  map["front-h264-enable-fixqp"] = "0";
  map["front-h264-fix-iqp"] = "10";
  map["front-h264-fix-pqp"] = "20";
  // When rear_enabled is false, rear, rear_bitrate, rear_profile, rear_cabac and rear_wait_keys
  // are all ignored.
  if (k.rear_enabled) {
    map["rear-camera-id"] = corva::format("%d", k.rear);
    map["rear-h264-profile"] = k.rear_profile;
    map["rear-h264-level"] = "level51";
    map["rear-resolution"] = "1080p";
    map["rear-bitrate"] = corva::format("%d", k.rear_bitrate);
    map["rear-fps"] = "30";
    map["rear-h264-enable-cabac"] = k.rear_cabac;
    map["rear-h264-keyframe-interval"] = "30";
    map["rear-h264-enable-fixqp"] = "0";
    map["rear-h264-fix-iqp"] = "10";
    map["rear-h264-fix-pqp"] = "20";
    if (k.rear_wait_keys) {
      map["rear-media-wait-timeout-secs"] = "3";
      map["rear-media-wait-timeout-notify-oneshot"] = "1";
    }
  }
  map["snd-card"] = "0";
  map["snd-dev"] = "0";
  map["snd-input-channels"] = "1";
  map["snd-input-sample-size"] = "16";
  map["snd-input-sampling-rate"] = "16000";
  map["front-osd-font-size"] = k.front_osd_font_size;
  map["rear-osd-font-size"] = "10";
  map["osd-font-face"] = "Serif";
  map["osd-text-color"] = k.osd_text_color;
  map["osd-outline-color"] = "0,0,0";
  map["osd-horz-align"] = "left";
  map["osd-vert-align"] = "bottom";
  map["osd-font-path"] = k.osd_font_path;
}

void logInfoEx(const corva::MediaInfoEx& info, const InfoExTexts& texts) {
  // recorded_us is split into hours, minutes, seconds and microseconds. For example, 3723000045 us
  // gives 1, 2, 3 and 45.
  int64_t d = info.recorded_us;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // texts.line is the format, so its conversions must match these values in order; free memory is
  // passed as a double in MiB.
  __tlog0(0x20000, texts.tag, texts.line, static_cast<int>(d / kUsPerHour), static_cast<int>(d / 60000000 % 60),
          static_cast<int>(d / 1000000 % 60), static_cast<int>(d % 1000000), info.normal.queue,
          info.normal.queue_max, info.event.queue, info.event.queue_max, info.motion.queue, info.motion.queue_max,
          info.out_normal, info.out_event, static_cast<ssize_t>(info.out_normal_bytes),
          static_cast<ssize_t>(info.out_event_bytes), info.cache_no_hits, info.buffers_available, info.buffers_total,
          corva::getFreeMemorySize() / kMiB, corva::getCPUUsage());
#pragma GCC diagnostic pop
  if (texts.cache_line)
    printf("%scache: hits#%u, nohits#%u, free#%u, gets#%u, puts#%u\r\n", texts.indent, info.cache_hits,
           info.cache_no_hits, static_cast<unsigned>(info.buffers_available), info.cache_gets, info.cache_puts);
  // A generic lambda, so the normal, motion and event counter blocks all print through one format
  // whatever their type.
  auto part = [&texts](const char* name, const auto& p) {
    printf("%s%s: video1 %u, video2 %u, meta %u, audio %u, file %u\n", texts.indent, name, p.front, p.rear, p.meta,
           p.audio, p.file);
  };
  part("recording", info.normal);
  // The normal counters always print; the motion and event counters print only when that block is
  // active.
  if (info.motion.active) part("motion", info.motion);
  if (info.event.active) part("event", info.event);
  fflush(stdout);
}

int initializePlatform(const char* plix_cache_kib) {
  corva::KeyValueMap map;
  map["plix-normal-qsize"] = "10";
  map["plix-event-qsize"] = "10";
  map["plix-cache-size"] = plix_cache_kib;
  map["media-cache-size"] = "4096";
  return corva::initialize(map);
}

}  // namespace tools
