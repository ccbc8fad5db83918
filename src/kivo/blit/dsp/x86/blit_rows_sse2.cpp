// SSE2 row kernels of the 2x and interlaced blitters (x86-64 baseline).
#include <emmintrin.h>

#include <cstring>

#include "kivo/blit/dsp/blit_rows.hpp"

namespace mox::kivo::dsp {

// Doubles each source byte across: width pixels become 2 × width bytes in d0 and, when d1 is not
// null, the same bytes in d1. The vector loop takes 16 pixels per step. For width 20, one step
// covers pixels 0..15 and writes 32 bytes, and the scalar loop does pixels 16..19.
void row2x8_sse2(const uint8_t* src, uint8_t* d0, uint8_t* d1, int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    // Unpacking v with itself pairs each byte with a copy, so source a, b, … becomes a, a, b, b,
    // …: lo holds pixels 0..7 doubled, hi pixels 8..15.
    const __m128i lo = _mm_unpacklo_epi8(v, v);
    const __m128i hi = _mm_unpackhi_epi8(v, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 2 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 2 * x + 16), hi);
    if (d1 != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 2 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 2 * x + 16), hi);
    }
  }
  // Scalar tail for the last width % 16 pixels, or for all of them when width is below 16.
  for (; x < width; ++x) {
    d0[2 * x] = d0[2 * x + 1] = src[x];
    if (d1 != nullptr) d1[2 * x] = d1[2 * x + 1] = src[x];
  }
}

// Each source byte indexes color32, whose entries hold the 16-bit colour twice, so every pixel
// becomes 4 bytes (two output pixels). Each loop step handles 8 pixels and writes 32 bytes per
// line.
void row2x16_sse2(const uint8_t* src, const uint32_t* color32, uint8_t* d0, uint8_t* d1,
                  int32_t width) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t idx;
    // On little-endian x86, src[x + k] lands in bits 8k..8k+7 of idx, so shift 0 selects pixel 0
    // and shift 8 selects pixel 1.
    std::memcpy(&idx, src + x, 8);
    // Pairs of doubled colours are joined in general registers, which keeps the shuffle unit free.
    auto pair = [&](int shift) {
      return int64_t(uint64_t(color32[(idx >> shift) & 0xFF]) |
                     uint64_t(color32[(idx >> (shift + 8)) & 0xFF]) << 32);
    };
    // _mm_set_epi64x takes the high half first, so pair(0) (pixels 0 and 1) lands in the low 8
    // bytes and is stored first. a holds pixels 0..3 and b holds 4..7.
    const __m128i a = _mm_set_epi64x(pair(16), pair(0));
    const __m128i b = _mm_set_epi64x(pair(48), pair(32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 4 * x), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 4 * x + 16), b);
    if (d1 != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 4 * x), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 4 * x + 16), b);
    }
  }
  // Covers the width % 8 pixels left over.
  for (; x < width; ++x) {
    const uint32_t v = color32[src[x]];
    std::memcpy(d0 + 4 * x, &v, 4);
    if (d1 != nullptr) std::memcpy(d1 + 4 * x, &v, 4);
  }
}

}  // namespace mox::kivo::dsp
