#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/memory/memory.hpp"
#include "platform/clock.hpp"

namespace {

using mox::platform::FakeClock;
using mox::platform::ScopedClock;

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.ticks = 123456789;  // arbitrary zero point
    clock_.ms = 4000000000u;   // close to the wrap of the coarse timer
    mox::timer_reset();
  }
  void TearDown() override { mox::timer_reset(); }

  FakeClock clock_;
  ScopedClock scope_{clock_};
};

TEST_F(Timer, FirstReadingIsZeroAndLaterOnesCountFromThere) {
  EXPECT_EQ(MOXTimerRead(), 0u);
  clock_.advance_ms(15);
  EXPECT_EQ(MOXTimerRead(), 15u);
  clock_.ticks += 500000;  // half a millisecond of the fine counter only
  EXPECT_EQ(MOXTimerRead(), 15u);
  clock_.ticks += 500000;
  EXPECT_EQ(MOXTimerRead(), 16u);
}

TEST_F(Timer, CounterLeapIsReplacedByTheCoarseTimersProgress) {
  EXPECT_EQ(MOXTimerRead(), 0u);
  clock_.ticks += 5010000000ull;  // the counter leaps 5 s ahead while 10 ms pass
  clock_.ms += 10;
  EXPECT_EQ(MOXTimerRead(), 10u);
  clock_.advance_ms(10);  // the correction stays in force
  EXPECT_EQ(MOXTimerRead(), 20u);
  clock_.advance_ms(1000);
  EXPECT_EQ(MOXTimerRead(), 1020u);
}

TEST_F(Timer, SmallDisagreementIsNotCorrected) {
  EXPECT_EQ(MOXTimerRead(), 0u);
  clock_.ticks += 1150000000ull;  // counter says 1150 ms, coarse timer 1000 ms: within 200
  clock_.ms += 1000;
  EXPECT_EQ(MOXTimerRead(), 1150u);
}

TEST_F(Timer, NeverRunsBackwards) {
  EXPECT_EQ(MOXTimerRead(), 0u);
  clock_.advance_ms(100);
  EXPECT_EQ(MOXTimerRead(), 100u);
  clock_.ticks -= 100000000ull;  // counter steps back 100 ms, coarse timer stands
  EXPECT_EQ(MOXTimerRead(), 100u);
  clock_.ticks -= 2000000000ull;  // a large step back is corrected by the coarse timer instead
  clock_.ms += 5;
  EXPECT_EQ(MOXTimerRead(), 105u);
  clock_.advance_ms(10);
  EXPECT_EQ(MOXTimerRead(), 115u);
}

TEST_F(Timer, WithoutACounterTheCoarseTimerIsReturnedAsItIs) {
  clock_.freq = 0;
  clock_.ms = 777;
  EXPECT_EQ(MOXTimerRead(), 777u);
  clock_.ms = 800;
  EXPECT_EQ(MOXTimerRead(), 800u);
}

TEST(TimerThreads, ReadingsOfEveryThreadNeverDecrease) {
  mox::timer_reset();
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 1);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ok, t] {
      uint32_t last = MOXTimerRead();
      for (int i = 0; i < 20000; ++i) {
        const uint32_t now = MOXTimerRead();
        if (now < last) ok[t] = 0;
        last = now;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
