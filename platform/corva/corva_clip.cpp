// The stand-in's clip format: header coding and the clip checker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "clip_check.h"
#include "unique_fd.h"

namespace corva::sim {

namespace {

// Reads `bytes` bytes least significant first into the low end of the result; for example, {0x34,
// 0x12} with bytes 2 gives 0x1234.
uint64_t readLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
// Stores the low `bytes` bytes of v, least significant first, so readLe of the same width gives v
// back; higher bits are dropped.
void writeLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Record fields after the track byte and its three zero bytes.
constexpr size_t kRecordFrameAt = 4;
// Each record field is a 4-byte little-endian value, so the frame occupies bytes 4-7, the length
// 8-11 and the time 12-15.
constexpr size_t kRecordLengthAt = 8;
constexpr size_t kRecordTimeAt = 12;

// Every argument is widened to unsigned long long so each %llu in fmt matches; a message longer
// than the 160-byte buffer is cut by snprintf.
std::string text(const char* fmt, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  char buf[160];
  snprintf(buf, sizeof buf, fmt, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
           static_cast<unsigned long long>(c));
  return buf;
}

// The first fault of the record at `at`, or "".
std::string recordFault(const ClipHeader& h, const uint8_t* p, uint64_t at, uint64_t end, uint32_t last_frame,
                        uint32_t last_time) {
  // Checked before any field is read, so a record that starts too close to `end` is never read
  // past it.
  if (end - at < kRecordHeaderSize) return text("record header at %llu cut by the clip's end %llu", at, end);
  uint8_t track = p[0];
  if (p[1] != 0 || p[2] != 0 || p[3] != 0) return text("record at %llu: bytes 1-3 not zero", at);
  // The rear track counts only when the header has two or more video tracks, and audio only when
  // the header's audio flag is set.
  bool known = track == kTrackFront || (track == kTrackRear && h.video_tracks >= 2) ||
               (track == kTrackAudio && h.audio) || track == kTrackMeta || track == kTrackText;
  if (!known) return text("record at %llu: track %llu not in this clip", at, track);
  auto frame = static_cast<uint32_t>(readLe(p + kRecordFrameAt, 4));
  uint64_t length = readLe(p + kRecordLengthAt, 4);
  auto time_ms = static_cast<uint32_t>(readLe(p + kRecordTimeAt, 4));
  // Compared with the room left instead of at + length, so a huge length cannot wrap the sum.
  if (length > end - at - kRecordHeaderSize)
    return text("record at %llu: payload of %llu bytes runs past the clip's end %llu", at, length, end);
  // Equal frames or times pass: both need only not decrease from one record to the next.
  if (frame < last_frame) return text("record at %llu: frame %llu after frame %llu", at, frame, last_frame);
  if (time_ms < last_time) return text("record at %llu: time %llu ms after %llu ms", at, time_ms, last_time);
  // Widened to 64 bits before multiplying; for example, 5000 ms gives 5,000,000 us, a fault when
  // duration_us is 4,000,000.
  if (uint64_t{time_ms} * 1000 > h.duration_us)
    return text("record at %llu: time %llu ms past the clip's duration of %llu us", at, time_ms, h.duration_us);
  // Records of tracks numbered above kTrackAudio end the checks here; only lower tracks have their
  // payload compared.
  if (track > kTrackAudio) return "";
  const uint8_t* body = p + kRecordHeaderSize;
  // Each payload byte must equal patternByte for its frame, its index and the track; the first
  // mismatch is reported with its offset in the payload.
  for (uint64_t i = 0; i < length; ++i)
    if (body[i] != patternByte(frame, static_cast<size_t>(i), track))
      return text("record at %llu: payload byte %llu of frame %llu differs", at, i, frame);
  return "";
}

}  // namespace

// Zeroing first leaves every byte between the fields at zero; audio is stored as 0 or 1 in two
// bytes.
void encodeClipHeader(const ClipHeader& header, uint8_t out[kClipHeaderSize]) {
  memset(out, 0, kClipHeaderSize);
  memcpy(out + kClipMagicAt, kClipMagic, sizeof kClipMagic);
  writeLe(out + kClipVideoTracksAt, header.video_tracks, 4);
  writeLe(out + kClipFpsAt, header.fps, 4);
  memcpy(out + kClipStreamHeaderAt, header.stream_header, kStreamHeaderSize);
  writeLe(out + kClipAudioAt, header.audio ? 1 : 0, 2);
  writeLe(out + kClipDurationAt, header.duration_us, 8);
  writeLe(out + kClipLengthAt, header.length, 8);
}

bool decodeClipHeader(const uint8_t* in, size_t size, ClipHeader* out) {
  // The size is checked before the magic compare, so memcmp never reads past `size`; on failure
  // `out` is left untouched.
  if (size < kClipHeaderSize || memcmp(in + kClipMagicAt, kClipMagic, sizeof kClipMagic) != 0) return false;
  out->video_tracks = static_cast<uint32_t>(readLe(in + kClipVideoTracksAt, 4));
  out->fps = static_cast<uint32_t>(readLe(in + kClipFpsAt, 4));
  memcpy(out->stream_header, in + kClipStreamHeaderAt, kStreamHeaderSize);
  out->audio = readLe(in + kClipAudioAt, 2) != 0;
  out->duration_us = readLe(in + kClipDurationAt, 8);
  out->length = readLe(in + kClipLengthAt, 8);
  return true;
}

// Walks the records from the end of the clip header up to header.length, stopping at the first
// fault; `records` counts the records that passed.
ClipCheck checkClip(const uint8_t* data, size_t size) {
  ClipCheck c;
  if (!decodeClipHeader(data, size, &c.header)) {
    c.problem = "no clip header";
    return c;
  }
  c.has_header = true;
  const uint64_t end = c.header.length;
  // A length shorter than the header would start the record walk past its own end.
  if (end < kClipHeaderSize) {
    c.problem = text("header length %llu is shorter than the header", end);
    return c;
  }
  // File bytes beyond header.length are not checked; only the length the header claims is walked.
  if (end > size) {
    c.problem = text("header gives %llu bytes, the file holds %llu", end, size);
    return c;
  }
  uint64_t at = kClipHeaderSize;
  // Both start at zero, so the first record may carry any frame and time.
  uint32_t last_frame = 0, last_time = 0;
  while (at < end) {
    const uint8_t* p = data + at;
    c.problem = recordFault(c.header, p, at, end, last_frame, last_time);
    if (!c.problem.empty()) break;
    last_frame = static_cast<uint32_t>(readLe(p + kRecordFrameAt, 4));
    last_time = static_cast<uint32_t>(readLe(p + kRecordTimeAt, 4));
    // recordFault has already bounded the length by the room left, so `at` never passes `end`.
    at += kRecordHeaderSize + readLe(p + kRecordLengthAt, 4);
    ++c.records;
  }
  // Equals `end` when every record passed; otherwise it is the offset of the faulting record.
  c.sound = at;
  return c;
}

// Reads the whole file into memory and hands it to checkClip; open, stat and read failures come
// back as a problem with no header.
ClipCheck checkClipFile(const std::string& path) {
  ClipCheck c;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || fstat(fd.get(), &st) != 0) {
    c.problem = std::string("cannot read: ") + strerror(errno);
    return c;
  }
  // The buffer is sized from fstat, and the loop below reads until exactly that many bytes are in.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    // An interrupted read is retried; a zero return means the file ended before the size fstat
    // gave.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      c.problem = std::string("cannot read: ") + (n < 0 ? strerror(errno) : "file shorter than its size");
      return c;
    }
    done += static_cast<size_t>(n);
  }
  return checkClip(bytes.data(), bytes.size());
}

}  // namespace corva::sim
