// Row kernels of the picture conversion: 32-bit pixels (bytes B, G, R, A) to Y, chroma and alpha
// samples, with a scalar version and SIMD twins that give identical results.
//
// The arithmetic is integer throughout, so every kernel gives the same bytes:
//   Y  = ((263 R + 516 G + 100 B) >> 10) + 16                       (16..234)
//   Cr = (450 SR - 377 SG - 73 SB) / 4096 + 128                     (16..240)
//   Cb = (450 SB - 298 SG - 152 SR) / 4096 + 128                    (16..240)
// where SR, SG, SB are sums over a 2x2 block (0..1020) and "/" truncates toward zero. The
// numerators lie within +-459000, so 32-bit lanes hold them, and every result already fits a byte:
// the SIMD kernels' saturating packs never saturate.
#pragma once

#include <cstdint>

namespace mox {

struct QuabConvertRows {
  // Y of n pixels.
  void (*luma)(const uint8_t* bgra, uint32_t n, uint8_t* y);
  // Alpha (each pixel's fourth byte) of n pixels.
  void (*alpha)(const uint8_t* bgra, uint32_t n, uint8_t* a);
  // Cr and Cb of n 2x2 blocks: block i is pixels 2i and 2i + 1 of rows `top` and `bottom`.
  void (*chroma)(const uint8_t* top, const uint8_t* bottom, uint32_t n, uint8_t* cr, uint8_t* cb);
};

QuabConvertRows QuabConvertRowsScalar();
#if defined(MOX_X86)
QuabConvertRows QuabConvertRowsSse2();
QuabConvertRows QuabConvertRowsAvx2();
#endif

// The kernels for the current processor features and SIMD mask.
QuabConvertRows QuabSelectConvertRows();

namespace quab_convert {

inline uint8_t Luma(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint8_t>(((263 * r + 516 * g + 100 * b) >> 10) + 16);
}

// C++ division truncates toward zero; the result is stored modulo 256.
inline uint8_t Chroma(int32_t numerator) { return static_cast<uint8_t>(numerator / 4096 + 128); }

inline void Block(int32_t sb, int32_t sg, int32_t sr, uint8_t* cr, uint8_t* cb) {
  *cr = Chroma(450 * sr - 377 * sg - 73 * sb);
  *cb = Chroma(450 * sb - 298 * sg - 152 * sr);
}

// Scalar tails of the SIMD kernels.
void LumaTail(const uint8_t* bgra, uint32_t n, uint8_t* y);
void AlphaTail(const uint8_t* bgra, uint32_t n, uint8_t* a);
void ChromaTail(const uint8_t* top, const uint8_t* bottom, uint32_t n, uint8_t* cr, uint8_t* cb);

}  // namespace quab_convert
}  // namespace mox
