// Forward 8x8 transform and quantisation of the coder's DCT candidates.
//
// The transform is the scaled fixed-point butterfly whose outputs stay in its own scale; the
// quantiser's reciprocal tables absorb that scale, so that K = round-ish(F / dequantisation
// factor) and the decoder's dequantisation and inverse transform bring the block back.
#pragma once

#include <cstdint>

namespace mox {

// in: 64 signed inputs row by row (samples, or source minus prediction); out: 64 outputs in
// position order. Products are taken in 64 bits: extreme inputs overflow 32.
void QuabForwardTransform(const int32_t* in, int32_t* out);

// K[p] = (F[p] * reciprocal[p] + 0x1FFFFFFF) >> 30. Returns true when any of the 63 AC
// coefficients is non-zero.
bool QuabQuantise(const int32_t* F, const int64_t* reciprocal, int16_t* K);

}  // namespace mox
