// The vehicle side's goals on the drawn road, measured with the in-process
// stepper: for each case (class, start distance, lane, own and lead speed,
// day or night) the share of results that list the car, the mean ratio of
// the listed box's width to the drawn car's, how many frames after the first
// listing the distance stays within 10 % of the truth (the width table
// learning the car's class), and the true time to collision at the first
// collision warning; besides, the share of results with a box beside the
// car (one tail light taken for a car). Prints one line per case.
// Usage: bench_adas_road_goals [night]   (night: only the night rows)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "road_stepper.h"

namespace {

struct Case {
  int cls;  // -1: a plain dark box by day, the tail-light pair at night
  float fromM, lateralM, ownKmh, leadKmh;
  bool night;
};

void Measure(const Case& c) {
  RoadStepper st;
  if (!st.StartRoad(640, 360)) {
    std::printf("set-up failed\n");
    std::exit(1);
  }
  st.scene.night = c.night;
  st.inputs.lightLevel = c.night ? 100 : 800;
  st.inputs.speed = c.ownKmh / 3.6f;
  st.inputs.travelMm = c.ownKmh / 3.6f * 1000.0f / 29.0f;
  const float closing = (c.ownKmh - c.leadKmh) / 3.6f;
  st.schedule = [&c, closing](uint32_t k, RoadScene& s, StepInputs&) {
    const float d = std::max(3.0f, c.fromM - closing * static_cast<float>(k) / 29.0f);
    s.cars = {RoadCar{d * 1000.0f, c.lateralM * 1000.0f, 1800, c.cls}};
  };
  int counted = 0, listed = 0, besideResults = 0, firstListed = -1, lastFar = -1, near10 = 0;
  double ratio = 0;
  float ttc = -1.0f;
  for (int i = 0; i < 12 * 29; ++i) {
    if (!st.Step()) break;
    const float trueM = st.scene.cars[0].distanceMm / 1000.0f;
    if (trueM <= 3.0f) break;
    ++counted;
    const RectC drawn = st.truth.carBoxes.at(0);
    bool onCar = false, beside = false;
    for (const CARRESULT& r : st.last().cars) {
      if (std::abs(r.box.x + r.box.width / 2 - (drawn.x + drawn.width / 2)) >= drawn.width / 2) {
        beside = true;
        continue;
      }
      if (onCar) continue;
      onCar = true;
      ++listed;
      if (firstListed < 0) firstListed = i;
      ratio += static_cast<double>(r.box.width) / drawn.width;
      // Distance within 10 % of the truth; the last result outside that
      // tells how long the width table took to learn the car's class.
      if (std::fabs(r.dist - trueM) <= 0.1f * trueM)
        ++near10;
      else
        lastFar = i;
      if (r.warn == 0xFF && r.state == 2 && ttc < 0) ttc = closing > 0 ? trueM / closing : 60.0f;
    }
    besideResults += beside;
  }
  std::printf("%-6s class %2d from %2.0f m, %s lane, %3.0f/%3.0f km/h: listed %3.0f %%, box/drawn %.2f, ",
              c.night ? "night" : "day", c.cls, c.fromM, c.lateralM == 0 ? "own " : "next", c.ownKmh, c.leadKmh,
              counted ? 100.0 * listed / counted : 0.0, listed ? ratio / listed : 0.0);
  // A box beside the car is a phantom: one light taken for a car.
  if (besideResults) std::printf("a box beside the car in %.0f %%, ", 100.0 * besideResults / counted);
  if (listed == 0)
    std::printf("distance -, ");
  else if (lastFar < 0)
    std::printf("distance within 10 %% from the first listing, ");
  else if (lastFar + 1 < counted)
    std::printf("distance within 10 %% %3d frames after the first listing (%3.0f %% of listings), ",
                lastFar + 1 - firstListed, 100.0 * near10 / listed);
  else
    std::printf("distance off by more than 10 %% at the end (%3.0f %% of listings within), ", 100.0 * near10 / listed);
  if (closing <= 0)
    std::printf("steady\n");
  else if (ttc < 0)
    std::printf("closing %.0f km/h, no warning\n", closing * 3.6f);
  else
    std::printf("closing %.0f km/h, first warning at a true TTC of %.2f s\n", closing * 3.6f, ttc);
}

}  // namespace

int main(int argc, char** argv) {
  const bool nightOnly = argc > 1 && std::string(argv[1]) == "night";
  if (nightOnly) {
    for (float m : {30.0f, 25.0f, 20.0f, 15.0f}) Measure({-1, m, 0, 60, 60, true});
    for (float closingKmh : {15.0f, 30.0f, 60.0f}) Measure({-1, 30, 0, 80, 80 - closingKmh, true});
    return 0;
  }
  for (float lateralM : {0.0f, 3.6f})
    for (float kmh : {30.0f, 60.0f, 100.0f})
      for (int cls = 0; cls <= 18; ++cls) Measure({cls, 40, lateralM, kmh, kmh, false});
  for (float m : {15.0f, 25.0f}) Measure({0, m, 0, 60, 60, false});
  for (float m : {30.0f, 25.0f, 20.0f, 15.0f}) Measure({-1, m, 0, 60, 60, true});
  for (float closingKmh : {15.0f, 30.0f, 60.0f}) {
    Measure({0, 40, 0, 80, 80 - closingKmh, false});
    Measure({-1, 30, 0, 80, 80 - closingKmh, true});
  }
  return 0;
}
