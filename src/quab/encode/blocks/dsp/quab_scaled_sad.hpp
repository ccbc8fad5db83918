// SAD of a 16x16 area against an 8x8 block whose every sample stands for a 2x2 square, with a
// scalar kernel and a SIMD twin that gives identical results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox {

using QuabScaledSadFn = uint32_t (*)(const uint8_t* area, ptrdiff_t pitch, const uint8_t* reduced);

uint32_t QuabScaledSadScalar(const uint8_t* area, ptrdiff_t pitch, const uint8_t* reduced);
#if defined(MOX_X86)
uint32_t QuabScaledSadSse2(const uint8_t* area, ptrdiff_t pitch, const uint8_t* reduced);
#endif

// The kernel for the current processor features and SIMD mask.
QuabScaledSadFn QuabSelectScaledSad();

}  // namespace mox
