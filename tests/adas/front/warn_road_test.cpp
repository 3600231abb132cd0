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
  uint32_t firstPhaseMs = 0, warningMs = 0;
  int otherSide = 0;  // frames with any output on the other side
};

// 1280 x 720: at 360 rows the bend test's limits are about one lane-image
// pixel and straight markings read as bent now and then.
class WarnRoad : public FrontFixture {
 protected:
  static inline uint32_t nowMs = 100000;
  static uint32_t Clock() { return nowMs; }
  RoadScene scene;
  std::vector<uint8_t> plane;
  uint32_t frame = 0;

  void SetUp() override {
    FrontFixture::SetUp();
    in.width = scene.width = 1280;
    in.height = scene.height = 720;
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
    for (int i = 0; i < limit; ++i) {
      scene.offsetMm += mmPerFrame;
      Step();
      if (other.warn) ++run.otherSide;
      if (side.warn == 0x80 && run.firstPhase < 0) {
        run.firstPhase = i;
        run.firstPhaseMs = nowMs;
      }
      if (side.warn == 0xFF) {
        run.warning = i;
        run.warningMs = nowMs;
        break;
      }
    }
    return run;
  }
};

TEST_F(WarnRoad, ALeftDriftWarnsAfterTheFirstPhase) {
  {
    const DriftRun run = Drift(-3.3f, 260);
    ASSERT_GE(run.firstPhase, 0);
    ASSERT_GT(run.warning, run.firstPhase);
    // Sensitivity 1: more than 2.5 s of crossing.
    EXPECT_GT(run.warningMs - run.firstPhaseMs, 2500u);
    EXPECT_LE(run.warningMs - run.firstPhaseMs, 2500u + 2 * 33u);
    EXPECT_EQ(run.otherSide, 0);
    EXPECT_EQ(warn().laneIgnore, 0);
    EXPECT_EQ(warn().laneWarnOn, 0xFF);
  }
}

}  // namespace
