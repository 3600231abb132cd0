// Scenarios about timing, run in real time through the stand-in host with
// the library's own threads; their expectations allow about one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "host_kit.h"

namespace {

using namespace std::chrono_literals;

AdasLibrary& Library() {
  static AdasLibrary lib;
  return lib;
}

class RealTime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Library().Load(ADAS_LIBRARY_PATH)) << Library().error; }
  void TearDown() override {
    Library().releaseAdas();
    *Library().maxFastFps = 29;
  }
  // A bright straight road with a car ahead.
  static void RoadWithCar(AdasHost& host) {
    host.lightLevel = 800;
    host.scene.dashed = false;
    host.scene.cars = {RoadCar{20000.0f, 0.0f, 1800, 0}};
  }
};

// A host that keeps every 20th callbackIn for 150 ms: the library naps
// once (33 ms) after that cycle and then runs on at its rate; results keep
// pairing with frames.
TEST_F(RealTime, ABlockingHostCostsOneCycleEachTime) {
  AdasHost host(Library());
  RoadWithCar(host);
  host.blockEvery = 20;
  host.blockMs = 150;
  host.Start();
  // Three blocked frames, however busy the machine is.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (host.inCalls() < 62 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  host.Stop();
  const std::vector<HostResult> results = host.results();
  EXPECT_EQ(host.orderFaults(), 0);
  // The usual gap between results, for the tolerance on a busy machine.
  std::vector<int64_t> gaps;
  for (size_t i = 0; i + 1 < results.size(); ++i)
    if (results[i].frame % 20 != 0) gaps.push_back(results[i + 1].ms - results[i].ms);
  ASSERT_FALSE(gaps.empty());
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const int64_t usual = gaps[gaps.size() / 2];
  std::vector<int64_t> after_block;
  for (size_t i = 0; i + 1 < results.size(); ++i) {
    if (results[i].frame % 20 != 0) continue;
    const int64_t gap = results[i + 1].ms - results[i].ms;
    // The skipped cycle's nap comes after every blocked frame.
    EXPECT_GE(gap, 33) << "after frame " << results[i].frame;
    after_block.push_back(gap);
  }
  ASSERT_GE(after_block.size(), 3u);
  // Then the next cycle about a frame later, never a second skipped cycle.
  // A second skip would follow every blocked frame; one late wake-up on a
  // busy machine is not one, so the middle gap is held to it.
  std::nth_element(after_block.begin(), after_block.begin() + after_block.size() / 2, after_block.end());
  const int64_t middle = after_block[after_block.size() / 2];
  EXPECT_LE(middle, 33 + 2 * usual + 10) << "usual gap " << usual;
}

// Three starts and releases of a running library with a lane and a car:
// each run finds the lane and lists the car, and no callback comes after a
// release (LeakSanitizer checks the memory at exit).
TEST_F(RealTime, RestartsWithLanesAndCarsLeaveNothingBehind) {
  AdasHost host(Library());
  RoadWithCar(host);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const size_t before = host.results().size();
    host.Start();
    bool lane = false, car = false;
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (!(lane && car) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      const std::vector<HostResult> results = host.results();
      for (size_t i = before; i < results.size(); ++i) {
        lane |= results[i].laneValid == 0xFF;
        car |= !results[i].cars.empty();
      }
    }
    host.Stop();
    EXPECT_TRUE(lane);
    EXPECT_TRUE(car);
    const int calls = host.inCalls() + host.outCalls();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(host.inCalls() + host.outCalls(), calls) << "a callback after the release";
  }
  EXPECT_EQ(host.badUserPointers(), 0);
}

}  // namespace
