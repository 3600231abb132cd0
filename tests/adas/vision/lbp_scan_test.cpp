// The LBP detection scan: the evaluator's tie, the scan grid and scales,
// the guards against endless scans and the rectangle predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lbp_scan.h"

namespace {

struct Scan {
  LBPContext* c;
  std::unique_ptr<QkScannerRtl> hits = std::make_unique<QkScannerRtl>();
  std::vector<uint8_t> image;
  Scan(int w, int h, uint8_t fill = 30) : c(qkInitialLBPContext(w, h, nullptr, 4)) {
    image.assign(static_cast<size_t>(w * h), fill);
    c->image = image.data();
    hits->count = 0;
  }
  ~Scan() { qkReleaseLBPContext(c); }
};

// One stage of one feature reading the pixel code at (1, 1).
struct OneFeatureModel {
  LBPFeature feature{};
  LBPStageDetector stage{};
  LBPCascadeClassifiers model{};
  OneFeatureModel(int16_t ifSet, int16_t ifClear, int32_t threshold) {
    feature.location = 1 | 1 << 8;
    feature.subset[7] = 0x80000000u;  // code 255
    feature.valueIfSet = ifSet;
    feature.valueIfClear = ifClear;
    stage = LBPStageDetector{1, 1, threshold, &feature};
    model = LBPCascadeClassifiers{24, 24, 1, 1, &stage};
  }
};

TEST(LbpEvaluator, ASumEqualToTheThresholdPassesAndRejectionsGiveTheStage) {
  Scan s(24, 24);
  s.c->scaledWidth = 24;
  s.c->lbpImage[2 * (1 * 24 + 1)] = 255;  // the code the feature reads
  const struct {
    int16_t set;
    int32_t threshold;
    int32_t result;
  } cases[] = {{-900, -900, 1}, {-900, -899, 0}, {4, 4, 1}};
  for (const auto& k : cases) {
    OneFeatureModel m(k.set, 700, k.threshold);
    s.c->detectors[0] = m.model;
    EXPECT_EQ(qkLBPRunStageEvaluatorS(s.c, 0, 0, 0), k.result) << k.set << " " << k.threshold;
  }
  // A later stage failing gives minus its index.
  OneFeatureModel m(-900, 700, -900);
  LBPStageDetector stages[3] = {m.stage, m.stage, m.stage};
  stages[2].threshold = -899;
  s.c->detectors[0] = LBPCascadeClassifiers{24, 24, 3, 3, stages};
  EXPECT_EQ(qkLBPRunStageEvaluatorS(s.c, 0, 0, 0), -2);
  // An unusable model rejects, a model without stages accepts.
  s.c->detectors[0] = LBPCascadeClassifiers{24, 24, -1, 0, nullptr};
  EXPECT_EQ(qkLBPRunStageEvaluatorS(s.c, 0, 0, 0), 0);
  s.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
  EXPECT_EQ(qkLBPRunStageEvaluatorS(s.c, 0, 0, 0), 1);
}

TEST(LbpScanTest, AModelWithoutStagesHitsTheWholeGridAtEveryFittingScale) {
  Scan s(64, 48);
  s.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
  qkLBPScan(s.c, s.hits.get(), 1.2f, qkSize(24, 24), 0);
  // f = 1: x 0..38, y 0..22, every column tried after a hit.
  ASSERT_GE(s.hits->count, 39 * 23);
  for (int y = 0, i = 0; y <= 22; ++y)
    for (int x = 0; x <= 38; ++x, ++i) {
      const QkRect r = s.hits->rects[i];
      ASSERT_TRUE(r.x == x && r.y == y && r.width == 24 && r.height == 24) << i;
    }
  // The next scale's windows are the base window times 1.2, truncated.
  const QkRect next = s.hits->rects[39 * 23];
  EXPECT_TRUE(next.x == 0 && next.y == 0 && next.width == 28 && next.height == 28);
}

TEST(LbpScanTest, ImpossibleStepsAndWindowsScanNothing) {
  struct Case {
    float step;
    QkSize min;
  };
  const Case cases[] = {{1.0f, {24, 24}}, {0.5f, {24, 24}}, {1.2f, {65, 24}}, {1.2f, {24, 49}}};
  for (const Case& k : cases) {
    Scan s(64, 48);
    s.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
    qkLBPScan(s.c, s.hits.get(), k.step, k.min, 0);
    EXPECT_EQ(s.hits->count, 0) << k.step << " " << k.min.width << "x" << k.min.height;
  }
  // A tall model stops when its height no longer fits, whatever the width.
  Scan s(200, 40);
  s.c->detectIndex = 2;
  s.c->detectors[2] = LBPCascadeClassifiers{24, 36, 0, 0, nullptr};
  qkLBPScan(s.c, s.hits.get(), 1.2f, qkSize(24, 24), 0);
  for (int i = 0; i < s.hits->count; ++i) ASSERT_EQ(s.hits->rects[i].height, 36);
}

TEST(LbpScanTest, TheHitListStopsAtAThousand) {
  Scan s(120, 120);
  s.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
  qkLBPScan(s.c, s.hits.get(), 1.2f, qkSize(24, 24), 0);
  EXPECT_EQ(s.hits->count, 1000);
}

TEST(LbpRects, SimilarAndSmallInLargeOn50By50) {
  const QkRect b{100, 100, 50, 50};
  for (int d : {-11, -10, 10, 11}) {
    const bool ok = d >= -10 && d <= 10;
    EXPECT_EQ(qkSimilarRects({100 + d, 100, 50, 50}, b, 0.2), ok) << d;
    EXPECT_EQ(qkSimilarRects({100, 100 + d, 50, 50}, b, 0.2), ok) << d;
  }
  EXPECT_TRUE(qkSmallRectsInLarge({90, 90, 70, 70}, b, 0.2));
  EXPECT_FALSE(qkSmallRectsInLarge({89, 100, 10, 10}, b, 0.2));  // only a tenth overlaps
  EXPECT_TRUE(qkSmallRectsInLarge({140, 100, 21, 10}, b, 0.2));   // 10 of 21 columns inside
  EXPECT_FALSE(qkSmallRectsInLarge({89, 89, 72, 72}, b, 0.2));    // larger than b
}

TEST(LbpRects, EngineGroupingKeepsGroupsAboveTheMinimumAndDropsInnerOnes) {
  auto hits = std::make_unique<QkScannerRtl>();
  hits->count = 0;
  auto add = [&](QkRect r) { hits->rects[hits->count++] = r; };
  for (int i = 0; i < 4; ++i) add({100 + i, 100, 50, 50});  // a group of 4
  for (int i = 0; i < 2; ++i) add({300 + i, 300, 40, 40});  // too small a group
  for (int i = 0; i < 4; ++i) add({110 + i, 110, 20, 20});  // inside the first
  qkFlterOverlapWindow(hits.get(), 3);
  ASSERT_EQ(hits->count, 1);
  EXPECT_EQ(hits->rects[0].x, 101);  // (100 + 101 + 102 + 103) / 4
  EXPECT_EQ(hits->rects[0].width, 50);
}

}  // namespace
