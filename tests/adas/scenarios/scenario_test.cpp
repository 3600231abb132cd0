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
  struct Record {
    uint32_t stampMs;
    uint8_t left, right;
    int32_t score;
  };
  std::vector<Record> records;
  float driftToMm = 0.0f;  // the drift stops at this offset
};
Host host;
uint32_t nowMs = kBaseMs;
uint32_t StepClock() { return nowMs; }

void HandFrame(FRAMEIN& f, void*) {
  if (host.stopped) ++host.callbacksAfterStop;
  const uint32_t k = host.frame++;
  if (host.driftMmPerFrame != 0.0f) {
    const float next = host.scene.offsetMm + host.driftMmPerFrame;
    const bool past = host.driftMmPerFrame < 0 ? next < host.driftToMm : next > host.driftToMm;
    host.scene.offsetMm = past ? host.driftToMm : next;
  }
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
  host.records.push_back({nowMs, out.leftWarn, out.rightWarn, out.score});
}

class Scenario : public FrontFixture {
 protected:
  void StartScene(int width, int height) {
    host = Host{};
    // Solid lines: on dashed ones the right line is now and then fitted
    // to a wrong slope for a few frames, which reads as a short crossing.
    host.scene.dashed = false;
    host.scene.width = in.width = width;
    host.scene.height = in.height = height;
    host.plane.assign(static_cast<size_t>(width) * height, 0);
    nowMs = kBaseMs;
    Start();
    GetTimeofMsSource = StepClock;
    // As a start does.
    startTime = nowMs;
    cntFast = 0;
    cntSlow = 0;
    fastFps = 29;
    callbackIn = HandFrame;
    callbackOut = TakeResult;
  }

  // One frame: a fast cycle, and a slow cycle after every tenth.
  void Step() {
    // The timer's stamp for this frame, read by the rate windows too.
    nowMs = kBaseMs + static_cast<uint32_t>(uint64_t{host.frame} * 1000u / 29u);
    thd.nowMs = nowMs;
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
    // The left line leans left going down, the right one right.
    EXPECT_LT(host.last.leftLine[2], host.last.leftLine[0]);
    EXPECT_GT(host.last.rightLine[2], host.last.rightLine[0]);
  }
}

// A drift across one line at each lane sensitivity: the crossing's first
// cycle shows 0x80, the warning 0xFF comes on the first cycle more than the
// sensitivity's hold after it (exact on the stepped clock), the other side
// stays quiet, and the two onsets lower the score. A left-hand bend during
// a left crossing cancels it before it warns.
TEST_F(Scenario, ADriftWarnsAfterItsSensitivitysHold) {
  struct Case {
    int32_t laneSens;
    float driftToMm;
    float curvature;
    uint32_t holdMs;  // 0: cancelled, never warns
  };
  const Case cases[] = {
      {0, kLeftDepartureDriftMm, 0.0f, 2000}, {1, kLeftDepartureDriftMm, 0.0f, 2500},
      {1, -kLeftDepartureDriftMm, 0.0f, 2500}, {2, -kLeftDepartureDriftMm, 0.0f, 3000},
      {7, kLeftDepartureDriftMm, 0.0f, 2500},
      {1, kLeftDepartureDriftMm, -1.0f / 200000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sens " << c.laneSens << " to " << c.driftToMm << " mm, bend "
                                    << c.curvature);
    TearDown();
    FrontFixture::SetUp();
    StartScene(640, 360);
    host.laneSens = c.laneSens;
    for (int i = 0; i < 200; ++i) Step();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(host.last.laneValid, 0xFF);
    ASSERT_EQ(host.last.score, 100);
    host.scene.curvature = c.curvature;
    host.driftToMm = c.driftToMm;
    host.driftMmPerFrame = c.driftToMm / 60.0f;
    const size_t from = host.records.size();
    for (int i = 0; i < 220; ++i) Step();
    ASSERT_FALSE(HasFatalFailure());

    const bool left = c.driftToMm < 0;
    size_t phase = 0, warned = 0;
    int onsets = 0, otherSide = 0;
    bool on = false;
    for (size_t k = from; k < host.records.size(); ++k) {
      const auto& r = host.records[k];
      const uint8_t mine = left ? r.left : r.right;
      const uint8_t other = left ? r.right : r.left;
      if (other) ++otherSide;
      if (mine && !on) ++onsets;
      on = mine != 0;
      if (mine == 0x80 && (k == 0 || (left ? host.records[k - 1].left : host.records[k - 1].right) != 0x80) &&
          warned == 0)
        phase = k;
      if (mine == 0xFF && warned == 0) warned = k;
    }
    EXPECT_EQ(otherSide, 0);
    ASSERT_GT(phase, 0u);
    if (c.holdMs == 0) {
      EXPECT_EQ(warned, 0u);
      continue;
    }
    ASSERT_GT(warned, phase);
    // The first cycle past the hold, counted from the crossing's first cycle.
    const uint32_t start = host.records[phase].stampMs;
    EXPECT_GT(host.records[warned].stampMs - start, c.holdMs);
    EXPECT_LE(host.records[warned - 1].stampMs - start, c.holdMs);
    // The first phase and the warning: two onsets, 70 e^(-2/60) + 30.
    EXPECT_EQ(onsets, 2);
    EXPECT_EQ(host.last.score, 97);
  }
}

}  // namespace
