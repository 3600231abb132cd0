// Vehicle detection on the slow thread: the day/night switch with its
// probes, the class schedule and known vehicles of the first stage, and the
// region, scale and trial order of the second stage.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "adas_alloc.h"
#include "adas_threads.h"
#include "car_regions.h"
#include "car_detect.h"
#include "front_fixture.h"
#include "haar_scan.h"
#include "haar_templates.h"
#include "test_cascades.h"

namespace {

std::vector<uint8_t> flatFrame(640 * 360, 100);

class Detection : public FrontFixture {
 protected:
  CARDETECTOR& det() { return thd.slow.data.detect; }
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    CARDETECTOR& d = det();
    d.firstFrame = 0;
    d.image = flatFrame.data();
    LINEPAIR lane{};
    lane.roiBottom = 359;
    // Regions as the fast side places them once the first cycles are over.
    d.region2 = CARREGION{0, 359, 0, 639, {}};
    d.region1 = CARREGION{108, 288, 96, 544, {}};
    d.region0 = CARREGION{144, 324, 224, 416, {}};
  }
  // Cascades that never fire for every class, or always for the listed ones.
  void Firing(std::initializer_list<int> classes) {
    for (int c = 0; c < kCarClasses; ++c) det().cascades[c] = NeverFireCascade().cascade();
    for (int c : classes) det().cascades[c] = AlwaysFireCascade().cascade();
  }
};

TEST_F(Detection, TheLightLevelSwitchesDetectorsWithHysteresis) {
  struct Case {
    int32_t before, level, after;
  };
  const Case cases[] = {
      {0, 349, 1},  {0, 350, -1}, {0, 599, -1}, {0, 600, 0},  {1, 550, 1},  {1, 551, -1},
      {1, 700, -1}, {1, 701, 0},  {-1, 700, -1}, {-1, 701, 0}, {-1, 349, 1}, {-1, 350, -1},
  };
  Firing({});
  for (const Case& c : cases) {
    det().lightState = c.before;
    det().lightLevel = c.level;
    det().probe = 0;
    det().nightMode = 0;
    CarDetectImport(det());
    EXPECT_EQ(det().lightState, c.after) << c.before << " at " << c.level;
    if (c.after == 1) {
      EXPECT_EQ(det().nightMode, 1);
    }
    if (c.after == 0) {
      EXPECT_EQ(det().nightMode, 0);
    }
  }
}

TEST_F(Detection, InTwilightADroughtProbesTheOtherDetectorForAWhile) {
  Firing({});
  det().lightState = -1;
  det().lightLevel = 500;
  // 39 cycles without vehicles start nothing; the 40th probes the night.
  for (int i = 0; i < 39; ++i) CarDetectImport(det());
  EXPECT_EQ(det().probe, 0);
  EXPECT_EQ(det().nightMode, 0);
  CarDetectImport(det());
  EXPECT_EQ(det().probe, 1);
  EXPECT_EQ(det().nightMode, 1);
  // A night trial that finds nothing hands back after its 6th cycle.
  for (int i = 1; i <= 6; ++i) {
    CarDetectImport(det());
    EXPECT_EQ(det().nightMode, i < 6 ? 1 : 0) << i;
  }
  EXPECT_EQ(det().probe, 0);

  // From the night detector: a day trial without vehicles ends after 9 cycles.
  det().nightMode = 1;
  det().noDetCycles = 39;
  CarDetectImport(det());
  EXPECT_EQ(det().probe, 1);
  EXPECT_EQ(det().nightMode, 0);
  for (int i = 1; i <= 9; ++i) {
    CarDetectImport(det());
    EXPECT_EQ(det().nightMode, i < 9 ? 0 : 1) << i;
  }
}

TEST_F(Detection, BrightLightAlwaysRunsTheDayDetector) {
  Firing({});
  det().lightLevel = 900;
  // Past the drought of 40 cycles a probe flips the mode, but the light sets
  // it again before each run: the day schedule moves in every cycle.
  for (int i = 0; i < 45; ++i) {
    const int32_t group = det().groupIndex;
    CarDetectImport(det());
    EXPECT_NE(det().groupIndex, group) << i;
  }
  EXPECT_EQ(det().lightState, 0);
}

TEST_F(Detection, NothingRunsWhileTheFirstFrameFlagIsSet) {
  det().firstFrame = 0xFF;
  det().lightLevel = 100;
  det().detBoxes = {{1, 2, 3, 4}};
  CarDetectImport(det());
  EXPECT_EQ(det().lightState, 0);
  EXPECT_EQ(det().detBoxes.size(), 1u);
  EXPECT_EQ(det().level2.rows, 108);  // the levels are sized all the same
}

TEST_F(Detection, TheScheduleWalksTheClassGroups) {
  Firing({});
  std::vector<int> next, phases;
  for (int i = 0; i < 14; ++i) {
    FirstDetect(det());
    next.push_back(det().nextClass);
    phases.push_back(det().recheckPhase);
  }
  // The first scan is class 0; then 0, 4, 9, 18, 6, 13, 1, 5, 10, 2, 7, 15, 0, 4, 11.
  EXPECT_EQ(next, (std::vector<int>{4, 9, 18, 6, 13, 1, 5, 10, 2, 7, 15, 0, 4, 11}));
  EXPECT_EQ(phases[0], 1);
  EXPECT_EQ(phases[2], 0);
  EXPECT_EQ(phases[5], 0);
}

TEST_F(Detection, AProbeAlternatesTheFirstTwoGroups) {
  Firing({});
  det().probe = 1;
  std::vector<int> next;
  for (int i = 0; i < 5; ++i) {
    FirstDetect(det());
    next.push_back(det().nextClass);
  }
  EXPECT_EQ(next, (std::vector<int>{4, 1, 5, 0, 4}));
}

TEST_F(Detection, KnownVehiclesJoinTheCandidates) {
  Firing({});
  CARDETECTOR& d = det();
  const RectC front{300, 200, 60, 50};
  struct Case {
    const char* what;
    uint8_t nearFound, nearClose;
    std::vector<RectC> cars;
    int32_t phaseBefore;
    size_t candidates;
    bool scanned;
  };
  const Case cases[] = {
      {"close front vehicle: no scan", 0xFF, 0xFF, {front}, 0, 1, false},
      {"front vehicle and two tracks: no scan", 0xFF, 0, {front, {10, 10, 40, 40}}, 0, 1, false},
      {"no tracks: nothing added on a recheck cycle", 0, 0, {}, 2, 0, true},
      // All zero lane lines: every bottom centre is in the lane.
      {"recheck cycle adds the tracks in the lane", 0, 0, {front, {10, 10, 40, 40}}, 2, 2, true},
      {"not a recheck cycle", 0, 0, {front}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.nearFound = c.nearFound;
    d.nearClose = c.nearClose;
    d.nearBox = front;
    d.nearType = 33;
    d.carBoxes = c.cars;
    d.carTypes.assign(c.cars.size(), 32);
    d.recheckPhase = c.phaseBefore;
    const int32_t group = d.groupIndex;
    FirstDetect(d);
    EXPECT_EQ(d.candBoxes.size(), c.candidates);
    EXPECT_EQ(d.groupIndex != group, c.scanned);
    for (uint8_t cls : d.candClasses) EXPECT_GE(cls, 32);  // night labels kept
  }
}

class SecondStage : public Detection {
 protected:
  std::vector<uint8_t> textured;
  void SetUp() override {
    Detection::SetUp();
    std::mt19937 rng(9);
    textured.resize(640 * 360);
    for (uint8_t& p : textured) p = static_cast<uint8_t>(60 + rng() % 140);
    det().image = textured.data();
  }
};

TEST_F(SecondStage, ACandidateIsConfirmedByTheFirstClassOfItsRowThatFires) {
  struct Case {
    uint8_t cls;
    std::initializer_list<int> firing;
    int confirmed;  // -1: none
  };
  const Case cases[] = {
      {18, {18, 2}, 2},     // 1, 3, 0, 2 come first
      {18, {18}, 18},       // fifth
      {10, {18}, -1},       // row 10 lacks 18
      {7, {14, 2}, 14},
      {33, {1, 2, 3}, -1},  // night labels try class 0 only
      {33, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.cls});
    Firing(c.firing);
    det().candBoxes = {{300, 200, 24, 24}};
    det().candClasses = {c.cls};
    SecondDetect(det());
    if (c.confirmed < 0) {
      EXPECT_TRUE(det().detBoxes.empty());
      continue;
    }
    ASSERT_FALSE(det().detBoxes.empty());
    for (uint8_t k : det().detClasses) EXPECT_EQ(k, c.confirmed);
  }
}

TEST_F(SecondStage, RegionsAreScaledAndClippedAndDegenerateOnesSkipped) {
  Firing({});
  struct Case {
    RectC cand;
    int32_t bufSize;  // bytes of the resampled region
  };
  const Case cases[] = {
      // 24 wide at 1.0: 24 + 2 x 8 = 40 columns, 42 + 4 + 8 = 54 rows.
      {{300, 200, 24, 24}, 40 * 54},
      // 45 wide at 0.75: (45 + 30) x (78 + 9 + 15) -> 56 x 76.
      {{300, 200, 45, 40}, 56 * 76},
      // 120 wide at 0.25: 200 columns, rows cut to 241 at the bottom -> 50 x 60.
      {{300, 250, 120, 100}, 50 * 60},
      // At the left and top edges the region starts at 0 and reaches less far.
      {{0, 0, 24, 24}, 40 * 54},
      // A 1-pixel box in the corner: width and height both come out negative
      // (their product positive); no region is cut or scanned.
      {{639, 359, 1, 1}, 0},
      {{638, 200, 2, 2}, 0},
  };
  for (const Case& c : cases) {
    FreeNull(det().roiBuf);
    det().roiBufSize = 0;
    det().candBoxes = {c.cand};
    det().candClasses = {0};
    SecondDetect(det());
    EXPECT_EQ(det().roiBufSize, c.bufSize) << c.cand.x << "," << c.cand.width;
  }
}

}  // namespace

namespace {

// A class's pattern resized by `scale` (nearest pixel) on its background.
std::vector<uint8_t> FrameWithCar(int cls, float scale, int x0, int y0, RectC& box) {
  const HaarTemplate& t = haarTemplates[kHaarPlateModelCount + cls];
  std::vector<uint8_t> img(640 * 360, t.background);
  const int w = static_cast<int>(t.width * scale + 0.5f), h = static_cast<int>(t.height * scale + 0.5f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img[(y0 + y) * 640 + x0 + x] =
          t.pixels[std::min(t.height - 1, static_cast<int>(static_cast<float>(y) / scale)) * t.width +
                   std::min(t.width - 1, static_cast<int>(static_cast<float>(x) / scale))];
  box = RectC{x0, y0, w, h};
  return img;
}

TEST_F(Detection, TheDayStagesFindAClassPatternWithItsClass) {
  struct Case {
    int cls;
    float scale;
    int group;  // the schedule group that scans the class first
  };
  const Case cases[] = {{0, 1.44f, 0}, {0, 2.0736f, 0}, {4, 1.2f, 1}, {9, 2.0736f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls << " at " << c.scale);
    RectC box;
    std::vector<uint8_t> img = FrameWithCar(c.cls, c.scale, 300, 240, box);
    CARDETECTOR& d = det();
    d.image = img.data();
    CreatCarDetectMem(d);
    d.groupIndex = c.group;
    d.groupPos[c.group] = 0;
    FirstDetect(d);
    ASSERT_FALSE(d.candBoxes.empty());
    SecondDetect(d);
    ASSERT_EQ(d.detBoxes.size(), 1u);
    EXPECT_EQ(d.detClasses[0], c.cls);
    const RectC& r = d.detBoxes[0];
    EXPECT_LE(std::abs(r.x - box.x), 4);
    EXPECT_LE(std::abs(r.y - box.y), 4);
    EXPECT_LE(std::abs(r.width - box.width), box.width / 6 + 1);
  }
}

// The whole path through the threads' cycles: detected on the slow side,
// handed back, tracked with a stable id and published to the warning record.
std::vector<uint8_t> roadFrame;

class DayPipeline : public FrontFixture {};

TEST_F(DayPipeline, ADetectedCarIsTrackedWithAStableId) {
  RectC box;
  roadFrame = FrameWithCar(0, 1.44f, 300, 240, box);
  Start();
  callbackIn = [](FRAMEIN& f, void*) {
    f.image = roadFrame.data();
    f.width = 640;
    f.height = 360;
    f.lightLevel = 900;
    fakeNowMs += 5;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FastCycle());
  SlowCycle();
  const CARDETECTOR& t = thd.fast.data.track;
  ASSERT_EQ(t.detBoxes.size(), 1u);
  EXPECT_EQ(t.detClasses[0], 0);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 8; ++i) {
    trackStep = 1.0f;
    ASSERT_TRUE(FastCycle());
    ASSERT_EQ(warn().carBoxes.size(), 1u) << i;
    ids.push_back(warn().carIds[0]);
    const RectC& r = warn().carBoxes[0];
    EXPECT_LE(std::abs(r.x - box.x), 4) << i;
    EXPECT_LE(std::abs(r.width - box.width), 6) << i;
  }
  // A lone new vehicle gets id 1, and keeps it.
  EXPECT_EQ(ids, std::vector<uint16_t>(8, 1));
}

}  // namespace
