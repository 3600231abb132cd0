// The vehicle side's goals on the drawn road, measured with the in-process
// stepper: for each case (class, start distance, lane, own and lead speed,
// day or night) the share of results that list the car, the mean ratio of
// the listed box's width to the drawn car's, how many frames after the first
// listing the distance stays within 10 % of the truth (the width table
// learning the car's class), and the true time to collision at the first
// collision warning; besides, the share of results with a box beside the
// car (one tail light taken for a car). Prints one line per case. Then the
// same cases started with a calibration learnt on an earlier drive (the
// calibration round trip): the drive, the frames its width table needs, and
// the cases again.
// Usage: bench_adas_road_goals [learnt | night]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host_kit.h"
#include "road_stepper.h"

namespace {

constexpr int kClassMm[4] = {1500, 1800, 2100, 2400};

struct Case {
  int cls;  // -1: a plain dark box by day, the tail-light pair at night
  float fromM, lateralM, ownKmh, leadKmh;
  bool night;
};

// The width class the distance history gave the track whose mean box is
// `box` (5: none yet).
int WidthClassOf(const RectC& box) {
  const WARN& w = thd.fast.data.warn;
  for (size_t k = 0; k < w.carBoxes.size() && k < w.carIds.size(); ++k) {
    const RectC& b = w.carBoxes[k];
    if (b.x == box.x && b.y == box.y && b.width == box.width && b.height == box.height &&
        w.carIds[k] < w.carRings.size())
      return w.carRings[w.carIds[k]].widthClass;
  }
  return 5;
}

// With `saved`, the run starts with that calibration in ADASIN, and the line
// starts with `tag` and says the width class of the first listing.
void Measure(const Case& c, const Calibration* saved = nullptr, const char* tag = nullptr) {
  RoadStepper st;
  if (!st.StartRoad(640, 360, [saved](ADASIN& in) {
        if (saved) ApplyCalibration(in, *saved);
      })) {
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
  int counted = 0, listed = 0, besideResults = 0, firstListed = -1, lastFar = -1, near10 = 0, widthClass = 5;
  double ratio = 0, distRatio = 0;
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
      if (firstListed < 0) {
        firstListed = i;
        widthClass = WidthClassOf(r.box);
      }
      ratio += static_cast<double>(r.box.width) / drawn.width;
      distRatio += r.dist / trueM;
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
  if (tag) std::printf("%s: ", tag);
  std::printf("%-6s class %2d from %2.0f m, %s lane, %3.0f/%3.0f km/h: listed %3.0f %%, box/drawn %.2f, ",
              c.night ? "night" : "day", c.cls, c.fromM, c.lateralM == 0 ? "own " : "next", c.ownKmh, c.leadKmh,
              counted ? 100.0 * listed / counted : 0.0, listed ? ratio / listed : 0.0);
  // A box beside the car is a phantom: one light taken for a car.
  if (besideResults) std::printf("a box beside the car in %.0f %%, ", 100.0 * besideResults / counted);
  if (tag && widthClass < 4)
    std::printf("classed %d mm, distance/truth %.2f, ", kClassMm[widthClass], distRatio / listed);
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

// Back and forth between nearM and farM at ms metres a second, from farM.
float Ranging(uint32_t k, float nearM, float farM, float ms) {
  const float span = farM - nearM;
  const float t = std::fmod(ms * static_cast<float>(k) / 29.0f, 2.0f * span);
  return t < span ? farM - t : nearM + (t - span);
}

struct Drive {
  uint32_t offers = 0;
  Calibration offered;                                // the last offer
  int firstValid = -1;                                // frame the table first became valid
  std::vector<std::pair<int, Calibration>> readAt;    // the table as it stood after n frames
};

// An earlier drive at 80 km/h until the library has offered its
// calibration at its save cadence (18000 frames): the class-0 1800 mm car
// of the cases in the own lane, coming in from 40 to 8 m and falling back
// at 4 m/s; with `wide`, a 2400 mm car in the next lane ranging 40 to 12 m
// at 3 m/s besides. The table is also read as it stands after each frame
// count of `readAt` (a host sees it only in an offer).
Drive LearnOnDrive(bool wide, std::initializer_list<int> readAt) {
  Drive d;
  RoadStepper st;
  if (!st.StartRoad(640, 360)) {
    std::printf("set-up failed\n");
    std::exit(1);
  }
  st.keepRecords = false;
  st.inputs.speed = 80.0f / 3.6f;
  st.inputs.travelMm = 80.0f / 3.6f * 1000.0f / 29.0f;
  st.schedule = [wide](uint32_t k, RoadScene& s, StepInputs&) {
    s.cars = {RoadCar{Ranging(k, 8, 40, 4) * 1000.0f, 0, 1800, 0}};
    if (wide) s.cars.push_back(RoadCar{Ranging(k + 100, 12, 40, 3) * 1000.0f, 3600, 2400, 0});
  };
  for (int i = 1; st.offers == 0 && i <= 18000; ++i) {
    if (!st.Step()) break;
    const WARN& w = st.warn();
    if (d.firstValid < 0 && w.tableValid) d.firstValid = i;
    for (int n : readAt)
      if (n == i) {
        Calibration c;
        c.vanishRow = static_cast<uint16_t>(thd.fast.data.track.vanishRow);
        c.vanishValid = static_cast<uint8_t>(thd.fast.data.track.vanishLearned & 0xFF);
        c.rows = w.tableRows;
        c.cols = w.tableCols;
        c.table.assign(w.widthTable, w.widthTable + static_cast<size_t>(w.tableRows) * w.tableCols);
        d.readAt.emplace_back(n, std::move(c));
      }
  }
  d.offers = st.offers;
  d.offered = st.offered;
  return d;
}

void LearntCases() {
  const Case steady25{0, 25, 0, 60, 60, false}, steady15{0, 15, 0, 60, 60, false};
  // A lone car: its widths never disagree with what the table learnt from
  // it, so the table is never valid and never offered.
  Drive lone = LearnOnDrive(false, {18000});
  std::printf("drive with the car alone: %u offers in 18000 frames, table %s\n", lone.offers,
              lone.firstValid < 0 ? "never valid" : "valid");
  if (!lone.readAt.empty()) {
    Measure(steady25, &lone.readAt.back().second, "its table read after 18000 frames");
    Measure({0, 40, 0, 80, 50, false}, &lone.readAt.back().second, "its table read after 18000 frames");
  }
  Drive wide = LearnOnDrive(true, {250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 9000, 12000, 17999});
  std::printf("drive with a 2400 mm car in the next lane: %u offer(s), the table valid from frame %d\n",
              wide.offers, wide.firstValid);
  for (const auto& [n, cal] : wide.readAt) {
    char tag[48];
    std::snprintf(tag, sizeof tag, "table read after %5d frames", n);
    Measure(steady25, &cal, tag);
  }
  if (wide.offers == 0) return;
  const char* tag = "with the offered calibration";
  Measure(steady15, &wide.offered, tag);
  Measure(steady25, &wide.offered, tag);
  for (float closingKmh : {15.0f, 30.0f, 60.0f}) Measure({0, 40, 0, 80, 80 - closingKmh, false}, &wide.offered, tag);
}

// The tail-light car held at 30 to 15 m, then closing from 30 m.
void NightCases() {
  for (float m : {30.0f, 25.0f, 20.0f, 15.0f}) Measure({-1, m, 0, 60, 60, true});
  for (float closingKmh : {15.0f, 30.0f, 60.0f}) Measure({-1, 30, 0, 80, 80 - closingKmh, true});
}

}  // namespace

int main(int argc, char** argv) {
  // "learnt": only the cases with a learnt calibration; "night": only the
  // night rows.
  if (argc > 1 && std::string(argv[1]) == "learnt") {
    LearntCases();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "night") {
    NightCases();
    return 0;
  }
  for (float lateralM : {0.0f, 3.6f})
    for (float kmh : {30.0f, 60.0f, 100.0f})
      for (int cls = 0; cls <= 18; ++cls) Measure({cls, 40, lateralM, kmh, kmh, false});
  for (float m : {15.0f, 25.0f}) Measure({0, m, 0, 60, 60, false});
  for (float closingKmh : {15.0f, 30.0f, 60.0f}) Measure({0, 40, 0, 80, 80 - closingKmh, false});
  NightCases();
  LearntCases();
  return 0;
}
