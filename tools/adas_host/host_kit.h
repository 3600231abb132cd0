// A stand-in for the media platform towards the driver-assistance library:
// loads libdriveassist.so with dlopen, binds the boundary by name, feeds
// luma frames through callbackIn and copies what callbackOut hands back.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adas_boundary.h"
#include "road_scene.h"

struct AdasLibrary {
  void* handle = nullptr;
  void (*initialAdas)(ADASIN&, void**) = nullptr;
  void (*releaseAdas)() = nullptr;
  AdasInCallback* callbackIn = nullptr;
  AdasOutCallback* callbackOut = nullptr;
  std::atomic<int32_t>* maxFastFps = nullptr;
  std::atomic<int32_t>* fastFps = nullptr;
  std::atomic<uint32_t>* cntSlow = nullptr;
  const char** version = nullptr;
  std::string error;

  // Loads the library once per process; false with `error` set on failure.
  bool Load(const std::string& path);
  void* Symbol(const char* name);
};

struct HostCar {
  uint8_t warn;
  uint8_t state;
  RectC box;
  float dist;
  float ttc;
};

// One result, copied while the library's arrays are valid.
struct HostResult {
  uint64_t frame;  // callbackIn calls so far
  int64_t ms;      // since Start
  uint8_t laneValid, leftWarn, rightWarn, stripeAtLane;
  int32_t leftLine[4], rightLine[4];
  std::vector<uint16_t> laneRows, laneLeftX, laneMidX, laneRightX;
  std::vector<HostCar> cars;
  int32_t score;
  uint8_t saveRequest;
  uint16_t saveVanishRow;
  uint8_t saveVanishValid;
  int32_t saveTableRows, saveTableCols;
  std::vector<uint16_t> saveTable;
};

// One result as a JSON object on one line.
std::string ResultJson(const HostResult& r);

// Saved calibration in this host's own text format; saving replaces the
// file whole (false when it could not, the old file kept).
struct Calibration {
  uint16_t vanishRow = 0;
  uint8_t vanishValid = 0;
  int32_t rows = 0, cols = 0;
  std::vector<uint16_t> table;
};
bool SaveCalibration(const std::string& path, const Calibration& c);
bool LoadCalibration(const std::string& path, Calibration& c);
// The calibration a result offers (saveRequest set).
Calibration CalibrationOf(const HostResult& r);
// Hands a saved calibration to the next start; the table only when it has
// as many rows as the processed height (the library copies height x 4).
// `c` must outlive the InitialAdas call.
void ApplyCalibration(ADASIN& in, const Calibration& c);

// A grey picture from a binary PGM file ("P5", maxval up to 65535; 16-bit
// samples are big-endian): scaled to 0..255. False with `error` set when the
// file is not such a picture or is cut short.
bool ReadPgm(const std::string& path, int& width, int& height, std::vector<uint8_t>& grey,
             std::string& error);

// Per-frame inputs: from frame `frame` (counted from 0) on, each given value
// replaces the one before; `blockMs` applies to that frame only.
struct InputStep {
  uint32_t frame = 0;
  std::optional<float> speed;  // m/s
  std::optional<int> speedValid, extStill, carSens, laneSens, lightLevel, detectHold;
  std::optional<int> image;  // 0: deliver no luma plane
  std::optional<int> width, height;  // size of the delivered processed frame
  std::optional<int> blockMs;
};
// Lines "FRAME key=value ...", '#' starts a comment; keys: speed, speedValid,
// extStill, carSens, laneSens, light, hold, image, size (WxH), block (ms).
// Frames must not decrease. False with `error` naming the line otherwise.
bool ParseInputSchedule(std::istream& in, std::vector<InputStep>& steps, std::string& error);

class AdasHost {
 public:
  explicit AdasHost(AdasLibrary& lib);
  ~AdasHost();

  ADASIN& setup() { return in_; }

  // Frame source settings, read on the library's fast thread.
  std::atomic<bool> deliverImage{true};
  std::atomic<int> frameWidth{0};  // 0: the set-up size
  std::atomic<int> frameHeight{0};
  std::atomic<int32_t> detectHold{0};
  std::atomic<float> speed{20.0f};  // m/s
  std::atomic<int32_t> speedValid{1};
  std::atomic<uint8_t> extStill{0};
  std::atomic<int32_t> carSens{1};
  std::atomic<int32_t> laneSens{1};
  std::atomic<int32_t> lightLevel{120};
  std::atomic<bool> releaseFromCallback{false};
  std::atomic<bool> startFromCallback{false};
  // Applied on the fast thread as frames are delivered; set before Start.
  std::vector<InputStep> inputs;

  // Full-size luma planes (fullWidth x fullHeight of the set-up) read from
  // a file in turn, the processed plane scaled down from each; without a
  // file both planes are drawn from `scene`, which `schedule` (if set) may
  // change before each frame. Set both before Start.
  enum class RawFormat { Y8, NV12, NV21 };  // NV12/NV21: the luma is taken
  bool UseRawFrames(const std::string& path, RawFormat format = RawFormat::Y8);
  // A folder of binary PGM pictures, played in name order in a loop; each
  // one is scaled to the full size of the set-up. False with `error` naming
  // the first picture that cannot be used (or an empty folder).
  bool UsePgmFrames(const std::string& folder, std::string& error);
  // Real-time pacing: the frame shown is chosen by the wall clock at this
  // camera rate, like a live camera (frames are dropped or repeated). 0: each
  // callbackIn takes the next frame, whatever the timing.
  std::atomic<int> cameraFps{0};
  // Every blockEvery-th callbackIn blocks for blockMs (0: never).
  std::atomic<int> blockEvery{0};
  std::atomic<int> blockMs{0};
  RoadScene scene;
  std::function<void(RoadScene&, uint32_t frame)> schedule;
  // Copy of the processed plane delivered last (empty without one).
  std::vector<uint8_t> lastPlane();
  RoadTruth lastTruth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return truth_;
  }
  // Keeps every result in memory (tests) besides handing it to the sink.
  bool keepResults = true;
  std::function<void(const HostResult&)> sink;

  // Sets the callbacks and starts the library.
  void Start();
  // Stops the library; returns how long ReleaseAdas took.
  std::chrono::milliseconds Stop();

  // Draws or reads frame number `frame`: the processed plane (w x h) and
  // the full plane of the set-up size.
  void DrawFrame(uint32_t frame, std::vector<uint8_t>& plane, std::vector<uint8_t>& full, int w, int h);

  int inCalls() const { return inCalls_; }
  int outCalls() const { return outCalls_; }
  int badUserPointers() const { return badUser_; }
  // callbackIn without callbackOut before it, or the reverse. A restart may
  // end a run between its two callbacks: Start() forgets the open one.
  int orderFaults() const { return orderFaults_; }
  std::vector<HostResult> results();

 private:
  static void OnFrameIn(FRAMEIN& frame, void* user);
  static void OnResult(ADASOUT& out, void* user);

  AdasLibrary& lib_;
  ADASIN in_{};
  // Two buffer pairs: the previous frame stays valid until the next
  // callbackIn has returned.
  std::vector<uint8_t> frames_[2];
  std::vector<uint8_t> fulls_[2];
  int next_ = 0;
  std::vector<std::string> pgmFiles_;
  bool pgmFailed_ = false;
  FILE* raw_ = nullptr;
  size_t rawStride_ = 0;
  long rawFrames_ = 0;
  uint32_t FrameIndex() const;
  std::atomic<size_t> nextInput_{0};
  std::atomic<int> lastSlot_{-1};
  // Applies the steps of callback number n; returns the ms to block.
  int ApplyInputs(uint32_t n);
  // Start time (steady clock, ns); a restart resets it while the old run
  // may still read it.
  std::atomic<int64_t> startedNs_{0};
  int64_t ElapsedMs() const;
  std::atomic<int> inCalls_{0}, outCalls_{0}, badUser_{0}, orderFaults_{0};
  std::atomic<bool> awaitingOut_{false};
  std::mutex mutex_;
  std::vector<HostResult> results_;
  RoadTruth truth_;
};
