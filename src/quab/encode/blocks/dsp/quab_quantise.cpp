/*
 * Quantises 64 coefficients with 30-bit fixed-point reciprocals, and picks the AVX2 kernel when
 * the processor reports it.
 */
#include "quab/encode/blocks/dsp/quab_quantise.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox {

bool QuabQuantiseScalar(const int32_t* F, const int64_t* reciprocal, int16_t* K) {
  bool ac = false;
  for (int p = 0; p < 64; ++p) {
    // 0x1FFFFFFF is just under half of 2^30, so an exact half rounds down: a product of 2^29 gives
    // 0.
    const int64_t k = (int64_t{F[p]} * reciprocal[p] + 0x1FFFFFFF) >> 30;
    K[p] = static_cast<int16_t>(k);
    ac |= p != 0 && k != 0;
  }
  return ac;
}

QuabQuantiseFn QuabSelectQuantise() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuAvx2) return QuabQuantiseAvx2;
#endif
  return QuabQuantiseScalar;
}

}  // namespace mox
