// Re-detection of tracked cars: the tracking scale, the buffers, and the
// trial order of the class cascades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "adas_alloc.h"
#include "adas_records.h"
#include "car_redetect.h"
#include "haar_models.h"
#include "haar_scan.h"
#include "haar_templates.h"
#include "lbp_engine.h"
#include "test_cascades.h"

namespace {

constexpr int kW = 640, kH = 360;

void ReleaseScanMemory(HAARMEM& mem) {
  for (ROCPS& s : mem.rocps)
    for (MatC** m : {&s.chan0Sum, &s.chan1Sum, &s.graySqSum, &s.graySum, &s.chan0Img, &s.chan1Img})
      ReleaseMatC(m);
  mem.work = ROCPS{};
}

class Redetect : public ::testing::Test {
 protected:
  CARDETECTOR det{};
  std::vector<uint8_t> frame;

  void SetUp() override {
    det.width = kW;
    det.height = kH;
    // Textured road: every window passes the scan's flatness test.
    std::mt19937 rng(7);
    frame.resize(kW * kH);
    for (uint8_t& p : frame) p = static_cast<uint8_t>(60 + rng() % 140);
    det.image = frame.data();
  }
  void TearDown() override {
    AdasAllocFails = nullptr;
    FreeNull(det.trackRoiBuf);
    FreeNull(det.trackColTable);
    ReleaseScanMemory(carHaarMemT);
    qkReleaseLBPContext(det.lbpContext);
  }
  // Classes listed fire, the other day classes never do.
  void Firing(std::initializer_list<int> classes) {
    for (int c = 0; c < kCarClasses; ++c) det.trackCascades[c] = NeverFireCascade().cascade();
    for (int c : classes) det.trackCascades[c] = AlwaysFireCascade().cascade();
  }
};

const RectC kBox{110, 110, 24, 24};
const RectC kRegion{100, 100, 60, 50};

TEST(TrackScale, ShrinksWideCarsToAbout30Pixels) {
  const std::pair<int32_t, float> cases[] = {{20, 1.0f}, {30, 1.0f}, {45, 0.75f},
                                             {60, 0.5f}, {90, 30.0f / 90.0f}, {120, 0.25f}};
  for (const auto& [width, scale] : cases) EXPECT_FLOAT_EQ(TrackScale(width), scale) << width;
}

TEST_F(Redetect, AClassWhoseCascadeFindsNothingFallsToTheNextInItsOrder) {
  Firing({0});
  std::vector<RectC> hits{{1, 2, 3, 4}};
  EXPECT_EQ(DetectTrack(hits, kBox, kRegion, 2, det, 0), 0);
  ASSERT_FALSE(hits.empty());
  for (const RectC& r : hits) {
    // Windows of 85-130 % of the box, relative to the region.
    EXPECT_GE(r.width, 24);
    EXPECT_LE(r.width, 24 * 130 / 100);
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, kRegion.width);
    EXPECT_LE(r.y + r.height, kRegion.height);
  }
}

TEST_F(Redetect, TrialOrdersTryOnlyTheirClassesAndReturnTheLastCode) {
  struct Case {
    uint8_t cls;
    std::initializer_list<int> firing;
    uint8_t expect;
    bool found;
  };
  const Case cases[] = {
      // 28 tries 6, 7, 8 only.
      {28, {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 8, false},
      {28, {7}, 7, true},
      // 1 and 18 are tried first as class 0; 3 as 0 then 2.
      {1, {0, 1}, 0, true},
      {18, {18, 0}, 0, true},
      {3, {2, 3}, 2, true},
      {0, {}, 30, false},
      {22, {}, 3, false},
      {26, {9}, 9, true},
      {29, {}, 4, false},
      {7, {14}, 14, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cls));
    Firing(c.firing);
    std::vector<RectC> hits;
    EXPECT_EQ(DetectTrack(hits, kBox, kRegion, c.cls, det, 0xFF), c.expect);
    EXPECT_EQ(!hits.empty(), c.found);
  }
}

TEST_F(Redetect, NightCarsGoToTheNightTrackerAndKeepTheirClass) {
  Firing({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  for (uint8_t cls : {31, 32, 33, 34}) {
    std::vector<RectC> hits{{1, 1, 1, 1}};
    EXPECT_EQ(DetectTrack(hits, kBox, kRegion, cls, det, 0), cls);
    EXPECT_TRUE(hits.empty());
  }
}

TEST_F(Redetect, BuffersAreReusedForSmallerRegionsAndGrownForLarger) {
  Firing({0});
  std::vector<RectC> hits;
  DetectTrack(hits, kBox, kRegion, 0, det, 0);
  ASSERT_NE(det.trackRoiBuf, nullptr);
  EXPECT_EQ(det.trackRoiBufSize, 60 * 50);
  EXPECT_EQ(det.trackColTableSize, 60);
  const uint8_t* image = det.trackRoiBuf;
  const uint16_t* cols = det.trackColTable;

  DetectTrack(hits, kBox, RectC{100, 100, 40, 40}, 0, det, 0);
  EXPECT_EQ(det.trackRoiBuf, image);
  EXPECT_EQ(det.trackColTable, cols);
  EXPECT_EQ(det.trackRoiBufSize, 60 * 50);

  // A 90-pixel car at scale 1/3: the 300 x 240 region becomes 100 x 80.
  DetectTrack(hits, RectC{200, 100, 90, 70}, RectC{150, 60, 300, 240}, 0, det, 0);
  EXPECT_EQ(det.trackRoiBufSize, 100 * 80);
  EXPECT_EQ(det.trackColTableSize, 100);
}

// Day and night cars, in the lane or beside it, are resampled at the scale
// of the 30-to-60-pixel ramp: the region image is the region times that
// scale, whatever the scan's step.
TEST_F(Redetect, TheRegionIsResampledAtTheRampScaleForDayAndNightCars) {
  Firing({0});
  det.lbpContext = qkInitialLBPContext(640, 480, nullptr, 4);
  ASSERT_NE(det.lbpContext, nullptr);
  const struct {
    int32_t boxWidth;
    SizeC scaled;  // of the 400 x 300 region
  } cases[] = {{24, {400, 300}}, {45, {300, 225}}, {90, {133, 100}}, {120, {100, 75}}};
  for (uint8_t cls : {0, 31})
    for (uint8_t laneFlag : {0, 0xFF})
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << int{cls} << ", lane " << int{laneFlag}
                                        << ", box " << c.boxWidth);
        FreeNull(det.trackRoiBuf);
        FreeNull(det.trackColTable);
        det.trackRoiBufSize = det.trackColTableSize = 0;
        std::vector<RectC> hits;
        DetectTrack(hits, RectC{300, 150, c.boxWidth, c.boxWidth}, RectC{150, 40, 400, 300}, cls,
                    det, laneFlag);
        EXPECT_EQ(det.trackColTableSize, c.scaled.width);
        EXPECT_EQ(det.trackRoiBufSize, c.scaled.width * c.scaled.height);
      }
}

TEST_F(Redetect, AFailedAllocationFindsNothingAndIsRetriedNextCall) {
  Firing({0});
  AdasAllocFails = [](size_t) { return true; };
  std::vector<RectC> hits;
  EXPECT_EQ(DetectTrack(hits, kBox, kRegion, 0, det, 0), 30);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(det.trackRoiBuf, nullptr);
  EXPECT_EQ(det.trackRoiBufSize, 0);
  EXPECT_EQ(det.trackColTableSize, 0);
  EXPECT_EQ(DetectTrack(hits, kBox, kRegion, 33, det, 0), 33);

  AdasAllocFails = nullptr;
  EXPECT_EQ(DetectTrack(hits, kBox, kRegion, 0, det, 0), 0);
  EXPECT_FALSE(hits.empty());
}

TEST_F(Redetect, EmptyOrTooSmallRegionsGiveNoHits) {
  Firing({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  const struct {
    RectC box, region;
  } cases[] = {
      {kBox, RectC{100, 100, 0, 50}},
      {kBox, RectC{100, 100, 34, 0}},
      // A box under 19 pixels: the largest window is below the cascade's 24.
      {RectC{110, 110, 18, 18}, kRegion},
  };
  for (const auto& c : cases) {
    std::vector<RectC> hits;
    EXPECT_EQ(DetectTrack(hits, c.box, c.region, 0, det, 0), 30);
    EXPECT_TRUE(hits.empty());
  }
}

// A region that leaves no room for the widest window (130 % of the box and
// the 10 pixels the scan keeps) grows about its centre, and the hits still
// come back relative to the region asked for.
TEST_F(Redetect, ARegionTooTightForTheWidestWindowGrows) {
  Firing({0});
  std::vector<RectC> hits;
  const RectC tight{100, 100, 34, 50};
  EXPECT_EQ(DetectTrack(hits, kBox, tight, 0, det, 0), 0);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(det.trackColTableSize, 31 + 11 + 2);
  int32_t left = 0, right = 0;
  for (const RectC& r : hits) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
  }
  // Grown by 5 columns on either side: windows reach beyond both edges.
  EXPECT_EQ(left, -5);
  EXPECT_GT(right, tight.width);
}

// The tracker cuts the region of a class-0 car 15 % of its width plus 6
// pixels (at 640 columns) beyond each side. For an 80-pixel car, resampled
// at 0.375, that is 43 columns, and the scan keeps 10 of them: the widest
// window tried was 29, narrower than the car's 30, so every hit was
// narrower than the car and a still car's box shrank cycle after cycle.
// The region now grows until the widest window of the band fits.
TEST_F(Redetect, AWideCarIsTriedWithWindowsAsWideAsItself) {
  Firing({0});
  const RectC box{300, 150, 80, 80};
  const int32_t margin = 80 * 15 / 100 + kW * 10 / 960;
  const RectC region{box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin};
  std::vector<RectC> hits;
  EXPECT_EQ(DetectTrack(hits, box, region, 0, det, 0), 0);
  int32_t widest = 0;
  for (const RectC& r : hits) widest = std::max(widest, r.width);
  EXPECT_GE(widest, box.width);
}

TEST_F(Redetect, HitsAreClippedAgainstTheFrameSizeInRegionCoordinates) {
  Firing({0});
  std::vector<RectC> hits;
  DetectTrack(hits, kBox, kRegion, 0, det, 0);  // prepares the region image
  hits.clear();
  const RectC scaled = kRegion;  // scale 1.0
  // A box of 19: the band of 85-130 % holds the 24-pixel window alone.
  const RectC box{110, 110, 19, 19};
  const int32_t n = SecondTrackDetect(hits, det, 0, SizeC{40, 40}, det.trackRoiBuf, box, scaled,
                                      1.0f, 0, 255, 0, 13);
  ASSERT_GT(n, 0);
  bool clipped = false;
  for (const RectC& r : hits) {
    EXPECT_EQ(r.width, std::min(24, 40 - r.x));
    EXPECT_EQ(r.height, std::min(24, 40 - r.y));
    clipped = clipped || r.width < 24;
  }
  EXPECT_TRUE(clipped);
}

// The window band is the box's share, each product cut toward zero, and
// its heights follow at the cascade's aspect, cut toward zero too. With
// the finer step the 24 x 22 cascade's windows are 24 x 22, 26 x 24,
// 29 x 27, 32 x 29, 35 x 32, 39 x 35 and 43 x 39.
TEST_F(Redetect, TheWindowBandIsTheBoxsShareCutTowardZero) {
  TestCascade narrow(true, 24, 22);
  Firing({});
  det.trackCascades[0] = narrow.cascade();
  std::vector<RectC> hits;
  DetectTrack(hits, kBox, kRegion, 0, det, 0);  // prepares the region image
  const struct {
    int32_t boxWidth;
    std::set<int32_t> widths;
  } cases[] = {
      // 85 % = 28 (28.05), 130 % = 42 (42.9).
      {33, {29, 32, 35, 39}},
      // 85 % = 19, raised to 24; 130 % = 29 (29.9), but 29 x 22 / 24 = 26
      // rows: the 29 x 27 window is too tall.
      {23, {24, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boxWidth);
    hits.clear();
    ASSERT_GT(SecondTrackDetect(hits, det, 0, SizeC{kW, kH}, det.trackRoiBuf,
                                RectC{110, 110, c.boxWidth, c.boxWidth}, kRegion, 1.0f, 0xFF, 255, 0, 13),
              0);
    std::set<int32_t> widths;
    for (const RectC& r : hits) widths.insert(r.width);
    EXPECT_EQ(widths, c.widths);
  }
}

// Beside the lane the windows step by 1.2: 24, 29 and 35 wide. A box of
// 30 pixels, or a wider one resampled to 30, is tried with the 35 as well
// as the 29; with windows of at most 115 % (34) every hit was narrower
// than the box, and a still car's box shrank on every cycle.
TEST_F(Redetect, BesideTheLaneAWindowAsWideAsTheBoxIsTried) {
  Firing({0});
  std::vector<RectC> hits;
  DetectTrack(hits, kBox, kRegion, 0, det, 0);  // prepares the region image
  for (const int32_t width : {30, 60, 80, 120}) {
    SCOPED_TRACE(width);
    hits.clear();
    ASSERT_GT(SecondTrackDetect(hits, det, 0, SizeC{kW, kH}, det.trackRoiBuf, RectC{110, 110, width, width},
                                kRegion, TrackScale(width), 0, 255, 0, 13),
              0);
    int32_t narrowest = width * 2, widest = 0;
    for (const RectC& r : hits) {
      narrowest = std::min(narrowest, r.width);
      widest = std::max(widest, r.width);
    }
    EXPECT_LE(narrowest, width);
    EXPECT_GE(widest, width);
  }
}

// Hits go back to frame pixels divided by the scale and cut toward zero:
// at 0.75 the windows 24, 29 and 35 become 32, 38 (38.7) and 46 (46.7)
// wide, and a window at column 2 starts at column 2 (2.7).
TEST_F(Redetect, HitsMapBackToTheFrameCutTowardZero) {
  Firing({0});
  std::vector<RectC> hits;
  DetectTrack(hits, kBox, kRegion, 0, det, 0);  // prepares the region image
  hits.clear();
  const RectC box{110, 110, 39, 39};  // band 24 (33 x 0.75) to 37 (50 x 0.75)
  ASSERT_GT(SecondTrackDetect(hits, det, 0, SizeC{kW, kH}, det.trackRoiBuf, box, kRegion, 0.75f, 0,
                              255, 0, 13),
            0);
  std::set<int32_t> widths, heights, columns;
  for (const RectC& r : hits) {
    widths.insert(r.width);
    heights.insert(r.height);
    columns.insert(r.x);
  }
  EXPECT_EQ(widths, (std::set<int32_t>{32, 38, 46}));
  EXPECT_EQ(heights, widths);
  EXPECT_TRUE(columns.count(2));
  EXPECT_FALSE(columns.count(3));
}

TEST_F(Redetect, APastedClassTemplateIsFoundByItsOwnCascade) {
  HaarDetector* handles[kCarClasses] = {};
  for (int c = 0; c < kCarClasses; ++c) {
    LoadDayCarCascade(handles[c], c);
    det.trackCascades[c] = handles[c]->cascade;
  }
  for (int cls : {0, 2, 4, 9, 13}) {
    SCOPED_TRACE(cls);
    const HaarTemplate& t = haarTemplates[kHaarPlateModelCount + cls];
    std::fill(frame.begin(), frame.end(), t.background);
    const int px = 300, py = 150;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) frame[(py + y) * kW + px + x] = t.pixels[y * t.width + x];
    const RectC box{px, py, t.width, t.height};
    // The margin puts the template on the scan grid (6 = 4 x 1.5).
    const RectC region{px - 6, py - 6, t.width + 12, t.height + 12};
    std::vector<RectC> hits;
    EXPECT_EQ(DetectTrack(hits, box, region, static_cast<uint8_t>(cls), det, 0), cls);
    bool atBox = false;
    for (const RectC& r : hits)
      atBox = atBox || (std::abs(r.x - 6) <= 2 && std::abs(r.y - 6) <= 2 && r.width == t.width);
    EXPECT_TRUE(atBox) << hits.size() << " hits";
  }
  for (HaarDetector*& h : handles) ReleaseHaarDetector(h);
}

// A car drawn four times its model's size and tracked at scale 1/4, in a
// region whose corner (370, 122) is off the resampling grid: the region
// image starts at frame pixel (368, 120), each of its pixels 4 frame pixels
// on. A hit window is the car or whole image pixels off it; counted from
// the region's corner instead, every hit sat 2 pixels right of and below
// such a place, and none could ever be the car.
TEST_F(Redetect, HitsStayOnTheResampledGridWhenTheRegionIsOffIt) {
  HaarDetector* handle = nullptr;
  LoadDayCarCascade(handle, 0);
  ASSERT_NE(handle, nullptr);
  det.trackCascades[0] = handle->cascade;
  const HaarTemplate& t = haarTemplates[kHaarPlateModelCount + 0];
  std::fill(frame.begin(), frame.end(), t.background);
  const int px = 400, py = 152, k = 4;
  for (int y = 0; y < t.height * k; ++y)
    for (int x = 0; x < t.width * k; ++x)
      frame[(py + y) * kW + px + x] = t.pixels[(y / k) * t.width + x / k];
  // 120 pixels wide: scale 1/4, and the drawn car is at the band's foot.
  const RectC box{px - 12, py, 120, t.height * k};
  const RectC region{370, 122, 200, t.height * k + 60};
  std::vector<RectC> hits;
  EXPECT_EQ(DetectTrack(hits, box, region, 0, det, 0), 0);
  EXPECT_FALSE(hits.empty());
  for (const RectC& r : hits) {
    EXPECT_EQ((r.x + region.x - px) % k, 0) << r.x + region.x << "," << r.y + region.y;
    EXPECT_EQ((r.y + region.y - py) % k, 0) << r.x + region.x << "," << r.y + region.y;
  }
  ReleaseHaarDetector(handle);
}

}  // namespace
