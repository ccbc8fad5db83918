// Reading the four value trees of a Kivo file and building their node slots and lookup tables.
//
// The tree block is hostile input: parsing is iterative (a degenerate tree can be 65536 levels
// deep), leaf counts are capped (65536 per value tree, 256 per byte tree), and running out of bits
// is an error rather than a read past the block.
#include <algorithm>

#include "kivo/video/kivo_video.hpp"

namespace mox::kivo {

namespace {

constexpr uint32_t kMaxValueLeaves = 65536;
constexpr uint32_t kMaxByteLeaves = 256;
constexpr uint32_t kLutResolved = 0x20;
constexpr uint32_t kLutEscape = 0x80;

// Bounded LSB-first bit reader over the tree block.
class TreeBits {
 public:
  explicit TreeBits(std::span<const uint8_t> b) : bytes_(b) {}
  bool ok() const { return ok_; }
  uint32_t bit() {
    if (pos_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t b = (bytes_[pos_ >> 3] >> (pos_ & 7)) & 1u;
    ++pos_;
    return b;
  }
  uint32_t bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A byte tree in a flat form: node i is either a leaf (value) or an inner node whose children are
// at first[i] / second[i].
struct ByteTree {
  bool present = false;
  std::vector<int32_t> first, second;  // -1 for a leaf
  std::vector<uint8_t> value;

  bool read(TreeBits& in) {
    present = true;
    // Iterative pre-order: a stack of inner nodes waiting for their second child.
    std::vector<uint32_t> stack;
    uint32_t leaves = 0;
    std::vector<uint8_t> second_pending;  // per stack entry: 0 = reading first child
    for (;;) {
      const uint32_t idx = static_cast<uint32_t>(value.size());
      // Link the new node to its parent.
      if (!stack.empty()) {
        const uint32_t parent = stack.back();
        if (second_pending.back() == 0) {
          first[parent] = static_cast<int32_t>(idx);
        } else {
          second[parent] = static_cast<int32_t>(idx);
        }
      }
      const uint32_t inner = in.bit();
      if (!in.ok()) return false;
      first.push_back(-1);
      second.push_back(-1);
      value.push_back(0);
      if (inner) {
        stack.push_back(idx);
        second_pending.push_back(0);
        continue;
      }
      value[idx] = static_cast<uint8_t>(in.bits(8));
      if (!in.ok() || ++leaves > kMaxByteLeaves) return false;
      // Climb: the subtree just finished completes first children (switch to second) or second
      // children (pop).
      for (;;) {
        if (stack.empty()) {
          in.bit();  // the closing 0 bit
          return in.ok();
        }
        if (second_pending.back() == 0) {
          second_pending.back() = 1;
          break;
        }
        stack.pop_back();
        second_pending.pop_back();
      }
    }
  }

  uint8_t decode(TreeBits& in) const {
    if (!present) return 0;
    uint32_t i = 0;
    while (first[i] >= 0) {
      i = static_cast<uint32_t>(in.bit() ? second[i] : first[i]);
      if (!in.ok()) return 0;
    }
    return value[i];
  }
};

}  // namespace

class TreeBuilder {
 public:
  static bool read(TreeBits& in, ValueTree& t, uint8_t lut_bits);
};

struct TreeAccess {};

bool TreeBuilder::read(TreeBits& in, ValueTree& t, uint8_t lut_bits) {
  t = ValueTree{};
  t.lut_bits_ = lut_bits;
  const uint32_t present = in.bit();
  if (!in.ok()) return false;
  t.halves_.assign(4, 0);
  t.cache_ = 0;
  if (!present) {
    t.lut_.assign(1, 0);
    return true;
  }
  ByteTree low, high;
  if (in.bit() && !low.read(in)) return false;
  if (in.bit() && !high.read(in)) return false;
  for (auto& e : t.escapes_) {
    const uint32_t lo = in.bits(8);
    e = static_cast<uint16_t>(lo | (in.bits(8) << 8));
  }
  if (!in.ok()) return false;

  t.halves_.clear();
  std::vector<uint32_t> stack;
  std::vector<uint8_t> second_pending;
  uint32_t leaves = 0;
  for (;;) {
    const uint32_t idx = static_cast<uint32_t>(t.halves_.size() / 2);
    if (!stack.empty() && second_pending.back() == 1) {
      // idx is the second child of stack.back(): record the first subtree's inner-node count.
      const uint32_t parent = stack.back();
      const uint32_t k = (idx - parent - 2) / 2;
      t.set_node(parent, k << 16);  // marker filled in later
      second_pending.back() = 2;
    }
    const uint32_t inner = in.bit();
    if (!in.ok()) return false;
    t.halves_.push_back(0);
    t.halves_.push_back(0);
    t.escape_of_.push_back(0);
    if (inner) {
      stack.push_back(idx);
      second_pending.push_back(0);
      continue;
    }
    const uint32_t lo = low.decode(in);
    const uint32_t hi = high.decode(in);
    if (!in.ok() || ++leaves > kMaxValueLeaves) return false;
    const uint16_t v = static_cast<uint16_t>(lo | (hi << 8));
    int esc = -1;
    for (int k = 0; k < 3; ++k) {
      if (v == t.escapes_[k]) {
        esc = k;
        break;
      }
    }
    t.set_node(idx, uint32_t{v} * 0x10001u);
    if (esc >= 0) {
      t.escape_of_[idx] = static_cast<uint8_t>(1 + esc);
    } else {
      t.leaf_slots_.push_back(idx);
      t.file_values_.push_back(v);
    }
    for (;;) {
      if (stack.empty()) {
        in.bit();  // the closing 0 bit
        if (!in.ok()) return false;
        goto done;
      }
      if (second_pending.back() == 0) {
        second_pending.back() = 1;
        break;
      }
      stack.pop_back();
      second_pending.pop_back();
    }
  }
done:
  t.present_ = true;
  t.leaf_count_ = leaves;
  t.cache_ = static_cast<uint32_t>(t.halves_.size() / 2);
  t.halves_.resize(t.halves_.size() + 4, 0);
  t.refresh_marker();
  return true;
}

void ValueTree::reset_cache() {
  uint16_t* c = &halves_[2 * cache_];
  c[0] = c[1] = c[2] = reset_value_;
  c[3] = 0;
}

void ValueTree::refresh_marker() {
  if (!present_) return;
  // The smallest value no ordinary leaf emits. At most 65535 distinct ordinary values exist (a
  // leaf equal to escape value 0 is an escape leaf), so one is always free.
  std::vector<bool> used(65536, false);
  for (uint32_t s : leaf_slots_) used[halves_[2 * s]] = true;
  uint32_t m = 0;
  while (m < 65535 && used[m]) ++m;
  marker_ = static_cast<uint16_t>(m);
  // Rewrite inner slots with the marker: inner slots are those that are neither regular leaves nor
  // escape leaves. Mark regular leaves first.
  std::vector<uint8_t> is_leaf(cache_, 0);
  for (uint32_t s : leaf_slots_) is_leaf[s] = 1;
  for (uint32_t i = 0; i < cache_; ++i) {
    if (escape_of_[i] != 0) {
      // Escape leaves in the tree never hold the marker; the walk resolves them to cache slots.
      set_node(i, uint32_t{static_cast<uint16_t>(marker_ ^ 1u)} * 0x10001u);
    } else if (!is_leaf[i]) {
      set_node(i, (node(i) & 0xFFFF0000u) | marker_);
    }
  }
  build_lut();
}

namespace {
constexpr uint32_t kLutSubTable = 0x40;
constexpr unsigned kSubTableBits = 8;
}  // namespace

// The lookup table: 2^lut_bits entries indexed by the next bits of the stream. An entry is
//   (value << 16) | 0x20 | bits      a leaf after `bits` bits, with its working value;
//   (k << 8) | 0x80 | 0x20 | bits    escape leaf k after `bits` bits: the value is cache entry k;
//   (offset << 11) | (k << 7) | 0x40 | bits   a second table at `offset` indexed by the k bits
//                                    after the first `bits`, for codes longer than the first table;
//   (slot << 8) | bits               an inner node: continue bit by bit (codes longer than both).
void ValueTree::build_lut() {
  if (!present_) return;
  auto is_inner = [&](uint32_t slot) {
    return escape_of_[slot] == 0 && (node(slot) & 0xFFFFu) == marker_ &&
           !std::binary_search(leaf_slots_.begin(), leaf_slots_.end(), slot);
  };
  struct Item {
    uint32_t slot, code, depth;
  };
  std::vector<Item> stack;
  std::vector<Item> deeper;  // inner nodes reached at the full width of a table: (slot, index)
  // Fills the 2^bits entries at `offset` for the subtree at `root`.
  auto fill = [&](uint32_t root, unsigned bits, size_t offset, std::vector<Item>* unresolved) {
    stack.assign(1, Item{root, 0, 0});
    while (!stack.empty()) {
      const Item it = stack.back();
      stack.pop_back();
      const bool inner = is_inner(it.slot);
      if (inner && it.depth < bits) {
        const uint32_t s = node(it.slot);
        stack.push_back({it.slot + 1, it.code, it.depth + 1});
        stack.push_back({it.slot + 2 * (s >> 16) + 2, it.code | (1u << it.depth), it.depth + 1});
        continue;
      }
      uint32_t entry;
      if (inner) {
        entry = (it.slot << 8) | it.depth;
        if (unresolved) unresolved->push_back({it.slot, it.code, 0});
      } else {
        // Resolved entries carry the leaf's working value, or for an escape leaf k the flag 0x80
        // and k (the value is then cache entry k).
        if (escape_of_[it.slot]) {
          entry = kLutEscape | ((escape_of_[it.slot] - 1u) << 8) | kLutResolved | it.depth;
        } else {
          entry = (uint32_t{halves_[2 * it.slot]} << 16) | kLutResolved | it.depth;
        }
      }
      for (uint32_t p = it.code; p < (1u << bits); p += (1u << it.depth)) lut_[offset + p] = entry;
    }
  };
  // Depth of the subtree at `root`, counted up to `limit`.
  auto depth_of = [&](uint32_t root, unsigned limit) {
    unsigned best = 0;
    stack.assign(1, Item{root, 0, 0});
    while (!stack.empty()) {
      const Item it = stack.back();
      stack.pop_back();
      best = std::max<unsigned>(best, it.depth);
      if (it.depth < limit && is_inner(it.slot)) {
        const uint32_t s = node(it.slot);
        stack.push_back({it.slot + 1, 0, it.depth + 1});
        stack.push_back({it.slot + 2 * (s >> 16) + 2, 0, it.depth + 1});
      }
    }
    return best;
  };
  const unsigned bits = lut_bits_;
  lut_.assign(size_t{1} << bits, 0);
  fill(0, bits, 0, &deeper);
  for (const Item& d : deeper) {
    const unsigned k = depth_of(d.slot, kSubTableBits);
    const size_t offset = lut_.size();
    lut_.resize(offset + (size_t{1} << k), 0);
    fill(d.slot, k, offset, nullptr);
    lut_[d.code] = static_cast<uint32_t>(offset << 11) | (k << 7) | kLutSubTable | bits;
  }
}

Error build_trees(std::span<const uint8_t> tree_block, const Header& h, TreeSet& out) {
  TreeBits in(tree_block);
  const uint32_t sizes[4] = {h.mono_map_tree_size, h.mono_color_tree_size, h.full_tree_size,
                             h.type_tree_size};
  for (int i = 0; i < 4; ++i) {
    ValueTree& t = out.trees[i];
    if (!TreeBuilder::read(in, t, i == kTypeTree ? 10 : 12)) return Error::kBadTree;
    if (t.present() && uint64_t{sizes[i]} < uint64_t{t.leaf_count()} * 8 + 8) {
      return Error::kTreeMemoryTooSmall;
    }
  }
  out.used_colors_known = false;
  out.remapped = false;
  out.reset_caches();
  return Error::kNone;
}

}  // namespace mox::kivo
