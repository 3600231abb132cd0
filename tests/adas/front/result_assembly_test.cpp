/*
 * Checks how GetResult turns the warning record returned by warn() into an ADASOUT: the lane
 * overlay and lane warnings, the car list and the nearest car's state, time to collision, the
 * periodic calibration offer and the score. Each test writes fields of warn() directly or through
 * SetLane and AddCar, calls Assemble, and compares the output with values worked out by hand.
 * Several tests loop over cases on the same fixture state, so each case either rewrites the fields
 * it reads or rebuilds the records with FreeRecords and SetUpRecords.
 */
#include "result_assembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "front_fixture.h"

namespace {

class ResultAssembly : public FrontFixture {
 protected:
  // The 640x480 size is set before Start, so the records are built for it; the clamp to columns
  // 1..638 and the 479 last row below depend on these numbers.
  void SetUp() override {
    FrontFixture::SetUp();
    in.width = 640;
    in.height = 480;
    Start();
  }

  ADASOUT Assemble() {
    ADASOUT out;
    // Zeroing first makes any field GetResult leaves untouched read as 0 or null, which the
    // empty-lane and no-offer expectations rely on.
    memset(&out, 0, sizeof out);
    GetResult(out);
    return out;
  }

  // Lane lines x = x0 + slope * row on both sides, ends from upper to lower.
  void SetLane(float upperY, float lowerY, float leftX0, float leftSlope, float rightX0,
               float rightSlope) {
    WARN& w = warn();
    // Marks both sides as found; WithoutBothLinesTheLanePartStaysEmpty clears it again to show
    // that the whole lane part depends on it.
    w.bothLines = 0xFF;
    w.sideL.ends[0] = {leftX0 + leftSlope * upperY, upperY};
    w.sideL.ends[1] = {leftX0 + leftSlope * lowerY, lowerY};
    w.sideR.ends[0] = {rightX0 + rightSlope * upperY, upperY};
    w.sideR.ends[1] = {rightX0 + rightSlope * lowerY, lowerY};
    // The first three coefficients are 1, -slope and -x0, which describe the same line as the ends
    // above: with x0 100 and slope 0.5, row 300 gives x 250.
    w.sideL.line = {1.0f, -leftSlope, -leftX0, 0, 0};
    w.sideR.line = {1.0f, -rightSlope, -rightX0, 0, 0};
  }

  void AddCar(uint16_t id, int laneSide, float dist, uint8_t nearest = 0, uint8_t warnNow = 0,
              float ttc = 60.0f, uint8_t show = 0xFF) {
    WARN& w = warn();
    // The box x is id * 10, so a listed car can be recognised by its box, as the check of x 60 for
    // car 6 does.
    w.carBoxes.push_back({static_cast<int32_t>(id) * 10, 200, 40, 30});
    w.carIds.push_back(id);
    w.carTypes.push_back(0);
    w.carShow.push_back(show);
    w.carDists.push_back(dist);
    // Histories are indexed by car id, not by the car's position in the lists above.
    CARDISTTIMG& h = w.carRings.at(id);
    h.laneSide = laneSide;
    h.nearest = nearest;
    h.warnNow = warnNow;
    h.ttc = ttc;
  }
};

TEST_F(ResultAssembly, WithoutBothLinesTheLanePartStaysEmpty) {
  SetLane(300, 470, 100, 0.5f, 540, -0.5f);
  warn().bothLines = 0;
  // The buffer pointer and a marker value are kept so the test can show that GetResult neither
  // replaces nor writes the overlay buffer when the lines are missing.
  uint16_t* before = warn().laneArr[0];
  before[0] = 4242;
  const ADASOUT out = Assemble();
  EXPECT_EQ(out.laneValid, 0);
  EXPECT_EQ(out.leftWarn, 0);
  EXPECT_EQ(out.rightWarn, 0);
  EXPECT_EQ(out.laneRowCount, 0);
  EXPECT_EQ(out.laneRows, nullptr);
  EXPECT_EQ(warn().laneArr[0], before);
  EXPECT_EQ(before[0], 4242);
}

TEST_F(ResultAssembly, OverlayRowsSpanTheLineEndsInsideTheImage) {
  struct Case {
    float upperY, lowerY;
    std::vector<int> rows;  // first rows
    size_t count;
    int lastRow;
  };
  // Stripes of 12 rows: the pattern steps from 1 to 0 at rows 24, 48, ..., 456.
  const Case cases[] = {
      {-3.7f, 500.2f, {0, 24, 48}, 21, 479},
      {300.0f, 250.0f, {300, 312, 336}, 6, 390},  // lower above upper: (480 - 300) / 2 + 300
      {480.0f, 480.0f, {479}, 2, 479},            // both at the bottom edge stay inside
      {100.0f, 110.0f, {100, 110}, 2, 110},
  };
  // Each case gives the row count and the first and last rows GetResult should list; for example
  // -3.7..500.2 is limited to the image and yields 21 rows, starting 0, 24, 48 and ending at 479.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.upperY << ".." << c.lowerY);
    SetLane(c.upperY, c.lowerY, 100, 0.5f, 540, -0.5f);
    const ADASOUT out = Assemble();
    ASSERT_EQ(out.laneValid, 0xFF);
    ASSERT_EQ(static_cast<size_t>(out.laneRowCount), c.count);
    for (size_t k = 0; k < c.rows.size() && k < c.count; ++k) EXPECT_EQ(out.laneRows[k], c.rows[k]);
    const int last = out.laneRows[out.laneRowCount - 1];
    EXPECT_EQ(last, c.lastRow);
    for (int k = 0; k < out.laneRowCount; ++k) {
      const int r = out.laneRows[k];
      // Columns come from the lane equation truncated to int: row 300 gives left 250, right 390
      // and middle (250 + 390) >> 1 = 320.
      EXPECT_EQ(out.laneLeftX[k], static_cast<int>(100 + 0.5f * r));
      EXPECT_EQ(out.laneRightX[k], static_cast<int>(540 - 0.5f * r));
      EXPECT_EQ(out.laneMidX[k], (out.laneLeftX[k] + out.laneRightX[k]) >> 1);
    }
    // The stripe value reported is the one at the last listed row.
    EXPECT_EQ(out.stripeAtLane, warn().rowStripes[last]);
  }
}

TEST_F(ResultAssembly, OverlayColumnsAreClampedToTheImage) {
  // Vertical lines at x -50 and 900 fall outside the 640 columns, so the overlay clamps them to 1
  // and 638 (middle 319), while leftLine and rightLine keep the unclamped x, y of the ends.
  SetLane(300, 470, -50, 0.0f, 900, 0.0f);
  const ADASOUT out = Assemble();
  ASSERT_EQ(out.laneValid, 0xFF);
  for (int k = 0; k < out.laneRowCount; ++k) {
    EXPECT_EQ(out.laneLeftX[k], 1);
    EXPECT_EQ(out.laneRightX[k], 638);
    EXPECT_EQ(out.laneMidX[k], 319);
  }
  EXPECT_EQ(out.leftLine[0], -50);
  EXPECT_EQ(out.leftLine[1], 300);
  EXPECT_EQ(out.rightLine[2], 900);
  EXPECT_EQ(out.rightLine[3], 470);
}

TEST_F(ResultAssembly, LaneWarningsPassUnlessIgnored) {
  struct Case {
    uint8_t warnOn, ignore, left, right;
    uint8_t outLeft, outRight;
  };
  // Lane warnings pass through only when laneWarnOn is set and laneIgnore is clear; otherwise both
  // outputs read 0.
  const Case cases[] = {
      {0xFF, 0, 0xFF, 0x80, 0xFF, 0x80},
      {0, 0, 0xFF, 0x80, 0, 0},
      {0xFF, 0xFF, 0xFF, 0x80, 0, 0},
  };
  for (const Case& c : cases) {
    SetLane(300, 470, 100, 0.5f, 540, -0.5f);
    warn().laneWarnOn = c.warnOn;
    warn().laneIgnore = c.ignore;
    warn().sideL.warn = c.left;
    warn().sideR.warn = c.right;
    const ADASOUT out = Assemble();
    EXPECT_EQ(out.leftWarn, c.outLeft);
    EXPECT_EQ(out.rightWarn, c.outRight);
    if (c.ignore) {
      // An ignored lane warning also switches laneWarnOn off in the record.
      EXPECT_EQ(warn().laneWarnOn, 0);
    }
  }
}

// Shown cars in lanes -1, 0 and 1 are sorted nearest first within their lane and taken in turn
// from lane 0, lane 1 and lane -1: lane 0 holds 12 and 30, lane 1 holds 8, lane -1 holds 5, 9 and
// 40, giving 12, 8, 5, 30, 9, 40.
TEST_F(ResultAssembly, CarsAreBucketedByLaneSortedAndInterleaved) {
  AddCar(1, 0, 30.0f);
  AddCar(2, -1, 40.0f);
  AddCar(3, 1, 8.0f);
  AddCar(4, -1, 5.0f);
  AddCar(5, 2, 3.0f);  // no lane of its own: not listed
  AddCar(6, 0, 12.0f);
  AddCar(7, -1, 9.0f);
  AddCar(8, 0, 1.0f, 0, 0, 60.0f, 0);  // not shown
  const ADASOUT out = Assemble();
  ASSERT_EQ(out.carCount, 6);
  // The list is written into warn().results, whose capacity covers all seven shown cars, including
  // the one in lane 2 that is dropped.
  ASSERT_EQ(out.cars, warn().results);
  const float expected[] = {12, 8, 5, 30, 9, 40};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out.cars[i].dist, expected[i]) << i;
  EXPECT_EQ(out.cars[0].box.x, 60);
  EXPECT_GE(warn().resultCap, 7);
}

TEST_F(ResultAssembly, NearestCarStateWarnAndScore) {
  struct Case {
    uint8_t nearest, warnNow, carIgnore;
    uint8_t warn, state;
    int score;
  };
  // State 0 means not nearest, 1 nearest and 2 nearest while warning; the warn flag and a counted
  // onset (score 98) need warnNow with carIgnore clear.
  const Case cases[] = {
      {0, 0xFF, 0, 0, 0, 100},
      {0xFF, 0, 0, 0, 1, 100},
      {0xFF, 0xFF, 0, 0xFF, 2, 98},
      {0xFF, 0xFF, 0xFF, 0, 1, 100},  // ignored: no onset counted
  };
  // Rebuilding the records for each case restarts the score, so each case counts at most its own
  // onset.
  FreeRecords();
  for (const Case& c : cases) {
    ASSERT_TRUE(SetUpRecords(in));
    AddCar(3, 0, 20.0f, c.nearest, c.warnNow);
    warn().carIgnore = c.carIgnore;
    const ADASOUT out = Assemble();
    ASSERT_EQ(out.carCount, 1);
    EXPECT_EQ(out.cars[0].warn, c.warn);
    EXPECT_EQ(out.cars[0].state, c.state);
    EXPECT_EQ(out.score, c.score);
    FreeRecords();
  }
}

TEST_F(ResultAssembly, TimeToCollisionOutsideItsRangeIsListedAs60) {
  // Values outside 0..60 are listed as 60, while both ends of the range are kept as given.
  const float ttcs[][2] = {{-1.0f, 60.0f}, {75.0f, 60.0f}, {12.5f, 12.5f}, {0.0f, 0.0f},
                           {60.0f, 60.0f}};
  for (const auto& t : ttcs) {
    // The car lists are emptied so each pass lists one car, whose history at id 2 AddCar
    // overwrites.
    warn().carBoxes.clear();
    warn().carIds.clear();
    warn().carShow.clear();
    warn().carDists.clear();
    AddCar(2, 0, 15.0f, 0, 0, t[0]);
    const ADASOUT out = Assemble();
    ASSERT_EQ(out.carCount, 1);
    EXPECT_FLOAT_EQ(out.cars[0].ttc, t[1]) << t[0];
  }
}

// A shown car whose id has no history slot is left out instead of being listed.
TEST_F(ResultAssembly, ShownCarWithoutHistoryIsSkipped) {
  AddCar(4, 0, 10.0f);
  warn().carIds[0] = 60;  // beyond the 20 histories
  const ADASOUT out = Assemble();
  EXPECT_EQ(out.carCount, 0);
}

TEST_F(ResultAssembly, CalibrationIsOfferedEvery18000CyclesOnceTheTableIsValid) {
  struct Case {
    uint32_t frameCount;
    uint8_t tableValid;
    bool offer;
  };
  // An offer needs tableValid and a frame count that is a nonzero multiple of 18000; 0, 17999 and
  // 18001 give none.
  const Case cases[] = {{18000, 0, false}, {18000, 1, true},  {18001, 1, false},
                        {0, 1, false},     {36000, 1, true},  {17999, 1, false}};
  // A varied pattern in the width table lets the memcmp below show that it was copied.
  for (int i = 0; i < 480 * 4; ++i) warn().widthTable[i] = static_cast<uint16_t>(i % 300);
  thd.fast.data.track.vanishLearned = 0x1FF;
  thd.fast.data.track.vanishRow = 171;
  for (const Case& c : cases) {
    warn().frameCount = c.frameCount;
    warn().tableValid = c.tableValid;
    // saveTable is cleared for each case, so the comparison passes only if this Assemble copied
    // the table.
    memset(thd.fast.data.saveTable, 0, 480 * 4 * 2);
    const ADASOUT out = Assemble();
    SCOPED_TRACE(c.frameCount);
    if (!c.offer) {
      EXPECT_EQ(out.saveRequest, 0);
      EXPECT_EQ(out.saveWidthTable, nullptr);
      EXPECT_EQ(out.saveTableRows, 0);
      continue;
    }
    EXPECT_EQ(out.saveRequest, 0xFF);
    EXPECT_EQ(out.saveVanishValid, 0xFF);
    EXPECT_EQ(out.saveVanishRow, 171);
    EXPECT_EQ(out.saveTableRows, 480);
    EXPECT_EQ(out.saveTableCols, 4);
    // The offered table is the fast thread's saveTable, a copy, not widthTable itself.
    ASSERT_EQ(out.saveWidthTable, thd.fast.data.saveTable);
    EXPECT_EQ(memcmp(out.saveWidthTable, warn().widthTable, 480 * 4 * 2), 0);
  }
}

TEST_F(ResultAssembly, ScoreFallsWithWarningOnsets) {
  // Counted onsets lower the score: 1 gives 98, 10 gives 89, 60 gives 55 and 120 gives 39.
  const std::pair<double, int> cases[] = {{0, 100}, {1, 98}, {10, 89}, {60, 55}, {120, 39}};
  for (const auto& [events, score] : cases) {
    warn().scoreEvents = events;
    EXPECT_EQ(Assemble().score, score) << events;
    // scoreFrames reads 6000 after each call, whatever scoreEvents holds.
    EXPECT_EQ(warn().scoreFrames, 6000);
  }
}

TEST_F(ResultAssembly, AWarningThatStaysOnCountsOnce) {
  SetLane(300, 470, 100, 0.5f, 540, -0.5f);
  // Lane warning on for three cycles, off, on again; then lane and car
  // warnings starting in the same cycle.
  const uint8_t laneOn[] = {0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF};
  const uint8_t carOn[] = {0, 0, 0, 0, 0, 0, 0xFF};
  // Only a warning's start counts: cycles 0 to 2 stay at 1, the restart at cycle 4 gives 2, and at
  // cycle 6 the lane and car onsets add one each for 4.
  const double events[] = {1, 1, 1, 1, 2, 2, 4};
  // The car is nearest but not warning, so only carOn's last cycle starts a car onset.
  AddCar(3, 0, 9.0f, 0xFF, 0);
  for (size_t i = 0; i < sizeof laneOn; ++i) {
    warn().laneWarnOn = laneOn[i];
    warn().carRings[3].warnNow = carOn[i];
    Assemble();
    EXPECT_DOUBLE_EQ(warn().scoreEvents, events[i]) << i;
  }
}

}  // namespace
