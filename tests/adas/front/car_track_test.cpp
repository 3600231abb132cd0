// Vehicle tracking: numbering and merging of detections with the tracks,
// the shadow adjustment of the lower edge, the tracking cycle and the level
// image cut.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "adas_alloc.h"
#include "adas_records.h"
#include "car_regions.h"
#include "car_track.h"
#include "haar_models.h"
#include "haar_scan.h"
#include "lbp_engine.h"
#include "road_scene.h"
#include "test_cascades.h"

namespace {

bool SameRect(const RectC& a, const RectC& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string Str(const RectC& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

class Tracking : public ::testing::Test {
 protected:
  CARDETECTOR det{};
  WARN warn{};
  LINEPAIR lane{};
  std::vector<uint8_t> frame;
  void SetUp() override {
    det.width = 640;
    det.height = 360;
    std::mt19937 rng(11);
    frame.resize(640 * 360);
    for (uint8_t& p : frame) p = static_cast<uint8_t>(60 + rng() % 140);
    det.image = frame.data();
  }
  void TearDown() override {
    AdasAllocFails = nullptr;
    FreeNull(det.matchFlags);
    FreeNull(det.idUsed);
    FreeNull(det.rowScores);
    FreeNull(det.trackRoiBuf);
    FreeNull(det.trackColTable);
    FreeNull(det.colTable);
    FreeNull(det.level0.buffer);
    FreeNull(det.level2.buffer);
    for (ROCPS& s : carHaarMemT.rocps)
      for (MatC** m : {&s.chan0Sum, &s.chan1Sum, &s.graySqSum, &s.graySum, &s.chan0Img, &s.chan1Img})
        ReleaseMatC(m);
    carHaarMemT.work = ROCPS{};
  }
  void Tracks(std::vector<RectC> boxes, std::vector<uint16_t> ids) {
    det.trackBoxes = boxes;
    det.trackIds = ids;
    det.trackClasses.assign(boxes.size(), 4);
    det.trackMaxId = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
  }
  void Detected(std::vector<RectC> boxes) {
    det.detBoxes = boxes;
    det.detClasses.assign(boxes.size(), 0);
  }
  void Cascades(bool fire) {
    for (int c = 0; c < kCarClasses; ++c)
      det.trackCascades[c] = (fire ? AlwaysFireCascade() : NeverFireCascade()).cascade();
  }
  // Loads every day class's cascade as the tracker's; the caller releases
  // them.
  void TrackWithDayCascades(HaarDetector* (&cascades)[kHaarDayClassCount]) {
    for (int c = 0; c < kHaarDayClassCount; ++c) {
      LoadDayCarCascade(cascades[c], c);
      ASSERT_NE(cascades[c], nullptr);
      det.trackCascades[c] = cascades[c]->cascade;
    }
  }
  // Draws the scene's one car, hands its box over as a detection of class
  // cls and tracks it for 40 cycles on that fixed frame: the box keeps the
  // drawn car's width, its centre and its class.
  void TrackDrawnCarOnAFixedFrame(const RoadScene& scene, uint8_t cls) {
    RoadTruth truth;
    RenderRoad(scene, 0, frame.data(), &truth);
    const RectC drawn = truth.carBoxes.at(0);
    det.trackBoxes.clear();
    det.trackClasses.clear();
    det.trackIds.clear();
    Detected({drawn});
    det.detClasses = {cls};
    for (int cycle = 0; cycle < 40; ++cycle) {
      CarTrackImport(det, lane, warn);
      ASSERT_EQ(det.trackBoxes.size(), 1u) << "cycle " << cycle;
      const RectC& b = det.trackBoxes[0];
      EXPECT_NEAR(b.width, drawn.width, drawn.width * 0.1f) << "cycle " << cycle << ": " << Str(b);
      EXPECT_NEAR(b.x + b.width / 2, drawn.x + drawn.width / 2, drawn.width * 0.1f) << "cycle " << cycle;
      EXPECT_EQ(det.trackClasses[0], cls) << "cycle " << cycle;
    }
  }
};

TEST_F(Tracking, NewVehiclesAreNumberedAndALoneOneAlternates) {
  Detected({{100, 100, 50, 40}, {300, 100, 50, 40}});
  UpdateBeforeTrack(det);
  EXPECT_EQ(det.detIds, (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(det.detMaxId, 1);
  for (uint16_t expect : {1, 0, 1}) {
    Detected({{100, 100, 50, 40}});
    UpdateBeforeTrack(det);
    EXPECT_EQ(det.detIds, (std::vector<uint16_t>{expect}));
  }
}

TEST_F(Tracking, AVehicleOnItsTrackKeepsItsIdAndMovesAFifthBack) {
  Tracks({{100, 100, 50, 40}}, {3});
  Detected({{110, 100, 50, 40}});
  UpdateBeforeTrack(det);
  EXPECT_EQ(det.detIds, (std::vector<uint16_t>{3}));
  EXPECT_EQ(det.detClasses, (std::vector<uint8_t>{4}));
  EXPECT_TRUE(SameRect(det.detBoxes[0], RectC{108, 100, 50, 40})) << Str(det.detBoxes[0]);
}

TEST_F(Tracking, MergeTable) {
  struct Case {
    const char* what;
    std::vector<RectC> tracks;
    std::vector<uint16_t> trackIds;
    std::vector<RectC> found;
    std::vector<uint16_t> ids;  // of the merged list: found vehicles, then carried tracks
  };
  const Case cases[] = {
      {"new ids lowest then highest free, untouched tracks carried",
       {{100, 100, 50, 40}, {500, 100, 50, 40}}, {0, 2},
       {{300, 200, 50, 40}, {300, 300, 40, 30}}, {1, 4, 0, 2}},
      {"touched with overlap 0.6 or less: a new id, the track ends",
       {{100, 100, 50, 40}}, {3}, {{120, 100, 50, 40}}, {0}},
      {"the highest free id may not pass 1024",
       {{100, 100, 50, 40}, {500, 100, 50, 40}}, {0, 1024},
       {{300, 200, 50, 40}, {300, 300, 40, 30}}, {1, 2, 0, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tracks(c.tracks, c.trackIds);
    Detected(c.found);
    UpdateBeforeTrack(det);
    EXPECT_EQ(det.detIds, c.ids);
    EXPECT_EQ(det.detBoxes.size(), c.ids.size());
  }
}

TEST_F(Tracking, WithoutMergeBuffersThePreviousTracksGoOnWithTheirIds) {
  Tracks({{100, 100, 50, 40}, {500, 100, 50, 40}}, {5, 7});
  Detected({{300, 200, 50, 40}});
  AdasAllocFails = [](size_t) { return true; };
  UpdateBeforeTrack(det);
  EXPECT_EQ(det.detIds, (std::vector<uint16_t>{5, 7}));
  EXPECT_EQ(det.detMaxId, 7);
  ASSERT_EQ(det.detBoxes.size(), 2u);
  EXPECT_TRUE(SameRect(det.detBoxes[1], RectC{500, 100, 50, 40}));
}

TEST(ShadowEdge, TheLowerEdgeMovesToTheShadowRow) {
  constexpr int W = 640, H = 360;
  std::vector<uint8_t> img(W * H, 120);
  // A dark shadow band from row 158 down.
  for (int y = 158; y < 176; ++y) std::memset(&img[y * W], 20, W);
  std::vector<uint8_t> flat(W * H, 120);
  std::vector<int32_t> scores(H);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* image;
    RectC box, expect;
  };
  const Case cases[] = {
      // Rows 142..163 are scored; 158 is the first from 163 up above the mean.
      {"over the shadow", &img, {200, 100, 80, 60}, {200, 98, 80, 59}},
      {"40 wide is left alone", &img, {200, 100, 40, 60}, {200, 100, 40, 60}},
      // No row above the mean: 163 - 6 - 1 = 156.
      {"flat road", &flat, {200, 100, 80, 60}, {200, 96, 80, 58}},
      // The band would end at row 360 > H - 2.
      {"band below the frame", &img, {200, 297, 80, 60}, {200, 297, 80, 60}},
      // Five times taller than wide: the search range (280..305) reaches above
      // the scored band (285..305); rows above it are not read.
      {"tall box", &flat, {200, 50, 50, 250}, {200, 29, 50, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RectC> boxes{c.box};
    AdjustDnBoxes(c.image->data(), SizeC{W, H}, boxes, scores.data());
    EXPECT_TRUE(SameRect(boxes[0], c.expect)) << Str(boxes[0]);
  }
}

TEST_F(Tracking, ACycleFollowsFoundVehiclesAndDropsLostAndDuplicateOnes) {
  Cascades(true);
  Detected({{100, 100, 24, 24}, {104, 102, 24, 24}, {400, 150, 24, 24}});
  CarTrackImport(det, lane, warn);
  // The second converges on the first and is dropped.
  ASSERT_EQ(det.trackBoxes.size(), 2u);
  EXPECT_EQ(det.trackIds, (std::vector<uint16_t>{0, 2}));
  EXPECT_EQ(det.trackMaxId, 2);
  EXPECT_EQ(det.trackShow, (std::vector<uint8_t>{0xFF, 0xFF}));
  for (const RectC& b : det.trackBoxes) {
    EXPECT_GT(b.width, 0);
    EXPECT_LT(b.x, 420);
  }
  // The tracks are the next cycle's list and keep their ids.
  EXPECT_EQ(det.detIds, det.trackIds);
  CarTrackImport(det, lane, warn);
  EXPECT_EQ(det.trackIds, (std::vector<uint16_t>{0, 2}));

  Cascades(false);
  CarTrackImport(det, lane, warn);
  EXPECT_TRUE(det.trackBoxes.empty());
  EXPECT_TRUE(det.detBoxes.empty());
  EXPECT_EQ(det.trackMaxId, 0);
}

// A day car drawn once and tracked over and over on that fixed frame,
// starting from the box the detection hands over: the box keeps the drawn
// car's width. With a search region too tight for windows as wide as the
// car, and models that took windows a fifth narrower than the car, the box
// shrank a little every cycle to about three quarters of the car.
TEST_F(Tracking, ATrackedDayCarKeepsItsDrawnWidthOnAFixedFrame) {
  struct Case {
    int cls;
    float distanceM;
    float lateralM;
  };
  const Case cases[] = {{0, 10.0f, 0.0f}, {0, 15.0f, 0.0f}, {0, 25.0f, 0.0f}, {1, 15.0f, 0.0f},
                        {0, 15.0f, 3.6f}, {2, 20.0f, 0.0f}, {5, 20.0f, 0.0f}};
  HaarDetector* cascades[kHaarDayClassCount] = {};
  ASSERT_NO_FATAL_FAILURE(TrackWithDayCascades(cascades));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " at " << c.distanceM << " m, " << c.lateralM
                                    << " m aside");
    RoadScene scene;
    scene.cars = {RoadCar{c.distanceM * 1000.0f, c.lateralM * 1000.0f, 1800, c.cls}};
    TrackDrawnCarOnAFixedFrame(scene, static_cast<uint8_t>(c.cls));
  }
  for (HaarDetector*& d : cascades) ReleaseHaarDetector(d);
}

// A day car drawn nearer on every frame, as a car closing in at 30 and
// 60 km/h is seen at 29 frames a second, tracked from the box the detection
// hands over: the box grows with the car and stays within a tenth of it.
// With windows of only 85-115 % of the box, all of which the models pass on
// a car a little wider than the box, the mean of the hits stayed where the
// box was: 0.77 of the car after 20 frames at 60 km/h, 0.7 by 8 m.
TEST_F(Tracking, ATrackedDayCarFollowsACarClosingIn) {
  struct Case {
    int cls;
    float fromM, toM, closingKmh;
  };
  const Case cases[] = {{0, 25.0f, 8.0f, 60.0f}, {0, 20.0f, 10.0f, 30.0f}, {2, 20.0f, 8.0f, 60.0f}};
  HaarDetector* cascades[kHaarDayClassCount] = {};
  ASSERT_NO_FATAL_FAILURE(TrackWithDayCascades(cascades));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " closing at " << c.closingKmh << " km/h");
    RoadScene scene;
    RoadTruth truth;
    const float stepM = c.closingKmh / 3.6f / 29.0f;
    scene.cars = {RoadCar{c.fromM * 1000.0f, 0.0f, 1800, c.cls}};
    RenderRoad(scene, 0, frame.data(), &truth);
    det.trackBoxes.clear();
    det.trackClasses.clear();
    det.trackIds.clear();
    Detected({truth.carBoxes.at(0)});
    det.detClasses = {static_cast<uint8_t>(c.cls)};
    int cycle = 0;
    for (float d = c.fromM - stepM; d > c.toM; d -= stepM, ++cycle) {
      scene.cars[0].distanceMm = d * 1000.0f;
      RenderRoad(scene, 0, frame.data(), &truth);
      const RectC drawn = truth.carBoxes.at(0);
      CarTrackImport(det, lane, warn);
      ASSERT_EQ(det.trackBoxes.size(), 1u) << "at " << d << " m";
      const RectC& b = det.trackBoxes[0];
      EXPECT_NEAR(b.width, drawn.width, drawn.width * 0.1f) << "at " << d << " m: " << Str(b);
      EXPECT_NEAR(b.x + b.width / 2, drawn.x + drawn.width / 2, drawn.width * 0.1f) << "at " << d << " m";
    }
    EXPECT_GT(cycle, 15);
  }
  for (HaarDetector*& d : cascades) ReleaseHaarDetector(d);
}

// The same for a tail-light car at night, tracked with the night models.
// The night scan's feature image has no codes along the search image's
// edges (up to eleven columns at the right); with the region cut tight
// about the box, only windows narrower than the car were found, the box
// shrank to the 30-pixel target, under three quarters of the car, and some
// cars were lost.
TEST_F(Tracking, ATrackedNightCarKeepsItsDrawnWidthOnAFixedFrame) {
  struct Case {
    uint8_t cls;
    float distanceM;
    float lateralM;
  };
  const Case cases[] = {{31, 8.0f, 0.0f},  {31, 12.0f, 3.6f}, {31, 20.0f, 0.0f}, {31, 30.0f, 0.0f},
                        {32, 10.0f, 0.0f}, {32, 15.0f, 3.6f}, {32, 25.0f, 0.0f}};
  det.lbpContext = qkInitialLBPContext(640, 480, nullptr, 4);
  ASSERT_NE(det.lbpContext, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << int{c.cls} << " at " << c.distanceM << " m, "
                                    << c.lateralM << " m aside");
    RoadScene scene;
    scene.night = true;
    scene.cars = {RoadCar{c.distanceM * 1000.0f, c.lateralM * 1000.0f, 1800}};
    TrackDrawnCarOnAFixedFrame(scene, c.cls);
  }
  qkReleaseLBPContext(det.lbpContext);
  det.lbpContext = nullptr;
}

TEST_F(Tracking, TracksFarFromTheLearntRowAreNotShown) {
  Cascades(true);
  det.vanishLearned = det.vanishByCars = 0xFF;
  det.vanishRow = 150;
  // Shown rows: bottom >= 150 - 53 and top <= 150 + 66.
  Detected({{100, 20, 24, 24}, {300, 150, 24, 24}, {500, 250, 24, 24}});
  CarTrackImport(det, lane, warn);
  ASSERT_EQ(det.trackShow.size(), 3u);
  EXPECT_EQ(det.trackShow, (std::vector<uint8_t>{0, 0xFF, 0}));
}

TEST_F(Tracking, LevelImagesAreCutFromTheFrame) {
  det.firstFrame = 0;
  InitialCarDetector(lane, det);
  CreatCarDetectMem(det);
  det.level0.buffer = static_cast<uint8_t*>(malloc(det.level0.rows * det.level0.cols));
  GetCarDetectFrame(det, 0);
  EXPECT_EQ(det.colTableSize, det.level0.cols);
  for (int r : {0, det.level0.rows - 1})
    EXPECT_EQ(memcmp(det.level0.buffer + r * det.level0.cols,
                     frame.data() + (det.region0.top + r) * 640 + det.region0.left, det.level0.cols),
              0);
  // Level 2 at 0.3: every 10 / 3 pixels.
  det.level2.buffer = static_cast<uint8_t*>(malloc(det.level2.rows * det.level2.cols));
  GetCarDetectFrame(det, 2);
  EXPECT_EQ(det.level2.buffer[0], frame[0]);
  EXPECT_EQ(det.level2.buffer[det.level2.cols + 1], frame[3 * 640 + 3]);
  // No buffer: nothing is written, nothing breaks.
  GetCarDetectFrame(det, 1);
  GetCarDetectFrame(det, 3);
}

}  // namespace

