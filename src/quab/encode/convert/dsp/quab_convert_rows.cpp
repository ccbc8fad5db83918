/*
 * Scalar row kernels, which serve both as the portable kernel set and as the tails that finish
 * each SIMD kernel's leftover pixels or blocks, plus the choice of kernel set from the processor
 * flags.
 */
#include "quab/encode/convert/dsp/quab_convert_rows.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox {
namespace quab_convert {

void LumaTail(const uint8_t* p, uint32_t n, uint8_t* y) {
  for (uint32_t i = 0; i < n; ++i, p += 4) y[i] = Luma(p[0], p[1], p[2]);
}

void AlphaTail(const uint8_t* p, uint32_t n, uint8_t* a) {
  for (uint32_t i = 0; i < n; ++i) a[i] = p[4 * i + 3];
}

void ChromaTail(const uint8_t* t, const uint8_t* b, uint32_t n, uint8_t* cr, uint8_t* cb) {
  for (uint32_t i = 0; i < n; ++i, t += 8, b += 8) {
    // Block i sums pixels 2i and 2i+1 of both rows, so t and b advance 8 bytes per block; each sum
    // lies in 0..1020.
    const int32_t sb = t[0] + t[4] + b[0] + b[4];
    const int32_t sg = t[1] + t[5] + b[1] + b[5];
    const int32_t sr = t[2] + t[6] + b[2] + b[6];
    Block(sb, sg, sr, cr + i, cb + i);
  }
}

}  // namespace quab_convert

QuabConvertRows QuabConvertRowsScalar() {
  return {quab_convert::LumaTail, quab_convert::AlphaTail, quab_convert::ChromaTail};
}

QuabConvertRows QuabSelectConvertRows() {
#if defined(MOX_X86)
  // AVX2 is tried before SSE2; without MOX_X86 or either flag, the scalar kernels are used.
  const uint32_t f = cpu_flags();
  if (f & kCpuAvx2) return QuabConvertRowsAvx2();
  if (f & kCpuSse2) return QuabConvertRowsSse2();
#endif
  return QuabConvertRowsScalar();
}

}  // namespace mox
