// SSE2 pieces shared by the x86 motion scan kernels; each kernel file compiles its own copy
// (internal linkage), so the SSE2 file never receives code built for a later instruction set.
//
// Two positions share one register per row: the first position's row in the low 8 bytes, the
// second's in the high 8 bytes, so psadbw against the source row held twice gives both row SADs.
// Along a row of the window, one 16-byte load holds positions dx and dx + 8, so a group of 16
// consecutive positions takes 8 loads per row. Sums are checked after four rows (a pair or group
// is dropped when no partial sum is below the threshold), and the positions completed with a sum
// below it are offered to the leader.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "quab/encode/motion/dsp/quab_motion_scan.hpp"

namespace mox::quab_scan {
namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline uint32_t Low(__m128i s) { return static_cast<uint32_t>(_mm_cvtsi128_si32(s)); }
inline uint32_t High(__m128i s) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s))); }

// Neither sum in the low and high lanes is below the threshold.
inline bool BothReach(__m128i s, uint32_t t) { return Low(s) >= t && High(s) >= t; }

// Threshold up to which a group of 16 is also checked after two rows: a whole group seldom fails
// that early unless the leader is (nearly) exact, and the check costs about as much as it saves.
constexpr uint32_t kTwoRowCheck = 32;

// Word i of the packed sums of a group of 16 positions holds position kGroupOrder[i] (see Pack16).
constexpr int8_t kGroupOrder[16] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};

// The sums of 16 positions from acc[j] = (sum of position j, sum of position j + 8) as 64-bit
// lanes, packed to 16-bit words in kGroupOrder (sums of up to eight rows fit 15 bits).
inline void Pack16(const __m128i* acc, __m128i* lo, __m128i* hi) {
  const __m128i c0 = _mm_add_epi64(acc[0], _mm_slli_epi64(acc[1], 32));
  const __m128i c2 = _mm_add_epi64(acc[2], _mm_slli_epi64(acc[3], 32));
  const __m128i c4 = _mm_add_epi64(acc[4], _mm_slli_epi64(acc[5], 32));
  const __m128i c6 = _mm_add_epi64(acc[6], _mm_slli_epi64(acc[7], 32));
  *lo = _mm_packs_epi32(c0, c2);
  *hi = _mm_packs_epi32(c4, c6);
}

// Offers the positions of a group whose full sums (16-bit words in kGroupOrder) are below the
// threshold.
inline void OfferGroup(const uint16_t* sums, uint32_t below, int dx0, int dy, Leader& leader) {
  while (below) {
    const int w = __builtin_ctz(below);
    below &= below - 1;
    leader.Offer(sums[w], dx0 + kGroupOrder[w], dy);
  }
}

// Bit i set: word i of lo:hi is below t (every word and t below 32768).
inline uint32_t WordsBelow(__m128i lo, __m128i hi, uint32_t t) {
  const __m128i tv = _mm_set1_epi16(static_cast<int16_t>(t));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(tv, lo), _mm_cmpgt_epi16(tv, hi))));
}

class PairScan {
 public:
  PairScan(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref, ptrdiff_t ref_pitch)
      : ref_(ref), pitch_(ref_pitch) {
    for (int r = 0; r < 8; ++r) {
      const __m128i row = Load8(src + r * src_pitch);
      src_[r] = _mm_unpacklo_epi64(row, row);
    }
  }

  const uint8_t* At(int dx, int dy) const { return ref_ + dy * pitch_ + dx; }
  ptrdiff_t pitch() const { return pitch_; }

  // Any two positions.
  void Pair(int dxa, int dya, int dxb, int dyb, Leader& leader) const {
    const uint8_t* a = At(dxa, dya);
    const uint8_t* b = At(dxb, dyb);
    __m128i s = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) s = _mm_add_epi64(s, Rows(a, b, r));
    if (BothReach(s, leader.t)) return;
    for (int r = 4; r < 8; ++r) s = _mm_add_epi64(s, Rows(a, b, r));
    leader.Offer(Low(s), dxa, dya);
    leader.Offer(High(s), dxb, dyb);
  }

  // One position.
  void Single(int dx, int dy, Leader& leader) const {
    const uint8_t* a = At(dx, dy);
    __m128i s = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) s = _mm_add_epi64(s, _mm_sad_epu8(Load8(a + r * pitch_), src_[r]));
    leader.Offer(Low(s), dx, dy);
  }

  // The 16 positions (dx0 + i, dy): one 16-byte load per row gives dx0 + j and dx0 + j + 8. The
  // group is dropped once no partial sum is below the threshold, checked after four rows, and
  // after two rows as well when the threshold is small (near an exact match).
  void Group16(int dx0, int dy, Leader& leader) const {
    const uint8_t* p = At(dx0, dy);
    __m128i acc[8], lo, hi;
    for (int j = 0; j < 8; ++j) acc[j] = _mm_add_epi64(RowAt(p + j, 0), RowAt(p + j, 1));
    if (leader.t <= kTwoRowCheck) {
      Pack16(acc, &lo, &hi);
      if (!WordsBelow(lo, hi, leader.t)) return;
    }
    for (int j = 0; j < 8; ++j) acc[j] = _mm_add_epi64(acc[j], _mm_add_epi64(RowAt(p + j, 2), RowAt(p + j, 3)));
    Pack16(acc, &lo, &hi);
    if (!WordsBelow(lo, hi, leader.t)) return;
    for (int j = 0; j < 8; ++j) {
      const __m128i more = _mm_add_epi64(_mm_add_epi64(RowAt(p + j, 4), RowAt(p + j, 5)),
                                         _mm_add_epi64(RowAt(p + j, 6), RowAt(p + j, 7)));
      acc[j] = _mm_add_epi64(acc[j], more);
    }
    Pack16(acc, &lo, &hi);
    alignas(16) uint16_t sums[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), hi);
    OfferGroup(sums, WordsBelow(lo, hi, leader.t), dx0, dy, leader);
  }

  // The left and right ends (-k and k) of rows dy0 .. dy0 + n - 1.
  void Sides(int k, int dy0, int n, Leader& leader) const {
    for (int i = 0; i < n; ++i) Pair(-k, dy0 + i, k, dy0 + i, leader);
  }

  // Consecutive pairs down a column.
  void Column(int dx, int dy0, int n, Leader& leader) const {
    int i = 0;
    for (; i + 1 < n; i += 2) Pair(dx, dy0 + i, dx, dy0 + i + 1, leader);
    if (i < n) Single(dx, dy0 + i, leader);
  }

  // Positions dx0 .. dx0 + n - 1 of row dy; group16(dx, dy, leader) evaluates dx .. dx + 15. A
  // row of 16 or more is cut into groups of 16, the last one ending at the row's end (and so
  // overlapping the one before); shorter rows go through pairs of neighbours.
  template <class Group>
  void Row(int dy, int dx0, int n, Leader& leader, const Group& group16) const {
    if (n < 16) {
      int i = 0;
      for (; i + 1 < n; i += 2) Pair(dx0 + i, dy, dx0 + i + 1, dy, leader);
      if (i < n) Single(dx0 + i, dy, leader);
      return;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) group16(dx0 + i, dy, leader);
    if (i < n) group16(dx0 + n - 16, dy, leader);
  }

 private:
  // Row r of the positions at a (low lane) and a + 8 (high lane).
  __m128i RowAt(const uint8_t* a, int r) const { return _mm_sad_epu8(Load16(a + r * pitch_), src_[r]); }

  // Row r of the positions at a (low lane) and b (high lane).
  __m128i Rows(const uint8_t* a, const uint8_t* b, int r) const {
    return _mm_sad_epu8(_mm_unpacklo_epi64(Load8(a + r * pitch_), Load8(b + r * pitch_)), src_[r]);
  }

  __m128i src_[8];
  const uint8_t* ref_;
  ptrdiff_t pitch_;
};

}  // namespace
}  // namespace mox::quab_scan
