// SAD of two 8x8 blocks, with a scalar kernel and SIMD twins that give identical results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox {

using QuabSad8x8Fn = uint32_t (*)(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);

uint32_t QuabSad8x8Scalar(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);
#if defined(MOX_X86)
uint32_t QuabSad8x8Sse2(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);
#endif

// The kernel for the current processor features and SIMD mask.
QuabSad8x8Fn QuabSelectSad8x8();

}  // namespace mox
