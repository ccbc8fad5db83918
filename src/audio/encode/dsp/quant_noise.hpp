// Quantisation noise of one band at one band scale: the inner loop of the encoder's quantiser search.
//
// noise = sum over the band's values v of (level(v / s) x s - v)^2, where level() limits to
// -32767..32767 and rounds half away from zero. The sum runs in four interleaved partial sums
// (element i goes to sum i mod 4, for the largest multiple of 4 elements), combined as
// (s0 + s1) + (s2 + s3), then the remaining elements in order; the scalar and SSE2 kernels follow
// that order exactly and give identical results.
#pragma once

#include <cmath>
#include <cstdint>

namespace mox::audio {

// Rounds half away from zero after limiting to -32767..32767 (exact: no libm call needed).
inline int32_t QuantLevel(float x) {
  x = x < -32767.0f ? -32767.0f : (x > 32767.0f ? 32767.0f : x);
  int32_t t = static_cast<int32_t>(x);  // toward zero
  const float frac = x - static_cast<float>(t);
  if (frac >= 0.5f) ++t;
  if (frac <= -0.5f) --t;
  return t;
}

using QuantNoiseFn = float (*)(const float* v, uint32_t count, float s);

float QuantNoiseScalar(const float* v, uint32_t count, float s);
#if defined(MOX_X86)
float QuantNoiseSse2(const float* v, uint32_t count, float s);
#endif

// The fastest kernel the CPU mask allows.
QuantNoiseFn GetQuantNoise();

}  // namespace mox::audio
