/*
 * Provides the process clock. SystemClock reads the POSIX monotonic clocks, and clock() returns
 * the ClockSource that set_clock last installed, or the system clock when none is installed.
 */
#include "platform/clock.hpp"

#include <time.h>

#include <atomic>

namespace mox::platform {
namespace {

class SystemClock final : public ClockSource {
 public:
  uint64_t counter() override {
    timespec ts{};
    // If the raw clock cannot be read, the ordinary monotonic clock is used instead, in the same
    // nanosecond units.
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  }
  uint64_t frequency() override { return 1000000000u; }
  uint32_t milliseconds() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }
};

std::atomic<ClockSource*> g_installed{nullptr};

}  // namespace

ClockSource& system_clock() {
  static SystemClock clock;
  return clock;
}

ClockSource& clock() {
  // This acquire load pairs with the release store in set_clock, so a reader that sees a new clock
  // also sees its setup.
  ClockSource* c = g_installed.load(std::memory_order_acquire);
  return c ? *c : system_clock();
}

void set_clock(ClockSource* source) { g_installed.store(source, std::memory_order_release); }

}  // namespace mox::platform
