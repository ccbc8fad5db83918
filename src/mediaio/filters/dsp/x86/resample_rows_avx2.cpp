// AVX2 resampling loops: the SSE2 scheme on 32 source bytes per column step, and two output
// pixels (one per 128-bit lane) per row step.
#include <immintrin.h>

#include <cstring>

#include "mediaio/filters/dsp/resample_rows.hpp"

namespace mox::mediaio {
namespace {

// Reads two adjacent weights as one 32-bit value so a broadcast puts (w[k], w[k+1]) in every
// 32-bit slot, matching the pairs `madd` multiplies.
inline int32_t PairOf(const int16_t* w) {
  int32_t pair;
  std::memcpy(&pair, w, sizeof pair);
  return pair;
}

// Eight int16 values: the four channels of source pixels k and k+1.
inline __m128i Load128(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Output pixels a (low lane) and b (high lane), shifted down to their final range.
inline __m256i RowPixels(const int16_t* sa, const int16_t* wa, const int16_t* sb, const int16_t* wb,
                         uint32_t taps) {
  __m256i acc = _mm256_setzero_si256();
  // Taps is even, so k + 1 always has a weight, possibly zero.
  for (uint32_t k = 0; k < taps; k += 2) {
    const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(sa + 4 * k)), Load128(sb + 4 * k), 1);
    // Interleaves pixel k and pixel k+1 channel by channel within each lane, so each 32-bit madd
    // result is w[k] x s_k + w[k+1] x s_(k+1) for one channel.
    const __m256i y = _mm256_unpacklo_epi16(x, _mm256_srli_si256(x, 8));
    // Output a's weight pair goes in the low lane and b's in the high lane, matching the pixels
    // loaded above.
    const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(PairOf(wa + k))),
                                              _mm_set1_epi32(PairOf(wb + k)), 1);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(y, w));
  }
  // Same rounding and shift as the scalar row pass; clamping to 0..255 is left to the saturating
  // packs that follow.
  return _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32((1 << 19) - 1)), 20);
}

}  // namespace

void ResampleColumnAvx2(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t bytes,
                        int shift, int16_t* out) {
  // Same rounding constant as `ResampleColumnBytes`, so the vector and tail results agree.
  const __m256i round = _mm256_set1_epi32((1 << (shift - 1)) - 1);
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m256i zero = _mm256_setzero_si256();
  size_t b = 0;
  for (; b + 32 <= bytes; b += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t k = 0; k < taps; k += 2) {
      const __m256i w = _mm256_set1_epi32(PairOf(weights + k));
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + b));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + b));
      // Interleaving rows k and k+1 and widening with zero puts (row k byte, row k+1 byte) in each
      // 32-bit slot. One madd then applies both taps to that byte. Unpacks work per 128-bit lane,
      // so a0 holds bytes 0-3 | 16-19, and so on.
      const __m256i lo = _mm256_unpacklo_epi8(x, y), hi = _mm256_unpackhi_epi8(x, y);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    a0 = _mm256_sra_epi32(_mm256_add_epi32(a0, round), count);
    a1 = _mm256_sra_epi32(_mm256_add_epi32(a1, round), count);
    a2 = _mm256_sra_epi32(_mm256_add_epi32(a2, round), count);
    a3 = _mm256_sra_epi32(_mm256_add_epi32(a3, round), count);
    // Lane-wise: p01 holds bytes 0-7 | 16-23, p23 bytes 8-15 | 24-31.
    const __m256i p01 = _mm256_packs_epi32(a0, a1), p23 = _mm256_packs_epi32(a2, a3);
    // 0x20 takes both low lanes (bytes 0-7, 8-15) and 0x31 both high lanes (16-23, 24-31),
    // restoring byte order. The int16 saturation in packs matches the scalar clamp.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), _mm256_permute2x128_si256(p01, p23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + 16), _mm256_permute2x128_si256(p01, p23, 0x31));
  }
  ResampleColumnBytes(rows, weights, taps, b, bytes, shift, out);
}

void ResampleRowAvx2(const int16_t* src, const int32_t* starts, const int16_t* weights, uint32_t taps,
                     size_t count, uint8_t* out) {
  size_t p = 0;
  // Four output pixels, 16 bytes, per step.
  for (; p + 4 <= count; p += 4, out += 16) {
    const int16_t* w = weights + p * taps;
    // a: pixels 0 | 2, b: pixels 1 | 3; packs gives 0 1 | 2 3.
    const __m256i a = RowPixels(src + size_t(starts[p]) * 4, w, src + size_t(starts[p + 2]) * 4, w + 2 * taps, taps);
    const __m256i b = RowPixels(src + size_t(starts[p + 1]) * 4, w + taps, src + size_t(starts[p + 3]) * 4,
                                w + 3 * taps, taps);
    const __m256i packed = _mm256_packs_epi32(a, b);
    // Saturating to int16 and then to 0..255 gives the same byte as clamping straight to 0..255,
    // so results match the scalar loop.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1)));
  }
  // Up to three leftover pixels go to the SSE2 row pass, with `starts` and `weights` offset to
  // pixel p; `out` has already advanced.
  if (p < count) ResampleRowSse2(src, starts + p, weights + p * taps, taps, count - p, out);
}

}  // namespace mox::mediaio
