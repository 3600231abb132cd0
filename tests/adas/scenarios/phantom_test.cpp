// Empty roads, 12 s each, by day, at dusk and at night, straight and bent,
// at several speeds and noise seeds: no car is listed in more than 1 % of
// the results of any run, and nothing warns.
#include <gtest/gtest.h>

#include <cstdio>

#include "scenario_stepper.h"

namespace {

class EmptyRoad : public ScenarioStepper {};

struct Light {
  const char* name;
  int32_t level;  // the host's light level
  float scene;    // grey levels scaled by this
  bool night;
};

TEST_F(EmptyRoad, TwentyRunsListNoPhantomCarAndNeverWarn) {
  const Light lights[] = {{"day", 800, 1.0f, false}, {"dusk", 450, 0.55f, false}, {"night", 100, 1.0f, true}};
  const float bends[] = {0.0f, 1.0f / 500000, -1.0f / 1000000};
  const float speedsKmh[] = {30.0f, 60.0f, 100.0f};
  int run = 0;
  for (int k = 0; k < 20; ++k, ++run) {
    const Light& l = lights[k % 3];
    const float bend = bends[(k / 3) % 3];
    const float kmh = speedsKmh[(k / 2) % 3];
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << l.name << ", bend " << bend << ", " << kmh << " km/h");
    StartRoad(640, 360);
    scene.seed = static_cast<uint32_t>(1 + k * 7919);
    scene.night = l.night;
    scene.light = l.scene;
    scene.curvature = bend;
    inputs.lightLevel = l.level;
    inputs.speed = kmh / 3.6f;
    inputs.travelMm = kmh / 3.6f * 1000.0f / 29.0f;
    int withCar = 0, warned = 0;
    const int frames = 12 * 29;
    for (int i = 0; i < frames; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      withCar += !last().cars.empty();
      for (const CARRESULT& c : last().cars) warned += c.warn != 0;
    }
    std::printf("empty road run %d (%s, bend %g, %.0f km/h): a car listed in %d of %d results, %d warnings\n", run,
                l.name, bend, kmh, withCar, frames, warned);
    EXPECT_LE(withCar * 100, frames);
    EXPECT_EQ(warned, 0);
    EndRoad();
  }
}

}  // namespace
