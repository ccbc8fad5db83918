/*
 * Computes the sum of absolute differences of two 8x8 blocks, at most 64 * 255, and selects the
 * SSE2 kernel whenever the processor reports it.
 */
#include "quab/encode/motion/dsp/quab_sad.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox {

uint32_t QuabSad8x8Scalar(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch) {
  uint32_t sum = 0;
  for (int r = 0; r < 8; ++r, a += a_pitch, b += b_pitch) {
    for (int c = 0; c < 8; ++c) sum += static_cast<uint32_t>(a[c] > b[c] ? a[c] - b[c] : b[c] - a[c]);
  }
  return sum;
}

QuabSad8x8Fn QuabSelectSad8x8() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSse2) return QuabSad8x8Sse2;
#endif
  return QuabSad8x8Scalar;
}

}  // namespace mox
