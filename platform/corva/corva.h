// The media platform library as the recorders, the streamer and the clip
// player call it: capture, encoding, preview, recording, playback and RTSP.
// Settings go in as text maps; results come back through observer classes
// called on the library's own threads. This build is the PC stand-in
// ("corva sim"): recordings are files of its own format written onto the
// card, its test controls are in corva_sim.h.
//
// corva::format, corva::getFreeMemorySize (Utils.h) and the log calls
// __tlog, __tlog0, __tassert (Log.h) come from the card core's utilities.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Log.h"
#include "Utils.h"
#include "phmap.h"

namespace corva {

using KeyValueMap = phmap::flat_hash_map<std::string, std::string>;

// Every handle of the library (screen, window, container, preview, player,
// recorder); null on failure.
class Object {
 public:
  virtual ~Object() = default;
};

enum recording_mode_t {
  RECORDING_MODE_NORMAL = 0,
  RECORDING_MODE_EVENT = 1,
  RECORDING_MODE_MOTION = 2,
};

enum media_report_reason_t {
  MEDIA_REPORT_NONE = 0,
  MEDIA_REPORT_END_OF_STREAM = 1,
  MEDIA_REPORT_STOPPED_BY_USER = 2,
  MEDIA_REPORT_OPEN_FAILED = 100,
  MEDIA_REPORT_DECODE_ERROR = 101,
  MEDIA_REPORT_FILE_CREATE_FAILED = 300,
  MEDIA_REPORT_FILE_WRITE_FAILED = 301,
  MEDIA_REPORT_FILE_CONNECTION_LOST = 302,
  MEDIA_REPORT_WAIT_TIMEOUT = 411,
};

enum text_track_id_t {
  TEXT_TRACK_SUBTITLE = 1,
  TEXT_TRACK_OSD = 2,
};

// Field offsets are fixed: the test tools read these records by them.
struct MediaInfo {
  int64_t reserved0 = 0;
  int64_t duration = 0;  // 8: microseconds
  int64_t position = 0;  // 16: microseconds
  uint8_t ts_flag = 0;   // 24
  uint8_t reserved1[3] = {};
  int32_t ts[3] = {0, 0, 0};  // 28, 32, 36
};
static_assert(offsetof(MediaInfo, duration) == 8);
static_assert(offsetof(MediaInfo, position) == 16);
static_assert(offsetof(MediaInfo, ts_flag) == 24);
static_assert(offsetof(MediaInfo, ts) == 28);

// An event or motion clip: its queue and the bytes written so far.
struct MediaPartInfo {
  uint8_t active = 0;  // +0
  uint8_t reserved0[3] = {};
  int32_t queue_max = 0;  // +4
  int32_t queue = 0;      // +8
  int32_t reserved1 = 0;
  uint32_t front = 0;  // +16
  uint32_t rear = 0;
  uint32_t meta = 0;
  uint32_t audio = 0;
  uint32_t file = 0;  // +32
};
static_assert(sizeof(MediaPartInfo) == 36);
static_assert(offsetof(MediaPartInfo, front) == 16);

// The normal recording: its write queue and the bytes written so far.
struct MediaNormalInfo {
  int32_t queue_max = 0;  // +0
  int32_t queue = 0;      // +4
  uint32_t front = 0;     // +8
  uint32_t rear = 0;
  uint32_t meta = 0;
  uint32_t audio = 0;
  uint32_t file = 0;  // +24
};
static_assert(sizeof(MediaNormalInfo) == 28);

struct MediaInfoEx {
  uint64_t cache_bytes = 0;   // 0
  int64_t recorded_us = 0;    // 8
  int32_t cache_ms = 0;       // 16
  uint8_t normal_active = 0;  // 20
  uint8_t reserved0[3] = {};
  MediaPartInfo event;     // 24
  MediaNormalInfo normal;  // 60
  MediaPartInfo motion;    // 88
  int32_t out_normal = 0;        // 124
  int32_t out_event = 0;         // 128
  int32_t out_normal_bytes = 0;  // 132
  int32_t out_event_bytes = 0;   // 136
  uint32_t reserved1[5] = {};
  uint32_t cache_hits = 0;         // 160
  uint32_t cache_no_hits = 0;      // 164
  int32_t buffers_total = 0;       // 168
  int32_t buffers_available = 0;   // 172: also the cache's free count
  uint32_t cache_gets = 0;         // 176
  uint32_t cache_puts = 0;         // 180
};
static_assert(offsetof(MediaInfoEx, recorded_us) == 8);
static_assert(offsetof(MediaInfoEx, event) + offsetof(MediaPartInfo, active) == 24);
static_assert(offsetof(MediaInfoEx, event) + offsetof(MediaPartInfo, queue_max) == 28);
static_assert(offsetof(MediaInfoEx, event) + offsetof(MediaPartInfo, queue) == 32);
static_assert(offsetof(MediaInfoEx, event) + offsetof(MediaPartInfo, front) == 40);
static_assert(offsetof(MediaInfoEx, event) + offsetof(MediaPartInfo, file) == 56);
static_assert(offsetof(MediaInfoEx, normal) + offsetof(MediaNormalInfo, queue_max) == 60);
static_assert(offsetof(MediaInfoEx, normal) + offsetof(MediaNormalInfo, queue) == 64);
static_assert(offsetof(MediaInfoEx, normal) + offsetof(MediaNormalInfo, front) == 68);
static_assert(offsetof(MediaInfoEx, normal) + offsetof(MediaNormalInfo, file) == 84);
static_assert(offsetof(MediaInfoEx, motion) + offsetof(MediaPartInfo, active) == 88);
static_assert(offsetof(MediaInfoEx, motion) + offsetof(MediaPartInfo, queue_max) == 92);
static_assert(offsetof(MediaInfoEx, motion) + offsetof(MediaPartInfo, queue) == 96);
static_assert(offsetof(MediaInfoEx, motion) + offsetof(MediaPartInfo, front) == 104);
static_assert(offsetof(MediaInfoEx, motion) + offsetof(MediaPartInfo, file) == 120);
static_assert(offsetof(MediaInfoEx, out_normal) == 124);
static_assert(offsetof(MediaInfoEx, out_event_bytes) == 136);
static_assert(offsetof(MediaInfoEx, cache_hits) == 160);
static_assert(offsetof(MediaInfoEx, cache_no_hits) == 164);
static_assert(offsetof(MediaInfoEx, buffers_total) == 168);
static_assert(offsetof(MediaInfoEx, buffers_available) == 172);
static_assert(offsetof(MediaInfoEx, cache_puts) == 180);

class MediaObserver {
 public:
  virtual ~MediaObserver() = default;
  virtual void onStarted(void* /*source*/, const std::string& /*path*/) {}
  virtual void onStopped(void* /*source*/, media_report_reason_t /*reason*/, void* /*details*/) {}
  virtual void onFileChanged(void* /*source*/, const std::string& /*path*/) {}
  // For MEDIA_REPORT_WAIT_TIMEOUT the details carry the camera number.
  virtual void onError(void* /*source*/, media_report_reason_t /*reason*/, void* /*details*/) {}
  virtual void onInfo(void* /*source*/, const MediaInfo& /*info*/) {}
  virtual void onInfoEx(void* /*source*/, const MediaInfoEx& /*info*/) {}
  virtual void onPaused(void* /*source*/, const MediaInfo& /*info*/) {}
  virtual void onResumed(void* /*source*/, const MediaInfo& /*info*/) {}
  virtual void onEventRecordingStarted(void* /*source*/, media_report_reason_t /*reason*/,
                                       const std::string& /*path*/) {}
  virtual void onEventRecordingCompleted(void* /*source*/, media_report_reason_t /*reason*/,
                                         const std::string& /*path*/) {}
  virtual void onMotionRecordingStarted(void* /*source*/, media_report_reason_t /*reason*/,
                                        const std::string& /*path*/) {}
  virtual void onMotionRecordingCompleted(void* /*source*/, media_report_reason_t /*reason*/,
                                          const std::string& /*path*/) {}
  // The path holds the library's proposal; the observer may replace it.
  virtual void queryNewFilePath(void* /*source*/, recording_mode_t /*mode*/, bool /*rear*/, bool /*sound*/,
                                std::string& /*path*/) {}
  virtual void onSnapshotCompleted(void* /*source*/, media_report_reason_t /*reason*/,
                                   const std::string& /*path*/) {}
};

// Lifecycle and cameras. Results below 0 are failures.
int initialize(const KeyValueMap& map);
int finalize();
int configCameras(const KeyValueMap& map);

// Recorder. The header is the 18-byte stream data header.
std::shared_ptr<Object> createRecorder(const std::string& folder, const KeyValueMap& map);
int destroyRecorder(const std::shared_ptr<Object>& recorder);
int startRecording(const std::shared_ptr<Object>& recorder, const std::shared_ptr<MediaObserver>& observer,
                   void* source, const void* header, int length);
int startRecording(const std::shared_ptr<Object>& recorder, const std::shared_ptr<MediaObserver>& observer,
                   void* source, bool flag, const void* header, int length);
int stopRecording(const std::shared_ptr<Object>& recorder);
bool isRecorderRecording(const std::shared_ptr<Object>& recorder);
int startEventRecording(const std::shared_ptr<Object>& recorder, const std::string& path, const void* header,
                        int length);
int stopEventRecording(const std::shared_ptr<Object>& recorder);
bool isEventRecording(const std::shared_ptr<Object>& recorder);
bool isEventRunning(const std::shared_ptr<Object>& recorder);
int startMotionRecording(const std::shared_ptr<Object>& recorder, const std::string& path, const void* header,
                         int length);
int stopMotionRecording(const std::shared_ptr<Object>& recorder);
bool isMotionRecording(const std::shared_ptr<Object>& recorder);
int changeRecorderParameters(const std::shared_ptr<Object>& recorder, const KeyValueMap& map);
int addRecordingVideoStreamData(const std::shared_ptr<Object>& recorder, const void* data, size_t length,
                                uint64_t timestamp);
int setRecordingText(const std::shared_ptr<Object>& recorder, text_track_id_t track, const std::string& text,
                     uint64_t timestamp);

// RTSP server: an id of 0 or more, or negative on failure.
int createRtspServer(const std::string& root, int port);
int startRtspServer(int id);
int stopRtspServer(int id);
int destroyRtspServer(int id);

const char* mediaReportReasonString(media_report_reason_t reason);
// CPU use of the process since the previous call, in percent.
double getCPUUsage();

namespace ui {

struct LaneInfo {
  int32_t left[4] = {0, 0, 0, 0};   // x1, y1, x2, y2
  int32_t right[4] = {0, 0, 0, 0};  // x1, y1, x2, y2
  uint8_t detected = 0;             // offset 32: lanes found in this frame
  uint8_t reserved[7] = {};
};
static_assert(offsetof(LaneInfo, detected) == 32);

struct CarInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t distance_cm = 0;
};

struct PlateInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

enum PositionType {
  POSITION_START = 0,
  POSITION_CENTER = 1,
  POSITION_END = 2,
  POSITION_OUTSIDE = 3,
};

class PreviewObserver {
 public:
  virtual ~PreviewObserver() = default;
  virtual void onMotionDetected(int /*camera*/, int /*value*/) {}
  virtual void onAdasCarCrashWarning(int /*camera*/, const CarInfo& /*car*/) {}
  virtual void onAdasLane(int /*camera*/, const LaneInfo& /*lane*/, int /*left*/, int /*right*/) {}
  virtual void onAdasCars(int /*camera*/, int /*count*/, const CarInfo* /*cars*/) {}
  virtual void onAdasPlates(int /*camera*/, int /*count*/, const PlateInfo* /*plates*/) {}
  virtual void onAdasSaveData(int /*camera*/, uint16_t /*id*/, uint8_t /*kind*/, int /*first*/, int /*second*/,
                              const uint16_t* /*data*/) {}
};

class PreviewFrameObserver {
 public:
  virtual ~PreviewFrameObserver() = default;
  virtual void onFrame(int /*camera*/, const uint8_t* /*pixels*/, int /*width*/, int /*height*/, int /*stride*/) {}
};

// Display and its loop: run() blocks until cleanup().
int setup(const KeyValueMap& map);
int run();
int cleanup();
std::shared_ptr<Object> getDefaultScreen();
int screenWidth(const std::shared_ptr<Object>& screen);
int screenHeight(const std::shared_ptr<Object>& screen);
int getDisplayFD();

// UI objects.
std::shared_ptr<Object> createWindow(const std::string& name);
std::shared_ptr<Object> createFixed();
int containerAdd(const std::shared_ptr<Object>& container, const std::shared_ptr<Object>& child);
int fixedPut(const std::shared_ptr<Object>& fixed, const std::shared_ptr<Object>& child, int x, int y);
int screenAdd(const std::shared_ptr<Object>& screen, const std::shared_ptr<Object>& window);
int setPos(const std::shared_ptr<Object>& object, int x, int y);
int setSize(const std::shared_ptr<Object>& object, int width, int height);

// Preview.
std::shared_ptr<Object> createPreview(int camera, const KeyValueMap& map);
int previewStart(const std::shared_ptr<Object>& preview);
int previewStop(const std::shared_ptr<Object>& preview);
int previewSetPIPSize(const std::shared_ptr<Object>& preview, int width, int height);
int previewSetPIPPos(const std::shared_ptr<Object>& preview, int x, int y);
int previewAlignPIPSurface(const std::shared_ptr<Object>& preview, PositionType horizontal, PositionType vertical);
int previewShowPIPSurface(const std::shared_ptr<Object>& preview, bool show);
int previewSwapSurfaces(const std::shared_ptr<Object>& preview, int main_track, int pip_track);
int setPreviewObserver(const std::shared_ptr<Object>& preview, const std::shared_ptr<PreviewObserver>& observer);
int setPreviewFrameObserver(const std::shared_ptr<Object>& preview,
                            const std::shared_ptr<PreviewFrameObserver>& observer);
int previewSetAdasFrameRate(const std::shared_ptr<Object>& preview, int fast_fps, int slow_fps);
int previewSetAdasFrameMode(const std::shared_ptr<Object>& preview, int mode);
int previewEnableADAS(const std::shared_ptr<Object>& preview, bool enable);
// 0 when driver assistance is on afterwards.
int previewEnableADASWithParameters(const std::shared_ptr<Object>& preview, const KeyValueMap& map);
int previewEnableMotionDetect(const std::shared_ptr<Object>& preview, int camera, bool enable);
int previewSetMotionDetectSensitivityLevel(const std::shared_ptr<Object>& preview, int level);
int previewSetMotionDetectStateSize(const std::shared_ptr<Object>& preview, int size);
int previewSetMotionDetectThreshold(const std::shared_ptr<Object>& preview, int threshold);
int previewSetMotionDetectWindowScale(const std::shared_ptr<Object>& preview, float scale);
int previewSetMotionDetectWindowThreshold(const std::shared_ptr<Object>& preview, float threshold);
// 0 and the value stored for that camera.
int previewGetMotionDetectStateSize(const std::shared_ptr<Object>& preview, int camera, int* size);
int previewGetMotionDetectThreshold(const std::shared_ptr<Object>& preview, int camera, int* threshold);
int previewGetMotionDetectWindowScale(const std::shared_ptr<Object>& preview, int camera, float* scale);
int previewGetMotionDetectWindowThreshold(const std::shared_ptr<Object>& preview, int camera, float* threshold);

// Player.
std::shared_ptr<Object> createPlayer(int screen, const KeyValueMap& map);
int playerStart(const std::shared_ptr<Object>& player, const std::string& path,
                const std::shared_ptr<MediaObserver>& observer, void* source);
int playerStop(const std::shared_ptr<Object>& player);
int playerPause(const std::shared_ptr<Object>& player);
int playerResume(const std::shared_ptr<Object>& player);
int playerSeek(const std::shared_ptr<Object>& player, int64_t position_us);
int playerGetVideoTracks(const std::shared_ptr<Object>& player);
int playerSwapVideoSurfaces(const std::shared_ptr<Object>& player, int main_track, int pip_track);
int playerSetPIPSize(const std::shared_ptr<Object>& player, int width, int height);
int playerSetPIPPos(const std::shared_ptr<Object>& player, int x, int y);
bool playerIsPIPSurfaceVisible(const std::shared_ptr<Object>& player);
int playerShowPIPSurface(const std::shared_ptr<Object>& player, bool show);
int playerAlignPIPSurface(const std::shared_ptr<Object>& player, PositionType horizontal, PositionType vertical);
// From a successful start until the clip ends or is stopped (paused too).
bool playerIsRunning(const std::shared_ptr<Object>& player);
bool playerIsPlaying(const std::shared_ptr<Object>& player);
bool playerIsPaused(const std::shared_ptr<Object>& player);
int64_t playerGetCurrentTimestampUs(const std::shared_ptr<Object>& player);

}  // namespace ui

// File encoder: raw frames of a file ("in-format", "in-width",
// "in-height", ...) encoded into a clip. Null for a file it cannot read.
std::shared_ptr<Object> createFileEncoder(const std::string& path, const KeyValueMap& map);
int startFileEncoding(const std::shared_ptr<Object>& encoder);
int stopFileEncoding(const std::shared_ptr<Object>& encoder);
int destroyFileEncoder(const std::shared_ptr<Object>& encoder);

namespace fs {
// A raw write onto the card at a byte offset, through the card daemon's
// direct path. `duration` gets the microseconds the daemon took (or, with
// no daemon answering, the time waited). Bytes written, or -1.
int plixDiskWrite(int64_t offset, const void* buffer, size_t size, int flags, int64_t* duration);
}  // namespace fs

}  // namespace corva
