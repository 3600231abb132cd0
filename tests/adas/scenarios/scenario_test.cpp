// Whole-library scenarios on the synthetic road, stepped in-process (see
// scenario_stepper.h): every expectation is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <cstdlib>
#include <vector>

#include "host_kit.h"
#include "scenario_stepper.h"

namespace {

// The full set (scripts/adas_scenarios.sh) runs longer and wider.
bool Full() { return getenv("ADAS_SCENARIOS_FULL") != nullptr; }

class Scenario : public ScenarioStepper {};

// Drift that crosses a line well past the departure threshold at both
// sizes: 600 mm puts the crossed line near 40 degrees, about 0.75 of the
// learned mean. At 1280x720 the lane stage reads a right line drifted 450 mm
// (kLeftDepartureDriftMm mirrored) about 2 degrees flatter than drawn: its
// Hough votes use sines truncated to 1/128 and its lower end is moved 3
// lane-image pixels right. That leaves the ratio near 0.86, inside the
// 0.85..0.9 band where a crossing neither starts nor counts time.
constexpr float kDriftMm = 600.0f;
// On solid lines at 640x360 this drift widens the measured lane from 430 to
// 441 pixels; the reference width has to follow it to within 106 pixels
// (W / 6) for the lane to stay plausible while the crossing is timed.
constexpr float kSolidDriftMm = 650.0f;

// Column on frame row `row` of the output line that the lane stage makes of
// the drawn line `x` (the truth's columns of a straight road): from the
// vanishing point, where the drawn lines meet on the horizon, to the line's
// column on the lane image's last row but one, which the pairing places on
// the last row and, for the right line, moves `shiftLane` lane-image pixels
// to the right.
float OutputColumn(const LINEPAIR& l, const RoadTruth& t, const std::vector<float>& x, int lastRoad,
                   float shiftLane, int row) {
  const int from = t.horizonRow + 1;
  const float slope = (x[lastRoad] - x[from]) / static_cast<float>(lastRoad - from);
  auto column = [&](float r) { return x[from] + slope * (r - static_cast<float>(from)); };
  const float vy = static_cast<float>(t.horizonRow), vx = column(vy);
  const float top = static_cast<float>(l.roiTop);
  const float bx = column(static_cast<float>(l.laneRows - 2) / l.zoom + top) + shiftLane / l.zoom;
  const float by = static_cast<float>(l.laneRows - 1) / l.zoom + top;
  return vx + (bx - vx) * (static_cast<float>(row) - vy) / (by - vy);
}

// Straight road at the smallest usual size and a large one, with dashed and
// with solid markings: the lane is found, nothing warns, the score stays
// 100, and the output lines lie on the drawn markings as the lane stage
// places them (the right one shifted right by (W * 5) / 1920 lane-image
// pixels at its lower end).
//
// Solid lines stay within 2 lane-image pixels on every cycle, which is
// about what the lane stage's arithmetic leaves: the lane image shows on
// row r the frame row (int)(r / zoom) + (int)((int)(roiTop * zoom) / zoom),
// one to two rows above the row r stands for, so both lines read 1.1 to 1.7
// pixels further in; the Hough cells floor the rho and vote with sines
// truncated to 1/128, which puts the left line's cells about one below its
// exact rho (1.5 to 2 pixels further left); and the end points and output
// columns are truncated to whole frame pixels. Dashed lines stay within 5:
// with a dash gap over the near road the Hough sees only the short far
// dashes, and the line through them, smoothed over 30 cycles, swings by up
// to about 5 pixels at the region's bottom row.
TEST_F(Scenario, AStraightRoadGivesAValidLaneOnTheMarkingsWithoutWarnings) {
  struct Case {
    int width, height;
    bool dashed;
  };
  const Case cases[] = {{640, 360, true}, {640, 360, false}, {1280, 720, true}, {1280, 720, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.dashed ? " dashed" : " solid"));
    StartRoad(c.width, c.height);
    scene.dashed = c.dashed;
    const float tolerance = c.dashed ? 5.0f : 2.0f;  // lane-image pixels
    int validAt = -1, warnings = 0, lowScore = 0, checked = 0, implausible = 0;
    // Dash gaps over the near road come every 17 frames; a few hundred frames
    // show whether any of them reads as a crossing.
    const int frames = Full() ? 1800 : c.width == 640 ? (c.dashed ? 400 : 240) : 160;
    for (int i = 0; i < frames; ++i) {
      Step();
      if (HasFatalFailure()) return;
      if (last().laneValid == 0xFF && validAt < 0) validAt = i;
      if (last().left || last().right) ++warnings;
      if (last().score != 100) ++lowScore;
      // Solid lines are found on every frame and judged plausible on every
      // frame once the lane turned valid.
      if (!c.dashed && validAt >= 0 && thd.fast.data.lane.lanePlausible != 0xFF) ++implausible;
      // Once the 30 cycles of line smoothing are filled: both lines at
      // their upper end and at their lowest row on the drawn road. (The
      // region's bottom row follows the bonnet estimate, which closes in by
      // 8 % a cycle, only until a lane is found: then the region top rises
      // near the vanishing row, the bonnet band moves up beside it and is
      // too thin to search. At 1280x720 the lane comes on the 12th cycle
      // and the region ends 6 rows into the bonnet.)
      if (validAt < 0 || i < validAt + 30 || last().laneValid != 0xFF) continue;
      const LINEPAIR& l = thd.fast.data.lane;
      int lastRoad = c.height - 1;
      while (lastRoad > 0 && std::isnan(truth.leftX[lastRoad])) --lastRoad;
      const float shift = static_cast<float>((c.width * 5) / 1920);
      for (const auto& [line, truthX, shiftLane] :
           {std::tuple{last().leftLine, &truth.leftX, 0.0f}, std::tuple{last().rightLine, &truth.rightX, shift}}) {
        ASSERT_LT(line[1], line[3]);
        for (const int32_t row : {line[1], std::min(line[3], lastRoad)}) {
          ASSERT_GT(row, truth.horizonRow);
          const float x =
              line[0] + static_cast<float>(line[2] - line[0]) * (row - line[1]) / (line[3] - line[1]);
          const float off = (x - OutputColumn(l, truth, *truthX, lastRoad, shiftLane, row)) * l.zoom;
          EXPECT_LE(std::fabs(off), tolerance) << "cycle " << i << " row " << row;
        }
      }
      ++checked;
    }
    EXPECT_EQ(results, static_cast<uint32_t>(frames));
    ASSERT_GE(validAt, 0);
    EXPECT_LT(validAt, 150);
    EXPECT_GT(checked, 0);
    EXPECT_EQ(last().laneValid, 0xFF);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(lowScore, 0);
    EXPECT_EQ(implausible, 0);
  }
}

// An empty road lists no car: by day at both sizes (the day detector), and
// a dark road at night (the night detector).
TEST_F(Scenario, AnEmptyRoadListsNoCar) {
  struct Case {
    int width, height;
    bool night;
  };
  const Case cases[] = {{640, 360, false}, {1280, 720, false}, {1280, 720, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.night ? " night" : " day"));
    StartRoad(c.width, c.height);
    scene.night = c.night;
    inputs.lightLevel = c.night ? 100 : 800;
    int withCars = 0;
    const int frames = Full() ? 1200 : 150;
    for (int i = 0; i < frames; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      withCars += !last().cars.empty();
    }
    EXPECT_GE(slowCycles, 8u);
    EXPECT_EQ(withCars, 0);
  }
}

// A drift across one line at each lane sensitivity: the crossing's first
// cycle shows 0x80, the warning 0xFF comes on the first cycle more than the
// sensitivity's hold after it (exact on the stepped clock), the other side
// stays quiet, and the two onsets lower the score. A left-hand bend during
// a left crossing cancels it before it warns.
TEST_F(Scenario, ADriftWarnsAfterItsSensitivitysHold) {
  struct Case {
    int32_t laneSens;
    float driftToMm;
    float curvature;
    uint32_t holdMs;  // 0: cancelled, never warns
    bool dashed = true;
  };
  const Case cases[] = {
      {0, -kDriftMm, 0.0f, 2000},
      {1, -kDriftMm, 0.0f, 2500},
      {1, kDriftMm, 0.0f, 2500},
      {2, kDriftMm, 0.0f, 3000},
      {7, -kDriftMm, 0.0f, 2500},
      {1, -kDriftMm, -1.0f / 200000, 0},
      {1, -kSolidDriftMm, 0.0f, 2500, false},
      {1, kSolidDriftMm, 0.0f, 2500, false},
  };
  // The full set also drives every case at the large size, all but the
  // bend: the bend test counts a line bent when its middle rows lie more
  // than 1.5 or 2 * H / 540 lane-image pixels off the chord, limits that
  // double at 720 rows while the lane image stays about 70 rows high and a
  // bend shows the same pixels in it. This bend, about 1.5 pixels, is one
  // at 360 rows and none at 720.
  const std::vector<int> widths = Full() ? std::vector<int>{640, 1280} : std::vector<int>{640};
  for (const int width : widths)
  for (const Case& c : cases) {
    if (width != 640 && c.curvature != 0.0f) continue;
    SCOPED_TRACE(testing::Message() << width << " wide, sens " << c.laneSens << " to " << c.driftToMm << " mm, bend "
                                    << c.curvature << (c.dashed ? " dashed" : " solid"));
    StartRoad(width, width * 9 / 16);
    scene.dashed = c.dashed;
    inputs.laneSens = c.laneSens;
    Run(200);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(last().laneValid, 0xFF);
    ASSERT_EQ(last().score, 100);
    scene.curvature = c.curvature;
    schedule = DriftTo(c.driftToMm, 60);
    const size_t from = records.size();
    Run(220);
    ASSERT_FALSE(HasFatalFailure());

    const bool left = c.driftToMm < 0;
    size_t phase = 0, warned = 0;
    int onsets = 0, otherSide = 0;
    bool on = false;
    for (size_t k = from; k < records.size(); ++k) {
      const auto& r = records[k];
      const uint8_t mine = left ? r.left : r.right;
      const uint8_t other = left ? r.right : r.left;
      if (other) ++otherSide;
      if (mine && !on && warned == 0) ++onsets;
      on = mine != 0;
      if (mine == 0x80 && (k == 0 || (left ? records[k - 1].left : records[k - 1].right) != 0x80) &&
          warned == 0)
        phase = k;
      if (mine == 0xFF && warned == 0) warned = k;
    }
    EXPECT_EQ(otherSide, 0);
    ASSERT_GT(phase, 0u);
    if (c.holdMs == 0) {
      EXPECT_EQ(warned, 0u);
      continue;
    }
    ASSERT_GT(warned, phase);
    // The first cycle past the hold, counted from the crossing's first cycle.
    const uint32_t start = records[phase].stampMs;
    EXPECT_GT(records[warned].stampMs - start, c.holdMs);
    EXPECT_LE(records[warned - 1].stampMs - start, c.holdMs);
    // The first phase and the warning: two onsets, 70 e^(-2/60) + 30.
    EXPECT_EQ(onsets, 2);
    EXPECT_EQ(records[warned].score, 97);
  }
}

// What the library decided this cycle, before the gating: a lane warning
// output on either side, and a collision warning on the nearest car.
bool LaneDecided(const WARN& w) { return w.sideL.warn || w.sideR.warn; }
bool CarDecided(const WARN& w) {
  for (const CARDISTTIMG& r : w.carRings)
    if (r.seen && r.nearest && r.warnNow) return true;
  return false;
}
bool CarShown(const StepRecord& r) {
  for (const CARRESULT& c : r.cars)
    if (c.warn == 0xFF && c.state == 2) return true;
  return false;
}

// A car in the next lane on the right that moves into the own lane: listed
// as another car first, then as the nearest car in the own lane, under the
// id it had.
TEST_F(Scenario, ACarCuttingInBecomesTheNearestInTheOwnLane) {
  StartRoad(640, 360);
  schedule = [](uint32_t k, RoadScene& s, StepInputs&) {
    const float lateral = k < 150 ? 3300.0f : std::max(0.0f, 3300.0f - 55.0f * static_cast<float>(k - 150));
    s.cars = {RoadCar{15000.0f, lateral, 1800, kApproachClass}};
  };
  int outside = 0, inside = 0;
  std::vector<uint16_t> ids;
  for (int i = 0; i < 260; ++i) {
    Step();
    ASSERT_FALSE(HasFatalFailure());
    if (last().cars.size() != 1 || !last().laneValid) continue;
    ids.push_back(warn().carIds[0]);
    if (i < 150) outside += last().cars[0].state == 0;
    if (i >= 230) inside += last().cars[0].state == 1;
  }
  EXPECT_GT(outside, 0);
  EXPECT_EQ(inside, 30);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ids.front()), static_cast<long>(ids.size()));
}

// A car at night, drawn as its tail-light pair: the night detection scans
// with its two models in turn (labels 32 and 31), every detection carries a
// night label, and the car found reaches the fast side's list. (The night
// models are fitted for cars about 50 to 90 pixels wide; which of the two
// finds a given car is theirs to decide.)
TEST_F(Scenario, ANightCarIsDetectedWithTheNightModelsAndListed) {
  StartRoad(640, 360);
  scene.night = true;
  scene.cars = {RoadCar{12000.0f, 0.0f, 1800}};
  inputs.lightLevel = 100;
  std::vector<uint8_t> labels;
  int listed = 0;
  uint32_t seenSlow = 0;
  for (int i = 0; i < 300; ++i) {
    Step();
    ASSERT_FALSE(HasFatalFailure());
    listed += !last().cars.empty();
    if (slowCycles == seenSlow) continue;
    seenSlow = slowCycles;
    for (uint8_t c : thd.slow.data.detect.detClasses) labels.push_back(c);
  }
  ASSERT_FALSE(labels.empty());
  for (uint8_t c : labels) EXPECT_TRUE(c == 31 || c == 32) << int{c};
  EXPECT_GT(listed, 0);
}

// The light level chooses the detector with hysteresis: bright runs the day
// detector, dark the night one; twilight keeps the one running; from dark
// it takes more light to leave (551 for twilight, 701 for bright).
TEST_F(Scenario, TheLightLevelSwitchesTheDetectorsWithHysteresis) {
  struct Phase {
    int32_t light;
    int32_t state;  // bright 0, twilight -1, dark 1
    uint8_t night;
  };
  const Phase phases[] = {{800, 0, 0}, {500, -1, 0}, {349, 1, 1}, {550, 1, 1},
                          {551, -1, 1}, {700, -1, 1}, {701, 0, 0}};
  StartRoad(640, 360);
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.light);
    inputs.lightLevel = p.light;
    // Two detection cycles at the new level.
    const uint32_t until = slowCycles + 2;
    while (slowCycles < until && !HasFatalFailure()) Step();
    const CARDETECTOR& d = thd.slow.data.detect;
    EXPECT_EQ(d.lightState, p.state);
    EXPECT_EQ(d.nightMode, p.night);
  }
}

// The own speed gates the outputs only, never the decisions: below 10 km/h
// both are suppressed, from 10 km/h the lane output only, from 30 km/h
// neither; without a valid speed the host's stand-still flag suppresses
// both, and only when the set-up asked for it. The scene decides both
// warnings: a drift over the left line while a car ahead closes slowly.
TEST_F(Scenario, OwnSpeedAndTheHostsStandStillGateBothOutputs) {
  struct Case {
    float speedMs;
    int32_t speedValid;
    uint8_t extStill, useExtStill;
    bool laneShown, carShown;
  };
  const Case cases[] = {
      {2.70f, 1, 0, 0, false, false}, {2.80f, 1, 0, 0, false, true}, {8.40f, 1, 0, 0, true, true},
      {0.0f, 0, 1, 0, true, true},    {0.0f, 0, 1, 1, false, false}, {0.0f, 0, 0, 1, true, true},
      {2.70f, 1, 1, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speedMs << " m/s valid " << c.speedValid << " extStill "
                                    << int(c.extStill) << " use " << int(c.useExtStill));
    StartRoad(640, 360, [&](ADASIN& a) { a.flags[1] = c.useExtStill; });
    inputs.speed = c.speedMs;
    inputs.speedValid = c.speedValid;
    inputs.extStill = c.extStill;
    const StepSchedule drift = DriftTo(kLeftDepartureDriftMm, 60);
    schedule = Approach(kApproachClass, 24.0f, 1.5f, 6.0f, [&](uint32_t k, RoadScene& s, StepInputs& in) {
      if (k >= 200) drift(k, s, in);
    });
    int laneDecided = 0, carDecided = 0, laneWrong = 0, carWrong = 0;
    for (int i = 0; i < 420; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      const bool lane = LaneDecided(warn()), car = CarDecided(warn());
      laneDecided += lane;
      carDecided += car;
      if ((last().left || last().right) != (lane && c.laneShown)) ++laneWrong;
      if (CarShown(last()) != (car && c.carShown)) ++carWrong;
    }
    EXPECT_GT(laneDecided, 0);
    EXPECT_GT(carDecided, 0);
    EXPECT_EQ(laneWrong, 0);
    EXPECT_EQ(carWrong, 0);
  }
}

// The picture alone tells a standing vehicle: a still scene with a tracked
// car ahead stops after the first full ring of evaluations (90 frames) and
// suppresses both outputs at a valid 80 km/h; a picture of mean grey 10 or
// less never stops.
TEST_F(Scenario, AStillPictureWithATrackedCarStopsBothOutputs) {
  struct Case {
    const char* name;
    float travelMm;
    int darkFrom;  // -1: never
    bool stops;
  };
  // The dark picture comes after the car was seen, which arms the detector.
  const Case cases[] = {{"still", 0.0f, -1, true}, {"still, dark after the car was seen", 0.0f, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRoad(640, 360);
    inputs.speed = 80.0f / 3.6f;
    inputs.travelMm = c.travelMm;
    scene.noise = 1;
    scene.cars = {RoadCar{15000.0f, 0.0f, 1800, kApproachClass}};
    schedule = [&c](uint32_t k, RoadScene& s, StepInputs&) {
      if (c.darkFrom >= 0 && k >= static_cast<uint32_t>(c.darkFrom)) s.light = 0.08f;
    };
    int stoppedAt = -1, shownWhileStopped = 0, tracked = 0;
    for (int i = 0; i < 300; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      tracked += !warn().carBoxes.empty();
      if (!warn().stopped) continue;
      if (stoppedAt < 0) stoppedAt = i;
      EXPECT_EQ(warn().laneIgnore, 0xFF);
      EXPECT_EQ(warn().carIgnore, 0xFF);
      shownWhileStopped += last().left || last().right || CarShown(last());
    }
    EXPECT_GT(tracked, 0);
    EXPECT_EQ(stoppedAt >= 0, c.stops) << stoppedAt;
    if (c.stops) {
      EXPECT_GE(stoppedAt, 89);
    }
    EXPECT_EQ(shownWhileStopped, 0);
  }
}

// A day car of a class template closing at 30 km/h from 40 m at an own
// 72 km/h: found within a few detection cycles and kept under one id, its
// distance within what the width classes allow of the truth, and once its
// time to collision is short enough it warns as the nearest car in the own
// lane for fps cycles, then rests one cycle.
TEST_F(Scenario, AnApproachingCarIsTrackedMeasuredAndWarnedOf) {
  StartRoad(640, 360);
  schedule = Approach(kApproachClass, 40.0f, 8.33f, 8.0f);
  int firstSeen = -1, firstWarn = -1;
  std::vector<uint16_t> ids;
  std::vector<bool> shown;
  std::vector<float> truthM;
  for (int i = 0; i < 130; ++i) {
    Step();
    ASSERT_FALSE(HasFatalFailure());
    shown.push_back(CarShown(last()));
    truthM.push_back(scene.cars[0].distanceMm / 1000.0f);
    if (last().cars.empty()) continue;
    if (firstSeen < 0) firstSeen = i;
    ASSERT_EQ(last().cars.size(), 1u) << i;
    ASSERT_EQ(warn().carIds.size(), 1u);
    ids.push_back(warn().carIds[0]);
    const CARRESULT& car = last().cars[0];
    // A 1800 mm car taken as 1500 to 2400 mm wide, its distance from its
    // boxes' history (which lags a closing car by up to a second): within
    // the class ratios of the truth of the last second, with a box up to a
    // fifth off.
    const size_t from = truthM.size() > 29 ? truthM.size() - 29 : 0;
    const auto [nearest, farthest] = std::minmax_element(truthM.begin() + from, truthM.end());
    EXPECT_GE(car.dist, *nearest * 1500.0f / 1800.0f * 0.8f) << i;
    EXPECT_LE(car.dist, *farthest * 2400.0f / 1800.0f * 1.2f) << i;
    // Nearest in the own lane once the lane is known.
    if (last().laneValid) {
      EXPECT_GE(car.state, 1) << i;
    }
    if (car.state == 2 && firstWarn < 0) {
      firstWarn = i;
      EXPECT_EQ(car.warn, 0xFF);
      EXPECT_LT(car.ttc, 6.0f);
    }
  }
  ASSERT_GE(firstSeen, 0);
  EXPECT_LE(firstSeen, 4 * 15);  // four detection cycles at two a second
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ids.front()), static_cast<long>(ids.size()));
  ASSERT_GE(firstWarn, 29);  // not before the history is full
  // Shown on fps cycles, then off for one, then on again.
  int run = 0;
  while (firstWarn + run < static_cast<int>(shown.size()) && shown[firstWarn + run]) ++run;
  EXPECT_EQ(run, warn().fps);
  ASSERT_LT(firstWarn + run + 1, static_cast<int>(shown.size()));
  EXPECT_TRUE(shown[firstWarn + run + 1]);
}

// Cycles without a picture inside a drift, either no plane at all or one of
// another size than set up: a result every cycle, the lane part and both
// warning outputs as the last picture left them, and the crossing goes on
// afterwards to its warning.
TEST_F(Scenario, CyclesWithoutAPictureFreezeTheWarningsAndResume) {
  struct Case {
    const char* name;
    bool image;
    int32_t width, height;
  };
  const Case cases[] = {{"no plane", false, 0, 0}, {"smaller plane", true, 320, 180},
                        {"larger plane", true, 1280, 720}};
  constexpr uint32_t kGapFrames = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRoad(640, 360);
    const StepSchedule drift = DriftTo(kLeftDepartureDriftMm, 30);
    uint32_t gapFrom = UINT32_MAX;  // set once the crossing has begun
    schedule = [&](uint32_t k, RoadScene& s, StepInputs& in) {
      if (k >= 200) drift(k, s, in);
      const bool gap = k >= gapFrom && k < gapFrom + kGapFrames;
      in.image = gap ? c.image : true;
      in.width = gap ? c.width : 0;
      in.height = gap ? c.height : 0;
    };
    for (int i = 0; i < 400; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      if (gapFrom == UINT32_MAX && last().left == 0x80) gapFrom = frame + 5;
    }
    ASSERT_EQ(results, 400u);
    ASSERT_EQ(records.size(), 400u);
    ASSERT_LT(gapFrom, 300u) << "the crossing began";
    const StepRecord& before = records[gapFrom - 1];
    ASSERT_EQ(before.laneValid, 0xFF);
    for (uint32_t k = gapFrom; k < gapFrom + kGapFrames; ++k) {
      const StepRecord& r = records[k];
      EXPECT_EQ(r.laneValid, before.laneValid) << k;
      EXPECT_EQ(r.left, before.left) << k;
      EXPECT_EQ(r.right, before.right) << k;
      EXPECT_EQ(std::vector<int32_t>(r.leftLine, r.leftLine + 4),
                std::vector<int32_t>(before.leftLine, before.leftLine + 4))
          << k;
      EXPECT_EQ(r.score, before.score) << k;
    }
    int warned = -1;
    for (uint32_t k = gapFrom + kGapFrames; k < records.size() && warned < 0; ++k)
      if (records[k].left == 0xFF) warned = static_cast<int>(k);
    EXPECT_GT(warned, 0);
  }
}

// A held detection runs no detection cycle while the fast side goes on with
// results and keeps tracking the car it knows under the same id.
TEST_F(Scenario, AHeldDetectionKeepsTrackingWithoutDetecting) {
  StartRoad(640, 360);
  scene.cars = {RoadCar{20000.0f, 0.0f, 1800, kApproachClass}};
  Run(120);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(warn().carIds.size(), 1u);
  const uint16_t id = warn().carIds[0];
  inputs.detectHold = 1;
  Step();
  const uint32_t detections = last().detections;
  const uint32_t slowBefore = slowCycles;
  Run(150);
  EXPECT_EQ(slowCycles, slowBefore);
  EXPECT_EQ(last().detections, detections);
  EXPECT_EQ(results, 271u);
  ASSERT_EQ(last().cars.size(), 1u);
  ASSERT_EQ(warn().carIds.size(), 1u);
  EXPECT_EQ(warn().carIds[0], id);
  inputs.detectHold = 0;
  Run(40);
  EXPECT_GT(last().detections, detections);
}

// A host that keeps callbackIn: a cycle longer than 100 ms makes the next
// cycle a skipped one (no callbacks), exactly one; 100 ms is not too long.
TEST_F(Scenario, AHostBlockingLongerThanACycleCostsExactlyOneCycle) {
  const std::pair<uint32_t, uint32_t> cases[] = {{100, 0}, {101, 1}, {150, 1}};
  for (const auto& [blockMs, skipped] : cases) {
    SCOPED_TRACE(blockMs);
    StartRoad(640, 360);
    schedule = [block = blockMs](uint32_t k, RoadScene&, StepInputs& in) { in.blockMs = k == 60 ? block : 0; };
    Run(120);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(results, 120u - skipped);
    EXPECT_EQ(frame, 120u - skipped);
    EXPECT_EQ(last().laneValid, 0xFF);
  }
}

// The calibration is offered on the 18000th cycle once cars were seen, not
// on the next; a run without cars makes no offer. The offered row and table
// handed to the next start give a valid lane sooner. The short set jumps the
// cycle count to just before the offer; the full set drives all 18000.
TEST_F(Scenario, TheCalibrationIsOfferedEvery18000CyclesAndShortensTheNextStart) {
  const bool full = Full();
  struct Case {
    bool cars;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.cars ? "with cars" : "lane only");
    StartRoad(640, 360);
    // Two cars of other widths side by side: their widths disagree with
    // what the table learnt from the other, which makes it sorted and valid.
    if (c.cars)
      schedule = [](uint32_t k, RoadScene& s, StepInputs&) {
        const float d = std::max(30000.0f - 2000.0f * static_cast<float>(k) / 29.0f, 12000.0f);
        s.cars = {RoadCar{d, 0.0f, 1500, kApproachClass}, RoadCar{d, 3300.0f, 2400, kApproachClass}};
      };
    Run(200);
    ASSERT_FALSE(HasFatalFailure());
    if (!full) warn().frameCount = 17990;
    while (warn().frameCount < 18005 && !HasFatalFailure()) Step();
    int offers = 0;
    const StepRecord* offer = nullptr;
    for (const StepRecord& r : records)
      if (r.saveRequest) {
        ++offers;
        offer = &r;
      }
    if (!c.cars) {
      EXPECT_EQ(offers, 0);
      continue;
    }
    ASSERT_EQ(offers, 1);
    // The offer came with the cycle that made the count 18000.
    EXPECT_EQ(records.end()[-6].saveRequest, 0xFF);
    // The learnt row lies on the drawn horizon.
    EXPECT_EQ(offer->saveVanishValid, 0xFF);
    EXPECT_NEAR(offer->saveVanishRow, truth.horizonRow, 360 / 40);
    ASSERT_EQ(offer->saveTable.size(), 360u * 4u);

    // The next start with what was offered, against one without.
    Calibration saved{offer->saveVanishRow, offer->saveVanishValid, 360, 4, offer->saveTable};
    int validAt[2] = {-1, -1};
    for (int withSaved = 0; withSaved < 2; ++withSaved) {
      StartRoad(640, 360, [&](ADASIN& a) {
        if (withSaved) ApplyCalibration(a, saved);
      });
      for (int i = 0; i < 300 && validAt[withSaved] < 0; ++i) {
        Step();
        if (last().laneValid == 0xFF) validAt[withSaved] = i;
      }
    }
    ASSERT_GE(validAt[0], 0);
    ASSERT_GE(validAt[1], 0);
    EXPECT_LT(validAt[1], validAt[0]);
  }
}

// The driving score after 0, 1, 10 (and in the full set 60 and 120) warning
// onsets: short swerves over the left line, each back before it warns, so
// each gives one onset (its first phase). Every cycle without a warning
// output, the crossing's own included, teaches the line's mean angle (a
// running mean over 600 cycles once 1800 are counted); swerve after swerve
// the mean would settle near the swerving angle and the swerves would stop
// crossing, so the car drives centred for a while between them. A frame
// without a plausible lane pair (a dash gap over the near road) leaves the
// departure lines where they were; a swerve whose deepest frames fall on
// such gaps may pass without a crossing, so the run has a quarter more
// swerves than onsets it needs.
TEST_F(Scenario, TheScoreFallsWithEveryWarningOnset) {
  const bool full = Full();
  const std::pair<int, int> expected[] = {{0, 100}, {1, 98}, {10, 89}, {60, 55}, {120, 39}};
  const int wanted = full ? 120 : 10;
  StartRoad(640, 360);
  Run(200);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(last().laneValid, 0xFF);
  // Out to the drift in 15 frames, 20 there, back in 15, then centred: up
  // to about 35 frames of crossing, well short of the 73 that warn. The
  // first ten swerves need a short rest only.
  const int period = full ? 180 : 90;
  schedule = [period](uint32_t k, RoadScene& s, StepInputs&) {
    const int t = static_cast<int>((k - 200) % static_cast<uint32_t>(period));
    const float step = -kDriftMm / 15.0f;
    s.offsetMm = t < 15 ? step * (t + 1) : t < 35 ? -kDriftMm : t < 50 ? step * (49 - t) : 0.0f;
  };
  int onsets = 0, checked = 0;
  bool on = false;
  for (int i = 0; i < period * (wanted * 5 / 4 + 2) && onsets <= wanted; ++i) {
    Step();
    ASSERT_FALSE(HasFatalFailure());
    const bool now = last().left || last().right;
    EXPECT_NE(last().left, 0xFF) << "a swerve lasted up to its warning";
    if (now && !on) ++onsets;
    on = now;
    for (const auto& [count, score] : expected)
      if (onsets == count) {
        EXPECT_EQ(last().score, score) << count << " onsets";
        ++checked;
      }
  }
  EXPECT_GE(onsets, wanted);
  EXPECT_GT(checked, 0);
}

// Inputs a host can give that the arithmetic as first written could not
// take: a marking across the road and a car's shadow edge (lines at 90
// degrees), a tail-light box one pixel wide, a car at the frame's right and
// bottom edges, a view angle of 200 degrees and a saved vanishing row below
// the picture. Each run gives a result every cycle that keeps its
// invariants; the straight road under the stop line keeps its lane without
// a warning.
TEST_F(Scenario, InputsAtTheEdgesOfTheArithmeticAreTaken) {
  struct Case {
    const char* name;
    std::function<void(ADASIN&)> prepare;
    std::function<void(RoadScene&, StepInputs&)> scene;
    bool laneKept;
  };
  const Case cases[] = {
      {"stop line", nullptr, [](RoadScene& s, StepInputs&) { s.stopLineMm = 9000.0f; }, true},
      {"shadow edge of a near car", nullptr,
       [](RoadScene& s, StepInputs&) { s.cars = {RoadCar{7000.0f, 0.0f, 1800, kApproachClass}}; }, false},
      {"one-pixel night box", nullptr,
       [](RoadScene& s, StepInputs& in) {
         s.night = true;
         s.cars = {RoadCar{400000.0f, 0.0f, 1800}};
         in.lightLevel = 100;
       },
       false},
      {"car at the right and bottom edges", nullptr,
       [](RoadScene& s, StepInputs&) {
         s.cars = {RoadCar{2500.0f, 1700.0f, 2400, kApproachClass}, RoadCar{4000.0f, 3000.0f, 1800, 2}};
       },
       false},
      {"view angle 200 and a saved row below the picture",
       [](ADASIN& a) {
         a.horzViewAngle = 200;
         a.vertViewAngle = 200;
         a.savedVanishRow = 5000;
         a.savedVanishValid = 1;
       },
       [](RoadScene& s, StepInputs&) { s.cars = {RoadCar{15000.0f, 0.0f, 1800, kApproachClass}}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRoad(640, 360, c.prepare);
    c.scene(scene, inputs);
    int warnings = 0;
    for (int i = 0; i < 300; ++i) {
      Step();
      ASSERT_FALSE(HasFatalFailure());
      ExpectResultInvariants(last(), 640, 360);
      warnings += last().left || last().right;
    }
    EXPECT_EQ(results, 300u);
    if (!c.laneKept) continue;
    EXPECT_EQ(last().laneValid, 0xFF);
    EXPECT_EQ(warnings, 0);
  }
}

}  // namespace
