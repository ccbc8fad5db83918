// Internal helpers around the library's allocator and clock.
#pragma once

#include <cstddef>
#include <memory>

#include "moxtools/memory.h"

namespace mox {

// Owning pointer for blocks from moxmalloc.
struct MoxFree {
  void operator()(void* p) const { moxfree(p); }
};
template <typename T>
using MoxPtr = std::unique_ptr<T, MoxFree>;

// Forgets the clock's zero point so that the next MOXTimerRead starts afresh (tests use this together
// with platform::ScopedClock).
void timer_reset();

}  // namespace mox
