/*
 * Converts transform output to 16-bit samples by multiplying by the scale, clamping and rounding.
 * It hands out a kernel table chosen on each call from the CPU flags, and the SSE2 kernels fall
 * back to the scalar ones for their tails.
 */
#include "audio/decode/dsp/pcm_convert.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/cpu/cpu.hpp"

namespace mox::audio {
namespace {

inline int16_t ConvertOne(float y, float scale) {
  float v = y * scale;
  v = std::max(v, -32768.0f);
  v = std::min(v, 32767.0f);
  // For non-NaN input the clamp keeps the rounded result within int16, so the narrowing cast does
  // not overflow.
  return static_cast<int16_t>(std::lrint(v));  // current rounding mode: nearest, ties to even
}

}  // namespace

void PcmConvertMonoScalar(const float* y, int16_t* out, size_t count, float scale) {
  for (size_t i = 0; i < count; ++i) out[i] = ConvertOne(y[i], scale);
}

void PcmConvertPairScalar(const float* y0, const float* y1, int16_t* out, size_t count, float scale) {
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = ConvertOne(y0[i], scale);
    out[2 * i + 1] = ConvertOne(y1[i], scale);
  }
}

const PcmConvertDsp& GetPcmConvertDsp() {
  static const PcmConvertDsp scalar{PcmConvertMonoScalar, PcmConvertPairScalar};
#if defined(MOX_X86)
  static const PcmConvertDsp sse2{PcmConvertMonoSse2, PcmConvertPairSse2};
  // The SSE2 table is returned only when the CPU flags report SSE2; otherwise the scalar table is
  // returned.
  if (cpu_flags() & kCpuSse2) return sse2;
#endif
  return scalar;
}

}  // namespace mox::audio
