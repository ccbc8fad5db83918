// SSE2 8x8 SAD: two 8-byte rows per register, one psadbw per row pair; the two 64-bit lane sums
// of the four pairs are added at the end.
#include <emmintrin.h>

#include "quab/encode/motion/dsp/quab_sad.hpp"

namespace mox {
namespace {

inline __m128i LoadRows(const uint8_t* p, ptrdiff_t pitch) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch));
  return _mm_unpacklo_epi64(lo, hi);
}

}  // namespace

uint32_t QuabSad8x8Sse2(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    sum = _mm_add_epi64(sum, _mm_sad_epu8(LoadRows(a + r * a_pitch, a_pitch), LoadRows(b + r * b_pitch, b_pitch)));
  }
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

}  // namespace mox
