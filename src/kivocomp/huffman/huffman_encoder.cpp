// Huffman statistics encoder (see huffman_encoder.hpp).
//
// Building a code: the symbols with a nonzero count go into a list sorted by weight, largest
// first; the two lightest entries are joined into a new inner node until one remains. The order
// among equal weights follows the sorted-insertion rule below, which fixes the exact code that
// comes out. Inner nodes live in a work area of three arrays (weight, first child, second child)
// indexed by inner-node number; a child value below 65536 is a symbol, 65536 + k is inner node k.
// The work area belongs to the outermost start_encode() of the calling thread and is freed when
// that call returns, on every return path.
#include "kivocomp/huffman/huffman_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace mox::huff {

namespace {

constexpr uint32_t kInner = 65536;
constexpr unsigned kMaxDepth = 30;
constexpr uint32_t kMaxFirstSubtreeInner = 65535;
constexpr uint32_t kNoLink = 0xFFFFFFFFu;
constexpr uint32_t kRemoved = 0xFFFFFFFEu;

struct WorkArea {
  uint32_t weight[65536];
  uint32_t first[65536];
  uint32_t second[65536];
};

thread_local WorkArea* t_work = nullptr;

// Allocates the work area when absent; frees it on destruction if this instance allocated it.
class WorkAreaScope {
 public:
  WorkAreaScope() {
    if (t_work == nullptr) {
      t_work = new (std::nothrow) WorkArea;
      owner_ = t_work != nullptr;
    }
  }
  ~WorkAreaScope() {
    if (owner_) {
      delete t_work;
      t_work = nullptr;
    }
  }
  bool ok() const { return t_work != nullptr; }

 private:
  bool owner_ = false;
};

}  // namespace

bool work_area_live() {
  return t_work != nullptr;
}

uint32_t MemoryBitSink::put_bits(uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    const unsigned bit = (value >> i) & 1u;
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << (bits_ & 7)));
    ++bits_;
  }
  return value;
}

void MemoryBitSink::pad_to_multiple(size_t bytes) {
  bits_ = bytes_.size() * 8;
  while (bytes_.size() % bytes != 0) bytes_.push_back(0);
  bits_ = bytes_.size() * 8;
}

std::unique_ptr<Tree> Tree::create(bool byte_tree) {
  std::unique_ptr<Tree> t(new (std::nothrow) Tree);
  if (!t) return nullptr;
  if (!byte_tree) {
    t->low_ = create(true);
    if (!t->low_) return nullptr;
    t->high_ = create(true);
    if (!t->high_) return nullptr;
  }
  const size_t symbols = byte_tree ? 256 : 65536;
  t->table_.reset(new (std::nothrow) uint8_t[symbols * 5]());
  if (!t->table_) return nullptr;
  t->lengths_ = t->table_.get();
  t->codes_ = reinterpret_cast<uint32_t*>(t->table_.get() + symbols);
  return t;
}

Tree::~Tree() = default;

void Tree::set_output(BitSink* sink) {
  sink_ = sink;
  if (low_) low_->set_output(sink);
  if (high_) high_->set_output(sink);
}

void Tree::init_stats() {
  const size_t symbols = size_t{mask()} + 1;
  for (size_t i = 0; i < symbols; ++i) codes_[i] = 0;
  escapes_[0] = escapes_[1] = escapes_[2] = 0;
  recent_[0] = recent_[1] = recent_[2] = 0;
  has_stats_ = false;
}

void Tree::init_lasts() {
  recent_[0] = recent_[1] = recent_[2] = 0;
}

void Tree::add_stat(uint32_t symbol) {
  has_stats_ = true;
  const uint32_t s = symbol & mask();
  if (is_byte_tree()) {
    ++codes_[s];
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (recent_[i] == s) {
      if (codes_[s] == 0) codes_[s] = 1;  // keep s in the tree
      ++escapes_[i];
      if (i != 0) {
        recent_[2] = recent_[1];
        recent_[1] = recent_[0];
        recent_[0] = s;
      }
      return;
    }
  }
  recent_[2] = recent_[1];
  recent_[1] = recent_[0];
  recent_[0] = s;
  ++codes_[s];
}

void Tree::add_stats(uint32_t symbol, uint32_t count) {
  if (count == 0) return;
  if (!is_byte_tree()) {
    for (uint32_t i = 0; i < count; ++i) add_stat(symbol);
    return;
  }
  has_stats_ = true;
  codes_[symbol & 0xFFu] += count;
}

uint32_t Tree::put(uint32_t value, unsigned n) {
  return sink_ ? sink_->put_bits(value, n) : value;
}

// The symbol of a leaf: a byte tree writes 8 plain bits, a value tree codes the low byte with
// its low-byte tree and the high byte with its high-byte tree.
void Tree::put_symbol(uint32_t symbol) {
  if (is_byte_tree()) {
    put(symbol & 0xFF, 8);
  } else {
    low_->encode(symbol & 0xFF);
    high_->encode((symbol >> 8) & 0xFF);
  }
}

// Sorted insertion, weights from largest to smallest: the item goes after every entry whose
// weight is at least its own. If the entry found there weighs the same as the list's last entry,
// that entry moves to the end and the item takes its place; otherwise the tail shifts by one.
//
// Listing the symbols in ascending order this way keeps equal weights together, heaviest group
// first. An item joins the end of its group. Only the lightest group is ever reordered: when an
// item heavier than it arrives and no other group is lighter than the item, the lightest group's
// first entry moves to its end. A group is the lightest from when it is made until something
// lighter arrives, and only then. So the list comes from sorting the weights once and replaying
// the arrivals group by group, each group a ring over its own part of the sorted order.
//
// The result goes to list_ back to front (lightest first), each entry packed as weight << 32 |
// symbol.
// A ring position: i is below twice the ring's size.
inline uint32_t wrap(uint32_t i, uint32_t size) { return i >= size ? i - size : i; }

void Tree::list_symbols(uint32_t symbols) {
  leaves_.clear();
  uint32_t max_weight = 0;
  for (uint32_t s = 0; s < symbols; ++s) {
    if (codes_[s] == 0) continue;
    leaves_.push_back(uint64_t{codes_[s]} << 32 | s);
    max_weight = std::max(max_weight, codes_[s]);
  }
  const size_t n = leaves_.size();

  // By weight, equal weights in symbol order: a stable radix sort on the weight's bytes.
  sorted_.assign(leaves_.begin(), leaves_.end());
  scratch_.resize(n);
  for (unsigned shift = 32; shift < 64 && (uint64_t{max_weight} >> (shift - 32)) != 0; shift += 8) {
    uint32_t start[257] = {};
    for (size_t i = 0; i < n; ++i) ++start[((sorted_[i] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (size_t i = 0; i < n; ++i) scratch_[start[(sorted_[i] >> shift) & 0xFF]++] = sorted_[i];
    sorted_.swap(scratch_);
  }

  // Groups of equal weight, lightest first.
  groups_.clear();
  if (group_of_.size() < symbols) group_of_.resize(symbols);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = static_cast<uint32_t>(sorted_[i] >> 32);
    if (groups_.empty() || groups_.back().weight != w) groups_.push_back({w, static_cast<uint32_t>(i), 0, 0, 0});
    ++groups_.back().size;
    group_of_[static_cast<uint32_t>(sorted_[i])] = static_cast<uint32_t>(groups_.size() - 1);
  }

  // Arrivals in symbol order. Each group's ring lies over its part of sorted_, head first.
  uint64_t* ring = sorted_.data();
  bool any = false, has_second = false;
  uint32_t lightest = 0, second = 0, lightest_group = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = leaves_[i];
    const uint32_t w = static_cast<uint32_t>(key >> 32);
    const uint32_t g = group_of_[static_cast<uint32_t>(key)];
    if (!any) {
      any = true;
      lightest = w;
      lightest_group = g;
    } else if (w < lightest) {
      has_second = true;
      second = lightest;
      lightest = w;
      lightest_group = g;
    } else if (w > lightest) {
      if (!has_second || w <= second) {
        Group& m = groups_[lightest_group];  // its first entry moves to its end
        ring[m.start + wrap(m.head + m.count, m.size)] = ring[m.start + m.head];
        m.head = wrap(m.head + 1, m.size);
      }
      if (!has_second || w < second) {
        has_second = true;
        second = w;
      }
    }
    Group& gr = groups_[g];
    ring[gr.start + wrap(gr.head + gr.count, gr.size)] = key;
    ++gr.count;
  }

  // Back to front: lightest group first, each group from its end.
  if (list_.size() < n + 2) list_.resize(n + 2);
  size_t o = 0;
  for (const Group& gr : groups_) {
    for (uint32_t j = gr.count; j-- > 0;) list_[o++] = ring[gr.start + wrap(gr.head + j, gr.size)];
  }
  list_front_ = 0;
  list_end_ = n;
}

bool Tree::assign_codes(uint32_t root) {
  // Inner nodes are made after their children, so walking them from the root (the last made)
  // down gives every node its code and depth before its children need them. A leaf's code is its
  // path bit-reversed: the first branch in the lowest bit.
  if (root < kInner) {
    lengths_[root] = 0;
    codes_[root] = 0;
    return true;
  }
  const uint32_t inner = root - kInner + 1;
  if (inner_paths_.size() < inner) inner_paths_.resize(inner);
  uint64_t* path = inner_paths_.data();  // code | depth << 32
  path[inner - 1] = 0;
  for (uint32_t k = inner; k-- > 0;) {
    const uint32_t code = static_cast<uint32_t>(path[k]), depth = static_cast<uint32_t>(path[k] >> 32);
    if (depth + 1 > kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    const uint32_t children[2] = {t_work->first[k], t_work->second[k]};
    for (uint32_t bit = 0; bit < 2; ++bit) {
      const uint32_t child = children[bit];
      const uint32_t child_code = code | (bit << depth);
      if (child >= kInner) {
        path[child - kInner] = child_code | (uint64_t{depth + 1} << 32);
      } else {
        lengths_[child] = static_cast<uint8_t>(depth + 1);
        codes_[child] = child_code;
      }
    }
  }
  return true;
}

namespace {
uint32_t inner_count(uint32_t node) {
  if (node < kInner) return 0;
  const uint32_t k = node - kInner;
  return 1 + inner_count(t_work->first[k]) + inner_count(t_work->second[k]);
}
}  // namespace

bool Tree::check_size(uint32_t root) const {
  uint32_t node = root;
  while (node >= kInner) {
    const uint32_t k = node - kInner;
    if (inner_count(t_work->first[k]) > kMaxFirstSubtreeInner) return false;
    node = t_work->second[k];
  }
  return true;
}

void Tree::write_subtree(uint32_t node) {
  // `node` is an inner node whose 1 bit has been written: write its two children.
  if (is_byte_tree()) {
    write_byte_subtree(node);
    return;
  }
  const uint32_t k = node - kInner;
  node_bytes_ += 8;
  for (uint32_t child : {t_work->first[k], t_work->second[k]}) {
    if (child >= kInner) {
      put(1, 1);
      write_subtree(child);
    } else {
      put(0, 1);
      put_symbol(child);
    }
  }
}

// The same for a byte tree, whose leaves are plain bytes: the bits are gathered and written up to
// 32 at a time.
void Tree::write_byte_subtree(uint32_t root) {
  uint64_t acc = 0;
  unsigned bits = 0;
  auto emit = [&](uint32_t value, unsigned n) {
    acc |= uint64_t{value} << bits;
    bits += n;
    if (bits >= 32) {
      put(static_cast<uint32_t>(acc), 32);
      acc >>= 32;
      bits -= 32;
    }
  };
  // Pre-order: pending nodes, the next one on top. A byte tree is at most 30 levels deep and
  // every level leaves one pending second child.
  uint32_t pending[64];
  size_t top = 0;
  node_bytes_ += 8;
  pending[top++] = t_work->second[root - kInner];
  pending[top++] = t_work->first[root - kInner];
  while (top > 0) {
    const uint32_t node = pending[--top];
    if (node < kInner) {
      emit(node << 1, 9);  // leaf bit 0, then the byte
      continue;
    }
    emit(1, 1);
    node_bytes_ += 8;
    pending[top++] = t_work->second[node - kInner];
    pending[top++] = t_work->first[node - kInner];
  }
  if (bits > 0) put(static_cast<uint32_t>(acc), bits);
}

int32_t Tree::start_encode() {
  init_lasts();
  if (!has_stats_) {
    put(0, 1);
    return 12;
  }
  WorkAreaScope work;
  if (!work.ok()) return -1;
  put(1, 1);
  const uint32_t symbols = mask() + 1;
  for (uint32_t s = 0; s < symbols; ++s) lengths_[s] = 0;

  if (!is_byte_tree()) {
    low_->init_stats();
    high_->init_stats();
    uint32_t s = 0;
    for (int i = 0; i < 3; ++i) {
      while (s < 65535 && codes_[s] != 0) ++s;
      const uint32_t symbol = s;
      if (s < 65535) ++s;
      const uint32_t counter = escapes_[i];
      if (counter >= 32) {
        codes_[symbol] = counter;
      } else {
        lengths_[symbol] = kNotInTree;
      }
      escapes_[i] = symbol;
    }
  }

  list_symbols(symbols);
  if (!is_byte_tree()) {
    for (size_t i = list_front_; i < list_end_; ++i) {
      const uint32_t s = static_cast<uint32_t>(list_[i]);
      low_->add_stat(s & 0xFF);
      high_->add_stat(s >> 8);
    }
  }

  if (!is_byte_tree()) {
    if (low_->start_encode() < 0 || high_->start_encode() < 0) return -1;
  }

  auto put_escapes = [&] {
    if (!is_byte_tree()) {
      for (int i = 0; i < 3; ++i) put(escapes_[i] & 0xFFFF, 16);
    }
  };

  node_bytes_ = 0;
  if (list_end_ - list_front_ == 1) {
    const uint32_t s = static_cast<uint32_t>(list_[list_front_]);
    lengths_[s] = 0;
    codes_[s] = 0;
    put_escapes();
    put(0, 1);
    put_symbol(s);
    put(0, 1);
    return 20;
  }

  // Joining, on the list as a chain of links (lightest first). New inner nodes never get lighter,
  // so the place of each (before the first entry at least as heavy) is found by walking on from
  // the place of the one before; it precedes that one only when it weighs the same.
  const uint32_t listed_now = static_cast<uint32_t>(list_end_ - list_front_);
  if (links_.size() < size_t{listed_now} * 2) links_.resize(size_t{listed_now} * 2);
  Link* links = links_.data();
  for (uint32_t i = 0; i < listed_now; ++i) {
    links[i] = {list_[list_front_ + i], i == 0 ? kNoLink : i - 1, i + 1 == listed_now ? kNoLink : i + 1};
  }
  uint32_t head = 0, tail = listed_now - 1, count = listed_now, used = listed_now;
  uint32_t k = 0;
  uint32_t at = head, last = kNoLink;  // the last insertion's place and the node it placed
  uint32_t last_weight = 0;
  while (count >= 2) {
    // The last entry (lightest) is the second child, the one before it the first.
    const uint32_t second_link = head, first_link = links[head].next;
    const uint64_t second = links[second_link].key, first = links[first_link].key;
    head = links[first_link].next;
    links[second_link].prev = links[first_link].prev = kRemoved;
    if (head != kNoLink) links[head].prev = kNoLink;
    if (head == kNoLink) tail = kNoLink;
    count -= 2;
    const uint32_t weight = static_cast<uint32_t>(first >> 32) + static_cast<uint32_t>(second >> 32);
    t_work->first[k] = static_cast<uint32_t>(first);
    t_work->second[k] = static_cast<uint32_t>(second);
    t_work->weight[k] = weight;
    const uint64_t bound = uint64_t{weight} << 32;
    if (k > 0 && weight == last_weight) at = last;
    if (at == kNoLink ? false : links[at].prev == kRemoved) at = head;
    while (at != kNoLink && links[at].key < bound) at = links[at].next;
    // `at` is the first entry at least as heavy (kNoLink: none). The entry found in the list's
    // order is the one just before it here; when it weighs as much as the lightest, it becomes
    // the lightest.
    const uint32_t before = at == kNoLink ? tail : links[at].prev;
    if (before != kNoLink && before != head && (links[before].key >> 32) == (links[head].key >> 32)) {
      const uint32_t p = links[before].prev, n = links[before].next;
      links[p].next = n;
      if (n != kNoLink) {
        links[n].prev = p;
      } else {
        tail = p;
      }
      links[before] = {links[before].key, kNoLink, head};
      links[head].prev = before;
      head = before;
    }
    // The new node goes in before `at`.
    const uint32_t node = used++;
    const uint32_t prev = at == kNoLink ? tail : links[at].prev;
    links[node] = {bound | (kInner + k), prev, at};
    if (prev != kNoLink) {
      links[prev].next = node;
    } else {
      head = node;
    }
    if (at != kNoLink) {
      links[at].prev = node;
    } else {
      tail = node;
    }
    ++count;
    last = node;
    last_weight = weight;
    ++k;
  }
  const uint32_t root = static_cast<uint32_t>(links[head].key);
  // Codes of the leaves: a symbol's bits are cleared first so an escape left out keeps length 255.
  if (!assign_codes(root)) return -1;
  put_escapes();
  put(1, 1);
  // A first subtree can only be too large when the whole tree is.
  if (k > kMaxFirstSubtreeInner && !check_size(root)) return -1;
  write_subtree(root);
  put(0, 1);
  return static_cast<int32_t>(node_bytes_ + 16);
}

uint32_t Tree::encode(uint32_t symbol) {
  uint32_t s = symbol & mask();
  const uint32_t value = s;
  if (!is_byte_tree()) {
    for (int i = 0; i < 3; ++i) {
      if (value == recent_[i] && lengths_[escapes_[i]] < lengths_[value]) {
        s = escapes_[i];
        break;
      }
    }
    if (value != recent_[0]) {
      recent_[2] = recent_[1];
      recent_[1] = recent_[0];
      recent_[0] = value;
    }
  }
  const unsigned len = lengths_[s] == kNotInTree ? 0 : lengths_[s];
  if (len == 0) return 0;
  return put(codes_[s], len);
}

}  // namespace mox::huff
