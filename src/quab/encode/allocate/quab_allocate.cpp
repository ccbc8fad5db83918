#include "quab/encode/allocate/quab_allocate.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

namespace mox {
namespace {

int Points(const QuabHull& h) { return std::min<int>(h.count, kQuabMaxHull); }

// The next steps of the blocks that have one, in a tournament tree (a binary tree of "losers"
// over the blocks): the winner is the largest slope, equal slopes going to the lower block index.
// When the winner moves on, only its path from leaf to root is replayed. The nodes on that path are
// known in advance and each match is decided without a branch, so the replay does not stall on
// unpredictable comparisons as a heap's sift-down does.
//
// Slopes are ordered through a 64-bit key: the slope as a double, mapped to an unsigned integer of
// the same order. Gains and costs are exact in a double and a correctly rounded division keeps the
// order of its exact quotients, so different keys order their slopes exactly; only equal keys fall
// back to an exact comparison by cross products. A step that adds no size (or removes some) has an
// infinite slope. Blocks without a next step hold keys below every slope's, distinct so that they
// never tie.
class StepTree {
 public:
  StepTree(std::span<const QuabHull* const> hulls, std::span<const uint8_t> chosen) : hulls_(hulls), chosen_(chosen) {
    const size_t n = hulls.size();
    while (leaves_ < n) leaves_ *= 2;
    step_.resize(n);
    // Winners of every subtree, bottom-up; each node keeps the loser of its match.
    std::vector<Entry> winner(2 * leaves_);
    for (size_t i = 0; i < leaves_; ++i) winner[leaves_ + i] = Leaf(static_cast<uint32_t>(i));
    node_.resize(leaves_);
    for (size_t k = leaves_; k-- > 1;) {
      const Entry& l = winner[2 * k];
      const Entry& r = winner[2 * k + 1];
      const bool left = Above(l, r);
      winner[k] = left ? l : r;
      node_[k] = left ? r : l;
    }
    top_ = winner[1];
  }

  // The block to move on next, or -1 when no block has a step left.
  int64_t top() const { return top_.key < kFirstSlopeKey ? int64_t{-1} : int64_t{top_.block}; }

  // The top block's step was taken: its next step (if any) plays its way up again.
  void Advance() {
    const uint32_t block = top_.block;
    const Entry leaf = Leaf(block);
    uint64_t key = leaf.key, id = leaf.block;
    for (size_t k = (leaves_ + block) / 2; k >= 1; k /= 2) {
      const uint64_t other_key = node_[k].key, other_id = node_[k].block;
      bool swap = other_key > key;
      if (other_key == key) [[unlikely]]
        swap = TieAbove(static_cast<uint32_t>(other_id), static_cast<uint32_t>(id));
      const uint64_t m = uint64_t{0} - swap;  // all ones when the node's entry wins
      node_[k].key = (key & m) | (other_key & ~m);
      node_[k].block = static_cast<uint32_t>((id & m) | (other_id & ~m));
      key = (other_key & m) | (key & ~m);
      id = (other_id & m) | (id & ~m);
    }
    top_ = {key, static_cast<uint32_t>(id)};
  }

  // Size the block's next step adds.
  int64_t cost(uint32_t block) const { return step_[block].cost; }

 private:
  struct Entry {
    uint64_t key = 0;
    uint32_t block = 0;
  };
  struct StepSize {
    int64_t gain = 0, cost = 0;
  };
  // The key of -infinity; no slope reaches below it (gains and costs are finite).
  static constexpr uint64_t kFirstSlopeKey = ~std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity());

  static uint64_t Key(double slope) {
    const uint64_t bits = std::bit_cast<uint64_t>(slope);
    return bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
  }

  // Reads a block's next step into step_ and returns its entry.
  Entry Leaf(uint32_t block) {
    if (block >= hulls_.size() || chosen_[block] + 1 >= Points(*hulls_[block])) return {block, block};
    const QuabCandidate* p = &hulls_[block]->point[chosen_[block]];
    const int64_t gain = int64_t{p[0].error} - p[1].error;
    const int64_t cost = int64_t{p[1].size} - p[0].size;
    step_[block] = {gain, cost};
    if (cost <= 0) return {Key(std::numeric_limits<double>::infinity()), block};
    return {Key(static_cast<double>(gain) / static_cast<double>(cost)), block};
  }

  bool Above(const Entry& a, const Entry& b) const {
    if (a.key != b.key) return a.key > b.key;
    return TieAbove(a.block, b.block);
  }

  // Equal keys (both blocks have a step): the exact slopes decide, then the block index.
  [[gnu::noinline]] bool TieAbove(uint32_t a, uint32_t b) const {
    const int64_t ga = step_[a].gain, ca = step_[a].cost, gb = step_[b].gain, cb = step_[b].cost;
    if (ca > 0 && cb > 0) {
      // Gains and costs fit in 33 bits with sign; their products need more than 64.
      const __int128 l = static_cast<__int128>(ga) * cb;
      const __int128 r = static_cast<__int128>(gb) * ca;
      if (l != r) return l > r;
    }
    return a < b;
  }

  std::span<const QuabHull* const> hulls_;
  std::span<const uint8_t> chosen_;
  size_t leaves_ = 1;
  std::vector<Entry> node_;  // node_[k]: the loser at internal node k (1..leaves_-1)
  std::vector<StepSize> step_;  // each block's next step
  Entry top_;
};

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
    const int last = budget.unlimited ? Points(*hulls[i]) - 1 : 0;
    chosen[i] = static_cast<uint8_t>(last);
    charged += hulls[i]->point[last].size;
  }
  if (budget.unlimited) return charged;

  int64_t left = budget.units - charged;
  if (left <= 0) return charged;
  StepTree tree(hulls.first(n), chosen.first(n));
  while (left > 0) {
    const int64_t block = tree.top();
    if (block < 0) break;
    const int64_t cost = tree.cost(static_cast<uint32_t>(block));
    ++chosen[block];
    left -= cost;
    charged += cost;
    tree.Advance();
  }
  return charged;
}

}  // namespace mox
