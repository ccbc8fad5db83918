/*
 * Holds the scalar column and row passes. The selector prefers AVX2, then SSE2, then scalar, with
 * both kernels of a pair always coming from the same instruction set.
 */
#include "mediaio/filters/dsp/resample_rows.hpp"

#include <algorithm>

#include "foundation/cpu/cpu.hpp"

namespace mox::mediaio {

void ResampleColumnScalar(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t bytes,
                          int shift, int16_t* out) {
  ResampleColumnBytes(rows, weights, taps, 0, bytes, shift, out);
}

void ResampleRowScalar(const int16_t* src, const int32_t* starts, const int16_t* weights, uint32_t taps,
                       size_t count, uint8_t* out) {
  for (size_t p = 0; p < count; ++p, weights += taps, out += 4) {
    // `starts` holds pixel indices; each 16-bit pixel is four channels, hence the factor 4.
    const int16_t* s = src + size_t(starts[p]) * 4;
    for (int ch = 0; ch < 4; ++ch) {
      int32_t acc = 0;
      for (uint32_t k = 0; k < taps; ++k) acc += int32_t{weights[k]} * s[4 * k + ch];
      // Adding 2^19 - 1 before the shift rounds exact halves down: acc = 3 x 2^19 (1.5 units)
      // gives 1. The clamp absorbs cubic undershoot and overshoot.
      out[ch] = uint8_t(std::clamp<int32_t>((acc + ((1 << 19) - 1)) >> 20, 0, 255));
    }
  }
}

ResampleKernels SelectResampleKernels() {
#if defined(MOX_X86)
  const uint32_t f = cpu_flags();
  if (f & kCpuAvx2) return {ResampleColumnAvx2, ResampleRowAvx2};
  if (f & kCpuSse2) return {ResampleColumnSse2, ResampleRowSse2};
#endif
  return {ResampleColumnScalar, ResampleRowScalar};
}

}  // namespace mox::mediaio
