// Greedy rate-distortion allocation: every block starts at the smallest point of its hull, then the
// budget goes, step by step, to the block whose next point buys the largest error reduction per
// unit of size.
#pragma once

#include <cstdint>
#include <span>

#include "quab/encode/blocks/quab_candidate.hpp"

namespace mox {

// Budgets of this many bytes or more place no limit.
inline constexpr int64_t kQuabNoLimitBytes = 1048576;

// A budget in 1/256 bit.
struct QuabBudget {
  int64_t units = 0;
  bool unlimited = false;
  // bytes * 2048; kQuabNoLimitBytes or more is no limit, below 0 counts as 0.
  static QuabBudget FromBytes(int64_t bytes);
};

// chosen[i] receives the index of the point hulls[i] takes (hulls and chosen have the same length;
// every hull has at least one point). Each block starts at point 0, whose size is charged; then,
// while budget remains, the block with the largest slope (error of its point minus error of its next
// point, divided by their size difference; ties go to the lower block index) moves on by one point
// and is charged the size difference; the last step may overdraw. Without limit every block takes
// its last point. Returns the units charged in all.
int64_t QuabAllocate(std::span<const QuabHull* const> hulls, QuabBudget budget, std::span<uint8_t> chosen);

}  // namespace mox
