// Whole-library scenarios on the synthetic road, stepped in-process: the
// host callbacks hand rendered frames, the clock moves 34 or 35 ms a frame
// (stamp k = floor(k * 1000 / 29)), one fast cycle per frame and one slow
// cycle per ten, so every expectation is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../front/front_fixture.h"
#include "road_scene.h"

namespace {

constexpr uint32_t kBaseMs = 500000;

// What the host hands this frame and what it got back.
struct Host {
  RoadScene scene;
  std::vector<uint8_t> plane;
  std::vector<uint8_t> odd;  // a frame of another size
  uint32_t frame = 0;        // frames handed so far
  float driftMmPerFrame = 0.0f;
  float speedMs = 20.0f;  // 72 km/h
  int32_t laneSens = 1;
  bool image = true;
  bool wrongSize = false;
  int results = 0;
  int callbacksAfterStop = 0;
  bool stopped = false;
  ADASOUT last{};
};
Host host;
uint32_t nowMs = kBaseMs;
uint32_t StepClock() { return nowMs; }

void HandFrame(FRAMEIN& f, void*) {
  if (host.stopped) ++host.callbacksAfterStop;
  const uint32_t k = host.frame++;
  nowMs = kBaseMs + static_cast<uint32_t>(uint64_t{k} * 1000u / 29u);
  host.scene.offsetMm += host.driftMmPerFrame;
  host.scene.travelledMm = static_cast<float>(k) * 690.0f;
  f.image = nullptr;
  f.width = host.scene.width;
  f.height = host.scene.height;
  if (host.wrongSize) {
    f.width = host.scene.width / 2;
    f.height = host.scene.height / 2;
    host.odd.assign(static_cast<size_t>(f.width) * f.height, 90);
    f.image = host.odd.data();
  } else if (host.image) {
    RenderRoad(host.scene, k, host.plane.data(), nullptr);
    f.image = host.plane.data();
  }
  f.speed = host.speedMs;
  f.speedValid = 1;
  f.laneSens = host.laneSens;
  f.carSens = 1;
  f.lightLevel = 200;
}

void TakeResult(ADASOUT& out, void*) {
  if (host.stopped) ++host.callbacksAfterStop;
  ++host.results;
  host.last = out;
}

class Scenario : public FrontFixture {
 protected:
  void StartScene(int width, int height) {
    host = Host{};
    host.scene.width = in.width = width;
    host.scene.height = in.height = height;
    host.plane.assign(static_cast<size_t>(width) * height, 0);
    nowMs = kBaseMs;
    Start();
    GetTimeofMsSource = StepClock;
    fastFps = 29;
    callbackIn = HandFrame;
    callbackOut = TakeResult;
  }

  // One frame: a fast cycle, and a slow cycle after every tenth.
  void Step() {
    ASSERT_TRUE(FastCycle());
    if (host.frame % 10 == 0) SlowCycle();
  }

};

// Straight road at the smallest usual size and a large one: the lane is
// found, the lines lie on the drawn markings, nothing warns, score stays 100.
TEST_F(Scenario, AStraightRoadGivesAValidLaneWithoutWarnings) {
  const std::pair<int, int> sizes[] = {{640, 360}, {1280, 720}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    TearDown();
    FrontFixture::SetUp();
    StartScene(width, height);
    int validAt = -1, warnings = 0, lowScore = 0;
    for (int i = 0; i < 240; ++i) {
      Step();
      if (HasFatalFailure()) return;
      if (host.last.laneValid == 0xFF && validAt < 0) validAt = i;
      if (host.last.leftWarn || host.last.rightWarn) ++warnings;
      if (host.last.score != 100) ++lowScore;
    }
    EXPECT_EQ(host.results, 240);
    ASSERT_GE(validAt, 0);
    EXPECT_LT(validAt, 150);
    EXPECT_EQ(host.last.laneValid, 0xFF);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(lowScore, 0);
    EXPECT_EQ(host.last.carCount, 0);
    // The left line leans left going down, the right one right.
    EXPECT_LT(host.last.leftLine[2], host.last.leftLine[0]);
    EXPECT_GT(host.last.rightLine[2], host.last.rightLine[0]);
  }
}

}  // namespace
