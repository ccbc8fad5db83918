// SSE2 resampling loops. Column pass: two source rows interleaved byte by byte and widened, so one
// pmaddwd applies a pair of taps to four bytes. Row pass: two neighbouring 16-bit pixels regrouped
// as channel pairs, one pmaddwd per pair of taps gives the four channel sums of one output pixel.
#include <emmintrin.h>

#include <cstring>

#include "mediaio/filters/dsp/resample_rows.hpp"

namespace mox::mediaio {
namespace {

// Broadcasts the weight pair (w[0], w[1]) to all four 32-bit slots for `madd`.
inline __m128i WeightPair(const int16_t* w) {
  int32_t pair;
  std::memcpy(&pair, w, sizeof pair);
  return _mm_set1_epi32(pair);
}

// Per pair of taps, it loads pixels k and k+1, interleaves their channels and multiply-adds,
// leaving the four rounded channel sums of one output pixel in the four 32-bit slots.
inline __m128i RowPixel(const int16_t* s, const int16_t* w, uint32_t taps) {
  __m128i acc = _mm_setzero_si128();
  for (uint32_t k = 0; k < taps; k += 2) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
    const __m128i y = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(y, WeightPair(w + k)));
  }
  return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32((1 << 19) - 1)), 20);
}

}  // namespace

void ResampleColumnSse2(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t bytes,
                        int shift, int16_t* out) {
  // Same rounding constant as `ResampleColumnBytes`, so the vector bytes and the tail agree.
  const __m128i round = _mm_set1_epi32((1 << (shift - 1)) - 1);
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i zero = _mm_setzero_si128();
  size_t b = 0;
  for (; b + 16 <= bytes; b += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t k = 0; k < taps; k += 2) {
      const __m128i w = WeightPair(weights + k);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + b));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + b));
      // Interleaving rows k and k+1 byte by byte and widening with zero pairs each byte of row k
      // with the same byte of row k+1. a0 to a3 then cover bytes 0-3, 4-7, 8-11 and 12-15.
      const __m128i lo = _mm_unpacklo_epi8(x, y), hi = _mm_unpackhi_epi8(x, y);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    a0 = _mm_sra_epi32(_mm_add_epi32(a0, round), count);
    a1 = _mm_sra_epi32(_mm_add_epi32(a1, round), count);
    a2 = _mm_sra_epi32(_mm_add_epi32(a2, round), count);
    a3 = _mm_sra_epi32(_mm_add_epi32(a3, round), count);
    // Signed saturation to int16 matches the scalar clamp to INT16_MIN..INT16_MAX.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), _mm_packs_epi32(a0, a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b + 8), _mm_packs_epi32(a2, a3));
  }
  ResampleColumnBytes(rows, weights, taps, b, bytes, shift, out);
}

void ResampleRowSse2(const int16_t* src, const int32_t* starts, const int16_t* weights, uint32_t taps,
                     size_t count, uint8_t* out) {
  size_t p = 0;
  for (; p + 4 <= count; p += 4, out += 16) {
    const int16_t* w = weights + p * taps;
    const __m128i a0 = RowPixel(src + size_t(starts[p]) * 4, w, taps);
    const __m128i a1 = RowPixel(src + size_t(starts[p + 1]) * 4, w + taps, taps);
    const __m128i a2 = RowPixel(src + size_t(starts[p + 2]) * 4, w + 2 * taps, taps);
    const __m128i a3 = RowPixel(src + size_t(starts[p + 3]) * 4, w + 3 * taps, taps);
    // packs then packus clamps each channel to 0..255 and leaves the four pixels in order in 16
    // bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3)));
  }
  // One pixel at a time for the up to three pixels left.
  for (; p < count; ++p, out += 4) {
    const __m128i a = RowPixel(src + size_t(starts[p]) * 4, weights + p * taps, taps);
    // packs(a, a) then packus leaves the four clamped channels in the low four bytes, the only
    // ones stored; the upper bytes are discarded.
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), a));
    std::memcpy(out, &v, 4);
  }
}

}  // namespace mox::mediaio
