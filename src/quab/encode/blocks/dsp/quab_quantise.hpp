// Quantisation of the coder's DCT candidates, with a scalar kernel and a SIMD twin that gives
// identical results.
#pragma once

#include <cstdint>

namespace mox {

// K[p] = (F[p] * reciprocal[p] + 0x1FFFFFFF) >> 30 in 64-bit arithmetic, for reciprocals below
// 2^31 and quotients that fit 16 bits (true of every table entry and every transformed block).
// Returns true when any of the 63 AC coefficients is non-zero.
using QuabQuantiseFn = bool (*)(const int32_t* F, const int64_t* reciprocal, int16_t* K);

bool QuabQuantiseScalar(const int32_t* F, const int64_t* reciprocal, int16_t* K);
#if defined(MOX_X86)
bool QuabQuantiseAvx2(const int32_t* F, const int64_t* reciprocal, int16_t* K);
#endif

// The kernel for the current processor features and SIMD mask.
QuabQuantiseFn QuabSelectQuantise();

}  // namespace mox
