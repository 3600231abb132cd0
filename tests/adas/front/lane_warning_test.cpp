// Gating, lane lines for the warnings, vanishing-row learning and the
// lane-departure decision.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "front_fixture.h"
#include "geometry.h"
#include "lane_warning.h"
#include "vanish_learning.h"
#include "warn_lines.h"
#include "warn_pipeline.h"

namespace {

// Fixture for the gating, departure, warning-line and vanishing-row tests. It reaches the lane and
// tracking records inside the shared frame data that Start() prepares.
class Warnings : public FrontFixture {
 protected:
  LINEPAIR& lane() { return thd.fast.data.lane; }
  CARDETECTOR& track() { return thd.fast.data.track; }

  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    // With firstFrame cleared on both records, the first-cycle seeding of the guide trapezoid
    // stays off. TheFirstFrameSeedsTheGuideTrapezoid sets it back to 0xFF to test that seeding on
    // its own.
    warn().firstFrame = 0;
    lane().firstFrame = 0;
  }
};

TEST_F(Warnings, SpeedAndStandStillGateTheWarnings) {
  struct Case {
    float speed;  // km/h
    int32_t valid;
    uint8_t stopped, useExt, ext;
    bool laneOff, carOff;
  };
  // These cases bound the speed gates. Vehicle warnings are off at 9.72 km/h and on at 10. Lane
  // warnings are still off at 10.08 and on at 30. A stopped flag mutes both at 80 km/h. With no
  // valid speed, the external stand-still flag mutes both only when useExtStill is set. That flag
  // has no effect at a valid 80 km/h.
  const Case cases[] = {
      {2.70f * 3.6f, 1, 0, 0, 0, true, true},    // 9.72 km/h
      {2.80f * 3.6f, 1, 0, 0, 0, true, false},   // 10.08 km/h
      {8.40f * 3.6f, 1, 0, 0, 0, false, false},  // 30.24 km/h
      {10.0f, 1, 0, 0, 0, true, false},
      {30.0f, 1, 0, 0, 0, false, false},
      {80.0f, 1, 0xFF, 0, 0, true, true},
      {0.0f, 0, 0, 0, 0, false, false},
      {0.0f, 0, 0, 1, 1, true, true},
      {0.0f, 0, 0, 0, 1, false, false},
      {80.0f, 1, 0, 1, 1, false, false},
  };
  // Each case writes every gating input before IgnoreWarn, so no earlier case leaks into the next.
  for (const Case& c : cases) {
    WARN& w = warn();
    w.speed = c.speed;
    w.speedValid = c.valid;
    w.stopped = c.stopped;
    w.useExtStill = c.useExt;
    w.extStill = c.ext;
    IgnoreWarn(w);
    EXPECT_EQ(w.laneIgnore != 0, c.laneOff) << c.speed << " valid " << c.valid;
    EXPECT_EQ(w.carIgnore != 0, c.carOff) << c.speed << " valid " << c.valid;
  }
}

// ---- lane departure ----

class Departure : public Warnings {
 protected:
  // The time lives in a static member, so Clock can be a plain function without captures, which is
  // what GetTimeofMsSource takes. SetUp puts it back to 5000 for every test.
  static inline uint32_t nowMs = 5000;
  static uint32_t Clock() { return nowMs; }

  // A valid, plausible lane with a learnt vanishing row is needed before crossings are judged.
  // Without the learnt row, bothLines stays 0. Both angle means are set to 55°, so a line's ratio
  // is its angle over 55.
  void SetUp() override {
    Warnings::SetUp();
    GetTimeofMsSource = Clock;
    nowMs = 5000;
    lane().laneValid = 0xFF;
    lane().vanishLearned = 1;
    lane().lanePlausible = 0xFF;
    warn().fps = 30;
    for (LANESIDE* s : {&warn().sideL, &warn().sideR}) s->angleMean = 55.0f;
    SetAngles(55.0f, 55.0f);
  }

  // Line ends standing `deg` from the vertical, 100 rows long.
  static void SetSide(LANESIDE& s, float deg, float sign) {
    // The column offset over 100 rows is 100·tan(deg). For example, 44° gives about 96.6 pixels
    // and 55° about 142.8. The left line leans left (sign -1) and the right line leans right.
    const float dx = 100.0f * tanf(deg * 3.14159265f / 180.0f);
    s.ends[0] = PointfC{320.0f, 200.0f};
    s.ends[1] = PointfC{320.0f + sign * dx, 300.0f};
  }
  void SetAngles(float left, float right) {
    SetSide(warn().sideL, left, -1.0f);
    SetSide(warn().sideR, right, 1.0f);
  }

  // Runs cycles `stepMs` apart until the left output is `want`; the time
  // since the first cycle, or -1.
  int64_t MsUntilLeft(uint8_t want, uint32_t stepMs, int limit) {
    // Unsigned subtraction gives the elapsed ms. The result is 0 if the very first cycle already
    // shows `want`.
    const uint32_t start = nowMs;
    for (int i = 0; i < limit; ++i) {
      LaneWarning(warn(), lane());
      if (warn().sideL.warn == want) return static_cast<int64_t>(nowMs - start);
      nowMs += stepMs;
    }
    return -1;
  }
};

TEST_F(Departure, ACrossingWarnsAfterTheSensitivitysDuration) {
  // Each pair is a sensitivity and the time a crossing must last before the full warning (0xFF).
  // Out of range, sensitivity 7 behaves like 1 here.
  const std::pair<int32_t, uint32_t> cases[] = {{0, 2000}, {1, 2500}, {2, 3000}, {7, 2500}};
  for (auto [sens, ms] : cases) {
    warn().laneSens = sens;
    SetAngles(55.0f, 55.0f);
    LaneWarning(warn(), lane());
    // The left ratio 44/55 = 0.8 starts the crossing and the brief 0x80 phase. The right line at
    // 60° is flatter than its mean.
    SetAngles(44.0f, 60.0f);  // left ratio 0.8, right 1.09
    LaneWarning(warn(), lane());
    EXPECT_EQ(warn().sideL.warn, 0x80) << sens;
    EXPECT_EQ(warn().laneWarnOn, 0xFF);
    nowMs += 67;  // past the first phase
    LaneWarning(warn(), lane());
    EXPECT_EQ(warn().sideL.warn, 0) << sens;
    // At exactly the duration there is still no warning, so the comparison is strict. One more ms
    // gives 0xFF.
    nowMs += ms - 67;  // exactly the duration
    LaneWarning(warn(), lane());
    EXPECT_EQ(warn().sideL.warn, 0) << sens;
    nowMs += 1;
    LaneWarning(warn(), lane());
    EXPECT_EQ(warn().sideL.warn, 0xFF) << sens;
    EXPECT_EQ(warn().sideR.warn, 0);
  }
}

TEST_F(Departure, TheOtherLineMustBeStrictlyFlatterAndTheBandHoldsTheTimer) {
  // A ratio of exactly 1.0 on the other line starts nothing, while 60/55 ≈ 1.09 does.
  SetAngles(44.0f, 55.0f);  // right ratio exactly 1.0
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.cross, 0);
  SetAngles(44.0f, 60.0f);
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.cross, 0xFF);
  nowMs += 1000;
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.elapsedMs, 1000u);
  // At 48.4/55 = 0.88 the crossing neither starts nor ends. The timer also stays at 1000 ms even
  // though another 1000 ms pass.
  SetAngles(48.4f, 60.0f);  // ratio 0.88: neither starts nor ends
  nowMs += 1000;
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.cross, 0xFF);
  EXPECT_EQ(warn().sideL.elapsedMs, 1000u);
  // A right crossing clears the left one.
  SetAngles(60.0f, 44.0f);
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.cross, 0);
  EXPECT_EQ(warn().sideR.cross, 0xFF);
  EXPECT_EQ(warn().sideR.warn, 0x80);
}

TEST_F(Departure, ABendTheMatchingWayCancelsTheCrossing) {
  // At 20 fps with 50 ms steps, ten cycles raise cancelCountL to 10 while the left bend matches
  // the crossing. The next 200 cycles (10 s) then give no warning.
  warn().fps = 20;
  SetAngles(44.0f, 60.0f);
  lane().leftBend = -1;
  for (int i = 0; i < 10; ++i) {
    LaneWarning(warn(), lane());
    nowMs += 50;
  }
  EXPECT_EQ(warn().cancelCountL, 10);
  for (int i = 0; i < 200; ++i) {
    LaneWarning(warn(), lane());
    EXPECT_EQ(warn().sideL.warn, 0) << i;
    nowMs += 50;
  }
  // Without the bend the same drift warns.
  lane().leftBend = 0;
  SetAngles(55.0f, 55.0f);
  LaneWarning(warn(), lane());
  SetAngles(44.0f, 60.0f);
  // The first cycle at 55° is there because crossings are checked against an earlier cycle.
  EXPECT_GT(MsUntilLeft(0xFF, 50, 100), 2000);
}

TEST_F(Departure, WithoutBothLinesNothingCrossesAndZeroIsLearnt) {
  lane().vanishLearned = 0;
  SetAngles(44.0f, 60.0f);
  const float sum = warn().sideL.angleSum;
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().bothLines, 0);
  EXPECT_EQ(warn().sideL.cross, 0);
  EXPECT_EQ(warn().sideL.warn, 0);
  EXPECT_FLOAT_EQ(warn().sideL.angleSum, sum);
  EXPECT_EQ(warn().sideL.angleCount, 801);
}

// Coinciding line ends give no angle: nothing is learnt, so the mean never
// turns NaN and later crossings still start.
TEST_F(Departure, ZeroLengthLinesAreNoMeasurement) {
  // The left line is made zero-length by setting its end onto its start.
  warn().sideL.ends[1] = warn().sideL.ends[0];
  LaneWarning(warn(), lane());
  EXPECT_TRUE(std::isfinite(warn().sideL.angleMean));
  EXPECT_FLOAT_EQ(warn().sideL.angleMean, 55.0f);
  EXPECT_EQ(warn().sideL.cross, 0);
  SetAngles(44.0f, 60.0f);
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.warn, 0x80);
}

TEST_F(Departure, AMeanNotYetLearntStartsNoCrossingAndLearnsAtOnce) {
  // A mean of 0 counts as not yet learnt. That cycle starts no crossing and takes the measured
  // angles straight away, so both means rise above 50°.
  warn().sideL.angleMean = warn().sideR.angleMean = 0.0f;
  SetAngles(44.0f, 60.0f);
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.cross, 0);
  EXPECT_GT(warn().sideL.angleMean, 50.0f);
  EXPECT_GT(warn().sideR.angleMean, 50.0f);
}

// A clock set backwards during a crossing restarts it instead of warning.
TEST_F(Departure, AClockSetBackRestartsTheCrossing) {
  SetAngles(44.0f, 60.0f);
  LaneWarning(warn(), lane());
  nowMs += 500;
  LaneWarning(warn(), lane());
  // With unsigned time, 5500 - 4000 = 1500 is earlier than the last cycle but does not wrap. The
  // timer restarts from the set-back cycle, and 2501 ms after it the warning comes.
  nowMs -= 4000;
  LaneWarning(warn(), lane());
  EXPECT_NE(warn().sideL.warn, 0xFF);
  EXPECT_EQ(warn().sideL.elapsedMs, 0u);
  nowMs += 2501;
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.warn, 0xFF);
}

TEST_F(Departure, AWarningStopsTheAngleLearning) {
  SetAngles(44.0f, 60.0f);
  // At 100 ms steps this allows up to 10 s, which is enough for any of the tested durations.
  MsUntilLeft(0xFF, 100, 100);
  const int32_t count = warn().sideL.angleCount;
  LaneWarning(warn(), lane());
  EXPECT_EQ(warn().sideL.warn, 0xFF);
  EXPECT_EQ(warn().sideL.angleCount, count);
}

// ---- lane lines for the warnings ----

class WarnLines : public Warnings {
 protected:
  void SetUp() override {
    Warnings::SetUp();
    LINEPAIR& l = lane();
    l.roiBottom = 330;
    // Both lines start at (320, 198) and end on row 328, at columns 134 and 506. That makes the
    // own lane about 372 pixels wide at the bottom.
    l.outLeftTop = l.outRightTop = PointfC{320.0f, 198.0f};
    l.outLeftBottom = PointfC{134.0f, 328.0f};
    l.outRightBottom = PointfC{506.0f, 328.0f};
    l.laneFound = l.laneValid = l.lanePlausible = 0xFF;
  }

  // The three vectors run in parallel, so one index gives one car's box, id and distance. carRings
  // is read by id.
  void AddCar(RectC box, uint16_t id, float dist) {
    WARN& w = warn();
    w.carBoxes.push_back(box);
    w.carIds.push_back(id);
    w.carDists.push_back(dist);
  }
};

TEST_F(WarnLines, ThePlausibleLaneIsSmoothedAndAnImplausibleOneChangesNothing) {
  WARN& w = warn();
  // 0xFF marks an empty ring. The first accepted frame fills slot 0, and the second fills slot 1
  // and gives the mean of the two slopes.
  w.lineRingIdx = 0xFF;  // empty, as after a reset
  WarnObjects(w, lane(), track());
  EXPECT_EQ(w.lineRingIdx, 0);
  const float a0 = w.sideL.line.a;
  lane().outLeftBottom.x = 120.0f;
  WarnObjects(w, lane(), track());
  EXPECT_EQ(w.lineRingIdx, 1);
  LinePara now{};
  LinePP(now, lane().outLeftTop, lane().outLeftBottom);
  EXPECT_FLOAT_EQ(w.sideL.line.a, (a0 + now.a) / 2.0f);
  const float smoothed = w.sideL.line.a;
  // Not plausible (a wrong slope after a dash gap): the lines and the ring
  // stay as they were, so the next plausible pair is smoothed with them.
  lane().lanePlausible = 0;
  lane().outLeftBottom.x = 60.0f;
  WarnObjects(w, lane(), track());
  EXPECT_FLOAT_EQ(w.sideL.line.a, smoothed);
  EXPECT_EQ(w.lineRingIdx, 1);
  // During a departure warning the detection is taken as it is, and the
  // ring empties; a frame without a lane then changes nothing.
  w.laneWarnOn = 0xFF;
  WarnObjects(w, lane(), track());
  LinePP(now, lane().outLeftTop, lane().outLeftBottom);
  EXPECT_FLOAT_EQ(w.sideL.line.a, now.a);
  EXPECT_EQ(w.lineRingIdx, 0xFF);
  lane().laneFound = 0;
  lane().outLeftBottom.x = 30.0f;
  WarnObjects(w, lane(), track());
  EXPECT_FLOAT_EQ(w.sideL.line.a, now.a);
}

TEST_F(WarnLines, VehiclesGetTheirLaneSideAndTheNearestInLaneOneIsMarked) {
  // Own lane around column 320; a car left of the left line, one right.
  AddCar({290, 240, 60, 50}, 1, 5.7f);
  AddCar({300, 250, 40, 30}, 2, 5.3f);
  AddCar({40, 300, 60, 20}, 3, 2.0f);
  AddCar({560, 300, 60, 20}, 4, 2.0f);
  WarnObjects(warn(), lane(), track());
  const auto& r = warn().carRings;
  // laneSide is 0 inside the lane, -1 left of the left line and 1 right of the right line.
  EXPECT_EQ(r[1].laneSide, 0);
  EXPECT_EQ(r[2].laneSide, 0);
  EXPECT_EQ(r[3].laneSide, -1);
  EXPECT_EQ(r[4].laneSide, 1);
  // 5.3 m does not replace 5.7 m (both 5 whole metres).
  EXPECT_TRUE(r[1].nearest);
  EXPECT_FALSE(r[2].nearest);
  // At 4.9 m the whole metres fall to 4, below car 1's 5, so car 2 becomes the nearest.
  warn().carDists[1] = 4.9f;
  WarnObjects(warn(), lane(), track());
  EXPECT_FALSE(r[1].nearest);
  EXPECT_TRUE(r[2].nearest);
  // The line ends start below the in-lane cars.
  EXPECT_FLOAT_EQ(warn().sideL.ends[0].y, 290.0f);
  EXPECT_FLOAT_EQ(warn().sideL.ends[1].y, 330.0f);
}

TEST_F(WarnLines, WithoutCarsTheEndsStartThirtyPercentDown) {
  WarnObjects(warn(), lane(), track());
  // 330 - (330 - 198) * 7 / 10 = 238
  EXPECT_FLOAT_EQ(warn().sideL.ends[0].y, 238.0f);
  EXPECT_FLOAT_EQ(warn().sideR.ends[1].y, 330.0f);
}

// A horizontal smoothed line has no column for a row: the ends stay.
TEST_F(WarnLines, AHorizontalLineKeepsItsPreviousEnds) {
  WarnObjects(warn(), lane(), track());
  const PointfC before = warn().sideL.ends[1];
  lane().outLeftBottom = PointfC{134.0f, 198.0f};
  warn().laneWarnOn = 0xFF;  // taken unsmoothed
  WarnObjects(warn(), lane(), track());
  // A slope a of 0 confirms the line was taken unsmoothed as horizontal.
  EXPECT_EQ(warn().sideL.line.a, 0.0f);
  EXPECT_FLOAT_EQ(warn().sideL.ends[1].x, before.x);
}

TEST_F(WarnLines, TheFirstFrameSeedsTheGuideTrapezoid) {
  warn().firstFrame = 0xFF;
  lane().laneValid = 0;
  WarnObjects(warn(), lane(), track());
  // The seeded trapezoid for 640 × 360 has its top at W/2 on row 0.6·H = 216. Its bottom row is H
  // - 1 = 359, at 0.3·W = 192 on the left and 0.7·W = 448 on the right. The left line is copied to
  // both the warning and the tracking records.
  EXPECT_FLOAT_EQ(warn().guideL[0].x, 320.0f);
  EXPECT_FLOAT_EQ(warn().guideL[0].y, 216.0f);
  EXPECT_FLOAT_EQ(warn().guideL[1].x, 192.0f);
  EXPECT_FLOAT_EQ(warn().guideR[1].x, 448.0f);
  EXPECT_FLOAT_EQ(warn().guideR[1].y, 359.0f);
  LinePara guide{};
  LinePP(guide, warn().guideL[0], warn().guideL[1]);
  EXPECT_FLOAT_EQ(warn().laneLineL.a, guide.a);
  EXPECT_FLOAT_EQ(track().laneLineL.c, guide.c);
}

// ---- vanishing row ----

TEST_F(Warnings, TheLaneSampleNeedsATrustworthyLane) {
  struct Case {
    uint32_t lost;
    uint8_t plausible, found;
    bool sample;
  };
  // A plausible lane is sampled only up to 90 lost frames. A found but implausible one is sampled
  // only from 91. The 201.7 row is added truncated as 201.
  const Case cases[] = {{90, 0xFF, 0, true}, {91, 0xFF, 0, false}, {91, 0, 0xFF, true},
                        {90, 0, 0xFF, false}};
  for (const Case& c : cases) {
    CARDETECTOR& t = track();
    t.vanishIdx = 0;
    t.vanishSum = 0;
    t.vanishCarSample = 0;
    lane().lostFrames = c.lost;
    lane().lanePlausible = c.plausible;
    lane().laneFound = c.found;
    lane().outLeftTop.y = 201.7f;
    LaneUpdataCar(lane(), t);
    EXPECT_EQ(t.vanishIdx, c.sample ? 1 : 0) << c.lost;
    EXPECT_EQ(t.vanishSum, c.sample ? 201 : 0) << c.lost;
  }
}

TEST_F(Warnings, TheFifteenthSampleLearnsTheMeanRow) {
  lane().lostFrames = 0;
  lane().lanePlausible = 0xFF;
  // The rows 190 to 204 have the mean 197. It is learnt at the 15th sample and written to both
  // records.
  for (int i = 0; i < 15; ++i) {
    EXPECT_FALSE(track().vanishLearned);
    lane().outLeftTop.y = static_cast<float>(190 + i);
    LaneUpdataCar(lane(), track());
  }
  EXPECT_TRUE(track().vanishLearned);
  EXPECT_TRUE(lane().vanishLearned);
  EXPECT_EQ(track().vanishRow, 197);
  EXPECT_EQ(lane().vanishRow, 197);
}

TEST_F(Warnings, SmallDistantCarsSampleTheRowAndSuppressTheNextLaneSample) {
  CARDETECTOR& t = track();
  LINEPAIR& l = lane();
  l.roiBottom = 330;
  l.refWeight = 10;
  l.refVanish = PointfC{320.0f, 252.0f};
  l.refLeftFoot.y = l.refRightFoot.y = 324.0f;
  struct Case {
    int w, h;
    bool sample;
  };
  // With this reference, boxes at row 190 sample for 24 × 27 and 20 × 20, but not for 24 × 28 or
  // 27 × 20.
  const Case cases[] = {{24, 27, true}, {24, 28, false}, {27, 20, false}, {20, 20, true}};
  for (const Case& c : cases) {
    t.vanishIdx = 0;
    t.vanishSum = 0;
    t.trackBoxes = {RectC{300, 190, c.w, c.h}};
    t.trackShow = {1};
    CarUpdataLane(l, t);
    EXPECT_EQ(t.vanishCarSample != 0, c.sample) << c.w << "x" << c.h;
    EXPECT_EQ(t.vanishIdx, c.sample ? 1 : 0) << c.w << "x" << c.h;
  }
  // The sample of this cycle suppresses the lane sample of the next only.
  l.lostFrames = 0;
  l.lanePlausible = 0xFF;
  t.vanishCarSample = 0xFF;
  const int32_t idx = t.vanishIdx;
  LaneUpdataCar(l, t);
  EXPECT_EQ(t.vanishIdx, idx);
  // No vehicle samples while any box is wide (200 rows' worth) or the lane valid.
  t.trackBoxes = {RectC{300, 190, 20, 20}, RectC{0, 200, 360 * 200 / 540, 100}};
  t.trackShow = {1, 1};
  CarUpdataLane(l, t);
  EXPECT_EQ(t.vanishCarSample, 0);
  t.trackBoxes.pop_back();
  l.laneValid = 0xFF;
  CarUpdataLane(l, t);
  EXPECT_EQ(t.vanishCarSample, 0);
  // Even with the lane valid, the shown boxes are still copied into the lane record.
  EXPECT_EQ(l.carBoxes.size(), 1u);
}

TEST_F(Warnings, OnlyNarrowCarsCorrectTheReferenceColumnAfterALongLoss) {
  LINEPAIR& l = lane();
  CARDETECTOR& t = track();
  l.roiBottom = 330;
  l.refWeight = 10;
  l.lostFrames = 3601;
  // After more than 3600 lost frames, a box centred on column 340 that is 26 wide moves the
  // reference column. At 27 wide it does not.
  const std::pair<int, bool> cases[] = {{26, true}, {27, false}};
  for (auto [width, moves] : cases) {
    l.refVanish = PointfC{320.0f, 200.0f};
    l.carVpState = 0;
    t.trackBoxes = {RectC{340 - width / 2, 150, width, 40}};
    t.trackShow = {1};
    CarUpdataLane(l, t);
    EXPECT_EQ(l.refVanish.x != 320.0f, moves) << width;
  }
}

TEST_F(Warnings, VehicleRowsAgeOutAfter18000CyclesWithoutASample) {
  CARDETECTOR& t = track();
  t.vanishByCars = 0xFF;
  // At 17999 one more cycle keeps the rows, and the next clears them and resets the age to 0.
  t.vanishByCarsAge = 17999;
  CarUpdataLane(lane(), t);
  EXPECT_EQ(t.vanishByCars, 0xFF);
  CarUpdataLane(lane(), t);
  EXPECT_EQ(t.vanishByCars, 0);
  EXPECT_EQ(t.vanishByCarsAge, 0);
}

}  // namespace
