// The LBP tracking scans: the scale schedule around the expected width,
// the stage budget (held to the model's stages), the step grid and the
// simpler form's stage count.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lbp_scan.h"

namespace {

struct Track {
  LBPContext* c;
  std::unique_ptr<QkScannerRtl> hits = std::make_unique<QkScannerRtl>();
  std::vector<uint8_t> image;
  Track(int w, int h, int model = 0) : c(qkInitialLBPContextTrack(w, h, nullptr, 4)) {
    image.assign(static_cast<size_t>(w * h), 30);
    c->image = image.data();
    c->trackIndex = model;
    hits->count = 0;
  }
  ~Track() { qkReleaseLBPContext(c); }
};

// Stages of one feature each that pass when the read code is in the set:
// stage k reads the pixel code at (1, 1); stage `failing` asks for code
// 255 where the image holds 0.
struct StagedModel {
  std::vector<LBPFeature> features;
  std::vector<LBPStageDetector> stages;
  LBPCascadeClassifiers model{};
  StagedModel(int count, int failing, int w = 24, int h = 24) : features(count), stages(count) {
    for (int k = 0; k < count; ++k) {
      LBPFeature& f = features[k];
      f.location = 1 | 1 << 8;
      if (k == failing)
        f.subset[7] = 0x80000000u;  // code 255 only
      else
        for (uint32_t& word : f.subset) word = 0xFFFFFFFFu;
      f.valueIfSet = 1;
      f.valueIfClear = -1;
      stages[k] = LBPStageDetector{1, 1, 0, &features[k]};
    }
    model = LBPCascadeClassifiers{w, h, count, count, stages.data()};
  }
};

TEST(LbpTrackSchedule, DenseModeAndSmallBudgetsSitAroundTheBestScale) {
  struct Case {
    int model, target;
    int best;
    std::vector<int> modes, budgets;
  };
  // A 70 x 70 search image holds six scales of a 24 x 24 window at 1.2:
  // 24, 29, 35, 41, 50, 60.
  const Case cases[] = {
      {0, 35, 2, {2, 3, 3, 3, 2, 2}, {17, 15, 14, 14, 17, 17}},
      {1, 35, 2, {2, 3, 3, 3, 2, 2}, {16, 14, 13, 13, 16, 17}},
      {0, 20, 0, {3, 3, 2, 2, 2, 2}, {14, 14, 17, 17, 17, 17}},
      // 32 lies 3 from both 29 and 35: the smaller scale wins.
      {0, 32, 1, {3, 3, 3, 2, 2, 2}, {15, 14, 14, 17, 17, 17}},
  };
  for (const Case& k : cases) {
    Track t(70, 70, k.model);
    const QkTrackSchedule s = qkLBPTrackSchedule(t.c, 1.2f, qkSize(24, 24), qkSize(70, 70), k.target);
    ASSERT_EQ(s.count, 6) << k.target;
    EXPECT_EQ(s.best, k.best) << k.target;
    EXPECT_EQ(std::vector<int>(s.modes, s.modes + 6), k.modes) << k.target;
    EXPECT_EQ(std::vector<int>(s.budgets, s.budgets + 6), k.budgets) << k.target;
  }
}

TEST(LbpTrackSchedule, ImpossibleSearchesHaveNoScale) {
  struct Case {
    float step;
    QkSize min, search;
  };
  const Case cases[] = {
      {1.2f, {24, 24}, {23, 70}},  // narrower than the model window
      {1.0f, {24, 24}, {70, 70}},  // would never end
      {0.9f, {24, 24}, {70, 70}},
      {1.2f, {71, 24}, {70, 70}},  // minimum window larger than the image
  };
  for (const Case& k : cases) {
    Track t(70, 70);
    t.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
    EXPECT_EQ(qkLBPTrackSchedule(t.c, k.step, k.min, k.search, 30).count, 0) << k.step;
    qkLBPTrackScan(t.c, t.hits.get(), k.step, k.min, k.search, qkSize(30, 30), 1.0f);
    EXPECT_EQ(t.hits->count, 0) << k.step;
  }
}

// The budget is held to the model's stage count: a three-stage model that
// passes everything accepts under a budget of 17 (ASan sees no read past
// its stages); a failing stage beyond the budget is not evaluated.
TEST(LbpTrackEvaluator, TheBudgetStopsTheStagesAndIsHeldToTheModel) {
  Track t(30, 30);
  t.c->scaledWidth = 30;
  StagedModel short3(3, -1);
  t.c->detectors[0] = short3.model;
  EXPECT_EQ(qkLBPRunStageEvaluatorTrack(t.c, qkPoint(0, 0), 0, 17), 1);
  StagedModel failsAt5(20, 5);
  t.c->detectors[0] = failsAt5.model;
  EXPECT_EQ(qkLBPRunStageEvaluatorTrack(t.c, qkPoint(0, 0), 0, 5), 1);
  EXPECT_EQ(qkLBPRunStageEvaluatorTrack(t.c, qkPoint(0, 0), 0, 6), -5);
  // The simpler form counts the stages passed.
  EXPECT_EQ(qkLBPRunStageEvaluatorTrack(t.c, 0, 0, 0), 5);
  StagedModel all(20, -1);
  t.c->detectors[0] = all.model;
  EXPECT_EQ(qkLBPRunStageEvaluatorTrack(t.c, 0, 0, 0), 20);
  t.c->detectors[0] = LBPCascadeClassifiers{24, 24, -1, 0, nullptr};
  EXPECT_EQ(qkLBPRunStageEvaluatorTrack(t.c, qkPoint(0, 0), 0, 17), 0);
}

// Mode 2 tries every second row and column below H' - h and W' - w; mode 3
// every one. Accepted windows carry label 1.
TEST(LbpTrackScan, TheModeSetsTheGridAndHitsCarryLabelOne) {
  for (int mode : {2, 3}) {
    Track t(40, 34);
    t.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
    t.c->scaledWidth = 40;
    t.c->scaledHeight = 34;
    qkLBPClassifierScanTrack(t.c, 1.0f, qkSize(24, 24), t.hits.get(), mode, 15, 24);
    const int step = mode == 3 ? 1 : 2;
    std::vector<std::pair<int, int>> want, got;
    for (int y = 0; y < 34 - 24; y += step)
      for (int x = 0; x < 40 - 24; x += step) want.emplace_back(x, y);
    for (int i = 0; i < t.hits->count; ++i) {
      got.emplace_back(t.hits->rects[i].x, t.hits->rects[i].y);
      EXPECT_EQ(t.hits->labels[i], 1.0f);
    }
    EXPECT_EQ(got, want) << mode;
  }
}

// The whole scan over a bound search image: every hit window is one of the
// scheduled scales, and the best scale's windows are there.
TEST(LbpTrackScan, ScansEveryScheduledScale) {
  // 40 x 40 holds windows 24, 29 and 35; all three are next to the best.
  Track t(40, 40);
  t.c->detectors[0] = LBPCascadeClassifiers{24, 24, 0, 0, nullptr};
  qkLBPTrackScan(t.c, t.hits.get(), 1.2f, qkSize(24, 24), qkSize(40, 40), qkSize(29, 29), 1.0f);
  std::vector<std::pair<int, int>> perScale;  // stored width, hits
  for (int i = 0; i < t.hits->count; ++i) {
    if (perScale.empty() || perScale.back().first != t.hits->rects[i].width)
      perScale.emplace_back(t.hits->rects[i].width, 0);
    ++perScale.back().second;
  }
  // Windows as base times factor, cut toward zero (28.8 and 34.56); images
  // 40, 33 and 28 wide, every position below W' - w and H' - h.
  EXPECT_EQ(perScale, (std::vector<std::pair<int, int>>{{24, 16 * 16}, {28, 9 * 9}, {34, 4 * 4}}));
}

// The simpler form accepts a window when more than 15 stages pass (14 for
// model 3) and labels it with the stages above that.
TEST(LbpTrackScan, TheSimplerFormCountsStagesAboveItsFloor) {
  struct Case {
    int model, stages;
    float label;  // 0: no hit
  };
  const Case cases[] = {{0, 15, 0}, {0, 16, 1}, {0, 18, 3}, {3, 15, 1}, {3, 14, 0}};
  for (const Case& k : cases) {
    Track t(30, 30, k.model);
    StagedModel m(k.stages, -1);
    t.c->detectors[k.model] = m.model;
    qkLBPTrackScan(t.c, t.hits.get(), 1.2f, qkSize(24, 24), qkSize(30, 30));
    if (k.label == 0) {
      EXPECT_EQ(t.hits->count, 0) << k.model << " " << k.stages;
    } else {
      ASSERT_GT(t.hits->count, 0) << k.model << " " << k.stages;
      EXPECT_EQ(t.hits->labels[0], k.label);
    }
  }
}

}  // namespace

namespace {

// Binding an image grows the buffers, zero-filled, only when it has more
// cells than the image bound last; a smaller one keeps what they hold.
TEST(LbpBinding, GrowsZeroFilledBuffersOnlyForMoreCellsThanTheLastImage) {
  LBPContext* c = qkInitialLBPContextTrack(30, 30, nullptr, 4);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> image(40 * 40, 7);
  std::fill(c->lbpImage, c->lbpImage + 2 * 30 * 30, 0xAB);
  ASSERT_TRUE(qkBindImage(c, image.data(), 20, 20));
  EXPECT_EQ(c->lbpImage[0], 0xAB);
  EXPECT_TRUE(c->width == 20 && c->height == 20 && c->scaledWidth == 20 && c->image == image.data());
  // 25 x 25 is within the first allocation but more than the last image.
  ASSERT_TRUE(qkBindImage(c, image.data(), 25, 25));
  EXPECT_EQ(c->lbpImage[0], 0);
  ASSERT_TRUE(qkBindImage(c, image.data(), 40, 40));
  EXPECT_EQ(c->lbpImage[2 * 40 * 40 - 1], 0);
  EXPECT_EQ(c->scaledImage[40 * 40 - 1], 0);
  qkReleaseLBPContext(c);
}

// The resampler's tables stay in the context: a steady size allocates once.
TEST(LbpBinding, TheResizeTablesAreKeptBetweenCalls) {
  LBPContext* c = qkInitialLBPContext(64, 48, nullptr, 4);
  std::vector<uint8_t> image(64 * 48, 9);
  c->resizeSrc = image.data();
  c->resizeDst = c->scaledImage;
  c->srcWidth = 64;
  c->srcHeight = 48;
  c->scaledWidth = 53;
  c->scaledHeight = 40;
  qkResizeImage(c);
  const uint8_t* tables = c->resizeTables;
  ASSERT_NE(tables, nullptr);
  c->scaledWidth = 44;
  c->scaledHeight = 33;
  qkResizeImage(c);
  EXPECT_EQ(c->resizeTables, tables);
  EXPECT_EQ(c->scaledImage[44 * 33 - 1], 9);
  qkReleaseLBPContext(c);
}

}  // namespace
