/*
 * Gives milliseconds from the function set by set_clock when one is set, otherwise from
 * MOXTimerRead.
 */
#include "kivo/sound/clock.hpp"

#include <atomic>

#include "moxtools/memory.h"

namespace mox::kivo {
namespace {

std::atomic<ClockFn> g_clock{nullptr};


}  // namespace

uint32_t clock_ms() {
  ClockFn fn = g_clock.load(std::memory_order_relaxed);
  return fn ? fn() : MOXTimerRead();
}

void set_clock(ClockFn fn) { g_clock.store(fn, std::memory_order_relaxed); }

}  // namespace mox::kivo
