#include "quab/encode/allocate/quab_allocate.hpp"

#include <algorithm>
#include <queue>
#include <vector>

namespace mox {
namespace {

// A block's next step: the error it removes and the size it adds. Slopes are compared exactly as
// fractions; a step that adds no size (or removes some) has an infinite slope.
struct Step {
  int64_t gain;  // error of the current point minus error of the next
  int64_t cost;  // size of the next point minus size of the current
  uint32_t block;
};

bool Infinite(const Step& s) { return s.cost <= 0; }

// True when a's slope is below b's, or equal with a's block after b's: the heap's top is then the
// largest slope at the lowest block index.
struct Before {
  bool operator()(const Step& a, const Step& b) const {
    const bool ia = Infinite(a), ib = Infinite(b);
    if (ia != ib) return ib;
    if (!ia) {
      // Gains and costs fit in 33 bits with sign; their products need more than 64.
      const __int128 l = static_cast<__int128>(a.gain) * b.cost;
      const __int128 r = static_cast<__int128>(b.gain) * a.cost;
      if (l != r) return l < r;
    }
    return a.block > b.block;
  }
};

Step NextStep(const QuabHull& h, uint32_t block, int at) {
  const QuabCandidate& p = h.point[at];
  const QuabCandidate& q = h.point[at + 1];
  return {int64_t{p.error} - q.error, int64_t{q.size} - p.size, block};
}

}  // namespace

QuabBudget QuabBudget::FromBytes(int64_t bytes) {
  QuabBudget b;
  if (bytes >= kQuabNoLimitBytes) {
    b.unlimited = true;
  } else if (bytes > 0) {
    b.units = bytes * 2048;
  }
  return b;
}

int64_t QuabAllocate(std::span<const QuabHull* const> hulls, QuabBudget budget, std::span<uint8_t> chosen) {
  const size_t n = std::min(hulls.size(), chosen.size());
  int64_t charged = 0;
  for (size_t i = 0; i < n; ++i) {
    chosen[i] = 0;
    if (hulls[i]->count == 0) continue;
    const int last = budget.unlimited ? std::min<int>(hulls[i]->count, kQuabMaxHull) - 1 : 0;
    chosen[i] = static_cast<uint8_t>(last);
    charged += hulls[i]->point[last].size;
  }
  if (budget.unlimited) return charged;

  int64_t left = budget.units - charged;
  if (left <= 0) return charged;
  std::vector<Step> steps;
  steps.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (std::min<int>(hulls[i]->count, kQuabMaxHull) > 1) steps.push_back(NextStep(*hulls[i], static_cast<uint32_t>(i), 0));
  std::priority_queue<Step, std::vector<Step>, Before> heap(Before{}, std::move(steps));
  while (left > 0 && !heap.empty()) {
    const Step s = heap.top();
    heap.pop();
    const QuabHull& h = *hulls[s.block];
    const int at = ++chosen[s.block];
    left -= s.cost;
    charged += s.cost;
    if (at + 1 < std::min<int>(h.count, kQuabMaxHull)) heap.push(NextStep(h, s.block, at));
  }
  return charged;
}

}  // namespace mox
