// The lane and warning stages together on the synthetic road.
#include <gtest/gtest.h>

#include <vector>

#include "front_fixture.h"
#include "lane_detect.h"
#include "road_scene.h"
#include "warn_pipeline.h"

namespace {

struct DriftRun {
  int firstPhase = -1;  // frame of the first 0x80
  int warning = -1;     // frame of the first 0xFF
  uint32_t lastPhaseMs = 0, warningMs = 0;  // 0x80 of the crossing that warned
  int otherSide = 0;  // frames with any output on the other side
};

class WarnRoad : public FrontFixture {
 protected:
  static inline uint32_t nowMs = 100000;
  static uint32_t Clock() { return nowMs; }
  RoadScene scene;
  std::vector<uint8_t> plane;
  uint32_t frame = 0;

  void SetUp() override { StartRoad(1280, 720); }

  void StartRoad(int width, int height) {
    FrontFixture::SetUp();
    scene = RoadScene{};
    frame = 0;
    in.width = scene.width = width;
    in.height = scene.height = height;
    Start();
    GetTimeofMsSource = Clock;
    plane.assign(static_cast<size_t>(scene.width) * scene.height, 0);
    WARN& w = warn();
    w.speed = 72.0f;
    w.speedValid = 1;
    w.fps = 30;
    w.laneSens = 1;
  }

  // One frame through the lane and the warning stage, 33 ms apart.
  void Step() {
    FASTTHREADDATA& f = thd.fast.data;
    scene.travelledMm = static_cast<float>(frame) * 666.0f;
    RenderRoad(scene, frame, plane.data(), nullptr);
    ++frame;
    nowMs += 33;
    f.warn.firstFrame = f.lane.firstFrame;
    f.track.firstFrame = f.lane.firstFrame;
    f.lane.frame = plane.data();
    LaneDetectImport(f.lane);
    WarnImport(f.warn, f.lane, f.track);
  }

  // Drives until both lines are learnt, then drifts `mmPerFrame` sideways
  // until the drifting side warns or `limit` frames have passed.
  DriftRun Drift(float mmPerFrame, int limit) {
    DriftRun run;
    // Settle on the lane first: the reference model and the angle means.
    for (int i = 0; i < 200; ++i) Step();
    EXPECT_TRUE(warn().bothLines);
    const LANESIDE& side = mmPerFrame < 0 ? warn().sideL : warn().sideR;
    const LANESIDE& other = mmPerFrame < 0 ? warn().sideR : warn().sideL;
    uint8_t prevWarn = 0;
    for (int i = 0; i < limit; ++i) {
      scene.offsetMm += mmPerFrame;
      Step();
      if (other.warn) ++run.otherSide;
      if (side.warn == 0x80 && prevWarn != 0x80) {
        if (run.firstPhase < 0) run.firstPhase = i;
        run.lastPhaseMs = nowMs;
      }
      prevWarn = side.warn;
      if (side.warn == 0xFF) {
        run.warning = i;
        run.warningMs = nowMs;
        break;
      }
    }
    return run;
  }
};

// On a straight road, at the smallest usual frame size and a large one,
// either drift warns after its first phase, and no bend cancels it.
TEST_F(WarnRoad, ADriftWarnsAfterTheFirstPhaseOnAStraightRoad) {
  struct Case {
    int width, height;
    float mmPerFrame;
  };
  const Case cases[] = {{1280, 720, -3.3f}, {1280, 720, 3.3f}, {640, 360, -3.3f}, {640, 360, 3.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.mmPerFrame);
    TearDown();
    StartRoad(c.width, c.height);
    const DriftRun run = Drift(c.mmPerFrame, 260);
    ASSERT_GE(run.firstPhase, 0);
    ASSERT_GT(run.warning, run.firstPhase);
    // Sensitivity 1: more than 2.5 s of crossing (near the start threshold a
    // crossing may end and start again).
    EXPECT_GT(run.warningMs - run.lastPhaseMs, 2500u);
    EXPECT_LE(run.warningMs - run.lastPhaseMs, 2500u + 2 * 33u);
    EXPECT_EQ(run.otherSide, 0);
    EXPECT_EQ(warn().laneIgnore, 0);
    EXPECT_EQ(warn().laneWarnOn, 0xFF);
  }
}

}  // namespace

namespace {

// A car ahead in the own lane closing at 30 km/h from 40 m while the own
// speed is a valid 60 km/h; its boxes come from the drawn truth with a
// fixed track id, as the tracker would hand them over.
class ApproachingCar : public FrontFixture {
 protected:
  static inline uint32_t nowMs = 200000;
  static uint32_t Clock() { return nowMs; }
};

TEST_F(ApproachingCar, RaisesTheCollisionWarningOnTheNearestCarAndHoldsIt) {
  Start();
  GetTimeofMsSource = Clock;
  RoadScene scene;
  scene.cars = {RoadCar{40000.0f, 0.0f, 1800}};
  std::vector<uint8_t> plane(static_cast<size_t>(scene.width) * scene.height);
  RoadTruth truth;
  FASTTHREADDATA& f = thd.fast.data;
  WARN& w = f.warn;
  w.speed = 60.0f;
  w.speedValid = 1;
  w.fps = 30;
  w.carSens = 1;
  int firstWarn = -1, shown = 0;
  float warnAtM = 0.0f;
  for (int i = 0; i < 110; ++i) {
    scene.cars[0].distanceMm = 40000.0f - 8333.0f * 0.033f * static_cast<float>(i);
    RenderRoad(scene, static_cast<uint32_t>(i), plane.data(), &truth);
    nowMs += 33;
    w.firstFrame = f.lane.firstFrame;
    f.lane.frame = plane.data();
    w.image = plane.data();
    LaneDetectImport(f.lane);
    w.carBoxes = truth.carBoxes;
    w.carIds = {7};
    w.carTypes = {2};
    w.carShow = {1};
    w.maxCarId = 7;
    WarnImport(w, f.lane, f.track);
    ASSERT_EQ(w.carDists.size(), 1u);
    const CARDISTTIMG& r = w.carRings[7];
    if (r.warnNow) {
      ++shown;
      if (firstWarn < 0) {
        firstWarn = i;
        warnAtM = scene.cars[0].distanceMm / 1000.0f;
        EXPECT_TRUE(r.nearest);
        EXPECT_EQ(w.nearFound, 0xFF);
        EXPECT_EQ(w.carIgnore, 0);
        EXPECT_LT(r.ttc, 6.0f);
      }
    }
  }
  // Not before a second of history; well before the car is near.
  ASSERT_GE(firstWarn, 29);
  // Closing at 8.3 m/s the threshold of about 3.8 s is reached near 32 m.
  EXPECT_GT(warnAtM, 20.0f);
  EXPECT_LT(warnAtM, 35.0f);
  // Held for fps cycles, released for one, raised again.
  EXPECT_GE(shown, 30);
}

}  // namespace
