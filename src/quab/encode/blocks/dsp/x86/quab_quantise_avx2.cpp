#include <immintrin.h>

#include "quab/encode/blocks/dsp/quab_quantise.hpp"

namespace mox {

// Four products at a time in 64-bit lanes. The quotient fits 16 bits, so the low half of a logical
// shift equals the arithmetic one and the saturating pack changes nothing.
bool QuabQuantiseAvx2(const int32_t* F, const int64_t* reciprocal, int16_t* K) {
  const __m256i round = _mm256_set1_epi64x(0x1FFFFFFF);
  const __m256i ac_only = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i any = _mm256_setzero_si256();
  for (int p = 0; p < 64; p += 16) {
    __m128i quarters[4];
    for (int j = 0; j < 4; ++j) {
      const __m256i f = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(F + p + 4 * j)));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + p + 4 * j));
      const __m256i k = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(f, r), round), 30);
      quarters[j] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(k, evens));
    }
    // Packing works within 128-bit halves: (0, 2) with (1, 3) gives 0, 1, 2, 3 in order.
    const __m256i packed =
        _mm256_packs_epi32(_mm256_setr_m128i(quarters[0], quarters[2]), _mm256_setr_m128i(quarters[1], quarters[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(K + p), packed);
    any = _mm256_or_si256(any, p == 0 ? _mm256_and_si256(packed, ac_only) : packed);
  }
  return !_mm256_testz_si256(any, any);
}

}  // namespace mox
