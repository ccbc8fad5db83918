// SSE2 twin of SpectrumPolarScalar: the same float operations, four bins at a time, selections by
// masks instead of branches.
#include <emmintrin.h>

#include "audio/encode/dsp/bin_polar.hpp"

namespace mox::audio {
namespace {

inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline __m128 Atan2(__m128 y, __m128 x) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 ax = Select(_mm_cmplt_ps(x, zero), _mm_sub_ps(zero, x), x);
  const __m128 ay = Select(_mm_cmplt_ps(y, zero), _mm_sub_ps(zero, y), y);
  const __m128 x_larger = _mm_cmpgt_ps(ax, ay);
  const __m128 hi = Select(x_larger, ax, ay);
  const __m128 lo = Select(x_larger, ay, ax);
  const __m128 t = _mm_div_ps(lo, hi);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 big = _mm_cmpgt_ps(t, _mm_set1_ps(0.41421356f));
  const __m128 reduced = _mm_div_ps(_mm_sub_ps(t, one), _mm_add_ps(t, one));
  const __m128 u = Select(big, reduced, t);
  const __m128 z = _mm_mul_ps(u, u);
  __m128 r = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(8.05374449538e-2f), z), _mm_set1_ps(1.38776856032e-1f));
  r = _mm_add_ps(_mm_mul_ps(r, z), _mm_set1_ps(1.99777106478e-1f));
  r = _mm_sub_ps(_mm_mul_ps(r, z), _mm_set1_ps(3.33329491539e-1f));
  r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(r, z), u), u);
  r = Select(big, _mm_add_ps(r, _mm_set1_ps(0.78539816f)), r);
  r = Select(_mm_cmpgt_ps(ay, ax), _mm_sub_ps(_mm_set1_ps(1.57079633f), r), r);
  r = Select(_mm_cmplt_ps(x, zero), _mm_sub_ps(_mm_set1_ps(3.14159265f), r), r);
  return Select(_mm_cmplt_ps(y, zero), _mm_sub_ps(zero, r), r);
}

}  // namespace

void SpectrumPolarSse2(const float* a, uint32_t half, float* power, float* magnitude, float* phase) {
  const __m128 floor = _mm_set1_ps(0.0005f);
  const __m128 zero = _mm_setzero_ps();
  uint32_t k = 1;
  for (; k + 4 <= half; k += 4) {
    const __m128 v0 = _mm_loadu_ps(a + 2 * k);      // re k, im k, re k+1, im k+1
    const __m128 v1 = _mm_loadu_ps(a + 2 * k + 4);  // re k+2, im k+2, re k+3, im k+3
    const __m128 re = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    const __m128 quiet = _mm_cmple_ps(p, floor);
    p = Select(quiet, floor, p);
    // Quiet bins may have re = im = 0; their arc tangent is computed and then discarded.
    const __m128 safe_re = Select(quiet, _mm_set1_ps(1.0f), re);
    const __m128 ph = Select(quiet, zero, Atan2(_mm_sub_ps(zero, im), safe_re));
    _mm_storeu_ps(power + k, p);
    _mm_storeu_ps(magnitude + k, _mm_sqrt_ps(p));
    _mm_storeu_ps(phase + k, ph);
  }
  if (k < half) {
    // The scalar kernel starts at bin 1: shift the arrays so that its bin 1 is our bin k.
    SpectrumPolarScalar(a + 2 * (k - 1), half - (k - 1), power + (k - 1), magnitude + (k - 1),
                        phase + (k - 1));
  }
}

}  // namespace mox::audio
