// Choosing and describing the tree of one value stream.
//
// For each of the sixteen codes the values are given symbol indexes by decreasing frequency (the
// code word lengths never decrease with the index, so this minimises the data bits). Within a run
// of indexes whose code words have equal length the order is free; the values there are put in
// increasing order, which keeps the permutation close to the identity and its description short.
// The description is the cheaper of the two forms the decoder knows: an explicit list of up to
// eight leading values (the rest follow in increasing order), or merge passes whose bits say, at
// each merge step, which half the next value comes from.
#include <algorithm>
#include <numeric>

#include "quab/encode/bitstream/quab_bitwriter.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"

namespace mox {
namespace {

// Number of leading entries an explicit list needs (1..16; describable when <= 8).
int ExplicitCount(const uint8_t* perm) {
  int first_sorted_tail = 15;
  while (first_sorted_tail > 0 && perm[first_sorted_tail - 1] < perm[first_sorted_tail]) --first_sorted_tail;
  return std::max(1, first_sorted_tail);
}

// Smallest merge depth d (0..3) whose blocks of 2^(d+1) entries each hold their own indexes.
int MergeDepth(const uint8_t* perm) {
  for (int d = 0; d < 3; ++d) {
    const int size = 2 << d;
    bool ok = true;
    for (int i = 0; i < 16 && ok; ++i) ok = perm[i] / size == i / size;
    if (ok) return d;
  }
  return 3;
}

// Runs the merge passes that turn the identity into perm; calls bit(b) for every bit read.
template <class F>
void MergeBits(const uint8_t* perm, int d, F&& bit) {
  uint8_t rank[16];
  for (int i = 0; i < 16; ++i) rank[perm[i]] = static_cast<uint8_t>(i);
  uint8_t order[16];
  std::iota(order, order + 16, 0);
  for (int i = 0; i <= d; ++i) {
    const int half = 1 << i;
    uint8_t merged[16];
    for (int g = 0; g < 16; g += 2 * half) {
      int l = g, r = g + half, o = g;
      while (l < g + half && r < g + 2 * half) {
        const bool right = rank[order[r]] < rank[order[l]];
        bit(right);
        merged[o++] = right ? order[r++] : order[l++];
      }
      while (l < g + half) merged[o++] = order[l++];
      while (r < g + 2 * half) merged[o++] = order[r++];
    }
    std::copy(merged, merged + 16, order);
  }
}

int MergeFormBits(const uint8_t* perm) {
  int n = 0;
  MergeBits(perm, MergeDepth(perm), [&](bool) { ++n; });
  return 4 + 1 + 2 + n;
}

int ExplicitFormBits(const uint8_t* perm) {
  const int n = ExplicitCount(perm);
  return n <= 8 ? 4 + 1 + 3 + 4 * n : -1;
}

}  // namespace

int QuabTreeDescriptionBits(const uint8_t* perm) {
  const int e = ExplicitFormBits(perm);
  const int m = MergeFormBits(perm);
  return e >= 0 && e <= m ? e : m;
}

QuabTreeChoice QuabChooseTree(const uint32_t* counts) {
  uint64_t total = 0;
  for (int v = 0; v < 16; ++v) total += counts[v];
  QuabTreeChoice best;
  best.code = 0;
  std::iota(best.perm, best.perm + 16, 0);
  best.bits = 4 + 4 * total;
  uint8_t by_freq[16];
  std::iota(by_freq, by_freq + 16, 0);
  std::stable_sort(by_freq, by_freq + 16, [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
  for (int c = 1; c < 16; ++c) {
    const QuabCode& code = kQuabCodes[c];
    uint8_t perm[16];
    std::copy(by_freq, by_freq + 16, perm);
    for (int k = 0; k < 16;) {
      int e = k;
      while (e < 16 && code.length[e] == code.length[k]) ++e;
      for (int i = k + 1; i < e; ++i)  // insertion sort of the equal-length run
        for (int j = i; j > k && perm[j - 1] > perm[j]; --j) std::swap(perm[j - 1], perm[j]);
      k = e;
    }
    uint64_t bits = static_cast<uint64_t>(QuabTreeDescriptionBits(perm));
    for (int k = 0; k < 16; ++k) bits += uint64_t{counts[perm[k]]} * code.length[k];
    if (bits < best.bits) {
      best.code = c;
      std::copy(perm, perm + 16, best.perm);
      best.bits = bits;
    }
  }
  return best;
}

void QuabWriteTree(QuabBitWriter& w, const QuabTreeChoice& t) {
  w.Put(static_cast<uint32_t>(t.code), 4);
  if (t.code == 0) return;
  const int e = ExplicitFormBits(t.perm);
  const int m = MergeFormBits(t.perm);
  if (e >= 0 && e <= m) {
    const int n = ExplicitCount(t.perm);
    w.Bit(true);
    w.Put(static_cast<uint32_t>(n - 1), 3);
    for (int i = 0; i < n; ++i) w.Put(t.perm[i], 4);
    return;
  }
  const int d = MergeDepth(t.perm);
  w.Bit(false);
  w.Put(static_cast<uint32_t>(d), 2);
  MergeBits(t.perm, d, [&](bool b) { w.Bit(b); });
}

}  // namespace mox
