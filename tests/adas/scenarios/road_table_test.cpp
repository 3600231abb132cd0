// The vehicle side on the drawn road, one row per case: a car of a class
// at a distance, both speeds, day or night, straight or bent road, with the
// share of results that list it, how close its box comes to the drawn car
// and whether it warns in time. Each row prints its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host_kit.h"
#include "scenario_stepper.h"

namespace {

// Base time to collision of sensitivity 1.
constexpr float kThresholdS = 3.0f;

class RoadTable : public ScenarioStepper {};

struct Row {
  int cls;            // -1: a plain dark box; at night the tail-light pair
  float fromM;        // true distance at the start
  float lateralM;     // 0 own lane, 3.6 the next lane on the right
  float ownKmh;
  float leadKmh;      // speed of the car ahead
  bool night;
  float curvature;    // 1/mm
  // Expected: share of results listing the car once it is within fromM,
  // box width within this share of the drawn car's once tracked (0: not
  // checked), and whether it warns, which must then come while the true
  // time to collision is still at or above minTtcS.
  float minListed;
  float boxWithin;
  bool warns;
  float minTtcS = kThresholdS;
};
constexpr int kFrames = 12 * 29;

TEST_F(RoadTable, EachRowListsMeasuresAndWarnsAsExpected) {
  const Row rows[] = {
      // Following at a steady gap: listed, box on the drawn width, no warning.
      {0, 15.0f, 0.0f, 30.0f, 30.0f, false, 0.0f, 0.9f, 0.1f, false},
      {0, 15.0f, 0.0f, 60.0f, 60.0f, false, 0.0f, 0.9f, 0.1f, false},
      {0, 15.0f, 0.0f, 100.0f, 100.0f, false, 0.0f, 0.9f, 0.1f, false},
      {0, 25.0f, 0.0f, 60.0f, 60.0f, false, 0.0f, 0.9f, 0.1f, false},
      {0, 15.0f, 3.6f, 60.0f, 60.0f, false, 0.0f, 0.9f, 0.1f, false},
      {0, 15.0f, 0.0f, 60.0f, 60.0f, false, 1.0f / 500000, 0.9f, 0.1f, false},
      // From 40 m a car is narrower than the smallest window: the class
      // whose model takes it there is listed, its box that window (not
      // checked), in the own and the next lane.
      {2, 40.0f, 0.0f, 30.0f, 30.0f, false, 0.0f, 0.9f, 0.0f, false},
      {2, 40.0f, 3.6f, 100.0f, 100.0f, false, 0.0f, 0.9f, 0.0f, false},
      // Closing in from 40 m by day at 80 km/h. A car is found from about
      // 35 m (24 pixels, the models' window), and the warning needs a full
      // second of distances: at 15 km/h it warns with time to spare; at 30
      // km/h the first second ends at a true TTC of 3.2 s and the warning
      // follows at 2.9 s; at 60 km/h a car found at 35 m is 2.1 s away and
      // the warning can only come at about 0.8 s.
      {0, 40.0f, 0.0f, 80.0f, 65.0f, false, 0.0f, 0.8f, 0.0f, true},
      {0, 40.0f, 0.0f, 80.0f, 50.0f, false, 0.0f, 0.7f, 0.0f, true, 2.8f},
      {0, 40.0f, 0.0f, 80.0f, 20.0f, false, 0.0f, 0.5f, 0.0f, true, 0.7f},
      // Night, the tail-light pair: found from 30 m (27 pixels, listed in
      // about 70 % of the results) with its box on the drawn width. The
      // night tracking cuts its window sizes and the hits' frame edges
      // toward zero, so at 25 m the box runs 0.88-0.97 of the car, and a car
      // closing in from 30 m, found on the way, warns at about 2.7 s at 15
      // km/h and 1.3 s at 30 km/h.
      {-1, 30.0f, 0.0f, 60.0f, 60.0f, true, 0.0f, 0.65f, 0.1f, false},
      {-1, 25.0f, 0.0f, 60.0f, 60.0f, true, 0.0f, 0.8f, 0.15f, false},
      {-1, 30.0f, 0.0f, 80.0f, 65.0f, true, 0.0f, 0.7f, 0.0f, true, 2.6f},
      {-1, 30.0f, 0.0f, 80.0f, 50.0f, true, 0.0f, 0.8f, 0.0f, true, 1.2f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "class " << r.cls << " from " << r.fromM << " m, " << r.lateralM
                                    << " m aside, " << r.ownKmh << "/" << r.leadKmh << " km/h"
                                    << (r.night ? ", night" : ", day") << ", bend " << r.curvature);
    StartRoad(640, 360);
    scene.night = r.night;
    scene.curvature = r.curvature;
    inputs.lightLevel = r.night ? 100 : 800;
    inputs.speed = r.ownKmh / 3.6f;
    inputs.travelMm = r.ownKmh / 3.6f * 1000.0f / 29.0f;
    const float closingMs = (r.ownKmh - r.leadKmh) / 3.6f;
    schedule = [&r, closingMs](uint32_t k, RoadScene& s, StepInputs&) {
      const float d = std::max(3.0f, r.fromM - closingMs * static_cast<float>(k) / 29.0f);
      s.cars = {RoadCar{d * 1000.0f, r.lateralM * 1000.0f, 1800, r.cls}};
    };
    int counted = 0, listed = 0, measured = 0, wide = 0, firstListed = -1;
    float ttcAtWarn = -1.0f;
    for (int i = 0; i < kFrames; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      const float trueM = scene.cars[0].distanceMm / 1000.0f;
      if (trueM <= 3.0f) break;
      ++counted;
      const RectC drawn = truth.carBoxes.at(0);
      const CARRESULT* car = nullptr;
      for (const CARRESULT& c : last().cars)
        if (std::abs(c.box.x + c.box.width / 2 - (drawn.x + drawn.width / 2)) < drawn.width / 2) car = &c;
      if (!car) continue;
      ++listed;
      if (firstListed < 0) firstListed = i;
      // Once tracked: after the ten-box mean has filled.
      if (i >= firstListed + 10) {
        ++measured;
        wide += std::fabs(static_cast<float>(car->box.width - drawn.width)) > r.boxWithin * drawn.width;
      }
      if (car->warn == 0xFF && car->state == 2 && ttcAtWarn < 0)
        ttcAtWarn = closingMs > 0 ? trueM / closingMs : 60.0f;
    }
    const float share = counted ? static_cast<float>(listed) / static_cast<float>(counted) : 0.0f;
    std::printf("row class %d from %.0f m aside %.1f m %.0f/%.0f km/h %s bend %g: listed %.0f %%, box off %d of %d, "
                "first warning at a true TTC of %.2f s\n",
                r.cls, r.fromM, r.lateralM, r.ownKmh, r.leadKmh, r.night ? "night" : "day", r.curvature,
                100.0f * share, wide, measured, ttcAtWarn);
    EXPECT_GE(share, r.minListed);
    if (r.boxWithin > 0) {
      EXPECT_GT(measured, 0);
      EXPECT_EQ(wide, 0);
    }
    EXPECT_EQ(ttcAtWarn >= 0.0f, r.warns);
    if (r.warns) {
      EXPECT_GE(ttcAtWarn, r.minTtcS);
    }
  }
}

constexpr int kClassMm[4] = {1500, 1800, 2100, 2400};

// Back and forth between nearM and farM at ms metres a second, from farM.
float Ranging(uint32_t k, float nearM, float farM, float ms) {
  const float span = farM - nearM;
  const float t = std::fmod(ms * static_cast<float>(k) / 29.0f, 2.0f * span);
  return t < span ? farM - t : nearM + (t - span);
}

// The calibration round trip on the drawn road. An earlier drive at 80 km/h:
// the class-0 1800 mm car comes in from 40 to 8 m and falls back, alone or
// with a 2400 mm car ranging in the next lane; then the count moves on to
// the save cadence. The next start gets what the library offered, and the
// same car follows at 25 m, then closes in at 30 km/h from 40 m. A lone
// car's widths never disagree with what it taught the table, so its table
// is never offered; handed back all the same, it classes the car 2400 mm
// again. Beside the wider car the table is offered and classes the car
// narrower. The warning's time does not move with the class: both the
// distance and the closing speed scale with it.
TEST_F(RoadTable, ACalibrationLearntBesideAWiderCarClassesTheCarNarrower) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "beside a 2400 mm car" : "the car alone");
    StartRoad(640, 360);
    keepRecords = false;
    inputs.speed = 80.0f / 3.6f;
    inputs.travelMm = 80.0f / 3.6f * 1000.0f / 29.0f;
    schedule = [wide](uint32_t k, RoadScene& s, StepInputs&) {
      s.cars = {RoadCar{Ranging(k, 8, 40, 4) * 1000.0f, 0, 1800, 0}};
      if (wide) s.cars.push_back(RoadCar{Ranging(k + 100, 12, 40, 3) * 1000.0f, 3600, 2400, 0});
    };
    Run(600);
    warn().frameCount = 17990;
    const uint32_t before = offers;
    while (warn().frameCount < 18005 && !HasFatalFailure()) Step();
    ASSERT_EQ(offers - before, wide ? 1u : 0u);
    EXPECT_EQ(warn().tableValid, wide ? 0xFF : 0);
    Calibration saved = offered;
    if (!wide) saved = {0, 0, warn().tableRows, warn().tableCols,
                        std::vector<uint16_t>(warn().widthTable, warn().widthTable + warn().tableRows * 4)};

    const auto follow = [&](float fromM, float closingKmh, int frames, int& widthClass, float& ratio,
                            float& ttcAtWarn) {
      StartRoad(640, 360, [&](ADASIN& a) { ApplyCalibration(a, saved); });
      keepRecords = true;
      inputs.speed = 80.0f / 3.6f;
      inputs.travelMm = 80.0f / 3.6f * 1000.0f / 29.0f;
      schedule = [fromM, closingKmh](uint32_t k, RoadScene& s, StepInputs&) {
        const float d = std::max(3.0f, fromM - closingKmh / 3.6f * static_cast<float>(k) / 29.0f);
        s.cars = {RoadCar{d * 1000.0f, 0, 1800, 0}};
      };
      widthClass = 5;
      ratio = 0;
      ttcAtWarn = -1;
      for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
        Step();
        const float trueM = scene.cars[0].distanceMm / 1000.0f;
        if (trueM <= 3.0f || last().cars.empty() || warn().carIds.empty()) continue;
        const CARRESULT& car = last().cars[0];
        if (widthClass == 5) widthClass = warn().carRings[warn().carIds[0]].widthClass;
        ratio = car.dist / trueM;
        if (car.warn == 0xFF && car.state == 2 && ttcAtWarn < 0) ttcAtWarn = trueM / (closingKmh / 3.6f);
      }
    };
    int widthClass;
    float ratio, ttc;
    follow(25.0f, 0.0f, 120, widthClass, ratio, ttc);
    std::printf("%s: at 25 m classed %d, distance %.2f of the truth\n", wide ? "beside a 2400 mm car" : "alone",
                widthClass, ratio);
    // The distance is the class's width over the car's, give or take the box.
    ASSERT_LT(widthClass, 4);
    EXPECT_NEAR(ratio, static_cast<float>(kClassMm[widthClass]) / 1800.0f, 0.06f);
    if (wide)
      EXPECT_LT(widthClass, 3);
    else
      EXPECT_EQ(widthClass, 3);
    follow(40.0f, 30.0f, 150, widthClass, ratio, ttc);
    std::printf("%s: closing 30 km/h from 40 m classed %d, first warning at a true TTC of %.2f s\n",
                wide ? "beside a 2400 mm car" : "alone", widthClass, ttc);
    EXPECT_GE(ttc, 2.9f);
  }
}

}  // namespace
