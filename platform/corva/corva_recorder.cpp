// Recorders of the media platform stand-in: normal clips that grow at the
// configured bitrates and rotate, event and motion clips that complete
// after their post-record time, size reports every second. Clip work and
// every callback run on the sim thread.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "corva_internal.h"
#include "devroot.h"

namespace corva {
namespace detail {

namespace {

// Period of tick(): each report and each second of clip data falls due this many ms of sim time
// after the last one, and the period is not scaled by the time scale.
constexpr int64_t kInfoPeriodMs = 1000;
// Used when event_complete_ms is -1 and the map has no event- or motion-post-recording-seconds
// value; scaledMs() then scales it.
constexpr int kDefaultPostRecordSeconds = 20;
constexpr int kDefaultFps = 30;
// In bits per second. writeSecond() divides by 8, so a missing bitrate key gives 131072 bytes per
// second on that track.
constexpr int kDefaultBitrate = 1048576;
// Audio bytes per second are rate * 2 * channels. With the defaults that is 16000 * 2 * 1 = 32000.
constexpr int kDefaultSampleRate = 16000;

// One queued metadata or text payload. tick() writes it into every open clip of the recorder at
// the next second.
struct Record {
  uint8_t track;
  std::string data;
};

// Bytes written into one clip; the reports carry them as 32-bit counts.
struct ClipSizes {
  // Set once openClip() has written the first header. partOf() reports 0 for a side clip that is
  // not open.
  bool active = false;
  // front, rear, audio and meta count generated payload bytes, even while the file is stalled.
  // file starts at the header size and grows only by bytes the sink accepted.
  uint64_t front = 0, rear = 0, meta = 0, audio = 0, file = 0;
};

struct Clip {
  std::string path;  // device path
  std::unique_ptr<ClipSink> sink;
  // Sim time when the clip was created. It is the base for header durations and for each record's
  // time field.
  int64_t start_ms = 0;
  // Running frame number that carries over from one second to the next; 30 fps advances it by 30
  // per tick.
  uint32_t frame = 0;
  ClipSizes sizes;
  // Set when a sink failure has been reported. After that, writes stop and finishClip() skips the
  // final header.
  bool failed = false;
  // Taken from Recorder::next_serial. Delayed rotations and completions compare it so they act
  // only on the clip they were scheduled for.
  uint64_t serial = 0;
};

// Created by createRecorder(), which keeps a weak pointer in `recorders`. Timers hold shared
// pointers, so a recorder outlives its handle while tasks are pending.
struct Recorder : Handle {
  Recorder(std::string folder_, KeyValueMap map_)
      : Handle(nextHandleId(), "recorder"), folder(std::move(folder_)), map(std::move(map_)) {}

  const std::string folder;
  // Guarded by rec_mutex.
  KeyValueMap map;
  // observer and source are stored by startNormal() and read through callbacksOf(), so every
  // callback uses a copy taken under rec_mutex.
  std::shared_ptr<MediaObserver> observer;
  void* source = nullptr;
  // Copied from the startRecording() header. Each later clip header, event and motion clips
  // included, embeds it.
  uint8_t stream_header[sim::kStreamHeaderSize] = {};
  // Filled by addRecordingVideoStreamData() and setRecordingText(). tick() swaps it out under the
  // lock, so callers can keep queuing while clips are written.
  std::vector<Record> pending;
  std::string clip_path;  // the normal clip, for the journal
  // Set by the "shrink" control. The next tick halves the reported normal front, rear and file
  // sizes once and clears the flag; the clip's own counters stay as they are.
  bool shrink_next = false;

  // These flags are atomic so caller threads can test them without rec_mutex. Only sim-thread code
  // changes them, apart from startNormal's preconditions, which only read them.
  std::atomic<bool> recording{false};
  std::atomic<bool> event_on{false};
  std::atomic<bool> motion_on{false};

  // Sim thread only.
  std::unique_ptr<Clip> normal, event, motion;
  // tick() and rotate() capture the value current when they were posted and return if it has
  // changed since.
  uint64_t gen = 0;  // a new start or a stop makes pending timers stale
  // Starts at 1, so a serial of 0 in scheduleRotation() means no normal clip.
  uint64_t next_serial = 1;
  // Base of recorded_us. Unlike a clip's start_ms, it does not change on rotation.
  int64_t recording_start_ms = 0;
};

std::mutex rec_mutex;  // guards the list, the controls and the recorders' guarded fields
std::vector<std::weak_ptr<Recorder>> recorders;
// front and rear skip generating those tracks. file keeps the counters growing but appends
// nothing.
bool stall_front = false, stall_rear = false, stall_file = false;
// Values of 0 or more are used as a delay in ms as they are, without the time scale. -2 posts no
// completion timer, so the clip runs until it is stopped.
int64_t event_complete_ms = -1;  // -1: from the map; -2: never
// stopRecording() sleeps this long on the caller's thread before it looks at the recorder.
int64_t stop_latency_ms = 0;
// Lets an event and a motion clip run at once (the test tools ask for it);
// the recorders see the default refusal.
bool clips_side_by_side = false;

// A missing or empty value gives the fallback. Any other value goes through atoi, so text such as
// "abc" gives 0, not the fallback.
int intKey(const KeyValueMap& map, const char* key, int fallback) {
  auto it = map.find(key);
  return it == map.end() || it->second.empty() ? fallback : atoi(it->second.c_str());
}

// The rear camera is on only for a non-empty value whose atoi is at least 0. A missing key or "-1"
// turns it off; a non-numeric value reads as 0 and turns it on.
bool rearOn(const KeyValueMap& map) {
  auto it = map.find("rear-camera-id");
  return it != map.end() && !it->second.empty() && atoi(it->second.c_str()) >= 0;
}

// Sound is on unless the value is exactly "-1", so a missing key means on.
bool soundOn(const KeyValueMap& map) {
  auto it = map.find("snd-card");
  return it == map.end() || it->second != "-1";
}

// The device path is mapped through devroot::path(). An empty parent counts as missing.
bool parentExists(const std::string& device_path) {
  std::string parent = corva::dirName(device_path);
  struct stat st {};
  return !parent.empty() && stat(devroot::path(parent).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Skips expired entries and destroyed recorders. It returns strong references, so callers work on
// them after the lock is released.
std::vector<std::shared_ptr<Recorder>> liveRecorders() {
  std::lock_guard<std::mutex> lock(rec_mutex);
  std::vector<std::shared_ptr<Recorder>> out;
  for (auto& w : recorders)
    if (auto r = w.lock(); r && !r->destroyed.load()) out.push_back(r);
  return out;
}

struct Callbacks {
  std::shared_ptr<MediaObserver> observer;
  void* source = nullptr;
};
// Snapshot taken under the lock; callers then invoke the observer with rec_mutex not held.
Callbacks callbacksOf(Recorder& rec) {
  std::lock_guard<std::mutex> lock(rec_mutex);
  return {rec.observer, rec.source};
}

// Low byte first. For example, v = 0x0102 with 4 bytes writes 02 01 00 00.
void writeLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes the map and stream header under the lock, then builds the header outside it.
std::vector<uint8_t> headerBytes(Recorder& rec, const Clip& clip, int64_t now_ms) {
  sim::ClipHeader h;
  KeyValueMap map;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    map = rec.map;
    memcpy(h.stream_header, rec.stream_header, sizeof h.stream_header);
  }
  h.video_tracks = rearOn(map) ? 2 : 1;
  h.fps = static_cast<uint32_t>(intKey(map, "front-fps", kDefaultFps));
  h.audio = soundOn(map);
  // Clamped at 0. A clip started at 1000 ms and finished at 3500 ms gets 2500000 us.
  h.duration_us = static_cast<uint64_t>(std::max<int64_t>(now_ms - clip.start_ms, 0)) * 1000;
  // A fresh clip whose file count is still 0 reports at least the 512 header bytes.
  h.length = std::max<uint64_t>(clip.sizes.file, sim::kClipHeaderSize);
  std::vector<uint8_t> out(sim::kClipHeaderSize);
  sim::encodeClipHeader(h, out.data());
  return out;
}

// Creates the clip with its first header; null on failure (journaled).
std::unique_ptr<Clip> openClip(Recorder& rec, const std::string& path, bool event) {
  if (!parentExists(path)) {
    journal("clip %s not created: no such folder", path.c_str());
    return nullptr;
  }
  KeyValueMap map;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    map = rec.map;
  }
  auto clip = std::make_unique<Clip>();
  clip->path = path;
  clip->sink = makeSink(path, map, event);
  clip->start_ms = simThread().nowMs();
  clip->serial = rec.next_serial++;
  int r = clip->sink->create(path);
  if (r == 0) {
    std::vector<uint8_t> h = headerBytes(rec, *clip, clip->start_ms);
    r = clip->sink->writeHeader(h.data(), h.size(), true);
    // Header write failed after a successful create, so the sink is closed before returning null.
    if (r != 0) clip->sink->close();
  }
  if (r != 0) {
    // Sinks return negative errno values, so strerror() is given -r.
    journal("clip %s not created: %s", path.c_str(), strerror(-r));
    return nullptr;
  }
  clip->sizes.active = true;
  // Appends add to this figure, so the file count always includes the header.
  clip->sizes.file = sim::kClipHeaderSize;
  journal("clip %s created", path.c_str());
  return clip;
}

// The final header, then the close; the sink's close returns once the clip
// is final on the card.
void finishClip(Recorder& rec, Clip& clip) {
  // A failed clip's sink was already closed when the failure was reported, so no final header is
  // written. The journaled duration is in microseconds.
  int64_t now = simThread().nowMs();
  if (!clip.failed) {
    std::vector<uint8_t> h = headerBytes(rec, clip, now);
    clip.sink->writeHeader(h.data(), h.size(), false);
  }
  clip.sink->close();
  journal("clip %s closed duration=%lld length=%llu", clip.path.c_str(),
          static_cast<long long>(std::max<int64_t>(now - clip.start_ms, 0) * 1000),
          static_cast<unsigned long long>(std::max<uint64_t>(clip.sizes.file, sim::kClipHeaderSize)));
}

// Grows `out` by a 16-byte record header plus the payload. resize() zero-fills bytes 1 to 3. With
// null data the payload follows the sim::patternByte() pattern. The length field keeps only the
// low 32 bits of size.
void appendRecord(std::vector<uint8_t>* out, uint8_t track, uint32_t frame, uint32_t time_ms, const uint8_t* data,
                  size_t size) {
  size_t at = out->size();
  out->resize(at + sim::kRecordHeaderSize + size);
  uint8_t* p = out->data() + at;
  p[0] = track;
  writeLe(p + 4, frame, 4);
  writeLe(p + 8, size, 4);
  writeLe(p + 12, time_ms, 4);
  if (data != nullptr) {
    memcpy(p + sim::kRecordHeaderSize, data, size);
  } else {
    for (size_t i = 0; i < size; ++i) p[sim::kRecordHeaderSize + i] = sim::patternByte(frame, i, track);
  }
}

// Reports a failure of the clip's sink once and ends the clip.
void checkFailure(Recorder& rec, Clip& clip) {
  // The failed flag makes the report happen once per clip, however many seconds follow.
  if (clip.failed) return;
  media_report_reason_t reason = clip.sink->failure();
  if (reason == MEDIA_REPORT_NONE) return;
  clip.failed = true;
  journal("clip %s failed: %d(%s)", clip.path.c_str(), reason, mediaReportReasonString(reason));
  clip.sink->close();
  Callbacks cb = callbacksOf(rec);
  if (cb.observer) cb.observer->onError(cb.source, reason, nullptr);
}

// One second of media into the clip.
void writeSecond(Recorder& rec, Clip& clip, const std::vector<Record>& records, int64_t now_ms) {
  // A failure the sink detected since the last second is reported before any new data is built.
  checkFailure(rec, clip);
  if (clip.failed) return;
  KeyValueMap map;
  bool s_front, s_rear, s_file;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    map = rec.map;
    s_front = stall_front;
    s_rear = stall_rear;
    s_file = stall_file;
  }
  // At least 1 fps, so the share() division below cannot divide by zero.
  int fps = std::max(1, intKey(map, "front-fps", kDefaultFps));
  int64_t front_bytes = intKey(map, "front-bitrate", kDefaultBitrate) / 8;
  int64_t rear_bytes = rearOn(map) ? intKey(map, "rear-bitrate", kDefaultBitrate) / 8 : 0;
  int64_t audio_bytes = soundOn(map) ? intKey(map, "snd-input-sampling-rate", kDefaultSampleRate) * 2 *
                                           std::max(1, intKey(map, "snd-input-channels", 1))
                                     : 0;
  // Milliseconds since the clip's start, truncated to 32 bits to match the record field.
  auto time_ms = static_cast<uint32_t>(now_ms - clip.start_ms);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(front_bytes + rear_bytes + audio_bytes) + 4096);
  // Each frame gets an equal share and the last frame takes the remainder. Example: 131072 bytes
  // at 30 fps gives 4369 per frame and 4371 for the last, 131072 in all.
  for (int f = 0; f < fps; ++f) {
    uint32_t frame = clip.frame++;
    auto share = [&](int64_t total) { return static_cast<size_t>(total / fps + (f == fps - 1 ? total % fps : 0)); };
    if (!s_front && front_bytes > 0) {
      appendRecord(&out, sim::kTrackFront, frame, time_ms, nullptr, share(front_bytes));
      clip.sizes.front += share(front_bytes);
    }
    if (!s_rear && rear_bytes > 0) {
      appendRecord(&out, sim::kTrackRear, frame, time_ms, nullptr, share(rear_bytes));
      clip.sizes.rear += share(rear_bytes);
    }
  }
  // One audio record per second, numbered with the frame after the last video frame of this
  // second.
  if (audio_bytes > 0) {
    appendRecord(&out, sim::kTrackAudio, clip.frame, time_ms, nullptr, static_cast<size_t>(audio_bytes));
    clip.sizes.audio += static_cast<uint64_t>(audio_bytes);
  }
  // Every open clip gets the same queued records, so metadata appears in normal, event and motion
  // clips alike.
  for (const Record& r : records) {
    appendRecord(&out, r.track, clip.frame, time_ms, reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size());
    clip.sizes.meta += r.data.size();
  }
  // A stalled file, or a second with all tracks off and nothing queued, appends nothing. The file
  // size then stays put while the other counters have already grown.
  if (s_file || out.empty()) return;
  int r = clip.sink->append(out.data(), out.size());
  if (r != 0) {
    // When the sink gives no reason, the append error is reported as a write failure. Otherwise
    // checkFailure() reports the sink's own reason.
    if (clip.sink->failure() == MEDIA_REPORT_NONE) {
      clip.failed = true;
      journal("clip %s failed: %s", clip.path.c_str(), strerror(-r));
      clip.sink->close();
      Callbacks cb = callbacksOf(rec);
      if (cb.observer) cb.observer->onError(cb.source, MEDIA_REPORT_FILE_WRITE_FAILED, nullptr);
    } else {
      checkFailure(rec, clip);
    }
    return;
  }
  // Only bytes the sink accepted count toward the file size that goes into the header and the
  // reports.
  clip.sizes.file += out.size();
}

std::string proposedPath(Recorder& rec) {
  KeyValueMap map;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    map = rec.map;
  }
  struct tm tm {};
  clk::local(clk::now(), &tm);
  auto value = [&](const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };
  return corva::format("%s/%s%04d%02d%02d_%02d%02d%02d_%c.%s", rec.folder.c_str(), value("file-prefix").c_str(),
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       rearOn(map) ? 'D' : 'F', value("file-extension").c_str());
}

// Asks the observer for the name and creates the normal clip.
std::unique_ptr<Clip> newNormalClip(Recorder& rec) {
  KeyValueMap map;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    map = rec.map;
  }
  std::string path = proposedPath(rec);
  Callbacks cb = callbacksOf(rec);
  if (cb.observer) cb.observer->queryNewFilePath(cb.source, RECORDING_MODE_NORMAL, rearOn(map), soundOn(map), path);
  journal("queryNewFilePath #%d -> %s", rec.id, path.c_str());
  auto clip = openClip(rec, path, false);
  std::lock_guard<std::mutex> lock(rec_mutex);
  rec.clip_path = clip ? path : std::string();
  return clip;
}

// Rounds to the nearest ms. For example, 60 s at time scale 0.5 gives 30000.
int64_t scaledMs(double seconds) {
  return static_cast<int64_t>(seconds * 1000.0 * settings().time_scale + 0.5);
}

void scheduleRotation(const std::shared_ptr<Recorder>& rec);

// Drops a timer from an earlier start or stop, or one scheduled for a normal clip that has since
// been replaced. With no normal clip (a creation that failed), rotation tries again.
void rotate(const std::shared_ptr<Recorder>& rec, uint64_t gen, uint64_t serial) {
  if (rec->gen != gen || !rec->recording.load()) return;
  if (rec->normal && rec->normal->serial != serial) return;
  if (rec->normal) finishClip(*rec, *rec->normal);
  rec->normal = newNormalClip(*rec);
  Callbacks cb = callbacksOf(*rec);
  // When the new clip cannot be created, recording goes on without a normal clip: the observer
  // gets FILE_CREATE_FAILED, and the next rotation is still scheduled.
  if (rec->normal) {
    if (cb.observer) cb.observer->onFileChanged(cb.source, rec->normal->path);
  } else if (cb.observer) {
    cb.observer->onError(cb.source, MEDIA_REPORT_FILE_CREATE_FAILED, nullptr);
  }
  scheduleRotation(rec);
}

void scheduleRotation(const std::shared_ptr<Recorder>& rec) {
  int seconds;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    seconds = intKey(rec->map, "file-duration-secs", 0);
  }
  // With file-duration-secs missing, 0 or negative, clips never rotate.
  if (seconds <= 0) return;
  uint64_t gen = rec->gen;
  // A serial of 0 stands for no normal clip, matching rotate()'s check.
  uint64_t serial = rec->normal ? rec->normal->serial : 0;
  simThread().post(scaledMs(seconds), [rec, gen, serial] { rotate(rec, gen, serial); }, true);
}

// Casts to 32 bits, so counts past 4 GiB wrap in the reports.
template <class Info>
void fillSizes(const ClipSizes& s, Info* out) {
  out->front = static_cast<uint32_t>(s.front);
  out->rear = static_cast<uint32_t>(s.rear);
  out->meta = static_cast<uint32_t>(s.meta);
  out->audio = static_cast<uint32_t>(s.audio);
  out->file = static_cast<uint32_t>(s.file);
}

// A recorder without that clip reports a zeroed part with active 0.
MediaPartInfo partOf(const std::unique_ptr<Clip>& clip) {
  MediaPartInfo part;
  if (!clip) return part;
  part.active = clip->sizes.active ? 1 : 0;
  fillSizes(clip->sizes, &part);
  return part;
}

// Returns if a start or stop happened since it was posted. Otherwise it writes one second into
// every open clip, reports, and reposts itself with the same generation.
void tick(const std::shared_ptr<Recorder>& rec, uint64_t gen) {
  if (rec->gen != gen || !rec->recording.load()) return;
  int64_t now = simThread().nowMs();
  std::vector<Record> records;
  bool shrink;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    records.swap(rec->pending);
    shrink = rec->shrink_next;
    rec->shrink_next = false;
  }
  for (auto* clip : {&rec->normal, &rec->event, &rec->motion})
    if (*clip) writeSecond(*rec, **clip, records, now);
  MediaInfoEx ex;
  if (rec->normal) {
    ex.normal_active = rec->normal->sizes.active ? 1 : 0;
    fillSizes(rec->normal->sizes, &ex.normal);
  }
  ex.event = partOf(rec->event);
  ex.motion = partOf(rec->motion);
  // Only the reported normal sizes are halved. The clip keeps its true counters, so the following
  // report jumps back up.
  if (shrink) {
    ex.normal.front /= 2;
    ex.normal.rear /= 2;
    ex.normal.file /= 2;
  }
  // recorded_us counts from the recording's start, while info.duration counts from the current
  // normal clip's start and restarts at each rotation.
  ex.recorded_us = (now - rec->recording_start_ms) * 1000;
  MediaInfo info;
  info.duration = rec->normal ? (now - rec->normal->start_ms) * 1000 : 0;
  info.position = info.duration;
  Callbacks cb = callbacksOf(*rec);
  if (cb.observer) {
    cb.observer->onInfoEx(cb.source, ex);
    cb.observer->onInfo(cb.source, info);
  }
  simThread().post(kInfoPeriodMs, [rec, gen] { tick(rec, gen); });
}

// Ends the event or motion clip; `notify` calls the completion callback.
void completeSide(const std::shared_ptr<Recorder>& rec, bool motion, media_report_reason_t reason, bool notify) {
  std::unique_ptr<Clip>& clip = motion ? rec->motion : rec->event;
  if (!clip) return;
  std::string path = clip->path;
  finishClip(*rec, *clip);
  clip.reset();
  (motion ? rec->motion_on : rec->event_on) = false;
  journal("%s clip %s completed", motion ? "motion" : "event", path.c_str());
  Callbacks cb = callbacksOf(*rec);
  if (!notify || !cb.observer) return;
  if (motion)
    cb.observer->onMotionRecordingCompleted(cb.source, reason, path);
  else
    cb.observer->onEventRecordingCompleted(cb.source, reason, path);
}

// Stops the normal recording and its side clips on the sim thread.
void stopOnSim(const std::shared_ptr<Recorder>& rec, bool notify) {
  // Incrementing gen first turns pending ticks and rotations into no-ops. Pending side completions
  // find their clip gone and do nothing.
  ++rec->gen;
  completeSide(rec, false, MEDIA_REPORT_STOPPED_BY_USER, notify);
  completeSide(rec, true, MEDIA_REPORT_STOPPED_BY_USER, notify);
  if (rec->normal) finishClip(*rec, *rec->normal);
  rec->normal.reset();
  rec->recording = false;
  std::lock_guard<std::mutex> lock(rec_mutex);
  rec->clip_path.clear();
  rec->pending.clear();
}

std::string headerText(const void* header, int length) {
  if (header == nullptr || length <= 0) return "";
  return printable(header, static_cast<size_t>(length));
}

// Null unless the library is ready and the handle is a recorder.
std::shared_ptr<Recorder> recorderFor(const char* call, const std::shared_ptr<Object>& object) {
  if (!ready(call)) return nullptr;
  return as<Recorder>(call, object);
}

// By default, either running side clip blocks both kinds. With clips_side_by_side set, only a clip
// of the same kind blocks.
bool sideRefused(const Recorder& rec, bool motion) {
  bool side_by_side;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    side_by_side = clips_side_by_side;
  }
  if (side_by_side) return (motion ? rec.motion_on : rec.event_on).load();
  return rec.event_on.load() || rec.motion_on.load();
}

// The checks run in this order: handle, an 18-byte header, injected failure, normal recording
// running, side refusal. The clip itself is opened on the sim thread, and `result` is read once
// run() returns.
int startSide(const char* call, const std::shared_ptr<Object>& recorder, const std::string& path, const void* header,
              int length, bool motion) {
  journal("%s %s path=%s header=%s len=%d", call, handleText(recorder).c_str(), path.c_str(),
          headerText(header, length).c_str(), length);
  auto rec = recorderFor(call, recorder);
  if (!rec) return -1;
  if (length != static_cast<int>(sim::kStreamHeaderSize) || header == nullptr) {
    misuse(call, "stream header length is not 18");
    return -1;
  }
  if (injectedFailure(call)) return -1;
  if (!rec->recording.load()) {
    journal("%s refused: normal recording does not run", call);
    return -1;
  }
  if (sideRefused(*rec, motion)) {
    journal("%s refused: an event or motion clip runs", call);
    return -1;
  }
  int result = -1;
  simThread().run([&] {
    // Checked again because a stop may have been queued on the sim thread between the caller's
    // check and this task.
    if (!rec->recording.load()) return;
    auto clip = openClip(*rec, path, true);
    if (!clip) return;
    (motion ? rec->motion : rec->event) = std::move(clip);
    (motion ? rec->motion_on : rec->event_on) = true;
    result = 0;
    int64_t post_ms;
    {
      std::lock_guard<std::mutex> lock(rec_mutex);
      post_ms = event_complete_ms;
      if (post_ms == -1)
        post_ms = scaledMs(intKey(rec->map, motion ? "motion-post-recording-seconds" : "event-post-recording-seconds",
                                  kDefaultPostRecordSeconds));
    }
    uint64_t serial = (motion ? rec->motion : rec->event)->serial;
    // Posted, not called inline, so the started callback runs as a later sim task.
    simThread().post(0, [rec, motion, path] {
      Callbacks cb = callbacksOf(*rec);
      if (!cb.observer) return;
      if (motion)
        cb.observer->onMotionRecordingStarted(cb.source, MEDIA_REPORT_NONE, path);
      else
        cb.observer->onEventRecordingStarted(cb.source, MEDIA_REPORT_NONE, path);
    });
    if (post_ms >= 0)
      simThread().post(post_ms, [rec, motion, serial] {
        const std::unique_ptr<Clip>& c = motion ? rec->motion : rec->event;
        if (c && c->serial == serial) completeSide(rec, motion, MEDIA_REPORT_NONE, true);
      }, true);
  });
  return result;
}

// Returns -1 if that kind of clip is not running. If the clip finished between the check and the
// task, completeSide() does nothing and 0 is still returned.
int stopSide(const char* call, const std::shared_ptr<Object>& recorder, bool motion) {
  journal("%s %s", call, handleText(recorder).c_str());
  auto rec = recorderFor(call, recorder);
  if (!rec || injectedFailure(call)) return -1;
  if (!(motion ? rec->motion_on : rec->event_on).load()) return -1;
  simThread().run([&] { completeSide(rec, motion, MEDIA_REPORT_STOPPED_BY_USER, true); });
  return 0;
}

// The member pointer picks which atomic flag is read. The result is false for a bad handle or an
// injected failure.
bool sideQuery(const char* call, const std::shared_ptr<Object>& recorder, const std::atomic<bool> Recorder::*flag) {
  auto rec = recorderFor(call, recorder);
  bool on = rec && !injectedFailure(call) && ((*rec).*flag).load();
  journal("%s %s -> %d", call, handleText(recorder).c_str(), on ? 1 : 0);
  return on;
}

// The observer, source and stream header are stored before the sim task runs. If the clip cannot
// be created, they stay stored, recording stays false, and -1 is returned.
int startNormal(const std::shared_ptr<Object>& recorder, const std::shared_ptr<MediaObserver>& observer,
                void* source, const char* flag_text, const void* header, int length) {
  journal("startRecording %s%s header=%s len=%d", handleText(recorder).c_str(), flag_text,
          headerText(header, length).c_str(), length);
  auto rec = recorderFor("startRecording", recorder);
  if (!rec) return -1;
  if (length != static_cast<int>(sim::kStreamHeaderSize) || header == nullptr) {
    misuse("startRecording", "stream header length is not 18");
    return -1;
  }
  if (injectedFailure("startRecording")) return -1;
  if (rec->recording.load()) {
    misuse("startRecording", "already recording");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    rec->observer = observer;
    rec->source = source;
    memcpy(rec->stream_header, header, sim::kStreamHeaderSize);
    rec->pending.clear();
  }
  int result = -1;
  simThread().run([&] {
    // Bumping the generation first invalidates timers left over from any earlier recording.
    ++rec->gen;
    rec->normal = newNormalClip(*rec);
    if (!rec->normal) return;
    rec->recording = true;
    rec->recording_start_ms = simThread().nowMs();
    result = 0;
    uint64_t gen = rec->gen;
    std::string path = rec->normal->path;
    simThread().post(0, [rec, path] {
      Callbacks cb = callbacksOf(*rec);
      if (cb.observer) cb.observer->onStarted(cb.source, path);
    });
    // The first report and second of data arrive one period after the start, not immediately.
    simThread().post(kInfoPeriodMs, [rec, gen] { tick(rec, gen); });
    scheduleRotation(rec);
  });
  return result;
}

}  // namespace

// Expects at least one word. A false return means the line was not recognised. Any value other
// than "on" counts as off.
bool recorderControl(const std::vector<std::string>& w) {
  auto on = [](const std::string& s) { return s == "on"; };
  if (w[0] == "stall" && w.size() == 3) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    bool v = on(w[2]);
    if (w[1] == "front" || w[1] == "all") stall_front = v;
    if (w[1] == "rear" || w[1] == "all") stall_rear = v;
    if (w[1] == "file" || w[1] == "all") stall_file = v;
    // An unknown stall target changes nothing and returns false.
    return w[1] == "front" || w[1] == "rear" || w[1] == "file" || w[1] == "all";
  }
  if (w[0] == "clips" && w.size() == 3 && w[1] == "side-by-side") {
    std::lock_guard<std::mutex> lock(rec_mutex);
    clips_side_by_side = on(w[2]);
    return true;
  }
  if (w[0] == "shrink" && w.size() == 1) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    // Marks every registered recorder, including destroyed ones still held elsewhere.
    for (auto& weak : recorders)
      if (auto r = weak.lock()) r->shrink_next = true;
    return true;
  }
  if (w[0] == "event_complete" && w.size() == 2) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    // "never" maps to -2. Any other text goes through atoi and is clamped at 0, so non-numeric
    // text means immediate completion.
    event_complete_ms = w[1] == "never" ? -2 : std::max(0, atoi(w[1].c_str()));
    return true;
  }
  if (w[0] == "stop_latency" && w.size() == 2) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    stop_latency_ms = std::max(0, atoi(w[1].c_str()));
    return true;
  }
  // Posted to each live recorder; only one that is recording reacts. "error" reports and leaves
  // the recording running. "stopped" stops without completion callbacks, then sends onStopped with
  // the given reason.
  if ((w[0] == "error" && w.size() == 3) || (w[0] == "stopped" && w.size() == 2)) {
    auto reason = static_cast<media_report_reason_t>(atoi(w[1].c_str()));
    bool error = w[0] == "error";
    intptr_t detail = error ? atoi(w[2].c_str()) : 0;
    for (auto& rec : liveRecorders()) {
      simThread().post(0, [rec, reason, error, detail] {
        if (!rec->recording.load()) return;
        // Taken before stopOnSim() so the stopped callback still reaches the observer.
        Callbacks cb = callbacksOf(*rec);
        if (!error) stopOnSim(rec, false);
        if (!cb.observer) return;
        if (error)
          cb.observer->onError(cb.source, reason, reinterpret_cast<void*>(detail));
        else
          cb.observer->onStopped(cb.source, reason, nullptr);
      });
    }
    return true;
  }
  return false;
}

// Stops without any callbacks, waiting on each recorder's sim task in turn.
void stopAllRecordings() {
  for (auto& rec : liveRecorders())
    if (rec->recording.load()) simThread().run([&] { stopOnSim(rec, false); });
}

void resetRecorders() {
  // Calls stopOnSim() on the calling thread, not through simThread().
  for (auto& rec : liveRecorders()) stopOnSim(rec, false);
  std::lock_guard<std::mutex> lock(rec_mutex);
  recorders.clear();
  stall_front = stall_rear = stall_file = false;
  event_complete_ms = -1;
  stop_latency_ms = 0;
  clips_side_by_side = false;
}

}  // namespace detail

using namespace detail;

// Refuses unless the folder exists as a directory under the device root. The map is stored as
// given.
std::shared_ptr<Object> createRecorder(const std::string& folder, const KeyValueMap& map) {
  journal("createRecorder folder=%s map=%s", folder.c_str(), mapText(map).c_str());
  if (!ready("createRecorder") || injectedFailure("createRecorder")) return nullptr;
  struct stat st {};
  if (stat(devroot::path(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    journal("createRecorder refused: no folder %s", folder.c_str());
    return nullptr;
  }
  auto rec = std::make_shared<Recorder>(folder, map);
  std::lock_guard<std::mutex> lock(rec_mutex);
  recorders.push_back(rec);
  journal("createRecorder -> #%d", rec->id);
  return rec;
}

// Stops without callbacks before marking the recorder destroyed, so liveRecorders() no longer
// returns it.
int destroyRecorder(const std::shared_ptr<Object>& recorder) {
  journal("destroyRecorder %s", handleText(recorder).c_str());
  auto rec = recorderFor("destroyRecorder", recorder);
  if (!rec || injectedFailure("destroyRecorder")) return -1;
  simThread().run([&] { stopOnSim(rec, false); });
  rec->destroyed = true;
  return 0;
}

int startRecording(const std::shared_ptr<Object>& recorder, const std::shared_ptr<MediaObserver>& observer,
                   void* source, const void* header, int length) {
  return startNormal(recorder, observer, source, "", header, length);
}

int startRecording(const std::shared_ptr<Object>& recorder, const std::shared_ptr<MediaObserver>& observer,
                   void* source, bool flag, const void* header, int length) {
  return startNormal(recorder, observer, source, flag ? " flag=1" : " flag=0", header, length);
}

// The latency sleep comes before the recording check. A recorder that is not recording returns 0.
// onStopped is posted after stopOnSim(), so side-clip completion callbacks come first.
int stopRecording(const std::shared_ptr<Object>& recorder) {
  journal("stopRecording %s", handleText(recorder).c_str());
  auto rec = recorderFor("stopRecording", recorder);
  if (!rec || injectedFailure("stopRecording")) return -1;
  int64_t latency;
  {
    std::lock_guard<std::mutex> lock(rec_mutex);
    latency = stop_latency_ms;
  }
  if (latency > 0) clk::sleep_ms(static_cast<uint64_t>(latency));
  if (!rec->recording.load()) return 0;
  simThread().run([&] {
    if (!rec->recording.load()) return;
    stopOnSim(rec, true);
    simThread().post(0, [rec] {
      Callbacks cb = callbacksOf(*rec);
      if (cb.observer) cb.observer->onStopped(cb.source, MEDIA_REPORT_NONE, nullptr);
    });
  });
  return 0;
}

bool isRecorderRecording(const std::shared_ptr<Object>& recorder) {
  return sideQuery("isRecorderRecording", recorder, &Recorder::recording);
}

int startEventRecording(const std::shared_ptr<Object>& recorder, const std::string& path, const void* header,
                        int length) {
  return startSide("startEventRecording", recorder, path, header, length, false);
}
int stopEventRecording(const std::shared_ptr<Object>& recorder) {
  return stopSide("stopEventRecording", recorder, false);
}
bool isEventRecording(const std::shared_ptr<Object>& recorder) {
  return sideQuery("isEventRecording", recorder, &Recorder::event_on);
}
// Reads the same flag as isEventRecording().
bool isEventRunning(const std::shared_ptr<Object>& recorder) {
  return sideQuery("isEventRunning", recorder, &Recorder::event_on);
}
int startMotionRecording(const std::shared_ptr<Object>& recorder, const std::string& path, const void* header,
                         int length) {
  return startSide("startMotionRecording", recorder, path, header, length, true);
}
int stopMotionRecording(const std::shared_ptr<Object>& recorder) {
  return stopSide("stopMotionRecording", recorder, true);
}
bool isMotionRecording(const std::shared_ptr<Object>& recorder) {
  return sideQuery("isMotionRecording", recorder, &Recorder::motion_on);
}

// Merges keys: existing ones are overwritten and none are removed. Changes apply when the values
// are next read, for example bitrates at the next tick and file duration at the next scheduled
// rotation.
int changeRecorderParameters(const std::shared_ptr<Object>& recorder, const KeyValueMap& map) {
  journal("changeRecorderParameters %s %s", handleText(recorder).c_str(), mapText(map).c_str());
  auto rec = recorderFor("changeRecorderParameters", recorder);
  if (!rec || injectedFailure("changeRecorderParameters")) return -1;
  std::lock_guard<std::mutex> lock(rec_mutex);
  for (const auto& [k, v] : map) rec->map[k] = v;
  return 0;
}

// Journals before validating the call. The nul field notes whether the data ends in a NUL byte.
// The timestamp is only journaled. When not recording, the data is dropped and 0 is returned.
int addRecordingVideoStreamData(const std::shared_ptr<Object>& recorder, const void* data, size_t length,
                                uint64_t timestamp) {
  auto rec = as<Recorder>("addRecordingVideoStreamData", recorder);
  std::string clip;
  if (rec) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    clip = rec->clip_path;
  }
  bool nul = data != nullptr && length > 0 && static_cast<const char*>(data)[length - 1] == '\0';
  journal("addRecordingVideoStreamData %s len=%zu nul=%d ts=%llu clip=%s", handleText(recorder).c_str(), length,
          nul ? 1 : 0, static_cast<unsigned long long>(timestamp), clip.empty() ? "-" : clip.c_str());
  if (!rec || !ready("addRecordingVideoStreamData") || data == nullptr) return -1;
  if (injectedFailure("addRecordingVideoStreamData")) return -1;
  if (!rec->recording.load()) return 0;
  std::lock_guard<std::mutex> lock(rec_mutex);
  // The bytes are copied, so the caller's buffer can be reused once this returns.
  rec->pending.push_back({sim::kTrackMeta, std::string(static_cast<const char*>(data), length)});
  return 0;
}

// The track id and timestamp are only journaled. Every text goes on sim::kTrackText and is dropped
// while not recording.
int setRecordingText(const std::shared_ptr<Object>& recorder, text_track_id_t track, const std::string& text,
                     uint64_t timestamp) {
  auto rec = as<Recorder>("setRecordingText", recorder);
  std::string clip;
  if (rec) {
    std::lock_guard<std::mutex> lock(rec_mutex);
    clip = rec->clip_path;
  }
  journal("setRecordingText %s track=%d ts=%llu text=\"%s\" clip=%s", handleText(recorder).c_str(), track,
          static_cast<unsigned long long>(timestamp), printable(text.data(), text.size()).c_str(),
          clip.empty() ? "-" : clip.c_str());
  if (!rec || !ready("setRecordingText") || injectedFailure("setRecordingText")) return -1;
  if (!rec->recording.load()) return 0;
  std::lock_guard<std::mutex> lock(rec_mutex);
  rec->pending.push_back({sim::kTrackText, text});
  return 0;
}

}  // namespace corva
