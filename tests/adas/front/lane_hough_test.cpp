// Hough search, line union and lane pairing on hand-made points, cells and
// merged lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adas_alloc.h"
#include "front_fixture.h"
#include "lane_detect.h"
#include "geometry.h"
#include "lane_hough.h"
#include "lane_pairing.h"

namespace {

// kHoughSin holds the integer part of 128 times the sine of each whole degree, so 5° gives 11.15,
// stored as 11, and 90° gives 128; HoughCos is checked at four angles, where it keeps the same
// integer magnitudes and turns negative past 90°.
TEST(HoughTables, SineIsTheExactIntegerPartAndCosineFollowsIt) {
  const std::pair<int, int> sines[] = {{0, 0},    {5, 11},   {15, 33},  {30, 64},
                                       {90, 128}, {150, 64}, {180, 0}};
  for (auto [deg, s] : sines) EXPECT_EQ(kHoughSin[deg], s) << deg;
  // Every one of the 181 entries is compared with its mirror about 90°, so the table must be
  // symmetric over its whole range.
  for (int i = 0; i <= 180; ++i) EXPECT_EQ(kHoughSin[i], kHoughSin[180 - i]) << i;
  EXPECT_EQ(HoughCos(0), 128);
  EXPECT_EQ(HoughCos(90), 0);
  EXPECT_EQ(HoughCos(180), -128);
  EXPECT_EQ(HoughCos(120), -64);
}

// The accumulator has 181 angle rows of 726 rho cells; rhoBias 360 is added to each rho so that
// negative distances still land on a cell.
class LaneHough : public FrontFixture {
 protected:
  LINEPAIR& lane() { return thd.fast.data.lane; }

  // A lane record with its Hough buffers for a 70 x 360 lane image.
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    LINEPAIR& l = lane();
    l.firstFrame = 0;
    l.laneRows = 70;
    l.laneCols = 360;
    l.zoom = 0.5625f;
    l.accAngles = 181;
    l.rhoBias = 360;
    l.accRhos = 366 + 360;
    ASSERT_TRUE(GrowLaneBuffer(l.acc, l.accCap, l.accAngles * l.accRhos));
    // The accumulator is zeroed because several tests assert exact vote counts.
    std::memset(l.acc, 0, sizeof(uint16_t) * l.accCap);
    ASSERT_TRUE(GrowLaneBuffer(l.leftLine.rhoMask, l.leftLine.rhoMaskCap, l.accRhos));
    // The right mask's capacity goes into a local: the record only keeps leftLine.rhoMaskCap,
    // which the memory tests treat as the capacity of both masks.
    int32_t rightCap = 0;
    ASSERT_TRUE(GrowLaneBuffer(l.rightLine.rhoMask, rightCap, l.accRhos));
  }

  // Cells are row-major: one row of accRhos rho cells for each angle.
  uint16_t& Cell(int theta, int rho) { return lane().acc[theta * lane().accRhos + rho]; }
};

// With no lane found, each side searches a 71-degree window that meets the other at 90°, and every
// rho cell is enabled in its mask.
TEST_F(LaneHough, SearchingWindowsCoverWideAnglesAndEveryRho) {
  HoughInitial(lane());
  const LINEPAIR& l = lane();
  EXPECT_EQ(l.leftLine.angleMin, 20);
  EXPECT_EQ(l.leftLine.angleMax, 90);
  EXPECT_EQ(l.leftLine.angleCount, 71);
  EXPECT_EQ(l.rightLine.angleMin, 90);
  EXPECT_EQ(l.rightLine.angleMax, 160);
  EXPECT_EQ(l.leftLine.rhoMin, 0);
  EXPECT_EQ(l.rightLine.rhoMax, l.accRhos - 1);
  EXPECT_EQ(l.rightLine.rhoMask[0], 1);
  EXPECT_FLOAT_EQ(l.leftLine.rhoWin, 150.0f);
}

// Once laneFound is set, a window spans ±10° and ±100 rho cells around the last line, clipped to
// 0..180 and 0..accRhos-1. At angle 175 it clips to 165..180. At -7 only 0..3 remains, fewer than
// five angles, so the wide 20..90 returns. Rho -97 keeps 0..3 and rho 900 keeps nothing, so both
// fall back to all cells.
TEST_F(LaneHough, TrackingWindowsAreNarrowAndSqueezedOnesFallBack) {
  struct Case {
    int angle;
    float rho;
    int angleMin, angleMax, rhoMin, rhoMax;
  };
  const Case cases[] = {
      {60, 300.0f, 50, 70, 200, 400},
      {175, 300.0f, 165, 180, 200, 400},
      // Fewer than five angles or rho cells left: the wide window.
      {-7, 300.0f, 20, 90, 200, 400},
      {60, -97.0f, 50, 70, 0, 725},
      {60, 900.0f, 50, 70, 0, 725},
  };
  for (const Case& c : cases) {
    LINEPAIR& l = lane();
    l.laneFound = 0xFF;
    l.leftLine.angle = c.angle;
    l.leftLine.rho = c.rho;
    HoughInitial(l);
    EXPECT_EQ(l.leftLine.angleMin, c.angleMin) << c.angle;
    EXPECT_EQ(l.leftLine.angleMax, c.angleMax) << c.angle;
    EXPECT_EQ(l.leftLine.rhoMin, c.rhoMin) << c.rho;
    EXPECT_EQ(l.leftLine.rhoMax, c.rhoMax) << c.rho;
    // The mask edges are checked only where rhoMin-1 is a valid index.
    if (c.rhoMin > 0) {
      EXPECT_EQ(l.leftLine.rhoMask[c.rhoMin - 1], 0);
      EXPECT_EQ(l.leftLine.rhoMask[c.rhoMin], 1);
      EXPECT_EQ(l.leftLine.rhoMask[c.rhoMax], 1);
      EXPECT_EQ(l.leftLine.rhoMask[c.rhoMax + 1], 0);
    }
  }
}

// For the point (7, 3), rho is x·cos + y·sin: at 0° that is 7, stored in cell 367; at 90° it is 3,
// stored in cell 363.
TEST_F(LaneHough, APointVotesIntoXPlusBiasAtZeroAndYPlusBiasAtNinety) {
  LINEPAIR& l = lane();
  LanePoint pts[] = {{7, 3}};
  l.leftPts = static_cast<LanePoint*>(AdasMalloc(sizeof pts));
  std::memcpy(l.leftPts, pts, sizeof pts);
  l.leftPtCount = 1;
  // Only the angles listed here get votes, so a single point fills exactly two accumulator rows.
  l.leftLine.angles[0] = 0;
  l.leftLine.angles[1] = 90;
  l.leftLine.angleCount = 2;
  std::memset(l.leftLine.rhoMask, 1, l.accRhos);
  std::memset(l.rightLine.rhoMask, 0, l.accRhos);
  HoughPro(l);
  EXPECT_EQ(Cell(0, 360 + 7), 1);
  EXPECT_EQ(Cell(90, 360 + 3), 1);
  // Outside the rho window a vote adds nothing.
  l.leftLine.rhoMask[367] = 0;
  // The accumulator is not cleared between calls, so the 90° cell reaches 2 while the masked 0°
  // cell stays at 1.
  HoughPro(l);
  EXPECT_EQ(Cell(0, 367), 1);
  EXPECT_EQ(Cell(90, 363), 2);
}

// 200 background cells of 1 sit at angles 30 and 31. The peaks are cells of 100 at angle 40, rho
// 300 upward. Forty peaks become forty candidates, the first being (40, 300); 41 peaks are still
// counted but yield no candidates at all.
TEST_F(LaneHough, PeaksAboveTheThresholdBecomeCandidatesUpToForty) {
  for (auto [peaks, candidates] : {std::pair{40, 40}, std::pair{41, 0}, std::pair{0, 0}}) {
    LINEPAIR& l = lane();
    std::memset(l.acc, 0, sizeof(uint16_t) * l.accCap);
    HoughInitial(l);
    for (int i = 0; i < 200; ++i) Cell(30 + i / 100, 100 + i % 100) = 1;
    for (int i = 0; i < peaks; ++i) Cell(40, 300 + i) = 100;
    GetBinaMap(l);
    GetCandidatesLines(l);
    EXPECT_EQ(l.peakCount, peaks);
    EXPECT_EQ(l.candidateCount, candidates) << peaks;
    if (candidates > 0) {
      EXPECT_EQ(l.candidates[0].first, 40);
      EXPECT_EQ(l.candidates[0].second, 300);
    }
  }
}

// Angle 100 lies only in the right window (90..160), so the left window adds nothing and exactly
// one peak results.
TEST_F(LaneHough, AnEmptyWindowHasNoPeaks) {
  HoughInitial(lane());
  Cell(100, 50) = 500;  // right window only
  GetBinaMap(lane());
  ASSERT_EQ(lane().peakCount, 1);
  EXPECT_EQ(lane().peaks[0].second, 100);
}

// ---- union ----

class LaneUnion : public LaneHough {
 protected:
  // tablesFail makes every allocation fail during UnionLines alone; the hook is cleared straight
  // afterwards so that later steps allocate normally.
  std::vector<LinePara> Merge(std::vector<HoughCell> cells, bool tablesFail = false) {
    LINEPAIR& l = lane();
    l.accRhos = 700;  // rho limit 70
    GrowLaneBuffer(l.candidates, l.candidateCap, static_cast<int32_t>(cells.size()));
    if (!cells.empty()) std::copy(cells.begin(), cells.end(), l.candidates);
    l.candidateCount = static_cast<int32_t>(cells.size());
    if (tablesFail) AdasAllocFails = [](size_t) { return true; };
    UnionLines(l);
    AdasAllocFails = nullptr;
    return std::vector<LinePara>(l.unionLines, l.unionLines + l.unionCount);
  }
};

// A candidate joins a group only if it is within 20° and within the rho limit of every member,
// with no wrap at 180°. In the chain 0/15/30, 30 is 30° from 0, so it stays alone and the group
// averages to 7.5. Merged lines come out in the order of their lowest member index.
TEST_F(LaneUnion, CandidatesJoinOnlyWhenCloseToEveryMember) {
  struct Case {
    const char* name;
    std::vector<HoughCell> cells;  // (angle, rho)
    std::vector<float> angles;
  };
  const Case cases[] = {
      {"chain 0/15/30", {{0, 100}, {15, 100}, {30, 100}}, {7.5f, 30.0f}},
      {"0 and 179", {{0, 100}, {179, 100}}, {0.0f, 179.0f}},
      {"angle 20 apart", {{50, 100}, {70, 100}}, {50.0f, 70.0f}},
      {"angle 19 apart", {{50, 100}, {69, 100}}, {59.5f}},
      {"rho at the limit", {{50, 100}, {50, 170}}, {50.0f, 50.0f}},
      {"rho below the limit", {{50, 100}, {50, 169}}, {50.0f}},
      {"order of lowest index", {{50, 100}, {120, 400}, {52, 104}}, {51.0f, 120.0f}},
  };
  for (const Case& c : cases) {
    const std::vector<LinePara> lines = Merge(c.cells);
    ASSERT_EQ(lines.size(), c.angles.size()) << c.name;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_FLOAT_EQ(lines[i].angle, c.angles[i]) << c.name;
  }
}

// The mean cell is (51°, 405). The line is cos·x + sin·y + c with c = -(405 - 360); the rho field
// keeps the biased 405.
TEST_F(LaneUnion, AMergedLineIsTheNormalFormOfTheMeanCell) {
  const std::vector<LinePara> lines = Merge({{50, 400}, {52, 410}});
  ASSERT_EQ(lines.size(), 1u);
  const float rad = static_cast<float>(51.0 * 3.141592653589793 / 180.0);
  EXPECT_FLOAT_EQ(lines[0].a, cosf(rad));
  EXPECT_FLOAT_EQ(lines[0].b, sinf(rad));
  EXPECT_FLOAT_EQ(lines[0].c, -(405.0f - 360.0f));
  EXPECT_FLOAT_EQ(lines[0].rho, 405.0f);
}

// The working tables are made once, for the most candidates a frame can
// have: a later frame with more lines than any before allocates nothing.
// Tables that cannot be had merge nothing.
TEST_F(LaneUnion, NoCandidatesNoLinesAndTheTablesAreMadeOnceForTheMostCandidates) {
  // Failed tables leave angleDiffRows at 0 and produce no lines.
  EXPECT_TRUE(Merge({{50, 100}, {120, 400}}, true).empty());
  EXPECT_EQ(lane().angleDiffRows, 0);

  Merge({{50, 100}, {120, 400}});
  EXPECT_EQ(lane().unionCount, 2);
  // After one success the tables hold kMaxCandidates rows, however few candidates that frame had.
  EXPECT_EQ(lane().angleDiffRows, kMaxCandidates);
  EXPECT_TRUE(Merge({}).empty());

  // Pairs 5 degrees apart merge; pairs 30 degrees apart do not.
  std::vector<HoughCell> most;
  // Cell pairs i and i+1 sit 5° apart at the same rho. Successive pairs step 30° and 200 rho
  // cells, so pairs never merge with each other, even where the angles repeat modulo 180.
  for (int i = 0; i < kMaxCandidates; ++i)
    most.push_back({static_cast<uint16_t>((i / 2) * 30 % 180 + (i % 2) * 5), static_cast<uint16_t>(100 + (i / 2) * 200)});
  // The allocation failure is ignored here because the tables already exist. The second pair, 30°
  // and 35°, merges to 32.5.
  const std::vector<LinePara> lines = Merge(most, true);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kMaxCandidates / 2));
  EXPECT_FLOAT_EQ(lines[1].angle, 32.5f);
}

// ---- pairing ----

// Lane image 320 x 65 at zoom 0.5 of a 640 x 360 frame from row 200; the
// reference vanishing point at lane column 160, row -1 (frame row 198).
class LanePairing : public FrontFixture {
 protected:
  std::vector<LinePara> lines;

  LINEPAIR& lane() { return thd.fast.data.lane; }

  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    LINEPAIR& l = lane();
    l.firstFrame = 0;
    l.zoom = 0.5f;
    l.roiTop = 200;
    l.laneRows = 65;
    l.laneCols = 320;
    l.rhoBias = 320;
    l.accRhos = 326 + 320;
    l.zoomRefVanish = PointfC{160.0f, -1.0f};
    l.zoomVanish = PointfC{160.0f, -1.0f};
    l.leftLine.angle = 55;
    l.rightLine.angle = 125;
  }

  // A merged line of normal angle `deg` through (x, y) in the lane image.
  static LinePara Through(float deg, float x, float y) {
    const float rad = static_cast<float>(deg * 3.141592653589793 / 180.0);
    const float a = cosf(rad), b = sinf(rad);
    return LinePara{a, b, -(a * x + b * y), deg, 0.0f};
  }

  // A vertical line crossing the bottom row exactly at x.
  static LinePara Vertical(float x) { return LinePara{1.0f, 0.0f, -x, 0.0f, 0.0f}; }

  // JudgeZoom reads only unionLines, so each call judges exactly `lines`.
  void Judge() {
    LINEPAIR& l = lane();
    GrowLaneBuffer(l.unionLines, l.unionCap, static_cast<int32_t>(lines.size()));
    if (!lines.empty()) std::copy(lines.begin(), lines.end(), l.unionLines);
    l.unionCount = static_cast<int32_t>(lines.size());
    JudgeZoom(l);
  }

  void LanePair() {
    // Normal angles 55° and 125° mirror about 90° and both pass through the reference vanishing
    // point, giving a 110° opening.
    lines = {Through(55.0f, 160.0f, -1.0f), Through(125.0f, 160.0f, -1.0f)};
  }
};

// The first call records pairAngle 110 and refuses the pair; the second accepts it with the
// vanishing point unchanged.
TEST_F(LanePairing, AFreshPairIsRefusedOnceByTheOpeningCheckThenAccepted) {
  LanePair();
  Judge();
  EXPECT_EQ(lane().laneFound, 0);
  EXPECT_FLOAT_EQ(lane().pairAngle, 110.0f);
  Judge();
  EXPECT_EQ(lane().laneFound, 0xFF);
  EXPECT_EQ(lane().laneValid, 0xFF);
  EXPECT_NEAR(lane().zoomVanish.x, 160.0f, 0.01f);
  EXPECT_NEAR(lane().zoomVanish.y, -1.0f, 0.01f);
  EXPECT_EQ(lane().leftLine.angle, 55);
  EXPECT_EQ(lane().rightLine.angle, 125);
  // Only the right line's points are moved right, by W*5/1920 pixels.
  PointfC top, bottom;
  GetLinePoints(lines[1], top, bottom, SizeC{320, 65}, -1);
  // At this frame width the integer W*5/1920 comes to a shift of 1 lane pixel.
  EXPECT_FLOAT_EQ(lane().rightLine.zoomBottom.x, bottom.x + 1.0f);
  GetLinePoints(lines[0], top, bottom, SizeC{320, 65}, -1);
  EXPECT_FLOAT_EQ(lane().leftLine.zoomBottom.x, bottom.x);
}

TEST_F(LanePairing, SidesAreSplitAtTheReferenceColumnPlusOrMinusTheMargin) {
  // vx 160, margin 32.
  struct Case {
    float x;
    bool left, right;
  };
  const Case cases[] = {{192.0f, false, true}, {191.5f, true, false}, {128.0f, true, false},
                        {300.0f, false, true}, {10.0f, true, false}};
  for (const Case& c : cases) {
    // -1 marks a side that this call did not write.
    lane().leftLine.zoomBottom = lane().rightLine.zoomBottom = PointfC{-1.0f, -1.0f};
    lines = {Vertical(c.x)};
    Judge();
    EXPECT_EQ(lane().leftLine.zoomBottom.x != -1.0f, c.left) << c.x;
    EXPECT_EQ(lane().rightLine.zoomBottom.x != -1.0f, c.right) << c.x;
  }
}

// Left candidates 40, 90 and 100 give 100, the one nearest column 160. The right side picks 220,
// which reads 221 after the 1-pixel shift.
TEST_F(LanePairing, TheLineNearestTheReferenceColumnWinsItsSide) {
  lines = {Vertical(40.0f), Vertical(100.0f), Vertical(90.0f), Vertical(280.0f), Vertical(220.0f)};
  Judge();
  EXPECT_FLOAT_EQ(lane().leftLine.zoomBottom.x, 100.0f);
  EXPECT_FLOAT_EQ(lane().rightLine.zoomBottom.x, 221.0f);
}

// A horizontal edge (a car shadow, a stop line) crosses the bottom row at
// no usable column: it is skipped, never converted.
TEST_F(LanePairing, HorizontalLinesAreSkipped) {
  // Normals at 90° and 90.1° give almost horizontal lines.
  lines = {Through(90.0f, 0.0f, 40.0f), Through(90.1f, 0.0f, 30.0f)};
  lane().leftLine.zoomBottom = lane().rightLine.zoomBottom = PointfC{-1.0f, -1.0f};
  Judge();
  EXPECT_EQ(lane().laneFound, 0);
  EXPECT_FLOAT_EQ(lane().leftLine.zoomBottom.x, -1.0f);
  EXPECT_FLOAT_EQ(lane().rightLine.zoomBottom.x, -1.0f);
}

// Row 198 is the reference vanishing row -1 at zoom 0.5 below region top 200.
TEST_F(LanePairing, WithALearntRowTheWidthMustAgreeWithTheLastMeasurement) {
  LINEPAIR& l = lane();
  l.vanishLearned = 1;
  l.vanishRow = 198;
  l.laneAngle = 110.0f;
  LanePair();
  Judge();  // opening angle learnt
  EXPECT_EQ(l.laneFound, 0);
  Judge();  // width measured against 0: refused, but kept
  EXPECT_EQ(l.laneFound, 0);
  const int width = l.laneWidth;
  EXPECT_GT(width, 400);
  Judge();
  EXPECT_EQ(l.laneFound, 0xFF);
  // A much wider lane is refused once and becomes the new reference.
  lines = {Through(60.0f, 160.0f, -1.0f), Through(120.0f, 160.0f, -1.0f)};
  // The refused width is stored, so it becomes the reference that the next pair is measured
  // against.
  Judge();
  EXPECT_EQ(l.laneFound, 0);
  EXPECT_GT(l.laneWidth, width);
}

// A learnt rho survives 150 cycles without a pair. The 151st cycle clears the flag and both
// learnFrames counters.
TEST_F(LanePairing, RhoLearningForgetsAfter150FramesWithoutAPair) {
  LINEPAIR& l = lane();
  l.leftLine.learned = 0xFF;
  l.leftLine.learnFrames = l.rightLine.learnFrames = 400;
  l.leftLine.rhoLearned = 321.0f;
  l.leftLine.holdFrames = 150.0f;
  lines.clear();
  for (int i = 0; i < 150; ++i) Judge();
  EXPECT_EQ(l.leftLine.learned, 0xFF);
  EXPECT_FLOAT_EQ(l.leftLine.rho, 321.0f);
  Judge();
  EXPECT_EQ(l.leftLine.learned, 0);
  EXPECT_EQ(l.leftLine.learnFrames, 0);
  EXPECT_EQ(l.rightLine.learnFrames, 0);
}

}  // namespace
