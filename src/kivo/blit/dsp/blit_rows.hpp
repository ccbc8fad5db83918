// Row kernels of the 2x and interlaced blitters, with their scalar versions and the SIMD versions
// that must give identical bytes.
//
// row2x8: each source byte becomes two bytes side by side, on output line d0 and (unless d1 is
//         null, as for interlaced output) the same on line d1. Writes exactly 2 x width bytes per
//         line.
// row2x16: each source index becomes its 16-bit colour twice; color32[i] holds that colour in both
//          halves (c | c << 16, little-endian). Writes exactly 4 x width bytes per line.
// Destinations need no alignment.
#pragma once

#include <cstdint>

namespace mox::kivo::dsp {

using Row2x8Fn = void (*)(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width);
using Row2x16Fn = void (*)(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
                           int32_t width);

struct BlitRowKernels {
  Row2x8Fn row2x8;
  Row2x16Fn row2x16;
  const char* level;  // "scalar", "sse2", "avx2"
};

void row2x8_c(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width);
void row2x16_c(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
               int32_t width);

#if defined(MOX_X86)
void row2x8_sse2(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width);
void row2x16_sse2(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
                  int32_t width);
void row2x8_avx2(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width);
void row2x16_avx2(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
                  int32_t width);
#endif

// The kernels for a CPU feature set (mox::cpu_flags() bits); 0 gives the scalar ones.
BlitRowKernels blit_row_kernels(uint32_t cpu);

// The kernels in use now: scalar when the SIMD switch or the CPU mask says so.
BlitRowKernels active_blit_row_kernels();

}  // namespace mox::kivo::dsp
