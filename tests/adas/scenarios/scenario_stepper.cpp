/*
 * Per-frame schedules for the scenario tests: one slides the camera sideways toward a target
 * offset, one draws a car in the own lane closing at a fixed rate, and a checker tests one
 * result's ranges.
 */
#include "scenario_stepper.h"

#include <algorithm>

StepSchedule DriftTo(float toMm, int frames) {
  const float step = toMm / static_cast<float>(frames);
  return [toMm, step](uint32_t, RoadScene& s, StepInputs&) {
    const float next = s.offsetMm + step;
    // The sign of step picks the comparison, so a step that would pass toMm lands exactly on it;
    // e.g. toMm -600 over 60 frames moves -10 mm a frame.
    s.offsetMm = (step < 0 ? next < toMm : next > toMm) ? toMm : next;
  };
}

StepSchedule Approach(int cls, float fromM, float closingMs, float stopM, StepSchedule also) {
  return [=](uint32_t k, RoadScene& s, StepInputs& in) {
    if (s.cars.empty()) s.cars.push_back(RoadCar{fromM * 1000.0f, 0.0f, 1800, cls});
    // Distance comes from the frame number at 29 frames a second, not from the last value: fromM
    // 40, closingMs 8.33 and k 58 give 23.3 m, never below stopM.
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

