// AVX2 scan: as the SSE2 scan, but a group of 16 positions of a row takes two reference rows per
// 256-bit register (row r in the low half, row r + 1 in the high half, 16 bytes each), so one
// vpsadbw gives two rows of positions dx and dx + 8.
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

  void Row(int dy, int dx0, int n, quab_scan::Leader& leader) const {
    pairs_.Row(dy, dx0, n, leader, [this](int dx, int dy_, quab_scan::Leader& l) { Group16(dx, dy_, l); });
  }
  void Column(int dx, int dy0, int n, quab_scan::Leader& leader) const { pairs_.Column(dx, dy0, n, leader); }
  void Sides(int k, int dy0, int n, quab_scan::Leader& leader) const { pairs_.Sides(k, dy0, n, leader); }

 private:
  // Rows 2q and 2q + 1 of the positions at a and a + 8.
  __m256i Rows(const uint8_t* a, int q) const {
    const uint8_t* p = a + 2 * q * pitch_;
    const __m256i rows =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + pitch_), reinterpret_cast<const __m128i*>(p));
    return _mm256_sad_epu8(rows, src_[q]);
  }

  // The sums of the group as 16-bit words in quab_scan::kGroupOrder, from acc[j] = (even rows of
  // j, of j + 8 | odd rows of j, of j + 8).
  static __m256i Pack16(const __m256i* acc) {
    const __m256i c0 = _mm256_add_epi64(acc[0], _mm256_slli_epi64(acc[1], 32));
    const __m256i c2 = _mm256_add_epi64(acc[2], _mm256_slli_epi64(acc[3], 32));
    const __m256i c4 = _mm256_add_epi64(acc[4], _mm256_slli_epi64(acc[5], 32));
    const __m256i c6 = _mm256_add_epi64(acc[6], _mm256_slli_epi64(acc[7], 32));
    const __m256i d0 = _mm256_packs_epi32(c0, c2), d1 = _mm256_packs_epi32(c4, c6);
    return _mm256_add_epi16(_mm256_permute2x128_si256(d0, d1, 0x20), _mm256_permute2x128_si256(d0, d1, 0x31));
  }

  // Two bits per word below t.
  static uint32_t Below(__m256i words, uint32_t t) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(t)), words)));
  }

  void Group16(int dx0, int dy, quab_scan::Leader& leader) const {
    const uint8_t* p = pairs_.At(dx0, dy);
    __m256i acc[8];
    for (int j = 0; j < 8; ++j) acc[j] = Rows(p + j, 0);
    if (leader.t <= quab_scan::kTwoRowCheck && !Below(Pack16(acc), leader.t)) return;
    for (int j = 0; j < 8; ++j) acc[j] = _mm256_add_epi64(acc[j], Rows(p + j, 1));
    if (!Below(Pack16(acc), leader.t)) return;
    for (int j = 0; j < 8; ++j) acc[j] = _mm256_add_epi64(acc[j], _mm256_add_epi64(Rows(p + j, 2), Rows(p + j, 3)));
    const __m256i sums = Pack16(acc);
    alignas(32) uint16_t words[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), sums);
    uint32_t below = Below(sums, leader.t) & 0x55555555u;
    while (below) {
      const int w = __builtin_ctz(below) / 2;
      below &= below - 1;
      leader.Offer(words[w], dx0 + quab_scan::kGroupOrder[w], dy);
    }
  }

  const quab_scan::PairScan& pairs_;
  ptrdiff_t pitch_;
  __m256i src_[4];
};

}  // namespace

QuabMotion QuabMotionScanAvx2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  const quab_scan::PairScan pairs(src, src_pitch, ref, ref_pitch);
  return quab_scan::Scan(window, best, Avx2Kernel(pairs, src, src_pitch));
}

}  // namespace mox
