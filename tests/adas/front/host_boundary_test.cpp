#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "adas_records.h"
#include "host_kit.h"

namespace {

using namespace std::chrono_literals;

AdasLibrary& Library() {
  static AdasLibrary lib;
  return lib;
}

class HostBoundary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Library().Load(ADAS_LIBRARY_PATH)) << Library().error; }
  void TearDown() override {
    Library().releaseAdas();
    *Library().maxFastFps = 29;
  }
  AdasLibrary& lib() { return Library(); }

  // Results per second over `span` after a short settling time.
  static double Rate(AdasHost& host, std::chrono::milliseconds span) {
    std::this_thread::sleep_for(300ms);
    const int before = host.outCalls();
    std::this_thread::sleep_for(span);
    return (host.outCalls() - before) * 1000.0 / span.count();
  }

  // A fast stage that meets the detection thread's busy flag waits for its
  // next hand-over (up to half a second at two detections a second); that
  // stall belongs to the pacing. Rates are therefore judged on the best of
  // several windows, and waits for results allow for a stall.
  struct Rates {
    double best;
    double overall;
  };
  // Rates over the time that really passed: a sleep overrun on a busy
  // machine must not read as results coming faster.
  static Rates MeasureRates(AdasHost& host, int windows, std::chrono::milliseconds window) {
    using Clock = std::chrono::steady_clock;
    const auto perSecond = [](int results, Clock::duration took) {
      return results / std::chrono::duration<double>(took).count();
    };
    std::this_thread::sleep_for(300ms);
    const int first = host.outCalls();
    const auto start = Clock::now();
    double best = 0;
    for (int i = 0; i < windows; ++i) {
      const int before = host.outCalls();
      const auto from = Clock::now();
      std::this_thread::sleep_for(window);
      best = std::max(best, perSecond(host.outCalls() - before, Clock::now() - from));
    }
    return {best, perSecond(host.outCalls() - first, Clock::now() - start)};
  }
  // Polls until done() holds or the limit passes; what done() says last.
  template <class Done>
  static bool WaitUntil(Done&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done();
  }
  static bool WaitForResults(AdasHost& host, int atLeast,
                             std::chrono::milliseconds limit = 2000ms) {
    return WaitUntil([&] { return host.outCalls() >= atLeast; }, limit);
  }
};

TEST_F(HostBoundary, BoundaryNamesBindAndVersionIsSet) {
  ASSERT_NE(lib().version, nullptr);
  EXPECT_STREQ(*lib().version, "V3-qkAdas2.0");
  EXPECT_EQ(*lib().maxFastFps, 29);
  for (const char* name : {"maxSlowFps", "maxTrackFps", "fastFps", "slowFps", "trackFps", "thd",
                           "frameIn", "ddv", "WAIT0", "startTime"})
    EXPECT_NE(lib().Symbol(name), nullptr) << name;
}

TEST_F(HostBoundary, VersionTextAndGuideLinesComeBackInTheSetUpRecord) {
  struct Case {
    int width, height;
    int32_t left[4], right[4];
  };
  const Case cases[] = {{640, 400, {320, 220, 66, 398}, {320, 220, 574, 398}},
                        {1280, 720, {640, 396, 181, 718}, {640, 396, 1099, 718}}};
  const std::regex text(R"(V3-qkAdas2\.0 \d\d:\d\d:\d\d [A-Z][a-z][a-z] [ \d]\d \d{4})");
  for (const Case& c : cases) {
    AdasHost host(lib());
    host.setup().width = c.width;
    host.setup().height = c.height;
    host.setup().fullWidth = c.width;
    host.setup().fullHeight = c.height;
    host.Start();
    const char* versionText = host.setup().versionText;
    ASSERT_NE(versionText, nullptr);
    EXPECT_TRUE(std::regex_match(versionText, text)) << versionText;
    EXPECT_EQ(strlen(versionText), 33u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(host.setup().leftGuide[i], c.left[i]) << c.width << " left " << i;
      EXPECT_EQ(host.setup().rightGuide[i], c.right[i]) << c.width << " right " << i;
    }
    host.Stop();
    // The text outlives the run.
    EXPECT_TRUE(std::regex_match(versionText, text));
  }
}

TEST_F(HostBoundary, SizesTheArithmeticCannotTakeAreRefused) {
  struct Case {
    int width, height;
    bool runs;
  };
  const Case cases[] = {{15, 360, false}, {640, 39, false}, {640, 0, false},
                        {-640, 360, false}, {5000, 360, false}, {16, 40, true}};
  for (const Case& c : cases) {
    AdasHost host(lib());
    host.setup().width = c.width;
    host.setup().height = c.height;
    host.Start();
    // A refused start never calls back; an accepted one soon does.
    EXPECT_EQ(WaitForResults(host, 1, c.runs ? 2000ms : 400ms), c.runs)
        << c.width << "x" << c.height;
    const auto took = host.Stop();
    EXPECT_LT(took, 1500ms);
  }
}

TEST_F(HostBoundary, AFullFrameSmallerThanTheProcessedOneIsAccepted) {
  AdasHost host(lib());
  host.setup().fullWidth = 320;
  host.setup().fullHeight = 180;
  host.Start();
  EXPECT_TRUE(WaitForResults(host, 30, 3000ms));  // detection hand-overs included
  host.Stop();
}

TEST_F(HostBoundary, OneResultPerCycleAtTheCappedRate) {
  const std::pair<int, std::pair<double, double>> cases[] = {{29, {24.0, 34.0}}, {15, {11.0, 18.0}}};
  for (const auto& [cap, range] : cases) {
    *lib().maxFastFps = cap;
    AdasHost host(lib());
    host.Start();
    const Rates rate = MeasureRates(host, 4, 600ms);
    host.Stop();
    EXPECT_GE(rate.best, range.first) << cap;
    EXPECT_LE(rate.overall, range.second) << cap;
    EXPECT_EQ(host.badUserPointers(), 0);
    EXPECT_EQ(host.orderFaults(), 0);
    EXPECT_NEAR(host.inCalls(), host.outCalls(), 1);
  }
}

TEST_F(HostBoundary, ACapOfZeroOrLessIsTakenAsOne) {
  for (int cap : {0, -5}) {
    AdasHost host(lib());
    host.Start();
    std::this_thread::sleep_for(200ms);
    *lib().maxFastFps = cap;
    std::this_thread::sleep_for(300ms);
    // Results keep coming, at a period of up to one second.
    EXPECT_TRUE(WaitForResults(host, host.outCalls() + 1, 3000ms)) << cap;
    EXPECT_LT(host.Stop(), 1500ms);
    *lib().maxFastFps = 29;
  }
}

// A new start paces from the caps: a run slowed to one result a second
// must not leave the next one racing past its cap to catch up.
TEST_F(HostBoundary, ANewStartKeepsTheCapAfterASlowRun) {
  {
    AdasHost host(lib());
    *lib().maxFastFps = 0;
    host.Start();
    EXPECT_TRUE(WaitForResults(host, 2, 5000ms));
    host.Stop();
  }
  *lib().maxFastFps = 29;
  AdasHost host(lib());
  host.Start();
  EXPECT_LE(MeasureRates(host, 3, 700ms).overall, 34.0);
  host.Stop();
}

TEST_F(HostBoundary, AHostWithoutImagesStillReceivesResults) {
  AdasHost host(lib());
  host.deliverImage = false;
  host.Start();
  const Rates rate = MeasureRates(host, 3, 500ms);
  host.Stop();
  EXPECT_GE(rate.best, 20.0);
  for (const HostResult& r : host.results()) {
    EXPECT_EQ(r.laneValid, 0);
    EXPECT_TRUE(r.cars.empty());
    EXPECT_EQ(r.score, 100);
    EXPECT_EQ(r.saveRequest, 0);
  }
}

TEST_F(HostBoundary, FramesOfAnotherSizeDoNotStopTheResults) {
  AdasHost host(lib());
  host.frameWidth = 800;
  host.frameHeight = 450;
  host.Start();
  EXPECT_TRUE(WaitForResults(host, 30, 3000ms));  // detection hand-overs included
  host.Stop();
}

TEST_F(HostBoundary, DetectionHoldKeepsResultsComingAndReleaseWithinANap) {
  AdasHost host(lib());
  host.detectHold = 1;
  host.Start();
  // A detection thread already waiting for its tick when the hold began
  // runs that one cycle (at 2 per second) before it idles.
  std::this_thread::sleep_for(700ms);
  const uint32_t detections = *lib().cntSlow;
  const double rate = Rate(host, 1500ms);
  EXPECT_GE(rate, 20.0);
  EXPECT_EQ(*lib().cntSlow, detections) << "no detection cycle while held";
  const auto took = host.Stop();
  EXPECT_LT(took, 1300ms);
}

TEST_F(HostBoundary, StartOrReleaseFromInsideACallbackIsRefusedWithoutDeadlock) {
  for (int which = 0; which < 2; ++which) {
    AdasHost host(lib());
    host.Start();
    std::this_thread::sleep_for(200ms);
    std::atomic<bool>& flag = which == 0 ? host.releaseFromCallback : host.startFromCallback;
    flag = true;
    // The next result callback takes the flag; on a loaded machine that
    // can be a while.
    EXPECT_TRUE(WaitUntil([&] { return !flag; }, 5000ms)) << which;
    EXPECT_TRUE(WaitForResults(host, host.outCalls() + 5)) << which << ": still running";
    EXPECT_LT(host.Stop(), 1500ms);
  }
}

TEST_F(HostBoundary, StartsAndReleasesRepeatedly) {
  AdasHost host(lib());
  for (int round = 0; round < 3; ++round) {
    const int before = host.outCalls();
    host.Start();
    EXPECT_TRUE(WaitForResults(host, before + 1)) << round;
    // Starting again while running restarts: the old threads are gone, so
    // results keep to the capped rate.
    host.Start();
    EXPECT_LE(MeasureRates(host, 1, 700ms).overall, 45.0) << round;
    host.Stop();
    const int n = host.outCalls();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.outCalls(), n) << "callbacks after ReleaseAdas";
    // A second release returns at once.
    EXPECT_LT(host.Stop(), 50ms);
  }
  EXPECT_EQ(host.badUserPointers(), 0);
}

TEST_F(HostBoundary, ReleaseWithoutStartReturnsAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  lib().releaseAdas();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
}

}  // namespace

namespace {

TEST_F(HostBoundary, SavedCalibrationReachesTheNextStart) {
  HostResult offer{};
  offer.saveRequest = 0xFF;
  offer.saveVanishRow = 190;
  offer.saveVanishValid = 0xFF;
  offer.saveTableRows = 360;
  offer.saveTableCols = 4;
  for (int i = 0; i < 360 * 4; ++i) offer.saveTable.push_back(static_cast<uint16_t>(i % 97));
  const std::string path = testing::TempDir() + "/calib" + std::to_string(getpid());
  ASSERT_TRUE(SaveCalibration(path, CalibrationOf(offer)));
  Calibration saved;
  ASSERT_TRUE(LoadCalibration(path, saved));
  remove(path.c_str());

  AdasHost host(lib());
  ApplyCalibration(host.setup(), saved);
  host.Start();
  // The set-up values are not changed by the running stages here.
  const auto* state = static_cast<const THREADHEADER*>(lib().Symbol("thd"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->fast.data.track.vanishRow, 190);
  EXPECT_EQ(state->fast.data.track.vanishLearned, 0xFF);
  EXPECT_FLOAT_EQ(state->fast.data.lane.refVanish.y, 190.0f);
  ASSERT_NE(state->fast.data.warn.widthTable, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(state->fast.data.warn.widthTable,
                                  state->fast.data.warn.widthTable + 360 * 4),
            offer.saveTable);
  host.Stop();

  // A table saved for another height is not handed over.
  ADASIN other{};
  other.height = 400;
  ApplyCalibration(other, saved);
  EXPECT_EQ(other.savedWidthTable, nullptr);
  EXPECT_EQ(other.savedVanishRow, 190);
}

}  // namespace
