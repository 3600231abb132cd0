// Night vehicle detection and tracking on records built in the test: the
// model rotation with its labels and group thresholds, the level mapping,
// the tracking scan's minimum window, the expected-box filter and the
// model of each night label.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "adas_alloc.h"
#include "adas_records.h"
#include "car_redetect.h"
#include "lbp_engine.h"
#include "night_car.h"

namespace {

constexpr int kW = 640, kH = 360;
const LBPCascadeClassifiers kAcceptAll24{24, 24, 0, 0, nullptr};
const LBPCascadeClassifiers kAcceptAll36{24, 36, 0, 0, nullptr};

class NightCar : public ::testing::Test {
 protected:
  CARDETECTOR det{};
  std::vector<uint8_t> frame = std::vector<uint8_t>(kW * kH, 20);

  void SetUp() override {
    det.width = kW;
    det.height = kH;
    det.image = frame.data();
    det.lbpContext = qkInitialLBPContext(640, 480, nullptr, 4);
    ASSERT_NE(det.lbpContext, nullptr);
    LBPCascadeClassifiers* m = det.lbpContext->detectors;
    m[0] = m[1] = kAcceptAll24;
    m[2] = m[3] = kAcceptAll36;
  }
  void TearDown() override {
    qkReleaseLBPContext(det.lbpContext);
    for (CARLEVEL* lv : {&det.level0, &det.level1, &det.level2}) FreeNull(lv->buffer);
    FreeNull(det.colTable);
  }
  // Level `level` over a region from (left, top), cols x rows at scale s.
  void Level(int level, int left, int top, int cols, int rows, float s) {
    CARLEVEL& lv = level == 0 ? det.level0 : level == 1 ? det.level1 : det.level2;
    CARREGION& r = level == 0 ? det.region0 : level == 1 ? det.region1 : det.region2;
    lv.rows = rows;
    lv.cols = cols;
    lv.scale = s;
    r = CARREGION{top, top + static_cast<int>(rows / s), left, left + static_cast<int>(cols / s), {}};
  }
};

// Level 0 only, 26 rows and 24 + 1 + n columns: the first scale has n
// windows in one row, all alike, and the next one does not fit. Model 1
// (label 32) needs more than 10 raw hits in a group, model 0 (label 31)
// more than 12; detection starts with model 1 and alternates.
TEST_F(NightCar, DetectionAlternatesModelsWithTheirLabelsAndGroupThresholds) {
  struct Case {
    int hits;
    bool black, white;  // a box from model 1, then from model 0
  };
  const Case cases[] = {{10, false, false}, {11, true, false}, {12, true, false}, {13, true, true}};
  for (const Case& c : cases) {
    det.lbpContext->detectIndex = 0;  // as created
    Level(0, 200, 100, 25 + c.hits, 26, 1.0f);
    for (bool expected : {c.black, c.white}) {
      const uint8_t label = det.lbpContext->detectIndex == 0 ? 32 : 31;
      qkNightCarDetect(det);
      EXPECT_EQ(det.candBoxes.size(), expected ? 1u : 0u) << c.hits;
      ASSERT_EQ(det.detBoxes.size(), expected ? 1u : 0u) << c.hits;
      EXPECT_TRUE(det.candClasses.empty());
      if (!expected) continue;
      EXPECT_EQ(det.detClasses[0], label) << c.hits;
      EXPECT_EQ(det.detBoxes[0].y, 100);
      EXPECT_EQ(det.detBoxes[0].width, 24);
    }
  }
}

TEST_F(NightCar, LevelHitsAreMappedToTheFrameByTheLevelScale) {
  // 29 x 26 at s = 0.375 from column 100: hits at x = 0..3.
  Level(1, 100, 50, 29, 26, 0.375f);
  det.candBoxes.clear();
  qkNightCarDetectRun(32, det, 1, 1, 0);
  ASSERT_EQ(det.candBoxes.size(), 4u);
  const int xs[] = {100, 102, 105, 108};  // x / 0.375 truncated, plus 100
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(det.candBoxes[i].x, xs[i]);
    EXPECT_EQ(det.candBoxes[i].y, 50);
    EXPECT_EQ(det.candBoxes[i].width, 64);
  }
  // A level at the frame's right edge is clipped to it.
  Level(1, 600, 50, 29, 26, 0.375f);
  det.candBoxes.clear();
  qkNightCarDetectRun(32, det, 1, 1, 0);
  for (const RectC& r : det.candBoxes) EXPECT_EQ(r.x + r.width, kW);
}

TEST_F(NightCar, ALevelThatCannotBeAllocatedGivesNoHitsAndIsRetried) {
  Level(0, 200, 100, 35, 26, 1.0f);
  AdasAllocFails = [](size_t) { return true; };
  qkNightCarDetect(det);
  AdasAllocFails = nullptr;
  EXPECT_TRUE(det.detBoxes.empty());
  EXPECT_EQ(det.level0.capacity, 0);
  det.lbpContext->detectIndex = 0;
  qkNightCarDetect(det);
  EXPECT_EQ(det.level0.capacity, 35 * 26);
  EXPECT_EQ(det.detBoxes.size(), 0u);  // 10 hits: one short of model 1's group
}

TEST_F(NightCar, TheTrackingWindowStartsAtFourFifthsOfTheLastBox) {
  struct Case {
    const LBPCascadeClassifiers* model;
    int boxWidth;
    float scale;
    SizeC expect;
  };
  const Case cases[] = {
      {&kAcceptAll24, 40, 1.0f, {32, 32}},
      {&kAcceptAll24, 20, 1.0f, {24, 24}},
      {&kAcceptAll24, 90, 0.5f, {36, 36}},  // (int)(90 * 0.8) = 72, times 0.5
      {&kAcceptAll36, 40, 1.0f, {32, 48}},
  };
  for (const Case& c : cases) {
    const SizeC s = NightTrackMinWindow(*c.model, c.boxWidth, c.scale);
    EXPECT_EQ(s.width, c.expect.width) << c.boxWidth;
    EXPECT_EQ(s.height, c.expect.height) << c.boxWidth;
  }
}

// Every window of the search image is a hit; only those like the expected
// box (the last box in search-image pixels) are kept, mapped back by the
// scale without the region's origin.
TEST_F(NightCar, TrackingKeepsTheHitsLikeTheExpectedBox) {
  struct Case {
    float scale;
    RectC box, region;
  };
  const Case cases[] = {
      {1.0f, {110, 110, 30, 30}, {100, 100, 60, 50}},
      {0.5f, {200, 200, 60, 60}, {95, 95, 50, 50}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> search(static_cast<size_t>(c.region.width * c.region.height), 20);
    std::vector<RectC> hits;
    const int32_t n = qkNightCarTrack(hits, det, 0, SizeC{kW, kH}, search.data(), c.box, c.region,
                                      c.scale, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(n, static_cast<int32_t>(hits.size()));
    EXPECT_EQ(det.lbpContext->trackIndex, 0);
    const QkRect expected{static_cast<int>(c.box.x * c.scale - c.region.x),
                          static_cast<int>(c.box.y * c.scale - c.region.y),
                          static_cast<int>(c.box.width * c.scale), static_cast<int>(c.box.height * c.scale)};
    for (const RectC& h : hits) {
      // Back in search-image pixels the hit is like the expected box.
      const QkRect inSearch{static_cast<int>(h.x * c.scale), static_cast<int>(h.y * c.scale),
                            static_cast<int>(h.width * c.scale), static_cast<int>(h.height * c.scale)};
      EXPECT_TRUE(qkSimilarRects(expected, inSearch, 0.4)) << h.x << "," << h.y << " " << h.width;
      EXPECT_GE(h.width * c.scale, 23.0f);
    }
  }
}

// The tracking scan stores its windows times the scale factor cut toward
// zero (24, 28, 34 and 41 for 24, 28.8, 34.6 and 41.5), and they go back
// to the frame divided by the scale 0.75, cut again: 32, 37 (37.3), 45
// (45.3) and 54 (54.7) wide.
TEST_F(NightCar, TrackingHitsMapBackCutTowardZero) {
  const RectC box{110, 110, 40, 40}, region{75, 75, 44, 44};
  std::vector<uint8_t> search(44 * 44, 20);
  std::vector<RectC> hits;
  ASSERT_GT(qkNightCarTrack(hits, det, 0, SizeC{kW, kH}, search.data(), box, region, 0.75f, 0), 0);
  std::set<int32_t> widths;
  for (const RectC& h : hits) {
    widths.insert(h.width);
    EXPECT_EQ(h.height, h.width);
  }
  EXPECT_EQ(widths, (std::set<int32_t>{32, 37, 45, 54}));
}

TEST_F(NightCar, EachNightLabelIsTrackedWithItsModel) {
  const RectC box{110, 110, 30, 40}, region{100, 100, 60, 70};
  std::vector<uint8_t> search(60 * 70, 20);
  for (uint8_t cls : {31, 32, 33, 34}) {
    std::vector<RectC> hits;
    det.trackRoiBuf = nullptr;
    qkNightCarTrack(hits, det, cls - kFirstNightClass, SizeC{kW, kH}, search.data(), box, region,
                    1.0f, 0xFF);
    EXPECT_EQ(det.lbpContext->trackIndex, cls - 31);
    ASSERT_FALSE(hits.empty()) << int(cls);
    // The 24 x 36 models give windows one and a half times as high as wide,
    // the others square ones.
    const bool tall = cls >= 33;
    for (const RectC& h : hits) EXPECT_EQ(h.height * 2 >= h.width * 3, tall) << int(cls);
  }
}

TEST_F(NightCar, ASearchImageSmallerThanTheWindowOrMissingFindsNothing) {
  std::vector<uint8_t> search(20 * 20, 20);
  std::vector<RectC> hits{{1, 1, 1, 1}};
  EXPECT_EQ(qkNightCarTrack(hits, det, 0, SizeC{kW, kH}, search.data(), RectC{105, 105, 10, 10},
                            RectC{100, 100, 20, 20}, 1.0f, 0),
            0);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(qkNightCarTrack(hits, det, 0, SizeC{kW, kH}, nullptr, RectC{110, 110, 30, 30},
                            RectC{100, 100, 60, 50}, 1.0f, 0),
            0);
}

}  // namespace
