/*
 * Summarises a block's 64 coefficients as per-2x2-square significance in plain C++, and picks the
 * AVX2 kernel when the processor has it.
 */
#include "quab/encode/bitstream/dsp/quab_square_significance.hpp"

#include <algorithm>
#include <cstdlib>

#include "foundation/cpu/cpu.hpp"

namespace mox {

void QuabSquareSignificanceScalar(const int16_t* coef, QuabSquareSignificance* out) {
  int sig[64];
  out->value_bits = 0;
  for (int p = 0; p < 64; ++p) {
    const unsigned a = p == 0 ? 0u : static_cast<unsigned>(std::abs(int{coef[p]}));
    // The "| 1" keeps clz away from zero, which is undefined, and subtracting (a == 0) turns zero
    // into -1; a = 5 gives 2.
    sig[p] = 31 - __builtin_clz(a | 1) - (a == 0);
    // The DC is forced to zero, so it adds -1 + 1 = 0.
    out->value_bits += sig[p] + 1;
  }
  for (int q = 0; q < 16; ++q) {
    // Square q starts at row 2 * (q / 4), column 2 * (q % 4); s[8] and s[9] are the next row. For
    // example, q = 5 starts at index 18.
    const int* s = sig + 16 * (q / 4) + 2 * (q % 4);
    out->top[q] = static_cast<int8_t>(std::max({s[0], s[1], s[8], s[9]}));
    out->planes_below[q] =
        static_cast<int8_t>(std::max(s[0], 0) + std::max(s[1], 0) + std::max(s[8], 0) + std::max(s[9], 0));
  }
}

QuabSquareSignificanceFn QuabSelectSquareSignificance() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuAvx2) return QuabSquareSignificanceAvx2;
#endif
  return QuabSquareSignificanceScalar;
}

}  // namespace mox
