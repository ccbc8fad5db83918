// The millisecond clock the Kivo library paces and measures with.
//
// It is the suite's zero-based millisecond clock (MOXTimerRead); tests replace it with a clock of their own so
// that pacing, the null sound driver and the statistics can be checked without waiting.
#pragma once

#include <cstdint>

namespace mox::kivo {

using ClockFn = uint32_t (*)();

// Milliseconds since an arbitrary start; never decreases.
uint32_t clock_ms();

// Replaces the clock (null restores the real one). For tests.
void set_clock(ClockFn fn);

}  // namespace mox::kivo
