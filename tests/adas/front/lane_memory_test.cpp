// Region rows, lane-image scale, bonnet search and the working memory of
// the lane cycle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "adas_alloc.h"
#include "front_fixture.h"
#include "lane_detect.h"
#include "road_scene.h"
#include "target_math.h"

namespace {

class LaneMemory : public FrontFixture {
 protected:
  std::vector<uint8_t> plane;
  static inline size_t failBytes = 0;

  LINEPAIR& lane() { return thd.fast.data.lane; }

  void StartRoad(int width, int height) {
    in.width = width;
    in.height = height;
    Start();
    RoadScene s;
    s.width = width;
    s.height = height;
    s.dashed = false;
    plane.assign(static_cast<size_t>(width) * height, 0);
    RenderRoad(s, 0, plane.data(), nullptr);
    lane().frame = plane.data();
  }

  // Region rows that do not move between cycles: a near car holds the
  // bottom row and a found lane under a learnt vanishing row the top row.
  void HoldRegion() {
    LINEPAIR& l = lane();
    l.nearCarSeen = 0xFF;
    l.nearCarRow = 318 - l.height / 30;
    l.vanishLearned = 1;
    l.vanishRow = 200;
    l.laneFound = 0xFF;
    l.vanish = PointfC{320.0f, 200.0f};
  }

  void TearDown() override {
    AdasAllocFails = nullptr;
    FrontFixture::TearDown();
  }
};

TEST(LaneZoom, RegionsAreScaledToAboutSeventyRowsInWholeSteps) {
  struct Case {
    int rows;
    float zoom;
    int laneRows;
  };
  const Case cases[] = {{60, 1.0f, 60},        {70, 1.0f, 70},  {140, 0.5f, 70},
                        {215, 1.0f / 3, 71},   {270, 0.25f, 67}, {250, 0.28f, 70}};
  for (const Case& c : cases) {
    const float zoom = LaneZoomForRows(c.rows);
    EXPECT_FLOAT_EQ(zoom, c.zoom) << c.rows;
    EXPECT_EQ(TargetToInt32(static_cast<float>(c.rows) * zoom), c.laneRows) << c.rows;
  }
}

TEST_F(LaneMemory, FirstCycleSetsTheReferenceModelAndRegionDefaults) {
  StartRoad(640, 360);
  CreatLineDetectMem(lane());
  const LINEPAIR& l = lane();
  EXPECT_EQ(l.firstFrame, 0);
  EXPECT_EQ(l.lostFrames, 3600u);
  EXPECT_EQ(l.refWeight, 10);
  EXPECT_EQ(l.refWeightMax, 55);
  EXPECT_FLOAT_EQ(l.refVanish.x, 320.0f);
  EXPECT_FLOAT_EQ(l.refVanish.y, 252.0f);
  EXPECT_FLOAT_EQ(l.refLeftFoot.x, 160.0f);
  EXPECT_FLOAT_EQ(l.refRightFoot.y, 324.0f);
  EXPECT_FLOAT_EQ(l.refAngle, 110.0f);
  EXPECT_EQ(l.refWidth, 480);
  EXPECT_FLOAT_EQ(l.roiLeftInner[1].x, 256.0f);
  EXPECT_FLOAT_EQ(l.roiRightOuter[1].x, 640.0f);
  EXPECT_EQ(l.accAngles, 181);
  EXPECT_EQ(l.rhoBias, std::max(l.laneRows, l.laneCols));
  EXPECT_GE(l.laneImgCap, l.laneRows * l.laneCols);
  EXPECT_GE(l.rowCap, l.laneRows);
  EXPECT_GE(l.leftLine.rhoMaskCap, l.accRhos);
}

// The bonnet candidate settles a hundredth of the height above the drawn
// bonnet edge; the region bottom follows it.
TEST_F(LaneMemory, BonnetSearchSettlesJustAboveTheDrawnBonnet) {
  for (auto [w, h] : {std::pair{640, 360}, std::pair{1280, 720}}) {
    SCOPED_TRACE(h);
    StartRoad(w, h);
    const int edge = h * 92 / 100;
    const int target = edge - static_cast<int>(0.01f * h);
    for (int i = 0; i < 120; ++i) CreatLineDetectMem(lane());
    EXPECT_NEAR(lane().hoodRowPrev, target, 2);
    EXPECT_NEAR(lane().roiBottom, target, 2);
    TearDown();
    SetUp();
  }
}

TEST_F(LaneMemory, BonnetSearchIsSkippedWithFewerThanThreeSampledRows) {
  StartRoad(640, 360);
  CreatLineDetectMem(lane());
  LINEPAIR& l = lane();
  FreeNull(l.scratchA);
  l.scratchACap = 0;
  l.hoodBandTop = 300;
  l.hoodBandBottom = 304;  // two sampled rows
  const int bottom = l.roiBottom, prev = l.hoodRowPrev;
  DetectLineRoiDnRow(l);
  EXPECT_EQ(l.roiBottom, bottom);
  EXPECT_EQ(l.hoodRowPrev, prev);
  EXPECT_EQ(l.scratchA, nullptr);
}

TEST_F(LaneMemory, NearCarsMoveTheBottomRowOnlyInsideTheirRange) {
  StartRoad(640, 360);
  CreatLineDetectMem(lane());
  // r = nearCarRow + H/30 must lie strictly between 0.7 H (252) and H - 5.
  const std::pair<int, bool> cases[] = {{270, true}, {241, true}, {240, false}, {343, false},
                                        {342, true}};
  for (auto [row, moves] : cases) {
    LINEPAIR& l = lane();
    l.roiBottom = 330;
    l.roiTop = 210;
    l.nearCarSeen = 0xFF;
    l.nearCarRow = row;
    DetectLineRoiRows(l);
    EXPECT_EQ(l.roiBottom, moves ? row + 12 : 330) << row;
  }
}

TEST_F(LaneMemory, RowsFailingTheSanityTestKeepLastCyclesRows) {
  StartRoad(640, 360);
  CreatLineDetectMem(lane());
  LINEPAIR& l = lane();
  l.roiTop = 200;
  l.roiBottom = 330;
  // A learnt vanishing row just above the bottom puts the top row within
  // H*50/540 of the bottom: the cycle keeps the old rows.
  l.nearCarSeen = 0xFF;
  l.nearCarRow = 330 - 12;
  l.vanishLearned = 1;
  l.laneFound = 0xFF;
  l.vanish = PointfC{320.0f, 310.0f};
  DetectLineRoiRows(l);
  EXPECT_EQ(l.roiTop, 200);
  EXPECT_EQ(l.roiBottom, 330);
}

// A buffer that cannot be had stays null with capacity 0, its steps are
// skipped, and the next cycle allocates it again.
TEST_F(LaneMemory, AFailedAllocationSkipsItsStepsAndTheNextCycleRetries) {
  StartRoad(640, 360);
  HoldRegion();
  CreatLineDetectMem(lane());
  const int32_t laneRows = lane().laneRows, accRhos = lane().accRhos;
  const size_t imageBytes = static_cast<size_t>(lane().laneRows) * lane().laneCols;

  struct Case {
    const char* name;
    size_t bytes;
    void (*drop)(LINEPAIR&);
    bool (*missing)(const LINEPAIR&);
  };
  const Case cases[] = {
      {"lane image", imageBytes,
       [](LINEPAIR& l) {
         FreeNull(l.laneImg);
         l.laneImgCap = 0;
       },
       [](const LINEPAIR& l) { return l.laneImg == nullptr && l.laneImgCap == 0; }},
      // Only the band columns fail; all six row arrays go.
      {"row arrays", static_cast<size_t>(laneRows) * 4 * sizeof(uint16_t),
       [](LINEPAIR& l) {
         FreeNull(l.rowBands);
         l.rowCap = 0;
       },
       [](const LINEPAIR& l) {
         return l.rowCap == 0 && !l.rowStart && !l.leftRowMean && !l.leftRowMax &&
                !l.rightRowMean && !l.rightRowMax && !l.rowBands;
       }},
      {"rho masks", static_cast<size_t>(accRhos),
       [](LINEPAIR& l) {
         FreeNull(l.rightLine.rhoMask);
         l.leftLine.rhoMaskCap = 0;
       },
       [](const LINEPAIR& l) {
         return !l.leftLine.rhoMask && !l.rightLine.rhoMask && l.leftLine.rhoMaskCap == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.drop(lane());
    failBytes = c.bytes;
    AdasAllocFails = [](size_t bytes) { return bytes == failBytes; };
    HoldRegion();
    LaneDetectImport(lane());
    EXPECT_TRUE(c.missing(lane()));
    EXPECT_EQ(lane().candidateCount, 0);
    EXPECT_EQ(lane().laneFound, 0);
    AdasAllocFails = nullptr;
    HoldRegion();
    CreatLineDetectMem(lane());
    EXPECT_FALSE(c.missing(lane()));
  }
}

TEST_F(LaneMemory, ACycleWithEveryAllocationFailingFindsNothingAndRecovers) {
  StartRoad(640, 360);
  AdasAllocFails = [](size_t) { return true; };
  for (int i = 0; i < 3; ++i) LaneDetectImport(lane());
  EXPECT_EQ(lane().laneImg, nullptr);
  EXPECT_EQ(lane().acc, nullptr);
  EXPECT_EQ(lane().leftPtCount + lane().rightPtCount, 0);
  EXPECT_EQ(lane().laneFound, 0);
  AdasAllocFails = nullptr;
  LaneDetectImport(lane());
  EXPECT_NE(lane().laneImg, nullptr);
  EXPECT_NE(lane().acc, nullptr);
}

}  // namespace
