// The library under a host that hands it everything it can: a seeded random
// schedule of speeds (not a number, infinite, negative, huge), sensitivities
// and light levels outside their ranges, missing pictures, pictures of
// another size, held detection and blocking callbacks over changing road
// scenes; and the smallest and largest sizes the start-up accepts. Every
// result keeps its invariants; the sanitizers watch the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "scenario_stepper.h"

namespace {

class Robustness : public ScenarioStepper {};

// One frame's inputs and scene changes drawn from `rng`.
void Shake(std::mt19937& rng, RoadScene& s, StepInputs& in) {
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto pick = [&rng](std::initializer_list<float> v) { return *(v.begin() + rng() % v.size()); };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (chance(10))
    in.speed = pick({std::nanf(""), kInf, -kInf, -20.0f, 0.0f, 2.7f, 20.0f, 1e30f, -1e30f, 3.4e38f});
  if (chance(5)) in.speedValid = static_cast<int32_t>(rng() % 3) - 1;
  if (chance(5)) in.extStill = static_cast<uint8_t>(rng());
  if (chance(5)) in.laneSens = static_cast<int32_t>(rng() % 13) - 3;
  if (chance(5)) in.carSens = static_cast<int32_t>(rng() % 13) - 3;
  if (chance(5)) in.lightLevel = static_cast<int32_t>(rng() % 3000) - 500;
  in.image = !chance(4);
  const bool odd = chance(3);
  in.width = odd ? static_cast<int32_t>(rng() % 800) : 0;
  in.height = odd ? static_cast<int32_t>(rng() % 500) : 0;
  if (chance(3)) in.detectHold = in.detectHold ? 0 : 1;
  in.blockMs = chance(1) ? 150 : 0;
  in.travelMm = chance(2) ? 0.0f : 690.0f;
  s.offsetMm = std::clamp(s.offsetMm + static_cast<float>(static_cast<int>(rng() % 81) - 40), -900.0f, 900.0f);
  if (chance(1)) s.night = !s.night;
  if (chance(1)) s.dashed = !s.dashed;
  if (chance(1)) s.curvature = pick({0.0f, 1.0f / 200000, -1.0f / 200000, 1.0f / 50000});
  if (chance(1)) s.stopLineMm = pick({0.0f, 6000.0f, 12000.0f});
  if (chance(3)) {
    s.cars.clear();
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i)
      s.cars.push_back(RoadCar{pick({1500.0f, 4000.0f, 9000.0f, 20000.0f, 60000.0f}),
                               pick({-3500.0f, 0.0f, 1500.0f, 3500.0f}), 1800,
                               static_cast<int>(rng() % 20) - 1});
  }
  for (RoadCar& c : s.cars) c.distanceMm = std::max(500.0f, c.distanceMm - 200.0f);
}

TEST_F(Robustness, ARandomHostNeverBreaksAResult) {
  const bool full = getenv("ADAS_SCENARIOS_FULL") != nullptr;
  const std::pair<int, int> sizes[] = {{640, 360}, {1280, 720}};
  for (const auto& [width, height] : sizes) {
    if (!full && width != 640) continue;
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    StartRoad(width, height);
    std::mt19937 rng(55);
    schedule = [&rng](uint32_t k, RoadScene& s, StepInputs& in) {
      if (k >= 100) Shake(rng, s, in);  // a lane first
    };
    const int frames = full ? 6000 : 700;
    for (int i = 0; i < frames; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      ExpectResultInvariants(last(), width, height);
      if (HasFailure()) FAIL() << "at frame " << i;
    }
    // One result per cycle that was not skipped after a blocking callback.
    EXPECT_EQ(results, records.size());
    EXPECT_GT(results, static_cast<uint32_t>(frames) * 9 / 10);
  }
}

// The smallest size, a tall narrow one and the largest sides: a few cycles
// each with a car on the road, every result whole.
TEST_F(Robustness, TheSizeLimitsOfTheStartUpRun) {
  const bool full = getenv("ADAS_SCENARIOS_FULL") != nullptr;
  const std::pair<int, int> sizes[] = {{16, 40}, {16, 500}, {4096, 64}, {64, 4096}, {4096, 2304}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    StartRoad(width, height);
    scene.cars = {RoadCar{10000.0f, 0.0f, 1800, kApproachClass}};
    const int frames = full ? 60 : width * height > 1000000 ? 12 : 40;
    for (int i = 0; i < frames; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      ExpectResultInvariants(last(), width, height);
    }
    EXPECT_EQ(results, static_cast<uint32_t>(frames));
  }
}

}  // namespace
