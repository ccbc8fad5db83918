// Power, magnitude and phase of each bin of a packed real spectrum (the encoder's model input).
//
// For bins k = 1 .. half - 1 (re = a[2k], im = a[2k+1]): power = re^2 + im^2; a power of at most
// 0.0005 becomes 0.0005 with phase 0, otherwise phase = atan2(-im, re); magnitude = sqrt(power).
// The arc tangent is a polynomial (argument reduced to [0, tan(pi/8)], then a degree-9 odd
// polynomial, error about 2e-7 rad) evaluated with the same float operations in the scalar and the
// SSE2 kernel, so both give identical results; it is several times faster than the library call.
#pragma once

#include <cstdint>

namespace mox::audio {

// atan2(y, x) for (x, y) != (0, 0), result in [-pi, pi].
inline float PolyAtan2(float y, float x) {
  // Written as the vector code computes it (0 - v rather than -v, so signed zeros match too).
  const float ax = x < 0.0f ? 0.0f - x : x;
  const float ay = y < 0.0f ? 0.0f - y : y;
  const float hi = ax > ay ? ax : ay;
  const float lo = ax > ay ? ay : ax;
  const float t = lo / hi;  // 0 .. 1
  const bool big = t > 0.41421356f;
  const float reduced = (t - 1.0f) / (t + 1.0f);
  const float u = big ? reduced : t;
  const float z = u * u;
  float r = ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
              3.33329491539e-1f) * z) * u + u;
  r = big ? r + 0.78539816f : r;
  r = ay > ax ? 1.57079633f - r : r;
  r = x < 0.0f ? 3.14159265f - r : r;
  return y < 0.0f ? 0.0f - r : r;
}

using SpectrumPolarFn = void (*)(const float* a, uint32_t half, float* power, float* magnitude,
                                 float* phase);

void SpectrumPolarScalar(const float* a, uint32_t half, float* power, float* magnitude, float* phase);
#if defined(MOX_X86)
void SpectrumPolarSse2(const float* a, uint32_t half, float* power, float* magnitude, float* phase);
#endif

// The fastest kernel the CPU mask allows.
SpectrumPolarFn GetSpectrumPolar();

}  // namespace mox::audio
