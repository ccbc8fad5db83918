/*
 * Scalar quantisation-noise kernel and its dispatcher. Each value is divided by the band scale,
 * rounded to a level and rebuilt, and the squared errors are summed.
 */
#include "audio/encode/dsp/quant_noise.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox::audio {

namespace {
// Squared error of one value. For example, with v = 7 and s = 2, level(3.5) is 4 and 4 x 2 - 7 =
// 1, so the term is 1.
inline float NoiseTerm(float v, float s) {
  const float level = static_cast<float>(QuantLevel(v / s));
  const float d = level * s - v;
  return d * d;
}
}  // namespace

float QuantNoiseScalar(const float* v, uint32_t count, float s) {
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) lane[k] += NoiseTerm(v[i + k], s);
  }
  // The pairing must stay as written, because the SSE2 kernel combines its lanes in the same
  // order.
  float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  for (; i < count; ++i) sum += NoiseTerm(v[i], s);
  return sum;
}

QuantNoiseFn GetQuantNoise() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSse2) return QuantNoiseSse2;
#endif
  return QuantNoiseScalar;
}

}  // namespace mox::audio
