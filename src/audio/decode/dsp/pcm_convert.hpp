// Float to 16-bit PCM conversion of decoded transform output.
//
// Each value is multiplied by the scale, clamped to -32768..32767 while still a float (values far
// outside 16 bits, even outside 32 bits, occur with hostile packets), then rounded to the nearest
// integer with ties to even. Clamping before rounding gives the same result as rounding first,
// since both limits are integers; what matters is that no out-of-range float reaches an integer
// conversion. The SSE2 kernels give exactly the scalar results: the same single
// multiply, the same clamp, and rounding in the processor's default mode in both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox::audio {

struct PcmConvertDsp {
  // out[i] = convert(y[i] * scale), i < count.
  void (*mono)(const float* y, int16_t* out, size_t count, float scale);
  // out[2i] = convert(y0[i] * scale), out[2i+1] = convert(y1[i] * scale), i < count.
  void (*pair)(const float* y0, const float* y1, int16_t* out, size_t count, float scale);
};

// The fastest kernels the CPU mask allows (scalar when SIMD is masked off).
const PcmConvertDsp& GetPcmConvertDsp();

void PcmConvertMonoScalar(const float* y, int16_t* out, size_t count, float scale);
void PcmConvertPairScalar(const float* y0, const float* y1, int16_t* out, size_t count, float scale);
#if defined(MOX_X86)
void PcmConvertMonoSse2(const float* y, int16_t* out, size_t count, float scale);
void PcmConvertPairSse2(const float* y0, const float* y1, int16_t* out, size_t count, float scale);
#endif

}  // namespace mox::audio
