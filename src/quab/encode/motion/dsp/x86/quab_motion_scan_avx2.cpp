// AVX2 ring scan: as the SSE2 scan, but along a row of the ring dx and dx + 8 take two reference
// rows per 256-bit register (row r in the low half, row r + 1 in the high half, 16 bytes each), so
// one vpsadbw gives two rows of both positions.
#include <immintrin.h>

#include "quab/encode/motion/dsp/quab_motion_scan.hpp"
#include "quab/encode/motion/dsp/x86/quab_scan_pairs_inl.hpp"

namespace mox {
namespace {

class Avx2Kernel {
 public:
  Avx2Kernel(const quab_scan::PairScan& pairs, const uint8_t* src, ptrdiff_t src_pitch)
      : pairs_(pairs), pitch_(pairs.pitch()) {
    for (int q = 0; q < 4; ++q) {
      const __m128i a = quab_scan::Load8(src + 2 * q * src_pitch), b = quab_scan::Load8(src + (2 * q + 1) * src_pitch);
      src_[q] = _mm256_set_m128i(_mm_unpacklo_epi64(b, b), _mm_unpacklo_epi64(a, a));
    }
  }

  void Row(int dy, int dx0, int n, int index, quab_scan::RingLeader& leader) const {
    pairs_.Row(dy, dx0, n, index, leader,
               [this](const uint8_t* a, int ia, quab_scan::RingLeader& l) { Apart8(a, ia, l); });
  }
  void Column(int dx, int dy0, int n, int index, quab_scan::RingLeader& leader) const {
    pairs_.Column(dx, dy0, n, index, leader);
  }
  void Sides(int k, int dy0, int n, int index, quab_scan::RingLeader& leader) const {
    pairs_.Sides(k, dy0, n, index, leader);
  }

 private:
  // Rows 2q and 2q + 1 of the positions at a and a + 8.
  __m256i Rows(const uint8_t* a, int q) const {
    const uint8_t* p = a + 2 * q * pitch_;
    const __m256i rows =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + pitch_), reinterpret_cast<const __m128i*>(p));
    return _mm256_sad_epu8(rows, src_[q]);
  }

  static __m128i Fold(__m256i s) { return _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)); }

  void Apart8(const uint8_t* a, int ia, quab_scan::RingLeader& leader) const {
    __m256i s = _mm256_add_epi64(Rows(a, 0), Rows(a, 1));
    if (quab_scan::BothReach(Fold(s), leader.t)) return;
    const __m128i full = Fold(_mm256_add_epi64(s, _mm256_add_epi64(Rows(a, 2), Rows(a, 3))));
    leader.Offer(quab_scan::Low(full), ia);
    leader.Offer(quab_scan::High(full), ia + 8);
  }

  const quab_scan::PairScan& pairs_;
  ptrdiff_t pitch_;
  __m256i src_[4];
};

}  // namespace

QuabMotion QuabMotionScanAvx2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  const quab_scan::PairScan pairs(src, src_pitch, ref, ref_pitch);
  return quab_scan::ScanRings(window, best, Avx2Kernel(pairs, src, src_pitch));
}

}  // namespace mox
