// The whole lane cycle on synthetic roads, compared with what was drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "front_fixture.h"
#include "lane_detect.h"
#include "road_scene.h"

namespace {

class LaneCycle : public FrontFixture {
 protected:
  RoadScene scene;
  RoadTruth truth;
  std::vector<uint8_t> plane;
  uint32_t frame = 0;

  LINEPAIR& lane() { return thd.fast.data.lane; }

  void StartRoad(int width, int height) {
    in.width = width;
    in.height = height;
    Start();
    scene.width = width;
    scene.height = height;
    plane.assign(static_cast<size_t>(width) * height, 0);
  }

  // One frame of the road, moving 0.5 m, through the lane cycle.
  void Step() {
    scene.travelledMm = static_cast<float>(frame) * 500.0f;
    RenderRoad(scene, frame, plane.data(), &truth);
    ++frame;
    lane().frame = plane.data();
    LaneDetectImport(lane());
  }

  // Frames until the lane turns valid; -1 when it does not within `limit`.
  int FramesUntilValid(int limit) {
    for (int i = 0; i < limit; ++i) {
      Step();
      if (lane().laneValid) return i + 1;
    }
    return -1;
  }

  // x of the output line through (top, bottom) on `row`.
  static float XAt(PointfC top, PointfC bottom, float row) {
    return top.x + (bottom.x - top.x) * (row - top.y) / (bottom.y - top.y);
  }

  // Distance of x from the marking drawn around `centre` on `row` (0 inside).
  float OffMarking(float x, float centre, int row) const {
    const float half = std::max(0.5f, 75.0f * static_cast<float>(row - truth.horizonRow) /
                                          scene.camHeightMm);
    return std::max(0.0f, std::fabs(x - centre) - half);
  }

  // The output lines lie within 2 lane-image pixels of the drawn markings on
  // rows of the region (the right one after its shift of W*5/1920 lane
  // pixels, which the top point, the vanishing point, does not carry).
  void ExpectLinesOnTruth() {
    const LINEPAIR& l = lane();
    const float tol = 2.0f / l.zoom;
    const float shift = static_cast<float>((l.width * 5) / 1920) / l.zoom;
    const int rows[] = {l.roiTop + (l.roiBottom - l.roiTop) / 3, l.roiBottom - 2};
    for (int row : rows) {
      const float rowShift = shift * (row - l.outRightTop.y) / (l.outRightBottom.y - l.outRightTop.y);
      EXPECT_LE(OffMarking(XAt(l.outLeftTop, l.outLeftBottom, row), truth.leftX[row], row), tol)
          << row;
      EXPECT_LE(OffMarking(XAt(l.outRightTop, l.outRightBottom, row) - rowShift, truth.rightX[row],
                           row),
                tol)
          << row;
    }
  }
};

TEST_F(LaneCycle, TheFirstCycleHasDegenerateBandsAndFindsNothing) {
  StartRoad(640, 360);
  Step();
  EXPECT_EQ(lane().firstFrame, 0);
  EXPECT_EQ(lane().leftPtCount, 0);
  EXPECT_EQ(lane().rightPtCount, 0);
  EXPECT_EQ(lane().laneFound, 0);
  EXPECT_EQ(lane().lostFrames, 3601u);
}

TEST_F(LaneCycle, AStraightRoadBecomesValidWithLinesOnTheDrawnMarkings) {
  for (auto [w, h] : {std::pair{640, 360}, std::pair{1280, 720}}) {
    SCOPED_TRACE(w);
    StartRoad(w, h);
    const int frames = FramesUntilValid(400);
    ASSERT_GT(frames, 0);
    // Stay on the lane for a while: the bands follow the lines.
    for (int i = 0; i < 40; ++i) Step();
    EXPECT_TRUE(lane().laneValid);
    for (int i = 0; i < 30 && !lane().laneFound; ++i) Step();
    ASSERT_TRUE(lane().laneFound);
    ExpectLinesOnTruth();
    TearDown();
    SetUp();
    frame = 0;
  }
}

// Counts per cycle of the bend results -1, 0 and +1 of each line.
struct BendCounts {
  int left[3] = {0, 0, 0};
  int right[3] = {0, 0, 0};
};

TEST_F(LaneCycle, OnABendItsSideIsReportedAndTheLaneIsKept) {
  StartRoad(640, 360);
  scene.dashed = false;
  ASSERT_GT(FramesUntilValid(400), 0);
  // Right-hand bends bow the lines to the left in the image (+1), left-hand
  // bends to the right (-1). At 360 rows a 200 m bend bows one line by
  // less than the lane image's pixel steps; the other reports the bend.
  // A straight road reports no bend on either line.
  const std::pair<float, int> cases[] = {{0.0f, 0}, {1.0f / 200000, 1}, {-1.0f / 200000, -1}};
  for (auto [k, side] : cases) {
    scene.curvature = k;
    for (int i = 0; i < 10; ++i) Step();
    BendCounts n;
    int found = 0;
    for (int i = 0; i < 50; ++i) {
      Step();
      found += lane().laneFound != 0;
      ++n.left[lane().leftBend + 1];
      ++n.right[lane().rightBend + 1];
    }
    EXPECT_GT(found, 45) << k;
    EXPECT_TRUE(lane().laneValid) << k;
    if (side == 0) {
      EXPECT_EQ(n.left[0] + n.left[2] + n.right[0] + n.right[2], 0);
      continue;
    }
    EXPECT_GT(std::max(n.left[side + 1], n.right[side + 1]), 45) << k;
    EXPECT_EQ(n.left[1 - side] + n.right[1 - side], 0) << k;
  }
}

TEST_F(LaneCycle, ALaneOffTheCentreIsFoundOnItsMarkings) {
  StartRoad(640, 360);
  scene.offsetMm = 300.0f;
  ASSERT_GT(FramesUntilValid(400), 0);
  for (int i = 0; i < 30 && !lane().laneFound; ++i) Step();
  ASSERT_TRUE(lane().laneFound);
  ExpectLinesOnTruth();
}

// A missing line opens the bands step by step; the lane stays valid for 60
// frames on the strength of a long plausible run and is found again when
// the line returns.
TEST_F(LaneCycle, ALineMissingForAHundredFramesIsLostAndFoundAgain) {
  StartRoad(640, 360);
  scene.dashed = false;
  ASSERT_GT(FramesUntilValid(400), 0);
  for (int i = 0; i < 60; ++i) Step();
  ASSERT_EQ(lane().laneScore, 60);
  const float narrowOuter = lane().roiLeftOuter[0].x;
  scene.leftLine = false;
  int lostAt = -1;
  for (int i = 0; i < 100; ++i) {
    Step();
    EXPECT_EQ(lane().laneFound, 0) << i;
    if (lostAt < 0 && !lane().laneValid) lostAt = i;
  }
  EXPECT_EQ(lostAt, 60);
  EXPECT_LT(lane().roiLeftOuter[0].x, narrowOuter - 20.0f);
  scene.leftLine = true;
  EXPECT_GT(FramesUntilValid(150), 0);
  ExpectLinesOnTruth();
}

TEST_F(LaneCycle, ARoadWithoutMarkingsNeverBecomesValid) {
  StartRoad(640, 360);
  scene.leftLine = scene.rightLine = false;
  scene.noise = 40;
  EXPECT_EQ(FramesUntilValid(300), -1);
}

}  // namespace
