// Significance of a block's AC coefficients by 2x2 square, what the coefficient bit count needs:
// every group of four coded values is one such square. The significance of a value is the index of
// its leading bit, -1 for zero. A scalar kernel and a SIMD twin that gives identical results.
#pragma once

#include <cstdint>

namespace mox {

struct QuabSquareSignificance {
  int8_t top[16];           // highest significance in each square (square row * 4 + column)
  int8_t planes_below[16];  // sum of max(significance, 0) over each square
  int32_t value_bits;       // sum of significance + 1 over the 63 AC values
};

// coef: 64 values in position order; the DC (position 0) counts as zero.
using QuabSquareSignificanceFn = void (*)(const int16_t* coef, QuabSquareSignificance* out);

void QuabSquareSignificanceScalar(const int16_t* coef, QuabSquareSignificance* out);
#if defined(MOX_X86)
void QuabSquareSignificanceAvx2(const int16_t* coef, QuabSquareSignificance* out);
#endif

// The kernel for the current processor features and SIMD mask.
QuabSquareSignificanceFn QuabSelectSquareSignificance();

}  // namespace mox
