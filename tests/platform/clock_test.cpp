/*
 * Checks that the system clock runs at nanosecond frequency with a counter that never goes back.
 * Inside a ScopedClock, the fake clock answers clock() and now_ms(), and 10 fake milliseconds read
 * as 10000000 counter ticks.
 */
#include <gtest/gtest.h>

#include "platform/clock.hpp"

namespace {

namespace pf = mox::platform;

TEST(PlatformClock, SystemClocksAdvanceTogetherAndFakesReplaceThem) {
  pf::ClockSource& sys = pf::system_clock();
  EXPECT_EQ(sys.frequency(), 1000000000u);
  const uint64_t c0 = sys.counter();
  EXPECT_GE(sys.counter(), c0);  // monotonic
  EXPECT_EQ(&pf::clock(), &sys);

  pf::FakeClock fake;
  fake.ms = 5;
  {
    pf::ScopedClock scope(fake);
    EXPECT_EQ(&pf::clock(), &fake);
    EXPECT_EQ(pf::now_ms(), 5u);
    fake.advance_ms(10);
    EXPECT_EQ(pf::now_ms(), 15u);
    EXPECT_EQ(pf::clock().counter(), 10000000u);
  }
  EXPECT_EQ(&pf::clock(), &sys);
}

}  // namespace
