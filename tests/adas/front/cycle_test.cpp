/*
 * Drives the front pipeline's cycles against a scripted host: callbackIn fills a frame and sensor
 * inputs from the global Scene and moves the fake clock, and callbackOut keeps each delivered
 * result. SetUp resets Scene, calls Start and installs both callbacks with the address of userTag
 * as the user pointer, so any call arriving with another pointer is counted in badUser. The tests
 * call FastCycle, SlowCycle, the hand-overs GetDataSlow and PutDataSlow, and ChooseRates directly,
 * then read the thread records in thd, the rate globals and warn().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "car_track.h"
#include "front_fixture.h"

namespace {

// A host that answers callbackIn from this scene and keeps every result.
struct Scene {
  std::vector<uint8_t> frame;
  int width = 640;
  int height = 360;
  bool image = true;
  // How far callbackIn moves fakeNowMs, so it sets the length the cycle appears to take.
  uint32_t cycleMs = 5;  // clock advance inside callbackIn
  float speed = 10.0f;
  int32_t speedValid = 1;
  int32_t detectHold = 0;
  int inCalls = 0;
  int outCalls = 0;
  int badUser = 0;
  ADASOUT last{};
  // Copied inside callbackOut so the test can compare the table's contents after the cycle has
  // returned.
  std::vector<uint16_t> savedTable;  // copied during callbackOut
};
// The callbacks capture nothing, so they reach the scene through this global, which SetUp resets
// for each test.
Scene scene;
// Only its address is used, as the user pointer both callbacks check.
int userTag;

class Cycles : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    scene = Scene{};
    Start();
    ddv = reinterpret_cast<void**>(&userTag);
    callbackIn = [](FRAMEIN& f, void* user) {
      if (user != &userTag) ++scene.badUser;
      ++scene.inCalls;
      // Every pixel holds the call count, so a buffer later shows which frame it came from.
      scene.frame.assign(static_cast<size_t>(scene.width) * scene.height,
                         static_cast<uint8_t>(scene.inCalls));
      f.image = scene.image ? scene.frame.data() : nullptr;
      f.width = scene.width;
      f.height = scene.height;
      f.speed = scene.speed;
      f.speedValid = scene.speedValid;
      f.detectHold = scene.detectHold;
      f.extStill = 1;
      f.carSens = 2;
      f.laneSens = 1;
      f.lightLevel = 77;
      fakeNowMs += scene.cycleMs;
    };
    callbackOut = [](ADASOUT& out, void* user) {
      if (user != &userTag) ++scene.badUser;
      ++scene.outCalls;
      scene.last = out;
      scene.savedTable.clear();
      // Copied only when a save is asked for and the table pointer is non-null; its size is rows
      // times columns.
      if (out.saveRequest && out.saveWidthTable)
        scene.savedTable.assign(out.saveWidthTable,
                                out.saveWidthTable + out.saveTableRows * out.saveTableCols);
    };
  }
};

TEST_F(Cycles, ACycleLongerThan100msIsFollowedByExactlyOneSkippedCycle) {
  // The limit is strict: 100 ms gives no skip and 101 ms does; 20 ms gives none and 5000 ms gives
  // exactly one.
  const std::pair<uint32_t, bool> cases[] = {{100, false}, {101, true}, {20, false}, {5000, true}};
  for (const auto& [ms, skip] : cases) {
    scene.inCalls = scene.outCalls = 0;
    scene.cycleMs = ms;
    ASSERT_TRUE(FastCycle());
    EXPECT_EQ(thd.fast.data.cycleMs, ms);
    EXPECT_EQ(thd.fast.data.skipNext, skip ? 1 : 0) << ms;
    scene.cycleMs = 5;
    ASSERT_TRUE(FastCycle());
    // After a long cycle the next FastCycle still returns true but calls neither callback, so both
    // counts stay at 1.
    EXPECT_EQ(scene.inCalls, skip ? 1 : 2) << ms;
    EXPECT_EQ(scene.outCalls, skip ? 1 : 2) << ms;
    ASSERT_TRUE(FastCycle());
    EXPECT_EQ(scene.inCalls, skip ? 2 : 3) << ms;
    EXPECT_EQ(thd.fast.data.skipNext, 0);
  }
  EXPECT_EQ(scene.badUser, 0);
}

TEST_F(Cycles, ACycleWithoutImageStillDeliversAnEmptyResult) {
  scene.image = false;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FastCycle());
  EXPECT_EQ(scene.outCalls, 3);
  EXPECT_EQ(scene.last.laneValid, 0);
  EXPECT_EQ(scene.last.carCount, 0);
  // An empty result still carries a score of 100.
  EXPECT_EQ(scene.last.score, 100);
  EXPECT_EQ(scene.last.plateCount, 0);
  EXPECT_EQ(scene.last.plates, nullptr);
  // The lane stage never ran, so the first-frame flag is still up.
  EXPECT_EQ(thd.fast.data.lane.firstFrame, 0xFF);

  SlowCycle();
  EXPECT_EQ(thd.slow.data.noImage, 0xFF);
  EXPECT_EQ(thd.slow.data.detect.image, nullptr);
}

TEST_F(Cycles, AFrameOfAnotherSizeCountsAsNoImage) {
  struct Case {
    int width, height;
    bool taken;
  };
  // Only exactly 640 x 360 is taken; one extra row is enough to refuse the frame.
  const Case cases[] = {{640, 360, true}, {800, 450, false}, {320, 180, false}, {640, 361, false}};
  for (const Case& c : cases) {
    scene.width = c.width;
    scene.height = c.height;
    ASSERT_TRUE(FastCycle());
    EXPECT_EQ(thd.fast.data.image != nullptr, c.taken) << c.width << "x" << c.height;
    EXPECT_EQ(thd.fast.data.warn.image != nullptr, c.taken);
    // The hand-over never copies more than the slow buffer holds.
    SlowCycle();
    EXPECT_EQ(thd.slow.data.noImage, c.taken ? 0 : 0xFF);
    if (c.taken) {
      // Pixel 1000 holds the latest call count, showing the slow buffer got the newest frame.
      EXPECT_EQ(thd.slow.data.image[1000], static_cast<uint8_t>(scene.inCalls));
    }
  }
  EXPECT_EQ(scene.outCalls, 4);
}

TEST_F(Cycles, FrameInputsReachTheRecords) {
  struct Case {
    float speed;
    int32_t valid;
    int32_t expectValid;
  };
  // Speed is valid only when the flag is nonzero and the value finite; NaN or either infinity
  // clears it even with a flag of 1 or 5.
  const Case cases[] = {
      {10.0f, 1, 1},
      {-2.0f, 1, 1},  // finite values count as given
      {10.0f, 0, 0},
      {std::numeric_limits<float>::quiet_NaN(), 1, 0},
      {std::numeric_limits<float>::infinity(), 1, 0},
      {-std::numeric_limits<float>::infinity(), 5, 0},
  };
  for (const Case& c : cases) {
    scene.speed = c.speed;
    scene.speedValid = c.valid;
    scene.detectHold = 3;
    ASSERT_TRUE(FastCycle());
    const WARN& w = warn();
    EXPECT_EQ(w.speedValid, c.expectValid) << c.speed;
    if (std::isfinite(c.speed)) {
      // The speed is stored times 3.6, so 10 becomes 36.
      EXPECT_FLOAT_EQ(w.speed, c.speed * 3.6f);
    }
    EXPECT_EQ(w.extStill, 1);
    EXPECT_EQ(w.carSens, 2);
    EXPECT_EQ(w.laneSens, 1);
    EXPECT_EQ(thd.fast.data.track.lightLevel, 77);
    // One detectHold from the host reaches both the fast and the slow record.
    EXPECT_EQ(thd.fast.detectHold.load(), 3);
    EXPECT_EQ(thd.slow.detectHold.load(), 3);
    EXPECT_EQ(thd.fast.data.lane.frame, scene.frame.data());
    EXPECT_EQ(thd.fast.data.track.image, scene.frame.data());
  }
}

TEST_F(Cycles, WithoutCallbacksCyclesRunWithoutFrameOrDelivery) {
  callbackIn = nullptr;
  callbackOut = nullptr;
  ASSERT_TRUE(FastCycle());
  EXPECT_EQ(thd.fast.data.image, nullptr);
  EXPECT_EQ(warn().frameCount, 1u);
}

TEST_F(Cycles, FrameCountWrapsPastFourBillionToOne) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 1}, {17999, 18000}, {3999999999u, 4000000000u}, {4000000000u, 1}};
  for (const auto& [before, after] : cases) {
    warn().frameCount = before;
    ASSERT_TRUE(FastCycle());
    EXPECT_EQ(warn().frameCount, after) << before;
  }
}

TEST_F(Cycles, FirstFrameFlagsFollowTheLaneRecordOneCycleLate) {
  ASSERT_TRUE(FastCycle());
  // Copied before the lane stage, which clears its own flag on the first frame.
  EXPECT_EQ(thd.fast.data.lane.firstFrame, 0);
  // These were copied from the lane flag before the lane stage cleared it, so they drop to 0 only
  // on the next cycle.
  EXPECT_EQ(thd.fast.data.track.firstFrame, 0xFF);
  EXPECT_EQ(thd.fast.data.plate.firstFrame, 0xFF);
  EXPECT_EQ(warn().firstFrame, 0xFF);
  ASSERT_TRUE(FastCycle());
  EXPECT_EQ(thd.fast.data.track.firstFrame, 0);
  EXPECT_EQ(thd.fast.data.plate.firstFrame, 0);
  EXPECT_EQ(warn().firstFrame, 0);

  // Detection cycles count only once the first frame is past.
  cntSlow = 0;
  SlowCycle();
  EXPECT_EQ(thd.slow.data.detect.firstFrame, 0);
  EXPECT_EQ(cntSlow.load(), 1u);
}

TEST_F(Cycles, RatesAreChosenFromTheTrackedCars) {
  struct Case {
    int cars;
    int32_t vanishByCars;
    bool plateNear;
    int32_t slow;
    float track;
  };
  // No cars gives slow 2 and track 15; vanishByCars lifts slow to 3; one or two cars give 3 and
  // 20; three or more give 2 and 20; a near plate gives 7 and 20.
  const Case cases[] = {{0, 0, false, 2, 15.0f}, {0, 0xFF, false, 3, 15.0f},
                        {1, 0, false, 3, 20.0f}, {2, 0xFF, false, 3, 20.0f},
                        {3, 0, false, 2, 20.0f}, {7, 0, false, 2, 20.0f},
                        {0, 0, true, 7, 20.0f}};
  for (const Case& c : cases) {
    WARN w{};
    w.carBoxes.resize(c.cars);
    CARDETECTOR t{};
    t.vanishByCars = c.vanishByCars;
    PLATEDETECTOR p{};
    p.nearFound = p.nearClose = c.plateNear ? 0xFF : 0;
    fastFps = 29;
    ChooseRates(w, t, p);
    EXPECT_EQ(maxSlowFps.load(), c.slow) << c.cars;
    EXPECT_FLOAT_EQ(maxTrackFps.load(), c.track) << c.cars;
    // The tracking credit per cycle is the asked rate over the measured one, for example 20 / 29,
    // about 0.69.
    EXPECT_FLOAT_EQ(trackStep, c.track / 29.0f);
  }
  // A measured rate of 0 leaves the tracking credit finite.
  fastFps = 0;
  ChooseRates(WARN{}, CARDETECTOR{}, PLATEDETECTOR{});
  EXPECT_TRUE(std::isfinite(trackStep));
}

TEST_F(Cycles, TrackingRunsOnTheShareOfCyclesItsRateAsks) {
  // 29 cycles a second on the fake clock; no cars, so 15 tracking runs a
  // second are asked for.
  scene.cycleMs = 0;
  cntFast = 100;
  // Putting the start 100000 / 29 ms before now with 100 cycles counted gives a measured rate of
  // 29 a second.
  startTime = fakeNowMs - 100000 / 29;
  thd.nowMs = fakeNowMs;
  fastFps = 29;
  tCnt = 0.0f;
  trackStep = 15.0f / 29.0f;
  const int before = trackCnt;
  for (int i = 0; i < 58; ++i) {
    // Steps of 35, 34, 34 ms average about 34.3 ms, so 58 cycles are about two seconds.
    fakeNowMs += (i % 3 == 0) ? 35 : 34;
    thd.nowMs = fakeNowMs;
    ASSERT_TRUE(FastCycle());
  }
  // Each cycle adds 15 / 29, about 0.517, of credit, and 58 cycles give about 30 runs; the
  // leftover fraction stays in tCnt.
  EXPECT_NEAR(trackCnt - before, 30, 1);
  EXPECT_GE(tCnt, 0.0f);
  EXPECT_LT(tCnt, 1.0f);
}

TEST_F(Cycles, TracksReachTheWarningRecordOnlyInCyclesWhereTrackingRan) {
  // The tracks come through the tracking stage's test seam.
  trackOracle = [](uint32_t, std::vector<OracleTrack>& tracks) {
    // Each oracle track is a box, a type and an id, so the second car has type 4 and id 7.
    tracks = {{{10, 20, 30, 40}, 1, 3}, {{100, 120, 50, 40}, 4, 7}};
    return true;
  };
  fastFps = 29;
  tCnt = 0.0f;
  // A step of 1 fills the credit at once, so tracking runs in the first cycle.
  trackStep = 1.0f;
  ASSERT_TRUE(FastCycle());
  ASSERT_EQ(warn().carBoxes.size(), 2u);
  EXPECT_EQ(warn().carBoxes[1].x, 100);
  EXPECT_EQ(warn().carIds[1], 7);
  EXPECT_EQ(warn().carTypes[1], 4);
  EXPECT_EQ(warn().carShow[1], 1);
  EXPECT_EQ(warn().maxCarId, 7);
  // Two cars ask for 20 runs at 29 cycles: the next cycle has no credit.
  EXPECT_NEAR(trackStep, 20.0f / 29.0f, 1e-3);

  // A cycle without tracking keeps the published cars: their boxes go on
  // into the mean of the last boxes of each track.
  warn().carBoxes[0] = {11, 21, 31, 41};
  ASSERT_TRUE(FastCycle());
  ASSERT_EQ(warn().carBoxes.size(), 2u);
  // Integer mean of the published 10 and the new 11 gives 10.
  EXPECT_EQ(warn().carBoxes[0].x, (10 + 11) / 2);
  EXPECT_EQ(warn().carBoxes[0].height, (40 + 41) / 2);
  trackOracle = nullptr;
}

TEST_F(Cycles, HandOverInCopiesTheFrameAndTheCarSnapshot) {
  ASSERT_TRUE(FastCycle());
  WARN& w = warn();
  w.carBoxes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
  // Only id 3 has its ring marked nearest, so only the first car's carNearest is 0xFF; id 25 gets
  // 0.
  w.carIds = {3, 25, 4};  // id 25 has no history yet
  w.carTypes = {1, 2, 3};
  w.carDists = {10.0f, 20.0f, 30.0f};
  w.carRings[3].nearest = 0xFF;
  w.nearClose = 0xFF;
  w.stopped = 0xFF;
  w.fps = 27;
  w.sideL.line.a = 0.25f;
  thd.fast.data.track.vanishRow = 150;
  thd.fast.data.track.vanishRing[4] = 150;
  thd.fast.data.track.region1.top = 99;

  pthread_mutex_lock(&thd.slow.data.dataInMutex);
  GetDataSlow();
  pthread_mutex_unlock(&thd.slow.data.dataInMutex);

  const SLOWTHREADDATA& s = thd.slow.data;
  const CARDETECTOR& d = s.detect;
  EXPECT_EQ(s.noImage, 0);
  EXPECT_EQ(d.image, s.image);
  EXPECT_EQ(memcmp(s.image, scene.frame.data(), scene.frame.size()), 0);
  EXPECT_EQ(d.carBoxes.size(), 3u);
  EXPECT_EQ(d.carDists[2], 30.0f);
  ASSERT_EQ(d.carNearest.size(), 3u);
  EXPECT_EQ(d.carNearest[0], 0xFF);
  EXPECT_EQ(d.carNearest[1], 0);
  EXPECT_EQ(d.carNearest[2], 0);
  EXPECT_EQ(d.nearClose, 0xFF);
  EXPECT_EQ(d.nearCloseCopy, 0xFF);
  EXPECT_EQ(s.plate.nearClose, 0xFF);
  EXPECT_EQ(s.plate.nearCloseCopy, 0xFF);
  EXPECT_EQ(s.plate.fps, 27);
  EXPECT_EQ(d.stopped, 0xFF);
  EXPECT_EQ(d.fps, 27u);
  EXPECT_FLOAT_EQ(d.meanLineL.a, 0.25f);
  EXPECT_EQ(d.lightLevel, 77);
  EXPECT_EQ(d.vanishRow, 150);
  EXPECT_EQ(d.vanishRing[4], 150);
  EXPECT_EQ(d.region1.top, 99);
}

TEST_F(Cycles, TheCycleThatReaches18000CyclesOffersTheCalibration) {
  // 360 rows of 4 columns with varied values, so a copy of the wrong area would show.
  for (int i = 0; i < 360 * 4; ++i) warn().widthTable[i] = static_cast<uint16_t>(i % 250);
  warn().tableValid = 0xFF;
  // A learnt ring of 15 samples of row 188: the warning stage keeps the
  // row at the ring's mean.
  CARDETECTOR& t = thd.fast.data.track;
  t.vanishLearned = 0xFF;
  for (int32_t& slot : t.vanishRing) slot = 188;
  t.vanishSum = 15 * 188;
  t.vanishRow = 188;
  // The next cycle makes 17999 with no request, the one after makes 18000 and asks to save; the
  // third asks nothing again.
  warn().frameCount = 17998;
  ASSERT_TRUE(FastCycle());
  EXPECT_EQ(scene.last.saveRequest, 0);
  ASSERT_TRUE(FastCycle());
  ASSERT_EQ(scene.last.saveRequest, 0xFF);
  EXPECT_EQ(scene.last.saveVanishRow, 188);
  EXPECT_EQ(scene.last.saveVanishValid, 0xFF);
  ASSERT_EQ(scene.savedTable.size(), 360u * 4);
  // 1440 entries of two bytes each.
  EXPECT_EQ(memcmp(scene.savedTable.data(), warn().widthTable, 360 * 4 * 2), 0);
  ASSERT_TRUE(FastCycle());
  EXPECT_EQ(scene.last.saveRequest, 0);
}

TEST_F(Cycles, HandOverOutReplacesTracksOnlyWhenSomethingWasFound) {
  CARDETECTOR& t = thd.fast.data.track;
  CARDETECTOR& d = thd.slow.data.detect;
  t.detBoxes = {{1, 1, 10, 10}};
  t.detClasses = {2};
  d.nextClass = 13;
  d.nearCloseCopy = 0xFF;
  PutDataSlow();
  // With no detections the track boxes and classes stay, yet nextClass and nearCloseCopy are still
  // copied across.
  EXPECT_EQ(t.detBoxes.size(), 1u);
  EXPECT_EQ(t.detClasses[0], 2);
  EXPECT_EQ(t.nextClass, 13);
  EXPECT_EQ(t.nearCloseCopy, 0xFF);

  d.detBoxes = {{5, 5, 20, 20}, {50, 50, 20, 20}};
  d.detClasses = {4, 9};
  PutDataSlow();
  ASSERT_EQ(t.detBoxes.size(), 2u);
  EXPECT_EQ(t.detBoxes[1].x, 50);
  EXPECT_EQ(t.detClasses[1], 9);
  // Vehicle detections never reach the plate record.
  EXPECT_TRUE(thd.fast.data.plate.detBoxes.empty());
}

}  // namespace
