/*
 * Drives the library's fast and slow cycles directly on synthetic frames, with time taken from a
 * stepped millisecond clock rather than the wall clock. StartRoad clears all run state, installs
 * StepClock as the time source, sets up the records, resets the pacing counters and registers the
 * static HandFrame and TakeResult as callbacks. Those callbacks reach the stepper through the
 * file-level active pointer, so the stepper started last receives them. Each Step advances the
 * clock to the next stamp, runs a fast cycle and then a slow one when it is due.
 */
#include "road_stepper.h"

#include <utility>

#include "adas_lifecycle.h"
#include "adas_threads.h"
#include "clock_ms.h"

namespace {

constexpr uint32_t kBaseMs = 500000;
RoadStepper* active = nullptr;
uint32_t nowMs = kBaseMs;
uint32_t StepClock() { return nowMs; }

}  // namespace

// Stamp k is 500000 + floor(k * 1000 / 29): k = 1 gives 500034, k = 2 gives 500068, and k = 29
// gives 501000.
uint32_t StepStampMs(uint32_t k) { return kBaseMs + static_cast<uint32_t>(uint64_t{k} * 1000u / 29u); }

bool RoadStepper::StartRoad(int width, int height, const std::function<void(ADASIN&)>& prepare) {
  // A restart first frees the previous run.
  EndRoad();
  // Nothing of an earlier run's set-up (a saved table) stays.
  ADASIN in{};
  in.width = width;
  in.height = height;
  in.fullWidth = 1920;
  in.fullHeight = 1080;
  in.frameRate = 30;
  scene = RoadScene{};
  scene.width = width;
  scene.height = height;
  inputs = StepInputs{};
  schedule = nullptr;
  records.clear();
  drawn_.clear();
  frame = results = slowCycles = callbacksAfterStop = 0;
  stopped_ = false;
  for (auto& p : plane_) p.assign(static_cast<size_t>(width) * height, 0);
  // prepare edits the set-up record before SetUpRecords reads it.
  if (prepare) prepare(in);
  nowMs = kBaseMs;
  GetTimeofMsSource = StepClock;
  if (!SetUpRecords(in)) {
    // A failed set-up removes the stepped clock again.
    GetTimeofMsSource = nullptr;
    return false;
  }
  InitThreadPairs();
  thd.run = 0xFF;
  started_ = true;
  active = this;
  // A start resets the window; the rates carried over from an earlier run
  // are set to their load-time values so that every run is the same.
  startTime = nowMs;
  cntFast = 0;
  cntSlow = 0;
  fastFps = 29;
  slowFps = 15;
  trackFps = 29;
  maxSlowFps = 15;
  maxTrackFps = 29.0f;
  trackStep = 1.0f;
  tCnt = 0.0f;
  trackCnt = 0;
  lastSlowMs_ = nowMs;
  steps_ = 0;
  blockedMs_ = 0;
  // The callbacks are registered last, after every counter they touch has been reset.
  callbackIn = HandFrame;
  callbackOut = TakeResult;
  return true;
}

void RoadStepper::StopRoad() {
  thd.run = 0;
  stopped_ = true;
}

void RoadStepper::EndRoad() {
  // Cleared even when no road was started, so the callbacks no longer reach this stepper.
  if (active == this) active = nullptr;
  if (!started_) return;
  started_ = false;
  thd.run = 0;
  DestroyThreadPairs();
  FreeRecords();
  callbackIn = nullptr;
  callbackOut = nullptr;
  GetTimeofMsSource = nullptr;
}

bool RoadStepper::Step() {
  if (!FastStep()) return false;
  if (SlowDue()) SlowStep();
  return true;
}

bool RoadStepper::FastStep() {
  // The timer's stamp for this frame, read by the rate windows too.
  nowMs = StepStampMs(steps_++) + blockedMs_;
  thd.nowMs = nowMs;
  return FastCycle();
}

bool RoadStepper::SlowDue() const {
  // The slow thread's period follows the rate the fast cycle chose; a held
  // detection takes no tick.
  const int32_t slowRate = maxSlowFps > 0 ? maxSlowFps.load() : 1;
  // At a slow rate of 15 the period is 66 ms, so a slow cycle falls on about every second stamp. A
  // rate of zero or less falls back to one cycle per second.
  return thd.slow.detectHold == 0 && nowMs - lastSlowMs_ >= static_cast<uint32_t>(1000 / slowRate);
}

void RoadStepper::SlowStep() {
  // The next period counts from the stamp that ran, not from the moment the cycle fell due.
  lastSlowMs_ = nowMs;
  SlowCycle();
  ++slowCycles;
}

void RoadStepper::Prerender(int count) {
  RoadScene s = scene;
  drawn_.assign(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(s.width) * s.height));
  for (int k = 0; k < count; ++k) {
    // Each drawn frame moves on by travelMm from a copy, so scene itself stays where it stood.
    s.travelledMm += inputs.travelMm;
    RenderRoad(s, frame + static_cast<uint32_t>(k), drawn_[static_cast<size_t>(k)].data(), &truth);
  }
}

void RoadStepper::HandFrame(FRAMEIN& f, void*) {
  RoadStepper& s = *active;
  if (s.stopped_) ++s.callbacksAfterStop;
  const uint32_t k = s.frame++;
  // The road moves before the schedule runs, so the schedule can still override the scene for this
  // frame.
  s.scene.travelledMm += s.inputs.travelMm;
  if (s.schedule) s.schedule(k, s.scene, s.inputs);
  const StepInputs& in = s.inputs;
  f.image = nullptr;
  f.width = in.width > 0 ? in.width : s.scene.width;
  f.height = in.height > 0 ? in.height : s.scene.height;
  if (in.image) {
    // A frame of another size is a flat grey plane of that size, not a rendering.
    if (f.width != s.scene.width || f.height != s.scene.height) {
      s.odd_.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.height), 90);
      f.image = s.odd_.data();
    } else if (!s.drawn_.empty()) {
      // Prerendered frames are picked by the absolute frame count, so after Prerender at frame 5
      // the first frame handed is drawn_[5 % count].
      f.image = s.drawn_[k % s.drawn_.size()].data();
    } else {
      // The two planes alternate, so the frame handed last time stays intact while this one is
      // drawn.
      std::vector<uint8_t>& plane = s.plane_[k % 2];
      RenderRoad(s.scene, k, plane.data(), &s.truth);
      f.image = plane.data();
    }
  }
  f.speed = in.speed;
  f.speedValid = in.speedValid;
  f.extStill = in.extStill;
  f.laneSens = in.laneSens;
  f.carSens = in.carSens;
  f.lightLevel = in.lightLevel;
  f.detectHold = in.detectHold;
  // A host that keeps the callback: the cycle's end reads a later clock.
  nowMs += in.blockMs;
  s.blockedMs_ += in.blockMs;
}

void RoadStepper::TakeResult(ADASOUT& out, void*) {
  RoadStepper& s = *active;
  if (s.stopped_) ++s.callbacksAfterStop;
  ++s.results;
  // An offer is kept only with a table and positive dimensions, copying rows * cols entries even
  // when records are off.
  if (out.saveRequest && out.saveWidthTable && out.saveTableRows > 0 && out.saveTableCols > 0) {
    ++s.offers;
    s.offered.vanishRow = out.saveVanishRow;
    s.offered.vanishValid = out.saveVanishValid;
    s.offered.rows = out.saveTableRows;
    s.offered.cols = out.saveTableCols;
    s.offered.table.assign(out.saveWidthTable,
                           out.saveWidthTable + static_cast<size_t>(out.saveTableRows) * out.saveTableCols);
  }
  if (!s.keepRecords) return;
  StepRecord r{};
  // The number of frames handed so far, taken before the next callbackIn.
  r.frame = s.frame;
  r.stampMs = nowMs;
  r.laneValid = out.laneValid;
  r.left = out.leftWarn;
  r.right = out.rightWarn;
  for (int i = 0; i < 4; ++i) {
    r.leftLine[i] = out.leftLine[i];
    r.rightLine[i] = out.rightLine[i];
  }
  r.stripeAtLane = out.stripeAtLane;
  if (out.laneRowCount > 0) {
    const size_t n = static_cast<size_t>(out.laneRowCount);
    // Each of the four overlay arrays is copied only when its pointer is non-null.
    for (auto [to, from] : {std::pair{&r.laneRows, out.laneRows}, std::pair{&r.laneLeftX, out.laneLeftX},
                            std::pair{&r.laneMidX, out.laneMidX}, std::pair{&r.laneRightX, out.laneRightX}})
      if (from) to->assign(from, from + n);
  }
  if (out.carCount > 0 && out.cars) r.cars.assign(out.cars, out.cars + out.carCount);
  r.score = out.score;
  r.saveRequest = out.saveRequest;
  r.saveVanishRow = out.saveVanishRow;
  r.saveVanishValid = out.saveVanishValid;
  if (out.saveRequest && out.saveWidthTable)
    r.saveTable.assign(out.saveWidthTable,
                       out.saveWidthTable + static_cast<size_t>(out.saveTableRows) * out.saveTableCols);
  // The library's slow-cycle counter at the time of this result.
  r.detections = cntSlow;
  s.records.push_back(std::move(r));
}
