/*
 * Keeps one plan per thread. PlanBlock appends a slot and its staggered size. AllocPlanned makes
 * one zero-filled allocation, points the slots at their blocks in planning order, and resets the
 * plan whether or not the allocation succeeded.
 */
#include "audio/common/planned.hpp"

#include <cstring>
#include <vector>

#include "moxtools/memory.h"

namespace mox {
namespace {

struct Plan {
  std::vector<void**> slots;
  std::vector<uint64_t> sizes;  // staggered sizes, in planning order
  uint64_t total = 0;

  Plan() {
    slots.reserve(32);
    sizes.reserve(32);
  }
  void reset() {
    slots.clear();
    sizes.clear();
    total = 0;
  }
};

Plan& ThisThreadPlan() {
  thread_local Plan plan;
  return plan;
}

constexpr uint64_t RoundUp32(uint64_t v) { return (v + 31) & ~uint64_t{31}; }

// moxmalloc takes a 32-bit count and adds its own 64 header bytes.
constexpr uint64_t kLargestAllocation = 0xFFFFFFFFull - 64;

}  // namespace

void PlanBlock(void** slot, uint64_t size) {
  Plan& p = ThisThreadPlan();
  // Saturate instead of wrapping: such a plan can only fail in AllocPlanned.
  const uint64_t rounded = size > kLargestAllocation ? kLargestAllocation + 32 : RoundUp32(size);
  // The stagger is (total/32 - rounded/32 + 1) mod 32, in units of 32 bytes, and the unsigned wrap
  // is harmless under the mask. Example: with total 0 and size 64, (0 - 2 + 1) & 31 = 31, so the
  // block gets 992 bytes of stagger.
  const uint64_t stagger = ((p.total / 32 - rounded / 32 + 1) & 31) * 32;
  const uint64_t staggered = rounded + stagger;
  p.slots.push_back(slot);
  p.sizes.push_back(staggered);
  // Once the total is past the limit it stops growing, so it cannot wrap back below the limit and
  // then pass the check in AllocPlanned.
  p.total = p.total > kLargestAllocation ? p.total : p.total + staggered;
}

void* AllocPlanned(uint64_t header_size) {
  Plan& p = ThisThreadPlan();
  const uint64_t header = RoundUp32(header_size);
  const uint64_t bytes = header + p.total;
  // Checking header_size as well catches a header that RoundUp32 wrapped round to a small value.
  if (header_size > kLargestAllocation || bytes > kLargestAllocation) {
    p.reset();
    return nullptr;
  }
  auto* base = static_cast<uint8_t*>(moxmalloc(static_cast<uint32_t>(bytes)));
  if (!base) {
    p.reset();
    return nullptr;
  }
  std::memset(base, 0, static_cast<size_t>(bytes));
  uint64_t offset = header;
  for (size_t i = 0; i < p.slots.size(); ++i) {
    if (p.slots[i]) *p.slots[i] = base + offset;
    offset += p.sizes[i];
  }
  p.reset();
  return base;
}

uint64_t PlannedTotal() { return ThisThreadPlan().total; }

}  // namespace mox
