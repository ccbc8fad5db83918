/*
 * Sums absolute differences of a 16x16 area against an 8x8 block upsampled by two, and picks the
 * SSE2 kernel when the processor reports it.
 */
#include "quab/encode/blocks/dsp/quab_scaled_sad.hpp"

#include <cstdlib>

#include "foundation/cpu/cpu.hpp"

namespace mox {

uint32_t QuabScaledSadScalar(const uint8_t* area, ptrdiff_t pitch, const uint8_t* reduced) {
  uint32_t sad = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* p = area + r * pitch;
    // Area row r uses reduced row r / 2, so each reduced sample is compared with its four area
    // samples.
    const uint8_t* d = reduced + 8 * (r / 2);
    for (int c = 0; c < 16; ++c) sad += static_cast<uint32_t>(std::abs(p[c] - d[c / 2]));
  }
  return sad;
}

QuabScaledSadFn QuabSelectScaledSad() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSse2) return QuabScaledSadSse2;
#endif
  return QuabScaledSadScalar;
}

}  // namespace mox
