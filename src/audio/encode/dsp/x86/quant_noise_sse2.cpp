// SSE2 twin of QuantNoiseScalar: four lanes, the same operations in the same order.
#include <emmintrin.h>

#include "audio/encode/dsp/quant_noise.hpp"

namespace mox::audio {

float QuantNoiseSse2(const float* v, uint32_t count, float s) {
  const __m128 vs = _mm_set1_ps(s);
  const __m128 lo = _mm_set1_ps(-32767.0f), hi = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f), mhalf = _mm_set1_ps(-0.5f);
  __m128 acc = _mm_setzero_ps();
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 val = _mm_loadu_ps(v + i);
    // Same expression order as the scalar: x < lo ? lo : (x > hi ? hi : x).
    __m128 x = _mm_div_ps(val, vs);
    x = _mm_max_ps(x, lo);  // NaN cannot occur: v is finite and s >= 1
    x = _mm_min_ps(x, hi);
    __m128i t = _mm_cvttps_epi32(x);
    const __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(t));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, half));     // -1 where rounding up
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(frac, mhalf));  // -1 where rounding down
    t = _mm_add_epi32(_mm_sub_epi32(t, up), down);
    const __m128 d = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(t), vs), val);
    acc = _mm_add_ps(acc, _mm_mul_ps(d, d));
  }
  alignas(16) float lane[4];
  _mm_store_ps(lane, acc);
  float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  for (; i < count; ++i) {
    const float level = static_cast<float>(QuantLevel(v[i] / s));
    const float d = level * s - v[i];
    sum += d * d;
  }
  return sum;
}

}  // namespace mox::audio
