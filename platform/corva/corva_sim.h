// Test controls of the media platform stand-in, and the layout of its clip
// files. Programs never call these; tests (and the test tools) do.
//
// Environment, read by initialize():
//   CORVA_SIM_JOURNAL     device path of the journal (one line per call)
//   CORVA_SIM_CONTROL     device path of the control file, tailed every 20 ms
//   CORVA_SIM_TIME_SCALE  factor on clip lengths and post-record times
//   CORVA_SIM_SINK        "file" or "direct" forces the clip sink
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace corva::sim {

// Applies one control line, as written into the control file:
//   fail <call> | stall front|rear|file|all on|off | shrink |
//   error <reason> <detail> | stopped <reason> | event_complete never|<ms> |
//   stop_latency <ms> | motion <cam> <value> | lane <left> <right> <byte32> |
//   crash | cars <n> | savedata | plates <n> | player_error <r> |
//   player_end | player_end_reason <r> | pip visible|hidden |
//   clips side-by-side on|off (an event and a motion clip at once) |
//   disk durations <us>,<us>,... (the next raw disk writes answer these
//   durations without a daemon)
// 0, or -1 for a line it does not know (journaled).
int inject(const std::string& line);

// Under clk::fake the stand-in's threads wait for this: it advances them by
// `ms` of sim time (reports, rotations and completions fall due in order,
// the fake clock moving with them) and returns once all of it has run.
void step(int64_t ms);

// Journal lines since the last reset, in order. A process that never
// called reset() keeps none in memory: its journal is CORVA_SIM_JOURNAL.
std::vector<std::string> journal();

enum class Sink { kAuto, kFile, kDirect };
// kAuto: the direct path on a plix.fuse mount unless the recorder map says
// "disable-plix-recording" "1", plain files elsewhere.
void setSink(Sink sink);
// How long a direct-path connect or create may go unanswered.
void setDirectTimeoutMs(int ms);
void setTimeScale(double scale);

// Back to a fresh library: stops its threads (recordings end without
// callbacks), forgets handles, settings and the journal, and from now on
// keeps the journal in memory for journal().
void reset();

// Clip files: a media header at offset 0, then records.
constexpr char kClipMagic[8] = {'C', 'R', 'V', 'S', 'I', 'M', '0', '1'};
constexpr size_t kClipHeaderSize = 512;
constexpr size_t kClipMagicAt = 0;
constexpr size_t kClipVideoTracksAt = 8;   // u32
constexpr size_t kClipFpsAt = 12;          // u32
constexpr size_t kClipStreamHeaderAt = 16;  // 18 bytes
constexpr size_t kClipAudioAt = 34;        // u16: 1 with sound
constexpr size_t kClipDurationAt = 36;     // u64 microseconds
// u64: bytes of the clip, header included. A reserved file on the card
// keeps its reserved size, so readers take the clip's end from here.
constexpr size_t kClipLengthAt = 44;
constexpr size_t kStreamHeaderSize = 18;
// Each record: track (u8), three zero bytes, frame number (u32), payload
// length (u32), sim time in ms (u32), then the payload. Video and audio
// payload byte i of frame f on track t is (f * 7 + i + t * 31) & 0xFF.
constexpr size_t kRecordHeaderSize = 16;
enum Track : uint8_t { kTrackFront = 0, kTrackRear = 1, kTrackAudio = 2, kTrackMeta = 3, kTrackText = 4 };
inline uint8_t patternByte(uint32_t frame, size_t i, uint8_t track) {
  return static_cast<uint8_t>(frame * 7u + i + track * 31u);
}

struct ClipHeader {
  uint32_t video_tracks = 0;
  uint32_t fps = 0;
  uint8_t stream_header[kStreamHeaderSize] = {};
  bool audio = false;
  uint64_t duration_us = 0;
  uint64_t length = 0;
};
void encodeClipHeader(const ClipHeader& header, uint8_t out[kClipHeaderSize]);
// False when the bytes are not a clip header.
bool decodeClipHeader(const uint8_t* in, size_t size, ClipHeader* out);

}  // namespace corva::sim
