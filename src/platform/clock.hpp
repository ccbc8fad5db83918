// The two clocks of the platform: a high-resolution counter (nanoseconds of CLOCK_MONOTONIC_RAW) and a
// coarse millisecond timer (CLOCK_MONOTONIC, wrapping at 2^32 like a 32-bit tick count).
//
// Code that needs time reads it through mox::platform::clock() so that tests can substitute a
// FakeClock and make any sequence of readings happen, including a counter that leaps or a machine
// without a high-resolution counter (frequency 0).
#pragma once

#include <cstdint>

namespace mox::platform {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Ticks of the high-resolution counter.
  virtual uint64_t counter() = 0;
  // Ticks per second of the counter; 0 means the machine has none.
  virtual uint64_t frequency() = 0;
  // The coarse millisecond timer; wraps at 2^32.
  virtual uint32_t milliseconds() = 0;
};

// The real clocks.
ClockSource& system_clock();

// The clock in use: the system clock unless a test installed another one.
ClockSource& clock();

// Installs `source` (null restores the system clock). The caller keeps ownership and must keep it
// alive while installed.
void set_clock(ClockSource* source);

// Installs a clock for the lifetime of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(ClockSource& source) { set_clock(&source); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// A clock whose readings are set by hand. The counter runs at `freq` ticks per second.
class FakeClock final : public ClockSource {
 public:
  uint64_t ticks = 0;
  uint64_t freq = 1000000000;
  uint32_t ms = 0;

  uint64_t counter() override { return ticks; }
  uint64_t frequency() override { return freq; }
  uint32_t milliseconds() override { return ms; }

  // Advances both clocks together by `n` milliseconds.
  void advance_ms(uint32_t n) {
    ms += n;
    ticks += freq * n / 1000;
  }
};

// Shortcuts through clock().
inline uint32_t now_ms() { return clock().milliseconds(); }

}  // namespace mox::platform
