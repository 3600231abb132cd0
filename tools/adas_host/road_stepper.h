// The library stepped in-process on the synthetic road: the host callbacks
// hand rendered frames, the clock moves 34 or 35 ms a frame (stamp
// k = floor(k * 1000 / 29)), one fast cycle per frame and a slow cycle
// whenever the rate the fast cycle chose makes one due, so every result is
// exact and repeatable. The scenario tests and the cycle benchmark share it;
// it drives the library's records directly, without its threads.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "adas_boundary.h"
#include "adas_records.h"
#include "host_kit.h"
#include "road_scene.h"

// What the host hands in one callbackIn.
struct StepInputs {
  float speed = 20.0f;  // m/s (72 km/h)
  int32_t speedValid = 1;
  uint8_t extStill = 0;
  int32_t laneSens = 1;
  int32_t carSens = 1;
  int32_t lightLevel = 800;  // bright
  int32_t detectHold = 0;
  bool image = true;
  int32_t width = 0, height = 0;  // 0: the set-up size
  uint32_t blockMs = 0;           // the host keeps the callback this long
  float travelMm = 690.0f;        // the road moves this far a frame (72 km/h)
};

// One result as the host saw it (the library's arrays copied).
struct StepRecord {
  uint32_t frame;  // frames handed before this result
  uint32_t stampMs;
  uint8_t laneValid, left, right;
  int32_t leftLine[4], rightLine[4];
  uint8_t stripeAtLane;
  // The overlay arrays: rows, left, middle and right columns.
  std::vector<uint16_t> laneRows, laneLeftX, laneMidX, laneRightX;
  std::vector<CARRESULT> cars;
  int32_t score;
  uint8_t saveRequest;
  uint16_t saveVanishRow;
  uint8_t saveVanishValid;
  std::vector<uint16_t> saveTable;
  uint32_t detections;  // slow cycles counted so far
};

// Changes the scene and the inputs before frame `frame` is drawn.
using StepSchedule = std::function<void(uint32_t frame, RoadScene&, StepInputs&)>;

class RoadStepper {
 public:
  RoadScene scene;
  StepInputs inputs;
  StepSchedule schedule;
  std::vector<StepRecord> records;
  RoadTruth truth;              // of the last frame drawn
  uint32_t frame = 0;           // callbackIn calls so far
  uint32_t results = 0;         // callbackOut calls so far
  uint32_t slowCycles = 0;      // slow cycles stepped
  uint32_t callbacksAfterStop = 0;
  // False: results are counted but not copied, so that the host side of a
  // cycle allocates nothing.
  bool keepRecords = true;
  // The calibration of the last result that offered one, kept as a host
  // keeps it for its next start (a later StartRoad leaves it), and the
  // offers counted so far; whether or not the records are kept.
  Calibration offered;
  uint32_t offers = 0;

  RoadStepper() = default;
  RoadStepper(const RoadStepper&) = delete;
  RoadStepper& operator=(const RoadStepper&) = delete;
  ~RoadStepper() { EndRoad(); }

  // Sets the records up for a `width` x `height` road, as InitialAdas does
  // (without threads), with the pacing counters reset as a start resets them
  // and the carried-over rates at their load-time values. `prepare` may
  // change the set-up record (flags, angles, saved calibration) first.
  // False when the set-up failed.
  bool StartRoad(int width, int height, const std::function<void(ADASIN&)>& prepare = nullptr);
  // Ends the run as ReleaseAdas does; later callbacks are counted.
  void StopRoad();
  // Frees the records of a started road (nothing when none is started).
  void EndRoad();

  // One timer stamp: a fast cycle, then a slow cycle when one is due; false
  // when the fast cycle found the library stopping.
  bool Step();
  // The two halves of a step, for callers that time them apart.
  bool FastStep();
  bool SlowDue() const;
  void SlowStep();

  // Draws `count` frames of the scene as it stands now, moving by
  // inputs.travelMm a frame, and from then on hands them in turn, over and
  // over, instead of drawing each frame (the schedule still runs; the
  // truth is no longer updated).
  void Prerender(int count);

  const StepRecord& last() const { return records.back(); }
  WARN& warn() { return thd.fast.data.warn; }

 private:
  std::vector<uint8_t> plane_[2];  // the previous frame stays valid
  std::vector<uint8_t> odd_;       // a frame of another size
  std::vector<std::vector<uint8_t>> drawn_;  // frames of Prerender
  uint32_t lastSlowMs_ = 0;
  uint32_t steps_ = 0;      // timer stamps so far
  uint32_t blockedMs_ = 0;  // time the host kept its callbacks
  bool started_ = false;
  bool stopped_ = false;
  static void HandFrame(FRAMEIN& f, void* user);
  static void TakeResult(ADASOUT& out, void* user);
};

// The stamp the stepped clock shows at frame k.
uint32_t StepStampMs(uint32_t k);
