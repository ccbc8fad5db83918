// SSE2 pieces shared by the x86 motion scan kernels; each kernel file compiles its own copy
// (internal linkage), so the SSE2 file never receives code built for a later instruction set.
//
// A pair of positions shares one register per row: the first position's row in the low 8 bytes,
// the second's in the high 8 bytes, so psadbw against the source row held twice gives both row
// SADs. Pairs are summed over four rows, dropped when neither partial sum is below the threshold,
// and otherwise completed and offered to the ring's leader.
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

  // Any two positions, with visiting indices ia < ib.
  void Pair(const uint8_t* a, const uint8_t* b, int ia, int ib, RingLeader& leader) const {
    __m128i s = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) s = _mm_add_epi64(s, Rows(a, b, r));
    if (BothReach(s, leader.t)) return;
    for (int r = 4; r < 8; ++r) s = _mm_add_epi64(s, Rows(a, b, r));
    leader.Offer(Low(s), ia);
    leader.Offer(High(s), ib);
  }

  // One position.
  void Single(const uint8_t* a, int ia, RingLeader& leader) const {
    __m128i s = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) s = _mm_add_epi64(s, _mm_sad_epu8(Load8(a + r * pitch_), src_[r]));
    leader.Offer(Low(s), ia);
  }

  // The positions at a and a + 8 of one reference row, visiting indices ia and ia + 8: one 16-byte
  // load per row.
  void Apart8(const uint8_t* a, int ia, RingLeader& leader) const {
    __m128i s = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) s = _mm_add_epi64(s, _mm_sad_epu8(Load16(a + r * pitch_), src_[r]));
    if (BothReach(s, leader.t)) return;
    for (int r = 4; r < 8; ++r) s = _mm_add_epi64(s, _mm_sad_epu8(Load16(a + r * pitch_), src_[r]));
    leader.Offer(Low(s), ia);
    leader.Offer(High(s), ia + 8);
  }

  // n positions at p, p + step, ... with indices index, index + 1, ...: consecutive pairs.
  void Line(const uint8_t* p, ptrdiff_t step, int n, int index, RingLeader& leader) const {
    int i = 0;
    for (; i + 1 < n; i += 2) Pair(p + i * step, p + (i + 1) * step, index + i, index + i + 1, leader);
    if (i < n) Single(p + i * step, index + i, leader);
  }

  // The left and right ends (-k and k) of rows dy0 .. dy0 + n - 1.
  void Sides(int k, int dy0, int n, int index, RingLeader& leader) const {
    for (int i = 0; i < n; ++i) Pair(At(-k, dy0 + i), At(k, dy0 + i), index + 2 * i, index + 2 * i + 1, leader);
  }

  void Column(int dx, int dy0, int n, int index, RingLeader& leader) const {
    Line(At(dx, dy0), pitch_, n, index, leader);
  }

  // Positions dx0 .. dx0 + n - 1 of row dy; apart8(p, index, leader) evaluates p and p + 8. Blocks
  // of 16 positions are 8 such pairs; of a shorter tail of r > 8, the first r - 8 pair up this way
  // and the middle ones go through Line.
  template <class Apart>
  void Row(int dy, int dx0, int n, int index, RingLeader& leader, const Apart& apart8) const {
    const uint8_t* p = At(dx0, dy);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
      for (int j = 0; j < 8; ++j) apart8(p + i + j, index + i + j, leader);
    }
    const int r = n - i;
    if (r > 8) {
      for (int j = 0; j < r - 8; ++j) apart8(p + i + j, index + i + j, leader);
      Line(p + i + r - 8, 1, 16 - r, index + i + r - 8, leader);
    } else {
      Line(p + i, 1, r, index + i, leader);
    }
  }

 private:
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
