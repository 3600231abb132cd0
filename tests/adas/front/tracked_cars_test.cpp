// The library's own threads for a few seconds with tracked cars: the tracks
// change every few frames (the lists grow, shrink and are reallocated) while
// the detection thread's hand-over reads them; ids past the history array
// come and go. Run under ThreadSanitizer by scripts/adas_tsan.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host_kit.h"
#include "car_track.h"

namespace {

using namespace std::chrono_literals;

// Up to four cars ahead; the set changes every 7 frames and one of them
// carries an id past the 20 histories of the warning record.
bool MovingCars(uint32_t frame, std::vector<OracleTrack>& tracks) {
  const uint32_t phase = frame / 7;
  const int count = 1 + static_cast<int>(phase % 4);
  for (int k = 0; k < count; ++k) {
    const int32_t x = 120 + 110 * k + static_cast<int32_t>(frame % 40);
    const uint16_t id = k == 3 ? static_cast<uint16_t>(20 + phase % 5) : static_cast<uint16_t>(1 + k);
    tracks.push_back({{x, 200, 60 + 4 * k, 48 + 3 * k}, static_cast<uint8_t>(k), id});
  }
  return true;
}

TEST(TrackedCars, FiveSecondsOfChangingTracksAcrossTheThreads) {
  AdasLibrary lib;
  ASSERT_TRUE(lib.Load(ADAS_LIBRARY_PATH)) << lib.error;
  // The tracking seam, bound by name like the boundary.
  auto* oracle = static_cast<std::atomic<TrackOracle>*>(lib.Symbol("trackOracle"));
  ASSERT_NE(oracle, nullptr);
  *oracle = MovingCars;
  AdasHost host(lib);
  host.Start();
  std::this_thread::sleep_for(5s);
  const auto took = host.Stop();
  *oracle = nullptr;

  EXPECT_LT(took, 1300ms);
  const std::vector<HostResult> results = host.results();
  ASSERT_GE(results.size(), 50u);
  EXPECT_GT(*lib.cntSlow, 0u) << "the detection thread took hand-overs";
  size_t withCars = 0;
  for (const HostResult& r : results) {
    // The histories grow with the track ids, so the oracle's fourth car
    // (ids 20..24) is listed too.
    EXPECT_LE(r.cars.size(), 4u);
    withCars += !r.cars.empty();
  }
  EXPECT_GT(withCars, results.size() / 2);
}

// By day a car drawn as a vehicle-class pattern is detected by the slow
// thread, tracked by the fast one and listed in the results near its box.
TEST(TrackedCars, ADayCarOfAClassIsDetectedAndListed) {
  AdasLibrary lib;
  ASSERT_TRUE(lib.Load(ADAS_LIBRARY_PATH)) << lib.error;
  AdasHost host(lib);
  host.lightLevel = 900;
  host.scene.cars = {{15000, 0, 1800, 0}};
  host.Start();
  std::this_thread::sleep_for(5s);
  host.Stop();
  const RectC truth = host.lastTruth().carBoxes.at(0);
  int listed = 0;
  for (const HostResult& r : host.results())
    for (const HostCar& c : r.cars)
      if (std::abs(c.box.x - truth.x) <= 6 && std::abs(c.box.width - truth.width) <= 8) ++listed;
  EXPECT_GT(listed, 5);
}

// At night (the host's light level 120) a car seen only by its tail lights
// is found by the night models on the slow thread, followed by the night
// tracking on the fast one and listed at its place.
TEST(TrackedCars, ANightCarIsDetectedByItsTailLightsAndListed) {
  AdasLibrary lib;
  ASSERT_TRUE(lib.Load(ADAS_LIBRARY_PATH)) << lib.error;
  AdasHost host(lib);
  host.scene.night = true;
  host.scene.cars = {{15000, 0, 1800}};
  host.Start();
  std::this_thread::sleep_for(5s);
  host.Stop();
  const RectC truth = host.lastTruth().carBoxes.at(0);
  int listed = 0;
  for (const HostResult& r : host.results())
    for (const HostCar& c : r.cars) {
      const int cx = c.box.x + c.box.width / 2;
      listed += cx > truth.x && cx < truth.x + truth.width;
    }
  EXPECT_GT(listed, 5);
}

}  // namespace
