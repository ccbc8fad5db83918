/*
 * Builds a block's lower convex hull by walking from the smallest candidate to ever steeper error
 * reductions, then thins long hulls by even index sampling.
 */
#include <algorithm>

#include "quab/encode/blocks/quab_block_candidates.hpp"

namespace mox {

// Needs n of at least 1: c[0] is read unconditionally.
int QuabLowerHull(const QuabCandidate* c, int n, int max_points, QuabCandidate* out) {
  int cur = 0;
  uint32_t min_error = c[0].error;
  for (int i = 1; i < n; ++i) {
    min_error = std::min(min_error, c[i].error);
    if (c[i].size < c[cur].size || (c[i].size == c[cur].size && c[i].error < c[cur].error)) cur = i;
  }
  int count = 0;
  out[count++] = c[cur];
  while (c[cur].error > min_error) {
    int best = -1;
    uint64_t best_gain = 0, best_cost = 1;  // slope = gain / cost
    for (int i = 0; i < n; ++i) {
      if (c[i].size <= c[cur].size || c[i].error >= c[cur].error) continue;
      const uint64_t gain = c[cur].error - c[i].error, cost = c[i].size - c[cur].size;
      // Slopes are compared by cross-multiplying in 64 bits, with no division; the initial 0/1
      // only matters until best is set.
      const uint64_t lhs = gain * best_cost, rhs = best_gain * cost;
      if (best < 0 || lhs > rhs || (lhs == rhs && cost < best_cost)) {
        best = i;
        best_gain = gain;
        best_cost = cost;
      }
    }
    if (best < 0) break;  // the smallest error sits at the starting size
    cur = best;
    out[count++] = c[cur];
  }
  if (count > max_points) {
    // Evenly spaced points, the first and the last kept.
    for (int i = 0; i < max_points; ++i) out[i] = out[static_cast<int64_t>(i) * (count - 1) / (max_points - 1)];
    count = max_points;
  }
  return count;
}

}  // namespace mox
