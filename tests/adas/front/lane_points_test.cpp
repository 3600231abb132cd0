// Lane image, car painting, bright points of the two bands and the bend
// test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adas_alloc.h"
#include "front_fixture.h"
#include "lane_bend.h"
#include "lane_detect.h"
#include "lane_frame.h"
#include "lane_region.h"

namespace {

constexpr int kW = 640, kH = 360;
constexpr uint8_t kRoad = 90, kLine = 220;
constexpr int kLeftLineX = 200, kRightLineX = 440;

class LanePoints : public FrontFixture {
 protected:
  std::vector<uint8_t> plane;

  LINEPAIR& lane() { return thd.fast.data.lane; }

  // A flat road with two bright vertical stripes, and fixed region rows.
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    plane.assign(static_cast<size_t>(kW) * kH, kRoad);
    for (int y = 0; y < kH; ++y)
      for (int x : {kLeftLineX, kRightLineX})
        std::memset(&plane[static_cast<size_t>(y) * kW + x - 2], kLine, 5);
    LINEPAIR& l = lane();
    l.frame = plane.data();
    l.nearCarSeen = 0xFF;
    l.nearCarRow = 318 - kH / 30;
    l.vanishLearned = 1;
    l.vanishRow = 200;
    l.laneFound = 0xFF;
    l.vanish = PointfC{320.0f, 200.0f};
    CreatLineDetectMem(l);
    l.laneFound = 0;
    SetBands(150, 260, 380, 500);
  }

  void SetBands(float lo, float li, float ri, float ro) {
    LINEPAIR& l = lane();
    const float top = static_cast<float>(l.roiTop), bottom = static_cast<float>(l.roiBottom);
    auto set = [&](PointfC* border, float x) {
      border[0] = PointfC{x, top};
      border[1] = PointfC{x + 1.0f, bottom};
    };
    set(l.roiLeftOuter, lo);
    set(l.roiLeftInner, li);
    set(l.roiRightInner, ri);
    set(l.roiRightOuter, ro);
  }

  void Binarise() {
    GetLineDetectFrame(lane());
    UpdateZoom(lane());
    GetBinaImg(lane());
  }

  std::vector<LanePoint> Points(bool left) {
    const LINEPAIR& l = lane();
    return left ? std::vector<LanePoint>(l.leftPts, l.leftPts + l.leftPtCount)
                : std::vector<LanePoint>(l.rightPts, l.rightPts + l.rightPtCount);
  }
};

TEST_F(LanePoints, EachBandYieldsThePointsOfItsStripe) {
  Binarise();
  const float zoom = lane().zoom;
  for (auto [left, x] : {std::pair{true, kLeftLineX}, std::pair{false, kRightLineX}}) {
    const std::vector<LanePoint> pts = Points(left);
    ASSERT_GT(pts.size(), 20u) << left;
    for (const LanePoint& p : pts) EXPECT_NEAR(p.x, x * zoom, 3.0f) << left;
  }
  // A bright marking keeps the band from counting as dark.
  EXPECT_EQ(lane().leftBandDark, 0);
}

TEST_F(LanePoints, ACarBoxIsPaintedOverAndGivesNoPoints) {
  // A white car over the right stripe.
  const RectC car{410, 250, 60, 40};
  for (int y = car.y; y < car.y + car.height; ++y)
    std::memset(&plane[static_cast<size_t>(y) * kW + car.x], 235, car.width);
  const float zoom = lane().zoom;
  const int r0 = static_cast<int>((car.y - lane().roiTop) * zoom);
  const int r1 = static_cast<int>((car.y + car.height - lane().roiTop) * zoom);
  auto inCarRows = [&](const LanePoint& p) { return p.y > r0 && p.y < r1; };

  Binarise();
  std::vector<LanePoint> pts = Points(false);
  EXPECT_TRUE(std::any_of(pts.begin(), pts.end(), inCarRows));

  lane().carBoxes.push_back(car);
  Binarise();
  pts = Points(false);
  EXPECT_FALSE(pts.empty());
  EXPECT_FALSE(std::any_of(pts.begin(), pts.end(), inCarRows));
  // The ramp's end columns keep their values.
  const int c0 = static_cast<int>((car.x - car.width / 5) * zoom);
  const uint8_t* row = lane().laneImg + static_cast<size_t>(r0 + 2) * lane().laneCols;
  EXPECT_NEAR(row[c0], kRoad, 6);
}

// A dark night road with dim markings whose edges rise over a pixel: the
// points' gradients stand well above the band mean, where the table drawn
// through (band mean, mean gradient) asks more than the mean gradient and
// the constant table of an established lane asks 70 % of it. The left
// band switches to the constant table on laneFound, the right one only on
// laneValid, so with only the first flag set the two identical stripes
// keep different points.
TEST_F(LanePoints, OnADarkRoadEachBandSwitchesItsGradientTableOnItsOwnFlag) {
  constexpr uint8_t kNightRoad = 25, kEdge = 60, kDimLine = 120;
  ASSERT_NEAR(lane().zoom, 35.0f / 54.0f, 1e-6f);
  std::fill(plane.begin(), plane.end(), kNightRoad);
  for (int y = 0; y < kH; ++y)
    for (int x : {kLeftLineX, kLeftLineX + 216}) {  // the same phase at zoom 35/54
      uint8_t* row = &plane[static_cast<size_t>(y) * kW];
      row[x - 3] = row[x + 3] = kEdge;
      std::memset(row + x - 2, kDimLine, 5);
    }
  // Points of each band with the drawn table (nothing established) and
  // with the constant one (both flags).
  auto counts = [&](uint8_t found, uint8_t valid) {
    lane().laneFound = found;
    lane().laneValid = valid;
    Binarise();
    EXPECT_EQ(lane().leftBandDark, 0xFF);
    EXPECT_EQ(lane().rightBandDark, 0xFF);
    return std::pair{lane().leftPtCount, lane().rightPtCount};
  };
  const auto drawn = counts(0, 0);
  const auto constant = counts(0xFF, 0xFF);
  ASSERT_GT(constant.first, drawn.first);
  ASSERT_GT(constant.second, drawn.second);
  const auto mixed = counts(0xFF, 0);
  EXPECT_EQ(mixed.first, constant.first);
  EXPECT_EQ(mixed.second, drawn.second);
}

// Boxes pushed off the right edge or the bottom have no ramp to paint.
TEST_F(LanePoints, CarBoxesOutsideTheImageAreNotPainted) {
  Binarise();
  const std::vector<uint8_t> clean(lane().laneImg,
                                   lane().laneImg + lane().laneRows * lane().laneCols);
  const RectC boxes[] = {{kW + 10, 250, 10, 20}, {kW - 1, 250, 2, 20}, {300, kH + 5, 40, 30},
                         {300, 0, 40, 20}};
  for (const RectC& box : boxes) {
    lane().carBoxes.assign(1, box);
    Binarise();
    EXPECT_EQ(0, std::memcmp(clean.data(), lane().laneImg, clean.size())) << box.x << "," << box.y;
    EXPECT_LE(lane().rampLeftCap, lane().laneCols);
  }
}

TEST_F(LanePoints, FlatBlackOrWhiteFramesGiveNoPoints) {
  for (uint8_t v : {uint8_t{0}, uint8_t{255}, uint8_t{254}}) {
    std::memset(plane.data(), v, plane.size());
    Binarise();
    EXPECT_EQ(lane().leftPtCount, 0) << int(v);
    EXPECT_EQ(lane().rightPtCount, 0) << int(v);
  }
}

// Inner borders beyond the image are held inside 1..laneCols-2 and inverted
// bands are empty: nothing is read outside the lane image (ASan).
TEST_F(LanePoints, BordersOutsideTheImageOrInvertedGiveNoStrayReads) {
  SetBands(-400, 2000, -300, 3000);
  Binarise();
  for (const LanePoint& p : Points(true)) {
    EXPECT_GE(p.x, 1);
    EXPECT_LE(p.x, lane().laneCols - 2);
  }
  SetBands(400, 100, 500, 200);
  Binarise();
  EXPECT_EQ(lane().leftPtCount, 0);
  EXPECT_EQ(lane().rightPtCount, 0);
}

// ---- bend test ----

class LaneBend : public FrontFixture {
 protected:
  LINEPAIR& lane() { return thd.fast.data.lane; }

  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    LINEPAIR& l = lane();
    l.laneRows = 70;
    for (int32_t*& x : {std::ref(l.leftRowX), std::ref(l.rightRowX)})
      x = static_cast<int32_t*>(AdasMalloc(70 * sizeof(int32_t)));
    l.leftRowN = static_cast<int16_t*>(AdasMalloc(70 * sizeof(int16_t)));
    l.rightRowN = static_cast<int16_t*>(AdasMalloc(70 * sizeof(int16_t)));
    l.leftRowCap = l.rightRowCap = 70;
    l.leftPts = static_cast<LanePoint*>(AdasMalloc(200 * sizeof(LanePoint)));
    l.rightPts = static_cast<LanePoint*>(AdasMalloc(200 * sizeof(LanePoint)));
    l.leftPtCap = l.rightPtCap = 200;
  }

  // Points of a line from column x0 at row y0 to x1 at row y1, its middle
  // pushed sideways by up to `bow` columns (positive: to the right).
  void SetPoints(bool left, int y0, int y1, float x0, float x1, float bow) {
    LINEPAIR& l = lane();
    LanePoint* pts = left ? l.leftPts : l.rightPts;
    int32_t& n = left ? l.leftPtCount : l.rightPtCount;
    n = 0;
    for (int y = y0; y <= y1; ++y) {
      const float t = static_cast<float>(y - y0) / static_cast<float>(y1 - y0);
      const float x = x0 + (x1 - x0) * t + bow * std::sin(3.14159265f * t);
      pts[n++] = LanePoint{static_cast<uint16_t>(std::lround(x)), static_cast<uint16_t>(y)};
    }
  }
};

TEST_F(LaneBend, BowedLinesGiveTheSideOfTheBendStraightOnesNone) {
  struct Case {
    const char* name;
    bool left;
    int y0, y1;
    float bow;
    int expected;
  };
  const Case cases[] = {
      {"left line bowed right", true, 2, 67, 8.0f, -1},
      {"left line bowed left", true, 2, 67, -8.0f, 1},
      {"right line bowed right", false, 2, 67, 8.0f, -1},
      {"right line bowed left", false, 2, 67, -8.0f, 1},
      {"left line straight", true, 2, 67, 0.0f, 0},
      {"right line straight", false, 2, 67, 0.0f, 0},
      {"a run of a third of the rows", true, 2, 24, 8.0f, 0},
  };
  for (const Case& c : cases) {
    const float x0 = c.left ? 160.0f : 200.0f, x1 = c.left ? 60.0f : 300.0f;
    SetPoints(c.left, c.y0, c.y1, x0, x1, c.bow);
    EXPECT_EQ(CornerDir(lane(), c.left ? kBendLeftSide : kBendRightSide), c.expected) << c.name;
  }
}

// A vertical left line at column 100 over rows 2..67 (39 middle rows,
// 15..53) with `right` middle rows moved right and `left` rows moved left
// by `d` columns: the mean distance is d, the share the larger side's.
TEST_F(LaneBend, TheMeanDistanceChoosesTheShareOneSideNeeds) {
  struct Case {
    int height, d, right, left;
    bool bent;
  };
  const Case cases[] = {
      // 540 rows: above 2.0 px more than 60 %, above 1.5 px more than 70 %.
      {540, 3, 7, 3, true},
      {540, 2, 7, 3, false},
      {540, 2, 8, 2, true},
      {540, 1, 10, 0, false},  // no row more than 1.0 px off
      // 720 rows: 2.67 / 2.0 px.
      {720, 2, 10, 0, false},
      {720, 3, 7, 3, true},
      // 360 rows: 1.33 / 1.0 px.
      {360, 2, 7, 3, true},
      // A quarter of the middle rows must be off: 9 of 39 rows are too few.
      {360, 2, 9, 0, false},
      {360, 2, 10, 0, true},
      {360, 2, 1, 0, false},
  };
  for (const Case& c : cases) {
    LINEPAIR& l = lane();
    l.height = c.height;
    SetPoints(true, 2, 67, 100.0f, 100.0f, 0.0f);
    for (int i = 0; i < c.right; ++i) l.leftPts[13 + 2 * i].x += static_cast<uint16_t>(c.d);
    for (int i = 0; i < c.left; ++i) l.leftPts[14 + 2 * i].x -= static_cast<uint16_t>(c.d);
    EXPECT_EQ(CornerDir(l, kBendLeftSide) != 0, c.bent)
        << c.height << " rows, " << c.d << " px, " << c.right << "/" << c.left;
  }
}

TEST_F(LaneBend, ShortRunsAreDroppedBeforeTheLineIsFitted) {
  // A straight line over rows 2..50 and a stray run of five rows far to
  // the side: without the drop the stray rows would bend the fit.
  SetPoints(true, 2, 50, 160.0f, 90.0f, 0.0f);
  LINEPAIR& l = lane();
  for (int y = 60; y < 65; ++y) l.leftPts[l.leftPtCount++] = LanePoint{150, static_cast<uint16_t>(y)};
  EXPECT_EQ(CornerDir(l, kBendLeftSide), 0);
}

TEST_F(LaneBend, WithoutItsRowArraysASideHasNoBend) {
  SetPoints(true, 2, 67, 160.0f, 60.0f, 8.0f);
  lane().leftRowCap = 10;
  EXPECT_EQ(CornerDir(lane(), kBendLeftSide), 0);
}

}  // namespace
