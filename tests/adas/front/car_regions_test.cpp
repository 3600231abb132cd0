// Placement of the three car search regions and the sizes of their
// detection levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adas_records.h"
#include "car_regions.h"

// Expected bounds of a search region, in inclusive frame rows and columns, compared against
// CARREGION by the operator below.
struct Band {
  int32_t top, bottom, left, right;
};

// Compares only the four bounds, so the CARREGION member that the tests set with {} takes no part
// in a match.
static bool operator==(const CARREGION& r, const Band& b) {
  return r.top == b.top && r.bottom == b.bottom && r.left == b.left && r.right == b.right;
}

// Lets failing EXPECT_EQ checks and the streamed messages print a region as its row and column
// ranges.
static std::ostream& operator<<(std::ostream& os, const CARREGION& r) {
  return os << "rows " << r.top << ".." << r.bottom << " cols " << r.left << ".." << r.right;
}

namespace {


// A vertical-ish lane line through (x, row) with slope dx/dy.
LinePara LineThrough(float x, float row, float dxPerRow) {
  // a*x + b*y + c = 0 with a = 1, b = -dxPerRow.
  return LinePara{1.0f, -dxPerRow, -(x - dxPerRow * row), 0.0f, 0.0f};
}

// Each test starts from a 640 x 360 frame with the lane region ending on the last row, 359, and
// every other field zeroed.
class CarRegions : public ::testing::Test {
 protected:
  LINEPAIR lane{};
  CARDETECTOR det{};
  void SetUp() override {
    det.width = 640;
    det.height = 360;
    lane.roiBottom = 359;
  }
};

TEST_F(CarRegions, FirstCycleGivesTheCentreBlockEverywhere) {
  // On the first frame the learned row 170 is ignored: all three regions are rows 0.4H..0.6H
  // (144..216) and columns 0.4W..0.6W (256..384).
  det.firstFrame = 0xFF;
  det.vanishLearned = 0xFF;
  det.vanishRow = 170;
  InitialCarDetector(lane, det);
  const Band centre{144, 216, 256, 384};
  EXPECT_EQ(det.region0, centre) << det.region0;
  EXPECT_EQ(det.region1, centre) << det.region1;
  EXPECT_EQ(det.region2, centre) << det.region2;
}

TEST_F(CarRegions, NearAndWideBandsFollowTheVanishingRowAndTheLanes) {
  struct Case {
    const char* what;
    int32_t learned, byCars, row;
    // Lines built by LineThrough at row 234; the near band's columns are their mean ±96, so 200
    // and 440 give 224..416.
    float xl, xr;  // lane columns at row 234 (0: no line)
    Band nearBand, wideBand;
  };
  // With a learned row the near band is that row -90 to +90 (170 gives 80..260); row 100 falls
  // back to 0.4H..0.9H.
  const Case cases[] = {
      {"ring not full, lanes at 200 and 440", 0, 0, 0, 200, 440, {144, 324, 224, 416}, {108, 288, 96, 544}},
      {"learned from lanes, row 170", 0xFF, 0, 170, 0, 0, {80, 260, 224, 416}, {112, 314, 96, 544}},
      {"learned from lanes, row 100 too far", 0xFF, 0, 100, 0, 0, {144, 324, 224, 416}, {42, 244, 96, 544}},
      {"learned from cars, row 180", 0xFF, 0xFF, 180, 0, 0, {147, 219, 237, 403}, {122, 324, 96, 544}},
      {"lane centre in the outer quarter", 0, 0, 0, 20, 120, {144, 324, 224, 416}, {108, 288, 96, 544}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    det.vanishLearned = c.learned;
    det.vanishByCars = c.byCars;
    det.vanishRow = c.row;
    // A zero column stands for an all-zero LinePara, so that side has no lane line.
    det.laneLineL = c.xl != 0 ? LineThrough(c.xl, 234, -0.5f) : LinePara{};
    det.laneLineR = c.xr != 0 ? LineThrough(c.xr, 234, 0.5f) : LinePara{};
    InitialCarDetector(lane, det);
    EXPECT_EQ(det.region0, c.nearBand) << det.region0;
    EXPECT_EQ(det.region1, c.wideBand) << det.region1;
    // The third region is always the whole frame.
    EXPECT_EQ(det.region2, (Band{0, 359, 0, 639})) << det.region2;
  }
}

TEST_F(CarRegions, TheWideBandStopsAtTheLaneRegionBottom) {
  det.vanishLearned = 0xFF;
  det.vanishRow = 200;
  lane.roiBottom = 300;
  InitialCarDetector(lane, det);
  // 200 + 144 = 344 is cut to 300; the band is then raised to H/2 rows.
  EXPECT_EQ(det.region1, (Band{120, 300, 96, 544})) << det.region1;
}

TEST_F(CarRegions, LaneColumnsThatNoIntegerHoldsCountAsOutside) {
  struct Case {
    const char* what;
    LinePara left, right;
    // Expected centre column; region0 must span cx - 96 to cx + 96.
    int32_t cx;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first case averages (3200 - 2496) / 2 = 352; each other case falls back to the frame
  // centre, 320.
  const Case cases[] = {
      // Columns far outside the frame that still average into it.
      {"3200 and -2496", LineThrough(3200, 234, 0.0f), LineThrough(-2496, 234, 0.0f), 352},
      {"a tiny but nonzero a", LinePara{1e-30f, 1.0f, -234.0f + 5.0f, 0, 0},
       LineThrough(440, 234, 0.0f), 320},
      {"a column beyond int32", LinePara{1.0f, 0.0f, -3e9f, 0, 0}, LinePara{1.0f, 0.0f, 3e9f, 0, 0}, 320},
      {"an infinite coefficient", LinePara{1.0f, inf, 0.0f, 0, 0}, LineThrough(440, 234, 0.0f), 320},
      {"a NaN coefficient", LinePara{nan, 1.0f, 0.0f, 0, 0}, LineThrough(440, 234, 0.0f), 320},
      {"a line with a = 0", LinePara{0.0f, 1.0f, -234.0f, 0, 0}, LineThrough(300, 234, 0.0f), 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    det.laneLineL = c.left;
    det.laneLineR = c.right;
    InitialCarDetector(lane, det);
    EXPECT_EQ(det.region0.left, c.cx - 96);
    EXPECT_EQ(det.region0.right, c.cx + 96);
  }
}

TEST_F(CarRegions, BandsThatFailTheChecksFallBack) {
  struct Case {
    const char* what;
    int32_t width, height, byCars, row;
    Band nearBand;
  };
  const Case cases[] = {
      // A band from cars at row 20 starts at row -12: the 40 %/90 % fallback.
      {"cars band above the frame", 640, 360, 0xFF, 20, {144, 324, 237, 403}},
      // A 100-row frame: the fallback rows 40..90 are too thin (> 108 needed).
      {"small frame", 640, 100, 0, 0, {0, 99, 224, 416}},
      // A 100-column frame: 35..65 is thinner than 108, so the whole width.
      {"narrow frame", 100, 360, 0, 0, {144, 324, 0, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    det.width = c.width;
    det.height = c.height;
    // A vanishing row is learned only in the case that learns it from cars.
    det.vanishLearned = c.byCars ? 0xFF : 0;
    det.vanishByCars = c.byCars;
    det.vanishRow = c.row;
    det.laneLineL = det.laneLineR = LinePara{};
    // Keeps the lane region's bottom on the last row of each frame size.
    lane.roiBottom = c.height - 1;
    InitialCarDetector(lane, det);
    EXPECT_EQ(det.region0, c.nearBand) << det.region0;
  }
}

// Default regions: level2 is the whole frame at 0.3 (108 x 192), level1 the 181 x 449 wide band at
// 0.5, truncated to 90 x 224, and level0 the 181 x 193 near band at 1.
TEST_F(CarRegions, LevelSizesFollowTheRegionsAtTheirScales) {
  InitialCarDetector(lane, det);
  CreatCarDetectMem(det);
  EXPECT_EQ(det.level2.rows, 108);
  EXPECT_EQ(det.level2.cols, 192);
  EXPECT_FLOAT_EQ(det.level2.scale, 0.3f);
  EXPECT_EQ(det.level1.rows, 90);  // 181 rows at 0.5
  EXPECT_EQ(det.level1.cols, 224);
  EXPECT_FLOAT_EQ(det.level1.scale, 0.5f);
  EXPECT_EQ(det.level0.rows, 181);
  EXPECT_EQ(det.level0.cols, 193);
  EXPECT_FLOAT_EQ(det.level0.scale, 1.0f);
}

// The scales here match 0.3 and 0.5 times 360 over the frame height.
TEST_F(CarRegions, LevelScalesBetweenOneAndTwoKeepTheRegionSize) {
  // 100 rows: level2 at 1.08 and level1 at 1.8 truncate to 1.
  det.height = 100;
  det.region2 = CARREGION{0, 99, 0, 639, {}};
  det.region1 = CARREGION{20, 79, 96, 543, {}};
  CreatCarDetectMem(det);
  EXPECT_EQ(det.level2.rows, 100);
  EXPECT_EQ(det.level2.cols, 640);
  EXPECT_FLOAT_EQ(det.level2.scale, 1.08f);
  // Region1 rows 20..79 and columns 96..543 give 60 x 448 at a truncated scale of 1.8.
  EXPECT_EQ(det.level1.rows, 60);
  EXPECT_EQ(det.level1.cols, 448);
  // 50 rows: level1 at 3.6 is multiplied.
  det.height = 50;
  det.region1 = CARREGION{10, 19, 0, 9, {}};
  CreatCarDetectMem(det);
  // A 10 x 10 region times 3.6 gives 36 x 36.
  EXPECT_EQ(det.level1.rows, 36);
  EXPECT_EQ(det.level1.cols, 36);
}

}  // namespace
