// SSE2 twins of the scalar conversion kernels (SSE2 is the x86-64 baseline).
#include <emmintrin.h>

#include "audio/decode/dsp/pcm_convert.hpp"

namespace mox::audio {
namespace {

inline __m128i Convert4(const float* y, __m128 scale, __m128 lo, __m128 hi) {
  __m128 v = _mm_mul_ps(_mm_loadu_ps(y), scale);
  v = _mm_min_ps(_mm_max_ps(v, lo), hi);
  return _mm_cvtps_epi32(v);  // MXCSR rounding: nearest, ties to even
}

}  // namespace

void PcmConvertMonoSse2(const float* y, int16_t* out, size_t count, float scale) {
  const __m128 s = _mm_set1_ps(scale), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = Convert4(y + i, s, lo, hi);
    const __m128i b = Convert4(y + i + 4, s, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
  if (i < count) PcmConvertMonoScalar(y + i, out + i, count - i, scale);
}

void PcmConvertPairSse2(const float* y0, const float* y1, int16_t* out, size_t count, float scale) {
  const __m128 s = _mm_set1_ps(scale), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a = Convert4(y0 + i, s, lo, hi);
    const __m128i b = Convert4(y1 + i, s, lo, hi);
    const __m128i lo2 = _mm_unpacklo_epi32(a, b);  // a0 b0 a1 b1
    const __m128i hi2 = _mm_unpackhi_epi32(a, b);  // a2 b2 a3 b3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(lo2, hi2));
  }
  if (i < count) PcmConvertPairScalar(y0 + i, y1 + i, out + 2 * i, count - i, scale);
}

}  // namespace mox::audio
