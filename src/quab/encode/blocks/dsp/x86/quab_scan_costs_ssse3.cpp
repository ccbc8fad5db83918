#include <tmmintrin.h>


#include "quab/common/quab_tables.hpp"
#include "quab/encode/blocks/dsp/quab_scan_costs.hpp"

namespace mox {
namespace {

// Byte shuffles that put the samples in scan order: output quarter q of scan s takes from sample
// quarter j the positions that lie in it (0x80, a zero, elsewhere).
struct ScanShuffles {
  alignas(16) uint8_t control[16][4][4][16];
};

constexpr ScanShuffles MakeShuffles() {
  ScanShuffles t{};
  for (int s = 0; s < 16; ++s) {
    for (int q = 0; q < 4; ++q) {
      for (int j = 0; j < 4; ++j) {
        for (int l = 0; l < 16; ++l) {
          const int p = kQuabScan[s][16 * q + l];
          t.control[s][q][j][l] = static_cast<uint8_t>(p / 16 == j ? p % 16 : 0x80);
        }
      }
    }
  }
  return t;
}

constexpr ScanShuffles kShuffles = MakeShuffles();

}  // namespace

void QuabScanCostsSsse3(const uint8_t* samples, uint32_t* costs) {
  __m128i in[4];
  for (int j = 0; j < 4; ++j) in[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 16 * j));
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (int s = 0; s < 16; ++s) {
    __m128i v[4];
    for (int q = 0; q < 4; ++q) {
      const auto& c = kShuffles.control[s][q];
      v[q] = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(in[0], _mm_load_si128(reinterpret_cast<const __m128i*>(c[0]))),
                       _mm_shuffle_epi8(in[1], _mm_load_si128(reinterpret_cast<const __m128i*>(c[1])))),
          _mm_or_si128(_mm_shuffle_epi8(in[2], _mm_load_si128(reinterpret_cast<const __m128i*>(c[2]))),
                       _mm_shuffle_epi8(in[3], _mm_load_si128(reinterpret_cast<const __m128i*>(c[3])))));
    }
    // Each value's successor; the last one is paired with itself and adds nothing.
    // Differences, and one for each that is not zero.
    __m128i sum = zero;
    for (int q = 0; q < 4; ++q) {
      const __m128i next = _mm_alignr_epi8(q < 3 ? v[q + 1] : _mm_srli_si128(v[3], 15), v[q], 1);
      const __m128i d = _mm_or_si128(_mm_subs_epu8(v[q], next), _mm_subs_epu8(next, v[q]));
      sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_sad_epu8(d, zero), _mm_sad_epu8(_mm_min_epu8(d, one), zero)));
    }
    costs[s] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
  }
}

}  // namespace mox
