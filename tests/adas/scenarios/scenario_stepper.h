// The in-process road stepper (road_stepper.h) as a test fixture: a failed
// start or a cycle that finds the library stopping fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "adas_lifecycle.h"
#include "adas_threads.h"
#include "clock_ms.h"
#include "road_stepper.h"

class ScenarioStepper : public ::testing::Test, public RoadStepper {
 protected:
  void TearDown() override { EndRoad(); }

  void StartRoad(int width, int height, const std::function<void(ADASIN&)>& prepare = nullptr) {
    ASSERT_TRUE(RoadStepper::StartRoad(width, height, prepare));
  }
  void Step() { ASSERT_TRUE(RoadStepper::Step()); }
  void Run(int frames) {
    for (int i = 0; i < frames && !HasFatalFailure(); ++i) Step();
  }
};

// Moves the camera sideways by toMm / frames a frame until it stands at
// `toMm` right of the lane centre, then holds it there.
StepSchedule DriftTo(float toMm, int frames);

// A car of class `cls` in the own lane `fromM` ahead, closing at `closingMs`
// metres a second and never nearer than `stopM`; `also` runs after it.
StepSchedule Approach(int cls, float fromM, float closingMs, float stopM, StepSchedule also = nullptr);

// What every result keeps, whatever the input: flags 0 or 0xFF, warning
// bytes 0, 0x80 or 0xFF, times to collision within 0..60, the score within
// 30..100 and every listed box inside the frame.
void ExpectResultInvariants(const StepRecord& r, int width, int height);

// The class template the day scenarios draw their cars with.
constexpr int kApproachClass = 0;
