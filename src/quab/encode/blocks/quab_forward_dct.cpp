/*
 * Computes the scaled 8x8 forward transform in 64-bit fixed point: a row pass, then a column pass
 * over the row pass's outputs, of the same in-place butterfly. Quantisation is handed to an
 * implementation picked once for the machine.
 */
#include "quab/encode/blocks/quab_forward_dct.hpp"

#include "quab/encode/blocks/dsp/quab_quantise.hpp"

namespace mox {
namespace {

constexpr int64_t kC4 = 1448;   // cos(pi/4)
constexpr int64_t kC6 = 784;    // sin(pi/8)
constexpr int64_t kC2m6 = 1108; // cos(pi/8) - sin(pi/8)
constexpr int64_t kC2p6 = 2676; // cos(pi/8) + sin(pi/8)

// Fixed-point product with constants scaled by 2048, e.g. Mul(1000, kC4) = 1448000 >> 11 = 707;
// the arithmetic shift floors, so negative products round toward minus infinity.
int64_t Mul(int64_t x, int64_t k) { return (x * k) >> 11; }

// One row or column of eight values, `step` apart.
void Butterflies(int64_t* d, int step) {
  const int64_t t0 = d[0] + d[7 * step], t7 = d[0] - d[7 * step];
  const int64_t t1 = d[step] + d[6 * step], t6 = d[step] - d[6 * step];
  const int64_t t2 = d[2 * step] + d[5 * step], t5 = d[2 * step] - d[5 * step];
  const int64_t t3 = d[3 * step] + d[4 * step], t4 = d[3 * step] - d[4 * step];

  // Even part.
  const int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  d[0] = e10 + e11;
  d[4 * step] = e10 - e11;
  const int64_t z1 = Mul(e12 + e13, kC4);
  d[2 * step] = e13 + z1;
  d[6 * step] = e13 - z1;

  // Odd part.
  const int64_t o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
  const int64_t z5 = Mul(o10 - o12, kC6);
  const int64_t z2 = Mul(o10, kC2m6) + z5;
  const int64_t z4 = Mul(o12, kC2p6) + z5;
  const int64_t z3 = Mul(o11, kC4);
  const int64_t z11 = t7 + z3, z13 = t7 - z3;
  d[5 * step] = z13 + z2;
  d[3 * step] = z13 - z2;
  d[1 * step] = z11 + z4;
  d[7 * step] = z11 - z4;
}

}  // namespace

void QuabForwardTransform(const int32_t* in, int32_t* out) {
  int64_t d[64];
  // Inputs gain eight fractional bits so that the truncating shifts in Mul lose less; the
  // quantiser's reciprocals must cover this factor of 256 as well.
  for (int i = 0; i < 64; ++i) d[i] = int64_t{in[i]} * 256;
  for (int r = 0; r < 8; ++r) Butterflies(d + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Butterflies(d + c, 8);
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int32_t>(d[i]);
}

bool QuabQuantise(const int32_t* F, const int64_t* reciprocal, int16_t* K) {
  // The function-local static picks the implementation on the first call only, and C++ makes that
  // initialisation thread-safe.
  static const QuabQuantiseFn quantise = QuabSelectQuantise();
  return quantise(F, reciprocal, K);
}

}  // namespace mox
