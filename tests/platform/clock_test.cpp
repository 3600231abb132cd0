/*
 * Tests the clk time seam. Under clk::fake, sleeps advance both the realtime and the monotonic
 * reading and report each sleep's length in microseconds to the on_sleep hook; fake_fail makes
 * gettime fail, and clk::real leaves the fake. wait_us on the real clock ends when the condition
 * is notified, and under the fake it is reported as a sleep of its whole length.
 */
#include "clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Clock, FakeClockAdvancesOnSleepAndCallsTheHook) {
  clk::fake({1000, 999000000}, {50, 0});
  uint64_t slept = 0;
  clk::on_sleep([&](uint64_t us) { slept += us; });
  clk::sleep_ms(2);
  clk::sleep_us(1500);
  timespec rt{}, mono{};
  ASSERT_EQ(clk::gettime(CLOCK_REALTIME, &rt), 0);
  ASSERT_EQ(clk::gettime(CLOCK_MONOTONIC, &mono), 0);
  // 2 ms plus 1500 us is 3500 us, added to both clocks; 999000000 + 3500000 ns carries into the
  // seconds, so realtime reads 1001 s and 2500000 ns.
  EXPECT_EQ(slept, 3500u);
  EXPECT_EQ(rt.tv_sec, 1001);
  EXPECT_EQ(rt.tv_nsec, 2500000);
  EXPECT_EQ(mono.tv_sec, 50);
  EXPECT_EQ(mono.tv_nsec, 3500000);
  EXPECT_EQ(clk::now(), 1001);

  clk::fake_fail(true);
  timespec untouched{7, 7};
  // A failing read returns -1 and leaves its output as it was.
  EXPECT_EQ(clk::gettime(CLOCK_REALTIME, &untouched), -1);
  EXPECT_EQ(untouched.tv_sec, 7);
  clk::real();
  EXPECT_FALSE(clk::is_fake());
}

TEST(Clock, WaitReturnsWhenNotifiedAndSleepsUnderTheFake) {
  std::mutex mu;
  std::condition_variable cv;
  {
    // A real wait of a minute ends as soon as another thread notifies.
    std::unique_lock<std::mutex> lock(mu);
    bool done = false;
    std::thread t([&] {
      std::lock_guard<std::mutex> g(mu);
      done = true;
      cv.notify_all();
    });
    auto t0 = std::chrono::steady_clock::now();
    while (!done) clk::wait_us(cv, lock, 60000000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    t.join();
  }
  clk::fake({1000, 0}, {50, 0});
  uint64_t slept = 0;
  clk::on_sleep([&](uint64_t us) { slept += us; });
  std::unique_lock<std::mutex> lock(mu);
  // No thread notifies here, and the fake reports the full 33333 us to the hook.
  clk::wait_us(cv, lock, 33333);
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_EQ(slept, 33333u);
  clk::real();
}

}  // namespace
