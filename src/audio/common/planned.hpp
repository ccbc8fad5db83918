// The planned-block allocator: an object and all its arrays as one allocation.
//
// A caller records each array it needs with PlanBlock (a pointer slot and a size), then makes the
// allocation with AllocPlanned (the header, i.e. the object itself, first). Every block is rounded
// up to 32 bytes and followed by a stagger of 0..31 x 32 bytes, so that successive blocks do not
// start on the same cache sets. Freeing the returned pointer with moxfree frees everything.
//
// The plan is kept per thread: PlanBlock calls and the AllocPlanned that ends them must run on one
// thread, and two threads may plan at the same time. Totals are 64-bit; a plan too large for one
// moxmalloc makes AllocPlanned fail instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox {

// Records `slot` (set by the next AllocPlanned) and a block of `size` bytes.
void PlanBlock(void** slot, uint64_t size);

template <typename T>
inline void PlanBlock(T** slot, uint64_t size) {
  PlanBlock(reinterpret_cast<void**>(slot), size);
}

// One moxmalloc of the header (rounded up to 32 bytes) plus every planned block, zero-filled. Points
// each recorded slot at its block, resets the plan and returns the allocation. On failure returns
// null, resets the plan and leaves the slots untouched.
void* AllocPlanned(uint64_t header_size);

// Bytes planned so far (blocks with their staggers).
uint64_t PlannedTotal();

}  // namespace mox
