// Band placement and widening, the reference lane model and the debounced
// lane state.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "front_fixture.h"
#include "lane_region.h"

namespace {

class LaneRegion : public FrontFixture {
 protected:
  LINEPAIR& lane() { return thd.fast.data.lane; }

  // A 640 x 360 record at zoom 0.5 from row 200 with the first-cycle model.
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    LINEPAIR& l = lane();
    l.firstFrame = 0;
    l.zoom = 0.5f;
    l.roiTop = 200;
    l.roiBottom = 330;
    l.refWeight = 10;
    l.refWeightMax = 55;
    l.refVanish = PointfC{320.0f, 200.0f};
    l.refLeftFoot = PointfC{220.0f, 272.0f};
    l.refRightFoot = PointfC{420.0f, 272.0f};
    l.refAngle = 110.0f;
    l.refWidth = 440;
  }

  // An accepted pair in lane-image coordinates: both lines from the
  // vanishing point (320, 198) down to the given bottom columns.
  void FoundPair(float leftBottomX, float rightBottomX) {
    LINEPAIR& l = lane();
    l.laneFound = 0xFF;
    l.zoomVanish = PointfC{160.0f, -1.0f};
    l.leftLine.zoomTop = l.rightLine.zoomTop = l.zoomVanish;
    l.leftLine.zoomBottom = PointfC{leftBottomX * 0.5f, 64.0f};
    l.rightLine.zoomBottom = PointfC{rightBottomX * 0.5f, 64.0f};
  }

  // Makes JudgeRoi see a lane that agrees with the reference, or none.
  void Plausible(bool yes) {
    LINEPAIR& l = lane();
    l.laneFound = yes ? 0xFF : 0;
    l.outLeftTop = l.refVanish;
    l.leftFoot = l.refLeftFoot;
    l.rightFoot = l.refRightFoot;
    l.laneAngle = l.refAngle;
    l.laneWidth = l.refWidth;
  }
};

TEST_F(LaneRegion, TheLaneStateIsDebounced) {
  struct Case {
    int start;
    std::vector<bool> frames;
    std::vector<int> scores;
    bool valid;
  };
  const Case cases[] = {
      {-5, {true, true, true}, {-3, -1, 1}, true},
      {-5, {true, true}, {-3, -1}, false},
      {0, {true}, {2}, true},
      {-1, {true}, {1}, true},
      {0, {false}, {-1}, false},
      {59, {true}, {60}, true},
      {60, {false, false}, {59, 58}, true},
      {-5, {false}, {-5}, false},
  };
  for (const Case& c : cases) {
    lane().laneScore = c.start;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      Plausible(c.frames[i]);
      JudgeRoi(lane());
      EXPECT_EQ(lane().laneScore, c.scores[i]) << c.start << " frame " << i;
    }
    EXPECT_EQ(lane().laneValid != 0, c.valid) << c.start;
    EXPECT_EQ(lane().lostFrames == 0, c.valid) << c.start;
  }
}

TEST_F(LaneRegion, ALongPlausibleRunSurvivesSixtyFramesWithoutALane) {
  lane().laneScore = 60;
  Plausible(false);
  for (int i = 0; i < 60; ++i) {
    JudgeRoi(lane());
    ASSERT_TRUE(lane().laneValid) << i;
  }
  JudgeRoi(lane());
  EXPECT_FALSE(lane().laneValid);
  EXPECT_EQ(lane().lostFrames, 1u);
}

TEST_F(LaneRegion, EachDepartureFromTheReferenceMakesTheLaneImplausible) {
  struct Case {
    const char* name;
    void (*change)(LINEPAIR&);
  };
  const Case cases[] = {
      {"vanishing column", [](LINEPAIR& l) { l.outLeftTop.x += 36.0f; }},
      {"vanishing row", [](LINEPAIR& l) { l.outLeftTop.y -= 21.0f; }},
      {"left foot", [](LINEPAIR& l) { l.leftFoot.x -= 36.0f; }},
      {"right foot", [](LINEPAIR& l) { l.rightFoot.x += 36.0f; }},
      {"width", [](LINEPAIR& l) { l.laneWidth += 107; }},
      {"angle", [](LINEPAIR& l) { l.laneAngle += 9.5f; }},
  };
  for (const Case& c : cases) {
    Plausible(true);
    JudgeRoi(lane());
    EXPECT_EQ(lane().lanePlausible, 0xFF) << c.name;
    c.change(lane());
    JudgeRoi(lane());
    EXPECT_EQ(lane().lanePlausible, 0) << c.name;
  }
}

TEST_F(LaneRegion, AFoundPairMovesTheModelAndPlacesNarrowBands) {
  FoundPair(140.0f, 500.0f);
  UpdateRoi(lane());
  const LINEPAIR& l = lane();
  EXPECT_FLOAT_EQ(l.vanish.x, 320.0f);
  EXPECT_FLOAT_EQ(l.vanish.y, 198.0f);
  EXPECT_FLOAT_EQ(l.outLeftBottom.x, 140.0f);
  EXPECT_FLOAT_EQ(l.outRightBottom.y, 328.0f);
  EXPECT_NEAR(l.leftFoot.x, 320.0f - 180.0f * 72.0f / 130.0f, 1.0f);
  EXPECT_EQ(l.leftFoot.y, 270.0f);
  // Moved by a tenth (refWeight 10), then refWeight 11.
  EXPECT_FLOAT_EQ(l.refVanish.y, 200.0f + (198.0f - 200.0f) / 10.0f);
  EXPECT_EQ(l.refWeight, 11);
  // Bands of half width 640*50/1280 = 25 around the bottom crossings; tops
  // on the row a tenth of the way from the vanishing row to the bottom.
  EXPECT_FLOAT_EQ(l.roiLeftOuter[1].x, 115.0f);
  EXPECT_FLOAT_EQ(l.roiLeftInner[1].x, 165.0f);
  EXPECT_FLOAT_EQ(l.roiRightOuter[1].x, 525.0f);
  EXPECT_FLOAT_EQ(l.roiRightInner[1].x, 475.0f);
  EXPECT_FLOAT_EQ(l.roiLeftOuter[0].y, 211.0f);
  EXPECT_LT(l.roiLeftOuter[0].x, l.roiLeftInner[0].x);
  EXPECT_LT(l.roiRightInner[0].x, l.roiRightOuter[0].x);
}

TEST_F(LaneRegion, BandsAroundAFarLeftLineStopAtMinusThirtyPercent) {
  FoundPair(-400.0f, 500.0f);
  UpdateRoi(lane());
  EXPECT_FLOAT_EQ(lane().roiLeftOuter[1].x, -192.0f);
  EXPECT_FLOAT_EQ(lane().roiLeftInner[1].x, -142.0f);
}

TEST_F(LaneRegion, AFrameWithoutAPairCapsTheWeightAndKeepsTheOutputLines) {
  lane().refWeight = 55;
  lane().outLeftBottom = PointfC{140.0f, 328.0f};
  lane().laneFound = 0;
  UpdateRoi(lane());
  EXPECT_EQ(lane().refWeight, 27);
  EXPECT_FLOAT_EQ(lane().outLeftBottom.x, 140.0f);
  FoundPair(140.0f, 500.0f);
  UpdateRoi(lane());
  EXPECT_EQ(lane().refWeight, 28);
  EXPECT_FLOAT_EQ(lane().refVanish.y, 200.0f + (198.0f - 200.0f) / 27.0f);
}

// The reference width moves by the difference over 2 * refWeight, truncated,
// and by one pixel at least toward a differing measured width: truncation
// alone would keep a reference up to 2 * 55 - 1 pixels below a steady wider
// lane, which the width check refuses on a 640-wide frame.
TEST_F(LaneRegion, TheReferenceWidthReachesASteadyMeasuredWidth) {
  struct Case {
    int32_t ref, measured, weight, next;
  };
  const Case cases[] = {
      {291, 433, 25, 293},  // (433 - 291) / 50 = 2.84
      {480, 0, 10, 456},    // before the width is measured
      {326, 430, 55, 327},  // 0.95 up: truncation alone kept 326
      {430, 326, 55, 429},  // 0.95 down
      {430, 430, 55, 430}, {441, 440, 55, 440},
  };
  for (const Case& c : cases) {
    lane().refWidth = c.ref;
    lane().laneWidth = c.measured;
    lane().refWeight = c.weight;
    FoundPair(140.0f, 500.0f);
    UpdateRoi(lane());
    EXPECT_EQ(lane().refWidth, c.next) << c.ref << " toward " << c.measured;
  }
}

// Both points of an accepted line on one row give a = 0: nothing non-finite
// may reach the model, the bands or the output lines.
TEST_F(LaneRegion, ADegenerateAcceptedLineKeepsThePreviousModel) {
  FoundPair(140.0f, 500.0f);
  UpdateRoi(lane());
  const LINEPAIR before = lane();
  FoundPair(140.0f, 500.0f);
  lane().leftLine.zoomBottom.y = lane().leftLine.zoomTop.y;
  UpdateRoi(lane());
  const LINEPAIR& l = lane();
  EXPECT_EQ(l.refVanish.y, before.refVanish.y);
  EXPECT_EQ(l.refWeight, before.refWeight);
  EXPECT_EQ(l.leftFoot.x, before.leftFoot.x);
  EXPECT_EQ(l.roiLeftOuter[0].x, before.roiLeftOuter[0].x);
  EXPECT_EQ(l.outLeftBottom.x, before.outLeftBottom.x);
  EXPECT_TRUE(std::isfinite(l.laneAngle));
  // A non-finite vanishing point is refused the same way.
  FoundPair(140.0f, 500.0f);
  lane().zoomVanish.x = std::nanf("");
  UpdateRoi(lane());
  EXPECT_EQ(l.vanish.x, before.vanish.x);
}

TEST_F(LaneRegion, InnerTopsConvergeOnTheReferenceColumnStepByStep) {
  // vx 320; step 5; snap below 6.4 or beyond 32 pixels after the step.
  const std::pair<float, float> cases[] = {
      {295.0f, 300.0f}, {260.0f, 320.0f}, {310.0f, 320.0f}, {345.0f, 340.0f}, {320.0f, 320.0f}};
  for (auto [start, after] : cases) {
    lane().laneFound = 0;
    lane().roiLeftInner[0].x = start;
    lane().roiRightInner[0].x = start;
    UpdateRoi(lane());
    EXPECT_FLOAT_EQ(lane().roiLeftInner[0].x, after) << start;
    EXPECT_FLOAT_EQ(lane().roiRightInner[0].x, after) << start;
  }
}

TEST_F(LaneRegion, OuterBordersOpenOneStepAFrameUpToTheirLimits) {
  LINEPAIR& l = lane();
  l.laneFound = 0;
  l.roiTop = 162;  // 0.45 H: r1 = 1/6, r2 = 0.1
  l.roiLeftOuter[0].x = 250.0f;
  l.roiLeftOuter[1].x = 100.0f;
  l.roiRightOuter[0].x = 390.0f;
  l.roiRightOuter[1].x = 540.0f;
  UpdateRoi(l);
  EXPECT_FLOAT_EQ(l.roiLeftOuter[0].x, 245.0f);
  EXPECT_FLOAT_EQ(l.roiLeftOuter[1].x, 95.0f);
  EXPECT_FLOAT_EQ(l.roiRightOuter[0].x, 395.0f);
  EXPECT_FLOAT_EQ(l.roiRightOuter[1].x, 545.0f);
  EXPECT_FLOAT_EQ(l.roiLeftOuter[0].y, 162.0f);
  EXPECT_FLOAT_EQ(l.roiLeftOuter[1].y, 329.0f);
  for (int i = 0; i < 200; ++i) UpdateRoi(l);
  EXPECT_FLOAT_EQ(l.roiLeftOuter[0].x, 213.0f);   // 320 - 640/6
  EXPECT_FLOAT_EQ(l.roiLeftOuter[1].x, -64.0f);   // -0.1 W
  EXPECT_FLOAT_EQ(l.roiRightOuter[0].x, 426.0f);  // 320 + 640/6
  EXPECT_FLOAT_EQ(l.roiRightOuter[1].x, 704.0f);  // 1.1 W
  // Inner bottoms stay W*80/1280 inside the outer ones, near vx.
  EXPECT_FLOAT_EQ(l.roiLeftInner[1].x, 300.0f);   // (95*320 + 5*-64)/100
  EXPECT_FLOAT_EQ(l.roiRightInner[1].x, 339.0f);  // (95*320 + 5*704)/100 = 339.2
}

}  // namespace
