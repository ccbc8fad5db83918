// The millisecond clock.
//
// The high-resolution counter gives fine steps; the coarse millisecond timer keeps the result honest
// when the counter misbehaves (jumps, or runs at a wrong rate). Each reading compares how far both
// clocks moved since the last stored reading; when they disagree by more than 200 ms the difference
// goes into a correction offset, so the result advances exactly as the coarse timer did. A result that
// would go backwards (by the unsigned 32-bit difference exceeding 0xC0000000) is replaced by the last
// one. The whole read-compute-store runs under one lock so that two threads never apply the same
// correction twice.
#include <cstdint>
#include <mutex>

#include "foundation/memory/memory.hpp"
#include "platform/clock.hpp"

namespace mox {
namespace {

struct TimerState {
  std::mutex lock;
  bool first = true;
  uint64_t frequency = 0;
  uint64_t zero = 0;
  uint32_t last = 0;
  uint32_t last_mm = 0;
  int32_t offset = 0;
};

TimerState& state() {
  static TimerState s;
  return s;
}

// (ticks * 1000) / freq without 64-bit overflow for counters that run in nanoseconds.
uint64_t ticks_to_ms(uint64_t ticks, uint64_t freq) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * 1000u) / freq);
}

}  // namespace

void timer_reset() {
  TimerState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.first = true;
  s.frequency = 0;
  s.zero = 0;
  s.last = 0;
  s.last_mm = 0;
  s.offset = 0;
}

}  // namespace mox

extern "C" MOX_API uint32_t MOXTimerRead(void) {
  using namespace mox;
  TimerState& s = state();
  platform::ClockSource& clk = platform::clock();
  std::lock_guard<std::mutex> guard(s.lock);

  if (s.first) {
    s.first = false;
    s.frequency = clk.frequency();
    if (s.frequency == 0) return clk.milliseconds();
    s.zero = clk.counter();
    s.last = 0;
    s.last_mm = clk.milliseconds();
    return 0;
  }
  if (s.frequency == 0) return clk.milliseconds();

  const uint64_t counter = clk.counter();
  const uint32_t t = clk.milliseconds();
  uint32_t ms = static_cast<uint32_t>(ticks_to_ms(counter - s.zero, s.frequency));
  ms += static_cast<uint32_t>(s.offset);

  const int32_t drift = static_cast<int32_t>((t - s.last_mm) - (ms - s.last));
  if (drift > 200 || drift < -200) {
    s.offset = static_cast<int32_t>(static_cast<uint32_t>(s.offset) + static_cast<uint32_t>(drift));
    ms += static_cast<uint32_t>(drift);
  }
  if (static_cast<uint32_t>(ms - s.last) > 0xC0000000u) return s.last;  // would run backwards

  s.last_mm = t;
  s.last = ms;
  return ms;
}
