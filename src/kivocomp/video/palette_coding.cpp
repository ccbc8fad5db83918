/*
 * Maps 8-bit palette components to the nearest 6-bit stored value through a table built once at
 * start-up, and codes the change from one stored palette to the next as bytes of three kinds: runs
 * of entries unchanged in place, copies of runs from elsewhere in the previous palette, and
 * literal entries. Both arguments of palette_update are expected to come from store_palette, so
 * the entry comparisons are exact.
 */
#include "kivocomp/video/palette_coding.hpp"

#include "kivo/palette/kivo_palette.hpp"

namespace mox::kivocomp::video {

namespace {

// For each 8-bit value, the 6-bit code whose expansion lies nearest; only a strictly smaller
// distance replaces the best, so on a tie the lower code is kept.
struct Nearest6 {
  std::array<uint8_t, 256> code{};
  Nearest6() {
    for (int v = 0; v < 256; ++v) {
      int best = 0, bd = 1 << 20;
      for (int c = 0; c < 64; ++c) {
        const int d = kivo::expand6(static_cast<uint8_t>(c)) - v;
        if (d * d < bd) bd = d * d, best = c;
      }
      code[v] = static_cast<uint8_t>(best);
    }
  }
};
const Nearest6 kNearest6;

inline bool same(const StoredPalette& a, uint32_t i, const StoredPalette& b, uint32_t j) {
  return a[3 * i] == b[3 * j] && a[3 * i + 1] == b[3 * j + 1] && a[3 * i + 2] == b[3 * j + 2];
}

}  // namespace

StoredPalette store_palette(const uint8_t* palette768) {
  StoredPalette p{};
  if (!palette768) return p;
  for (int i = 0; i < 768; ++i) p[i] = kivo::expand6(kNearest6.code[palette768[i]]);
  return p;
}

std::vector<uint8_t> palette_update(const StoredPalette& prev, const StoredPalette& next) {
  std::vector<uint8_t> out;
  out.reserve(64);
  uint32_t i = 0;
  while (i < 256) {
    uint32_t k = 0;
    while (i + k < 256 && k < 128 && same(prev, i + k, next, i + k)) ++k;
    if (k > 0) {
      out.push_back(static_cast<uint8_t>(0x80 | (k - 1)));
      i += k;
      continue;
    }
    // A copy from elsewhere costs 2 bytes, a new entry 3.
    uint32_t best_len = 0, best_s = 0;
    // Only runs starting at an entry that differs in place get here, so a copy never starts at i
    // itself; the search stops early once a copy of the largest length, 64, is found, and among
    // equal lengths the lowest source index wins.
    for (uint32_t s = 0; s < 256 && best_len < 64; ++s) {
      if (!same(prev, s, next, i)) continue;
      uint32_t l = 1;
      while (l < 64 && s + l < 256 && i + l < 256 && same(prev, s + l, next, i + l)) ++l;
      if (l > best_len) best_len = l, best_s = s;
    }
    if (best_len > 0) {
      out.push_back(static_cast<uint8_t>(0x40 | (best_len - 1)));
      out.push_back(static_cast<uint8_t>(best_s));
      i += best_len;
      continue;
    }
    // A stored component is (c << 2) | (c >> 4), so shifting right by 2 returns the 6-bit c
    // exactly; values below 0x40 keep literals apart from the 0x80 and 0x40 codes, and 256 literal
    // entries give the 768-byte worst case.
    for (int c = 0; c < 3; ++c) out.push_back(static_cast<uint8_t>(next[3 * i + c] >> 2));
    ++i;
  }
  return out;
}

}  // namespace mox::kivocomp::video
