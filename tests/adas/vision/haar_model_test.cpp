// Compiled-in Haar models, the loader and the fixed-point evaluation form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "haar_cascade.h"
#include "haar_models.h"
#include "plate_cascades.h"

namespace {

// Expected shape of one compiled-in model, listed in the same order as haarModels so that
// kModels[m] describes haarModels[m]. features is the total weak-classifier count, and first and
// last are the counts of stages 0 and 19.
struct Expected {
  const char* name;
  int w, h, features, first, last;
};

// The loop below indexes this array by model number up to kHaarModelCount, so each model needs an
// entry here in the same position.
const Expected kModels[] = {
    {"lowLight", 46, 15, 752, 3, 70},     {"highLight", 46, 15, 382, 4, 36},
    {"twoLine", 40, 20, 394, 4, 53},      {"xiaochebai", 24, 22, 1372, 5, 186},
    {"xiaochehei", 24, 22, 1459, 4, 198}, {"mianbaobai", 24, 27, 1055, 4, 203},
    {"mianbaohei", 24, 25, 864, 4, 123},  {"dake", 24, 34, 1320, 4, 193},
    {"gongjiao", 24, 29, 1081, 4, 140},   {"huogui1", 24, 36, 2012, 3, 159},
    {"huogui2", 24, 41, 1285, 6, 142},    {"huogui3", 24, 37, 1174, 3, 185},
    {"daka", 24, 23, 657, 7, 58},         {"zhongka", 24, 18, 1269, 5, 161},
    {"xiaoka", 24, 17, 848, 4, 79},       {"nitouche", 24, 28, 1110, 4, 136},
    {"youguan", 24, 35, 772, 5, 61},      {"tuogua", 24, 15, 1898, 3, 212},
    {"jiaoban", 24, 42, 727, 3, 46},      {"houbeitai", 24, 25, 597, 5, 59},
    {"pika", 24, 24, 225, 4, 13},         {"heisheche", 24, 24, 1379, 4, 186},
};

// Checks only the right and bottom edges, inclusively: x 4 with width 20 in a 24-wide window ends
// exactly at 24 and still counts as inside.
bool Inside(const HaarRect& r, int w, int h) { return r.x + r.width <= w && r.y + r.height <= h; }
// Containment is inclusive on all four sides, so Contains(r, r) is true.
bool Contains(const HaarRect& o, const HaarRect& i) {
  return i.x >= o.x && i.y >= o.y && i.x + i.width <= o.x + o.width && i.y + i.height <= o.y + o.height;
}

// Checks each model's header, stage chain and per-feature rectangle rules against the expected
// values in kModels.
TEST(HaarModels, EveryModelHonoursItsStructure) {
  for (int m = 0; m < kHaarModelCount; ++m) {
    const Expected& e = kModels[m];
    const HaarModel& model = haarModels[m];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(std::string(model.name), e.name);
    const CascadePara& c = *model.cascade;
    EXPECT_EQ(c.featureCount, e.features);
    EXPECT_EQ(c.flags, 0x42500000u);
    EXPECT_EQ(c.stageCount, 20);
    EXPECT_EQ(c.windowWidth, e.w);
    EXPECT_EQ(c.windowHeight, e.h);
    EXPECT_EQ(c.realWidth, 0);
    EXPECT_EQ(c.realHeight, 0);
    EXPECT_EQ(c.scale, 0.0f);
    int total = 0;
    // Every model has exactly 20 stages linked as a plain chain: child is the next stage and
    // parent the previous one, with -1 at both ends, and next is never used.
    for (int s = 0; s < 20; ++s) {
      const StagePara& st = model.stages[s];
      EXPECT_GT(st.count, 0);
      EXPECT_EQ(st.next, -1);
      EXPECT_EQ(st.child, s == 19 ? -1 : s + 1);
      EXPECT_EQ(st.parent, s == 0 ? -1 : s - 1);
      total += st.count;
    }
    EXPECT_EQ(model.stages[0].count, e.first);
    EXPECT_EQ(model.stages[19].count, e.last);
    // Stage counts must add up to the feature total, so features and rects are consumed one after
    // another, stage by stage, with no gaps.
    EXPECT_EQ(total, e.features);
    // Records which channel values appear across the model's features.
    bool channel[2] = {false, false};
    for (int j = 0; j < e.features; ++j) {
      const FeaturePara& p = model.features[j];
      // Each weak classifier is a single stump with left 0 and right -1. ASSERT stops at the first
      // bad feature, so one broken table does not produce thousands of failures.
      ASSERT_EQ(p.left, 0);
      ASSERT_EQ(p.right, -1);
      const HaarFeature& f = model.rects[j];
      ASSERT_TRUE(f.channel == 0 || f.channel == 1);
      // Indexing by f.channel cannot go out of range, because the ASSERT above returns from the
      // test on any value other than 0 or 1.
      channel[f.channel] = true;
      ASSERT_EQ(f.rect[0].weight, -1) << j;
      // The outer rectangle always weighs -1 and the inner one 2, 3 or 9; the failing feature
      // index is streamed into the message.
      ASSERT_TRUE(f.rect[1].weight == 2 || f.rect[1].weight == 3 || f.rect[1].weight == 9) << j;
      ASSERT_TRUE(Inside(f.rect[0], e.w, e.h) && Contains(f.rect[0], f.rect[1])) << j;
      const HaarRect& t = f.rect[2];
      // An all-zero third rectangle means it is absent. Otherwise it must weigh 2 and lie inside
      // the outer rectangle.
      const bool unused = t.x == 0 && t.y == 0 && t.width == 0 && t.height == 0 && t.weight == 0;
      ASSERT_TRUE(unused || (t.weight == 2 && Contains(f.rect[0], t))) << j;
      ASSERT_EQ(f.pad[0] | f.pad[1], 0);
    }
    // Every model uses both channels.
    EXPECT_TRUE(channel[0] && channel[1]);
  }
}

// Byte size of one model's four tables; token pasting builds names such as cascadePara_pikaD from
// the bare model name.
#define MODEL_BYTES(n) \
  (sizeof(cascadePara_##n##D) + sizeof(stagePara_##n##D) + sizeof(featurePara_##n##D) + sizeof(featureHarr_##n##D))

TEST(HaarModels, TablesTotal914784Bytes) {
  const size_t total = MODEL_BYTES(lowLight) + MODEL_BYTES(highLight) + MODEL_BYTES(twoLine) +
                       MODEL_BYTES(xiaochebai) + MODEL_BYTES(xiaochehei) + MODEL_BYTES(mianbaobai) +
                       MODEL_BYTES(mianbaohei) + MODEL_BYTES(dake) + MODEL_BYTES(gongjiao) +
                       MODEL_BYTES(huogui1) + MODEL_BYTES(huogui2) + MODEL_BYTES(huogui3) +
                       MODEL_BYTES(daka) + MODEL_BYTES(zhongka) + MODEL_BYTES(xiaoka) +
                       MODEL_BYTES(nitouche) + MODEL_BYTES(youguan) + MODEL_BYTES(tuogua) +
                       MODEL_BYTES(jiaoban) + MODEL_BYTES(houbeitai) + MODEL_BYTES(pika) +
                       MODEL_BYTES(heisheche);
  EXPECT_EQ(total, 914784u);
  // For pika, 400 bytes over its 20 stages is 20 bytes per StagePara.
  EXPECT_EQ(sizeof(cascadePara_pikaD), 32u);
  EXPECT_EQ(sizeof(stagePara_pikaD), 400u);
}

// Spot check of the stored numbers for xiaochebai's first weak classifier and first stage; each
// tolerance is half the last quoted digit.
TEST(HaarModels, FirstClassifierOfXiaochebai) {
  const HaarFeature& f = featureHarr_xiaochebaiD[0];
  EXPECT_EQ(f.channel, 0);
  const HaarRect r0 = f.rect[0], r1 = f.rect[1];
  EXPECT_EQ((std::vector<int>{r0.x, r0.y, r0.width, r0.height, r0.weight}), (std::vector<int>{2, 1, 20, 8, -1}));
  EXPECT_EQ((std::vector<int>{r1.x, r1.y, r1.width, r1.height, r1.weight}), (std::vector<int>{7, 1, 10, 8, 2}));
  EXPECT_NEAR(featurePara_xiaochebaiD[0].threshold, -0.0311, 5e-5);
  EXPECT_NEAR(featurePara_xiaochebaiD[0].alpha0, 0.382, 5e-4);
  EXPECT_NEAR(featurePara_xiaochebaiD[0].alpha1, -0.877, 5e-4);
  EXPECT_NEAR(stagePara_xiaochebaiD[0].threshold, -1.4651, 5e-5);
}

// A one-stage cascade of the given weak classifiers.
struct TinyModel {
  CascadePara para{};
  std::vector<StagePara> stages;
  std::vector<FeaturePara> features;
  std::vector<HaarFeature> rects;
  HaarDetector* det = nullptr;
  // features and rects are moved in by the initializer list, so their sizes are already valid in
  // the body, where para and the single stage are built. The tables are members, so they live as
  // long as det.
  explicit TinyModel(float stageThreshold, std::vector<FeaturePara> f, std::vector<HaarFeature> r)
      : features(std::move(f)), rects(std::move(r)) {
    // Fields in order: feature count, tag, one stage, a 24×24 window, then zero real size and
    // scale.
    para = CascadePara{static_cast<int32_t>(features.size()), kHaarCascadeTag, 1, 24, 24, 0, 0, 0.0f};
    // The lone stage holds every feature; next, child and parent are all -1.
    stages.push_back(StagePara{static_cast<int32_t>(features.size()), stageThreshold, -1, -1, -1});
    LoadCascadeData(det, para, stages.data(), features.data(), rects.data());
  }
  // ReleaseHaarDetector also sets det to null, as the LoadedDetector test shows.
  ~TinyModel() { ReleaseHaarDetector(det); }
  // Dereferences det and its cascade without checks, so it may only be called after a successful
  // load.
  HidHaarClassifierCascade* hid() const { return det->cascade->hid; }
};

// The third rectangle defaults to all zeros, the form the model tables use for an absent one.
HaarFeature Feature(int channel, HaarRect a, HaarRect b, HaarRect c = {}) {
  HaarFeature f{};
  f.channel = channel;
  f.rect[0] = a;
  f.rect[1] = b;
  f.rect[2] = c;
  return f;
}

// Stage thresholds and votes are scaled by 128 and feature thresholds by 1024, then truncated
// toward zero: -1.3935·128 = -178.37 → -178, 0.38198·128 = 48.89 → 48, -0.031138·1024 = -31.89 →
// -31, 0.5·1024 = 512. Rectangle weights are scaled by 1024 (-1 → -1024, 2 → 2048, 9 → 9216),
// while positions and sizes stay unscaled.
TEST(HaarLoader, FixedPointConversions) {
  TinyModel m(-1.3935f, {{-0.031138f, 0, -1, 0.38198f, -0.877f}, {0.5f, 0, -1, -0.0079f, 1.0f}},
              {Feature(0, {2, 1, 20, 8, -1}, {7, 1, 10, 8, 2}), Feature(0, {0, 0, 9, 9, -1}, {3, 3, 3, 3, 9})});
  const HidHaarClassifierCascade* hid = m.hid();
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(hid->stages[0].threshold, -178);
  const HidHaarClassifier& c0 = hid->stages[0].classifiers[0];
  EXPECT_EQ(c0.votes[0], 48);
  EXPECT_EQ(c0.votes[1], -112);  // -0.877 * 128 = -112.256
  EXPECT_EQ(hid->features[0].threshold1024, -31);
  EXPECT_EQ(hid->features[1].threshold1024, 512);
  EXPECT_EQ(hid->stages[0].classifiers[1].votes[0], -1);  // -1.0112 truncated toward zero
  EXPECT_EQ(hid->features[0].rect[0].weight, -1024);
  EXPECT_EQ(hid->features[0].rect[1].weight, 2048);
  EXPECT_EQ(hid->features[1].rect[1].weight, 9216);
  EXPECT_EQ(hid->features[1].rect[1].x, 3);
  EXPECT_EQ(hid->features[1].rect[1].height, 3);
}

TEST(HaarLoader, ThirdRectangleCountsOnlyWhenWeightWidthAndHeightAreSet) {
  const struct {
    HaarRect third;
    int rectCount;
  } cases[] = {
      {{4, 4, 4, 4, 2}, 3},
      {{4, 4, 4, 4, 0}, 2},
      {{4, 4, 0, 4, 2}, 2},
      {{4, 4, 4, 0, 2}, 2},
      {{0, 0, 0, 0, 0}, 2},
  };
  // x and y do not matter here: only a zero weight, width or height of the third rectangle drops
  // it.
  for (const auto& c : cases) {
    TinyModel m(0.0f, {{0.1f, 0, -1, 1.0f, -1.0f}},
                {Feature(0, {0, 0, 8, 8, -1}, {0, 0, 4, 4, 2}, c.third)});
    // The lone stump is node 0 of classifier 0 in stage 0.
    const HidHaarTreeNode& node = m.hid()->stages[0].classifiers[0].nodes[0];
    EXPECT_EQ(node.rectCount, c.rectCount);
    EXPECT_EQ(node.left, 0);
    EXPECT_EQ(node.right, -1);
    // An absent third rectangle leaves null corner pointers and a zero weight.
    if (c.rectCount == 2) {
      EXPECT_EQ(node.rect[2].p0, nullptr);
      EXPECT_EQ(node.rect[2].p3, nullptr);
      EXPECT_EQ(node.rect[2].weight, 0);
    }
    // Filled per scale by the scan: until then every byte is 0xFF.
    uintptr_t p0;
    // Copying the bytes into an integer checks the all-ones pattern without comparing a pointer to
    // a made-up address.
    std::memcpy(&p0, &node.rect[0].p0, sizeof p0);
    EXPECT_EQ(p0, ~uintptr_t{0});
    EXPECT_EQ(node.rect[1].weight, -1);
    EXPECT_EQ(node.threshold, -1);
  }
}

// Stage 1 claims 5 features, but only one of the two remains after stage 0 takes its one, so the
// loader cuts its count to 1.
TEST(HaarLoader, StageCountsBeyondTheFeatureTableAreCut) {
  const std::vector<FeaturePara> f = {{0.1f, 0, -1, 1.0f, -1.0f}, {0.1f, 0, -1, 1.0f, -1.0f}};
  const std::vector<HaarFeature> r = {Feature(0, {0, 0, 8, 8, -1}, {0, 0, 4, 8, 2}),
                                      Feature(0, {0, 0, 8, 8, -1}, {0, 0, 8, 4, 2})};
  const std::vector<StagePara> stages = {{1, 0.0f, -1, 1, -1}, {5, 0.0f, -1, -1, 0}};
  HaarDetector* d = nullptr;
  LoadCascadeData(d, CascadePara{2, kHaarCascadeTag, 2, 8, 8, 0, 0, 0.0f}, stages.data(), f.data(), r.data());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->cascade->hid->stages[0].count, 1);
  EXPECT_EQ(d->cascade->hid->stages[1].count, 1);
  ReleaseHaarDetector(d);
}

// A channel-1 feature sets hasSecondChannel only when its rectangles have width. The third case
// has channel 1 but zero widths, and the flag stays 0.
TEST(HaarLoader, SecondChannelFlag) {
  const struct {
    HaarFeature f;
    int expect;
  } cases[] = {
      {Feature(0, {0, 0, 8, 8, -1}, {0, 0, 4, 8, 2}), 0},
      {Feature(1, {0, 0, 8, 8, -1}, {0, 0, 4, 8, 2}), 1},
      {Feature(1, {0, 0, 0, 8, -1}, {0, 0, 0, 8, 2}), 0},  // channel word set, no rectangle width
  };
  for (const auto& c : cases) {
    TinyModel m(0.0f, {{0.1f, 0, -1, 1.0f, -1.0f}}, {c.f});
    EXPECT_EQ(m.hid()->hasSecondChannel, c.expect);
  }
}

TEST(HaarLoader, LoadedDetectorKeepsOnlyCascadeAndOneBlock) {
  HaarDetector* d = nullptr;
  // xiaochebai has a 24×22 window, 1372 features and 186 in its last stage; the checks below use
  // these numbers.
  LoadHaarModel(d, haarModels[3]);  // xiaochebai
  ASSERT_NE(d, nullptr);
  // After loading, only the cascade header and its hid block remain, and every intermediate table
  // pointer is null.
  EXPECT_EQ(d->classifiers, nullptr);
  EXPECT_EQ(d->alpha, nullptr);
  EXPECT_EQ(d->left, nullptr);
  EXPECT_EQ(d->right, nullptr);
  EXPECT_EQ(d->threshold, nullptr);
  EXPECT_EQ(d->features, nullptr);
  const HaarClassifierCascade* c = d->cascade;
  EXPECT_EQ(c->stages, nullptr);
  EXPECT_EQ(c->count, 20);
  EXPECT_EQ(c->flags, 0x42500000u);
  EXPECT_EQ(c->origWindow.width, 24);
  EXPECT_EQ(c->origWindow.height, 22);
  EXPECT_EQ(c->scale, 0.0);
  const HidHaarClassifierCascade* hid = c->hid;
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(hid->count, 20);
  EXPECT_EQ(hid->hasSecondChannel, 1);
  // -1.4651·128 = -187.53, truncated toward zero to -187.
  EXPECT_EQ(hid->stages[0].threshold, -187);
  // One block in order: header, features, stages, classifiers, then nodes and votes.
  const uint8_t* base = reinterpret_cast<const uint8_t*>(hid);
  const uint8_t* feats = reinterpret_cast<const uint8_t*>(hid->features);
  const uint8_t* stages = reinterpret_cast<const uint8_t*>(hid->stages);
  const uint8_t* classes = reinterpret_cast<const uint8_t*>(hid->stages[0].classifiers);
  // Each section starts right where the previous one ends, sized by its element count.
  EXPECT_EQ(feats, base + sizeof(HidHaarClassifierCascade));
  EXPECT_EQ(stages, feats + 1372 * sizeof(HidHaarFeature));
  EXPECT_EQ(classes, stages + 20 * sizeof(HidHaarStageClassifier));
  const HidHaarClassifier& first = hid->stages[0].classifiers[0];
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(first.nodes), classes + 1372 * sizeof(HidHaarClassifier));
  EXPECT_EQ(first.votes, reinterpret_cast<const int32_t*>(first.nodes + 1));
  // Stage 19's classifiers are the last 186 of 1372, so they start 1372 - 186 = 1186 entries into
  // the array.
  EXPECT_EQ(hid->stages[19].classifiers, hid->stages[0].classifiers + 1372 - 186);
  const HidHaarClassifier& second = hid->stages[0].classifiers[1];
  // The second classifier's nodes begin at or after the end of the first classifier's two votes,
  // so the records do not overlap.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(second.nodes), reinterpret_cast<const uint8_t*>(first.votes + 2));
  // 0.382·128 = 48.9 → 48 and -0.877·128 = -112.3 → -112, the same truncation as in the hand-built
  // cascade.
  EXPECT_EQ(first.votes[0], 48);
  EXPECT_EQ(first.votes[1], -112);
  ReleaseHaarDetector(d);
  EXPECT_EQ(d, nullptr);
  ReleaseHaarDetector(d);  // already released: nothing happens
}

TEST(HaarLoader, PlateDetectorsAreBuiltAndReleasedInPairs) {
  // Builds two sets, D and T, of the lowLight, highLight and twoLine detectors. Their windows
  // match the first three kModels entries.
  LoadPlateCascadeDataProj();
  HaarDetector* all[] = {lowLightD, highLightD, twoLineD, lowLightT, highLightT, twoLineT};
  const int widths[] = {46, 46, 40, 46, 46, 40}, heights[] = {15, 15, 20, 15, 15, 20};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(all[i], nullptr);
    EXPECT_EQ(all[i]->cascade->origWindow.width, widths[i]);
    EXPECT_EQ(all[i]->cascade->origWindow.height, heights[i]);
  }
  EXPECT_NE(lowLightD->cascade, lowLightT->cascade);  // one per thread
  EXPECT_NE(lowLightD->cascade->hid, lowLightT->cascade->hid);
  ReleasePlateCascadeDataProj();
  // Release sets every global back to null, so the second call below has nothing left to free.
  EXPECT_EQ(lowLightD, nullptr);
  EXPECT_EQ(twoLineT, nullptr);
  ReleasePlateCascadeDataProj();
}

// The expected heights equal those of kModels[code + 3]: code 0 → xiaochebai 22, 7 → huogui2 41,
// 18 → heisheche 24. Codes 19, -1 and 31 lie outside that range and must yield null.
TEST(HaarLoader, DayCarCascadesByClassCode) {
  const struct {
    int code;
    int h;
  } cases[] = {{0, 22}, {7, 41}, {18, 24}, {19, 0}, {-1, 0}, {31, 0}};
  for (const auto& c : cases) {
    // d starts as a non-null dummy, so the test can tell that a rejected code writes null rather
    // than leaving d untouched.
    HaarDetector* d = reinterpret_cast<HaarDetector*>(1);
    LoadDayCarCascade(d, c.code);
    if (c.h == 0) {
      EXPECT_EQ(d, nullptr) << c.code;
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cascade->origWindow.height, c.h);
    ReleaseHaarDetector(d);
  }
}

}  // namespace
