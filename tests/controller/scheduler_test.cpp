// The tick loop's timing: the accumulator, one tick per pass, sub-ticks.
#include <gtest/gtest.h>

#include "clock.h"
#include "v3start.h"

namespace {

int ticks_run = 0;
void count_tick(Tick_State*) { ticks_run++; }

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::fake({1700000000, 0}, {1000, 0});
    ticks_run = 0;
    Init_Tick_State(&st);
  }
  void TearDown() override { clk::real(); }
  // One loop pass followed by its 10 ms sleep; ticks run in this pass.
  int pass() {
    const int before = ticks_run;
    Loop_Pass_v3start(&st, count_tick);
    clk::sleep_ms(10);
    return ticks_run - before;
  }
  Tick_State st;
};

TEST_F(SchedulerTest, StallIsWorkedOffOneTickPerPass) {
  for (int i = 0; i < 20; i++) pass();
  const int before = ticks_run;
  clk::fake_advance_us(200000);
  std::vector<int> per_pass;
  for (int i = 0; i < 30; i++) per_pass.push_back(pass());
  for (int n : per_pass) EXPECT_LE(n, 1);
  // The first passes after the stall each run a tick until the backlog is gone.
  for (int i = 0; i < 4; i++) EXPECT_EQ(per_pass[i], 1) << "pass " << i;
  // 200 ms stall plus 30 passes of 10 ms: 500 ms, ten ticks, give or take the carry.
  EXPECT_NEAR(ticks_run - before, 10, 1);
}

TEST_F(SchedulerTest, TenMinutesGiveElapsedOverFiftyMilliseconds) {
  const int passes = 10 * 60 * 100;
  for (int i = 0; i < passes; i++) pass();
  // Every pass sleeps 10 ms; the clock wraps every 10 s on the way.
  EXPECT_NEAR(ticks_run, passes * 10 / 50, 1);
}

TEST_F(SchedulerTest, OddPassLengthsCarryTheRemainder) {
  // 37 ms passes: no drift over 600 passes (22.2 s -> 444 ticks).
  for (int i = 0; i < 600; i++) {
    Loop_Pass_v3start(&st, count_tick);
    clk::fake_advance_us(37000);
  }
  EXPECT_NEAR(ticks_run, 600 * 37 / 50, 1);
}

TEST(SubTicks, FireOnTheirLastCount) {
  Tick_State st;
  clk::fake({1700000000, 0}, {1000, 0});
  Init_Tick_State(&st);
  clk::real();
  struct Row {
    int tick;
    bool t100, t200, t300, t500, t1s;
    int pending;  // offset second counts after the tick, before any is taken
  };
  const Row rows[] = {
      {1, false, false, false, false, false, 0}, {2, true, false, false, false, false, 0},
      {4, true, true, false, false, false, 0},   {5, false, false, false, false, false, 0},
      {6, true, false, true, false, false, 1},   {10, true, false, false, true, false, 0},
      {12, true, true, true, false, false, 0},   {20, true, true, false, true, true, 0},
      {26, true, false, false, false, false, 1},  {40, true, true, false, true, true, 0},
      {46, true, false, false, false, false, 1},  {60, true, true, true, true, true, 0},
  };
  int tick = 0;
  for (const Row& r : rows) {
    Sub_Ticks s{};
    while (tick < r.tick) {
      s = Advance_Sub_Tick_Counters(&st);
      tick++;
      if (tick < r.tick) st.pending_ofs = 0;
    }
    EXPECT_EQ(s.t100, r.t100) << "tick " << r.tick;
    EXPECT_EQ(s.t200, r.t200) << "tick " << r.tick;
    EXPECT_EQ(s.t300, r.t300) << "tick " << r.tick;
    EXPECT_EQ(s.t500, r.t500) << "tick " << r.tick;
    EXPECT_EQ(s.t1s, r.t1s) << "tick " << r.tick;
    EXPECT_EQ(st.pending_ofs, r.pending) << "tick " << r.tick;
    st.pending_ofs = 0;
  }
}

}  // namespace
