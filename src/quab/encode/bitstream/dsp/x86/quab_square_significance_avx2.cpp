#include <immintrin.h>

#include "quab/encode/bitstream/dsp/quab_square_significance.hpp"

namespace mox {
namespace {

// Leading-bit index of eight 16-bit magnitudes from the exponent of their float form; zero
// has exponent 0 and comes out as -1.
__m256i Significance(__m128i magnitudes) {
  const __m256i exponent =
      _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(magnitudes))), 23);
  return _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(127)), _mm256_set1_epi32(-1));
}

}  // namespace

// Two rows at a time: one row's significance in each register, the square's rows side by side.
void QuabSquareSignificanceAvx2(const int16_t* coef, QuabSquareSignificance* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i not_dc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i bits = zero;
  alignas(32) int32_t top[4][8], below[4][8];
  for (int i = 0; i < 4; ++i) {
    __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16 * i)));
    if (i == 0) a = _mm256_and_si256(a, not_dc);
    const __m256i upper = Significance(_mm256_castsi256_si128(a));
    const __m256i lower = Significance(_mm256_extracti128_si256(a, 1));
    bits = _mm256_add_epi32(bits, _mm256_add_epi32(upper, lower));
    // Columns side by side: swap neighbours within each pair of 32-bit lanes.
    const __m256i column_top = _mm256_max_epi32(upper, lower);
    const __m256i column_below = _mm256_add_epi32(_mm256_max_epi32(upper, zero), _mm256_max_epi32(lower, zero));
    _mm256_store_si256(reinterpret_cast<__m256i*>(top[i]),
                       _mm256_max_epi32(column_top, _mm256_shuffle_epi32(column_top, 0xB1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(below[i]),
                       _mm256_add_epi32(column_below, _mm256_shuffle_epi32(column_below, 0xB1)));
  }
  for (int q = 0; q < 16; ++q) {
    out->top[q] = static_cast<int8_t>(top[q / 4][2 * (q % 4)]);
    out->planes_below[q] = static_cast<int8_t>(below[q / 4][2 * (q % 4)]);
  }
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
  const __m128i pair = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
  out->value_bits = _mm_cvtsi128_si32(_mm_add_epi32(pair, _mm_shuffle_epi32(pair, 1))) + 64;
}

}  // namespace mox
