// Scalar row kernels and the choice between them and the SIMD ones.
#include "kivo/blit/dsp/blit_rows.hpp"

#include <cstring>

#include "foundation/cpu/cpu.hpp"
#include "kivo/blit/kivo_blit.hpp"

namespace mox::kivo::dsp {

void row2x8_c(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    d0[2 * x] = src[x];
    d0[2 * x + 1] = src[x];
  }
  if (d1 != nullptr) {
    for (int32_t x = 0; x < width; ++x) {
      d1[2 * x] = src[x];
      d1[2 * x + 1] = src[x];
    }
  }
}

// Each color32 entry already holds the colour in both halves, so one 4-byte copy writes both
// output pixels of a source byte; memcpy allows unaligned destinations.
void row2x16_c(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
               int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = color32[src[x]];
    std::memcpy(d0 + 4 * x, &v, 4);
    if (d1 != nullptr) std::memcpy(d1 + 4 * x, &v, 4);
  }
}

BlitRowKernels blit_row_kernels(uint32_t cpu) {
  BlitRowKernels k{row2x8_c, row2x16_c, "scalar"};
#if defined(MOX_X86)
  if (cpu & kCpuSse2) k = {row2x8_sse2, row2x16_sse2, "sse2"};
  // Checked after SSE2 so that AVX2 overrides it when the CPU reports both; builds without MOX_X86
  // always get the scalar pair.
  if (cpu & kCpuAvx2) k = {row2x8_avx2, row2x16_avx2, "avx2"};
#endif
  return k;
}

BlitRowKernels active_blit_row_kernels() {
  // Passing 0 when SIMD is switched off selects the scalar kernels.
  return blit_row_kernels(simd_active() ? cpu_flags() : 0u);
}

}  // namespace mox::kivo::dsp
