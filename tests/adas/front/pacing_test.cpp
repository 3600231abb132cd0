/*
 * Tests PacingPass, one pass of the timer. It reads and writes the global pacing state: the caps,
 * the measured rates, the periods, the cycle counters, the window start and the workers' last
 * ticks. It returns which workers are due to run. SetUp puts all of that state back to caps of 29
 * and 15 with both ticks at kStart. The state is global, so each case also sets every value it
 * relies on before calling.
 */
#include <gtest/gtest.h>

#include "adas_records.h"
#include "adas_threads.h"

namespace {

// One timer pass is a function of the pacing state and the clock reading.
class Pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    maxFastFps = 29;
    maxSlowFps = 15;
    maxTrackFps = 29.0f;
    fastFps = 29;
    slowFps = 15;
    trackFps = 29;
    fastStep = 1;
    slowStep = 1;
    cntFast = 0;
    cntSlow = 0;
    trackCnt = 0;
    startTime = kStart;
    thd.fast.lastTickMs = kStart;
    thd.slow.lastTickMs = kStart;
  }
  // Tests change maxFastFps, so it is put back to 29 for any later suite that does not reset it.
  void TearDown() override { maxFastFps = 29; }

  // The start lies far above zero, so the backward clock step of 5000 ms stays a valid uint32_t.
  static constexpr uint32_t kStart = 5000000;
};

TEST_F(Pacing, FirstPassAfterStartRebasesTheWindowOnTheCaps) {
  // A zero counter is rebased at once: fast goes to 100 cycles and slow to 100 * 15 / 29 = 51. The
  // window start moves back by 100000 / 29 = 3448 ms, the time of 100 cycles at 29 fps.
  PacingPass(kStart + 20);
  EXPECT_EQ(cntFast.load(), 100u);
  EXPECT_EQ(cntSlow.load(), 100u * 15 / 29);
  EXPECT_EQ(startTime.load(), kStart + 20 - 100000u / 29);
  EXPECT_EQ(trackCnt.load(), 100);
  EXPECT_EQ(thd.nowMs.load(), kStart + 20);
}

TEST_F(Pacing, WindowIsRebasedAtMultiplesOf30SecondsOfCycles) {
  // 870 = 29 fps * 30 s and 1740 is twice that: only these counts rebase, while 869 and 871 do
  // not.
  const std::pair<uint32_t, bool> cases[] = {{870, true}, {869, false}, {1740, true}, {871, false}};
  for (const auto& [count, rebased] : cases) {
    cntFast = count;
    fastFps = 29;
    startTime = kStart;
    PacingPass(kStart + 30000);
    EXPECT_EQ(cntFast.load(), rebased ? 100u : count) << count;
    EXPECT_EQ(startTime.load(), rebased ? kStart + 30000 - 3448 : kStart) << count;
  }
}

TEST_F(Pacing, ClockJumpsRestartTheWindowWithTheCaps) {
  // One step goes 5000 ms back and one goes 1000001 ms forward; both are treated as clock jumps.
  const uint32_t jumps[] = {kStart - 5000, kStart + 1000000 + 1};
  for (uint32_t now : jumps) {
    // SetUp is called by hand so that each jump starts from the same state.
    SetUp();
    cntFast = 500;
    cntSlow = 40;
    fastFps = 12;
    slowFps = 1;
    PacingPass(now);
    EXPECT_EQ(fastFps.load(), 29) << now;
    EXPECT_EQ(slowFps.load(), 15) << now;
    EXPECT_EQ(thd.fast.lastTickMs.load(), now);
    EXPECT_EQ(thd.slow.lastTickMs.load(), now);
    // The restarted window is rebased at once.
    EXPECT_EQ(cntFast.load(), 100u);
    // After the jump the window is rebased with the new clock reading: 3448 ms before it.
    EXPECT_EQ(startTime.load(), now - 100000u / 29);
  }
  // A forward step within the limit is no jump.
  SetUp();
  cntFast = 500;
  fastFps = 12;
  // A step of 999999 ms is not a jump, and 500 is no multiple of 870, so neither the rates nor the
  // counter change.
  PacingPass(kStart + 999999);
  EXPECT_EQ(fastFps.load(), 12);
  EXPECT_EQ(cntFast.load(), 500u);
}

TEST_F(Pacing, PeriodIsOneMillisecondBelowTheCapAndTheCapPeriodAtIt) {
  struct Case {
    int32_t cap, measured, step;
  };
  // A measured rate below the cap gives a period of 1. At or above the cap it gives 1000 / cap: 34
  // for 29 and 66 for 15. The rows for caps 2 and 0 expect 101 instead, and a rate of 0 under a
  // cap of -3 expects 1. stepMaxFast divides by 1 when the cap is at or below zero.
  const Case cases[] = {{29, 20, 1}, {29, 29, 34}, {29, 40, 34}, {15, 14, 1}, {15, 15, 66},
                        {2, 3, 101}, {0, 5, 101}, {-3, 0, 1}};
  for (const Case& c : cases) {
    maxFastFps = c.cap;
    fastFps = c.measured;
    fastStep = 1;
    // A count of 1 is neither zero nor a multiple of 870, so no rebase disturbs the check.
    cntFast = 1;  // no rebase
    PacingPass(kStart + 1);
    EXPECT_EQ(fastStep.load(), c.step) << c.cap << "/" << c.measured;
    EXPECT_EQ(stepMaxFast.load(), 1000 / (c.cap > 0 ? c.cap : 1));
  }
  maxSlowFps = 2;
  slowFps = 2;
  slowStep = 1;
  cntFast = 1;
  PacingPass(kStart + 1);
  // The slow side behaves like the fast one: its cap period is 500, but the period it takes is
  // 101.
  EXPECT_EQ(stepMaxSlow.load(), 500);
  EXPECT_EQ(slowStep.load(), 101);
}

TEST_F(Pacing, WorkerIsDueAfterItsPeriodOrWhenTheClockIsBehind) {
  struct Case {
    uint32_t fastLast, slowLast;
    int32_t fastPeriod, slowPeriod;
    uint32_t now;
    bool fast, slow;
  };
  // A worker is due once more than its period has passed: at 34 ms it is not due, at 35 ms it is.
  // Slow is due after 501 ms, and also when its last tick lies ahead of the clock, as in the last
  // row.
  const Case cases[] = {
      {kStart, kStart, 34, 500, kStart + 34, false, false},
      {kStart, kStart, 34, 500, kStart + 35, true, false},
      {kStart, kStart - 400, 34, 500, kStart + 101, true, true},
      {kStart, kStart + 10, 34, 500, kStart + 5, false, true},
  };
  for (const Case& c : cases) {
    thd.fast.lastTickMs = c.fastLast;
    thd.slow.lastTickMs = c.slowLast;
    // Each cap is derived from the period, so the cap period equals the step: 1000 / 34 = 29 gives
    // 34, and 1000 / 500 = 2 gives 500.
    maxFastFps = 1000 / c.fastPeriod;
    maxSlowFps = 1000 / c.slowPeriod;
    fastFps = 1000;  // at or above the caps: cap periods
    slowFps = 1000;
    fastStep = c.fastPeriod;
    slowStep = c.slowPeriod;
    cntFast = 1;
    // The start lies 1000 ms back and the counter is 1, so the pass does not rebase.
    startTime = kStart - 1000;
    const PacingDue due = PacingPass(c.now);
    EXPECT_EQ(due.fast, c.fast) << c.now - kStart;
    EXPECT_EQ(due.slow, c.slow) << c.now - kStart;
  }
}

}  // namespace
