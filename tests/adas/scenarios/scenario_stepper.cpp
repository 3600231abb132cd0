#include "scenario_stepper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "adas_threads.h"

namespace {

constexpr uint32_t kBaseMs = 500000;
ScenarioStepper* active = nullptr;
uint32_t nowMs = kBaseMs;
uint32_t StepClock() { return nowMs; }

}  // namespace

uint32_t StepStampMs(uint32_t k) { return kBaseMs + static_cast<uint32_t>(uint64_t{k} * 1000u / 29u); }

void ScenarioStepper::TearDown() {
  active = nullptr;
  if (started_) FrontFixture::TearDown();
  started_ = false;
}

void ScenarioStepper::StartRoad(int width, int height, const std::function<void(ADASIN&)>& prepare) {
  if (started_) FrontFixture::TearDown();
  in = ADASIN{};  // nothing of an earlier run's set-up (a saved table) stays
  FrontFixture::SetUp();
  scene = RoadScene{};
  scene.width = in.width = width;
  scene.height = in.height = height;
  inputs = StepInputs{};
  schedule = nullptr;
  records.clear();
  frame = results = slowCycles = callbacksAfterStop = 0;
  stopped_ = false;
  for (auto& p : plane_) p.assign(static_cast<size_t>(width) * height, 0);
  if (prepare) prepare(in);
  nowMs = kBaseMs;
  Start();
  started_ = true;
  active = this;
  GetTimeofMsSource = StepClock;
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
  callbackIn = HandFrame;
  callbackOut = TakeResult;
}

void ScenarioStepper::StopRoad() {
  thd.run = 0;
  stopped_ = true;
}

void ScenarioStepper::Step() {
  // The timer's stamp for this frame, read by the rate windows too.
  nowMs = StepStampMs(steps_++) + blockedMs_;
  thd.nowMs = nowMs;
  ASSERT_TRUE(FastCycle());
  // The slow thread's period follows the rate the fast cycle chose; a held
  // detection takes no tick.
  const int32_t slowRate = maxSlowFps > 0 ? maxSlowFps.load() : 1;
  if (thd.slow.detectHold == 0 && nowMs - lastSlowMs_ >= static_cast<uint32_t>(1000 / slowRate)) {
    lastSlowMs_ = nowMs;
    SlowCycle();
    ++slowCycles;
  }
}

void ScenarioStepper::HandFrame(FRAMEIN& f, void*) {
  ScenarioStepper& s = *active;
  if (s.stopped_) ++s.callbacksAfterStop;
  const uint32_t k = s.frame++;
  s.scene.travelledMm += s.inputs.travelMm;
  if (s.schedule) s.schedule(k, s.scene, s.inputs);
  const StepInputs& in = s.inputs;
  f.image = nullptr;
  f.width = in.width > 0 ? in.width : s.scene.width;
  f.height = in.height > 0 ? in.height : s.scene.height;
  if (in.image) {
    if (f.width != s.scene.width || f.height != s.scene.height) {
      s.odd_.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.height), 90);
      f.image = s.odd_.data();
    } else {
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

void ScenarioStepper::TakeResult(ADASOUT& out, void*) {
  ScenarioStepper& s = *active;
  if (s.stopped_) ++s.callbacksAfterStop;
  ++s.results;
  StepRecord r{};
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
  r.detections = cntSlow;
  s.records.push_back(std::move(r));
}

StepSchedule DriftTo(float toMm, int frames) {
  const float step = toMm / static_cast<float>(frames);
  return [toMm, step](uint32_t, RoadScene& s, StepInputs&) {
    const float next = s.offsetMm + step;
    s.offsetMm = (step < 0 ? next < toMm : next > toMm) ? toMm : next;
  };
}

StepSchedule Approach(int cls, float fromM, float closingMs, float stopM, StepSchedule also) {
  return [=](uint32_t k, RoadScene& s, StepInputs& in) {
    if (s.cars.empty()) s.cars.push_back(RoadCar{fromM * 1000.0f, 0.0f, 1800, cls});
    const float d = fromM - closingMs * static_cast<float>(k) / 29.0f;
    s.cars[0].distanceMm = std::max(d, stopM) * 1000.0f;
    if (also) also(k, s, in);
  };
}

void ExpectResultInvariants(const StepRecord& r, int width, int height) {
  EXPECT_TRUE(r.laneValid == 0 || r.laneValid == 0xFF) << int{r.laneValid};
  for (uint8_t w : {r.left, r.right}) EXPECT_TRUE(w == 0 || w == 0x80 || w == 0xFF) << int{w};
  EXPECT_GE(r.score, 30);
  EXPECT_LE(r.score, 100);
  EXPECT_TRUE(r.saveRequest == 0 || r.saveRequest == 0xFF);
  for (const CARRESULT& c : r.cars) {
    EXPECT_TRUE(c.warn == 0 || c.warn == 0xFF);
    EXPECT_LE(c.state, 2);
    EXPECT_GE(c.ttc, 0.0f);
    EXPECT_LE(c.ttc, 60.0f);
    EXPECT_GE(c.box.x, 0);
    EXPECT_GE(c.box.y, 0);
    EXPECT_GT(c.box.width, 0);
    EXPECT_GT(c.box.height, 0);
    EXPECT_LE(c.box.x + c.box.width, width);
    EXPECT_LE(c.box.y + c.box.height, height);
  }
}

