#include <emmintrin.h>

#include "quab/encode/blocks/dsp/quab_scaled_sad.hpp"

namespace mox {

// Each reduced row, every sample doubled, against the two area rows it stands for.
uint32_t QuabScaledSadSse2(const uint8_t* area, ptrdiff_t pitch, const uint8_t* reduced) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(reduced + 8 * r));
    const __m128i wide = _mm_unpacklo_epi8(half, half);
    const uint8_t* p = area + 2 * r * pitch;
    sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wide));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch)), wide));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace mox
