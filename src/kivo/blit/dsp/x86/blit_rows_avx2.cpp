// AVX2 row kernels of the 2x and interlaced blitters; chosen at run time when the processor has AVX2.
#include <immintrin.h>

#include <cstring>

#include "kivo/blit/dsp/blit_rows.hpp"

namespace mox::kivo::dsp {

void row2x8_avx2(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width) {
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // Put source quarters 0,2 | 1,3 in the lanes so the in-lane unpacks give output in order.
    const __m256i v = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)), 0xD8);
    const __m256i lo = _mm256_unpacklo_epi8(v, v);  // source bytes 0..15 doubled
    const __m256i hi = _mm256_unpackhi_epi8(v, v);  // source bytes 16..31 doubled
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d0 + 2 * x), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d0 + 2 * x + 32), hi);
    if (d1 != nullptr) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d1 + 2 * x), lo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d1 + 2 * x + 32), hi);
    }
  }
  if (x < width) row2x8_sse2(src + x, d0 + 2 * x, d1 ? d1 + 2 * x : nullptr, width - x);
}

void row2x16_avx2(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
                  int32_t width) {
  int32_t x = 0;
  const int* table = reinterpret_cast<const int*>(color32);
  for (; x + 16 <= width; x += 16) {
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m256i i0 = _mm256_cvtepu8_epi32(idx);
    const __m256i i1 = _mm256_cvtepu8_epi32(_mm_srli_si128(idx, 8));
    const __m256i a = _mm256_i32gather_epi32(table, i0, 4);
    const __m256i b = _mm256_i32gather_epi32(table, i1, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d0 + 4 * x), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d0 + 4 * x + 32), b);
    if (d1 != nullptr) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d1 + 4 * x), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d1 + 4 * x + 32), b);
    }
  }
  if (x < width) row2x16_sse2(src + x, color32, d0 + 4 * x, d1 ? d1 + 4 * x : nullptr, width - x);
}

}  // namespace mox::kivo::dsp
