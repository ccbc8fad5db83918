// SSE2 row kernels: 16 pixels per step in signed 16-bit lanes, exactly the scalar arithmetic (see
// yuv_rows.hpp for the ranges that make the 16-bit adds safe; packuswb does the clamping).
#include <emmintrin.h>

#include "mediaio/y4m/dsp/yuv_rows.hpp"

namespace mox::y4m {
namespace {

// flip turns unsigned bytes into signed X - 128 by XOR with 0x80, so 50 becomes -78; alpha fills
// the fourth byte of each output pixel.
struct Consts {
  __m128i ky = _mm_set1_epi16(kY);
  __m128i bias = _mm_set1_epi16(kBias);
  __m128i krv = _mm_set1_epi16(kRV);
  __m128i kgu = _mm_set1_epi16(kGU);
  __m128i kgv = _mm_set1_epi16(kGV);
  __m128i kbu = _mm_set1_epi16(kBU);
  __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
};

// 8 luma bytes (low half of `y8`, or high with `hi`) -> yt + bias as int16.
inline __m128i luma_lo(__m128i y8, const Consts& c) {
  // Duplicating the byte gives Y * 257, so 100 gives 25700; mulhi_epu16 takes the top 16 bits of
  // its product with ky.
  return _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(y8, y8), c.ky), c.bias);
}
inline __m128i luma_hi(__m128i y8, const Consts& c) {
  return _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(y8, y8), c.ky), c.bias);
}

// Writes 16 pixels from the 16-bit sums (>> 5 still to do) of blue, green and red.
inline void store16(uint8_t* dst, __m128i b0, __m128i b1, __m128i g0, __m128i g1, __m128i r0, __m128i r1,
                    const Consts& c) {
  // The >> 5 drops the fractional bits and packus clamps to 0..255, so a negative sum gives 0.
  const __m128i b = _mm_packus_epi16(_mm_srai_epi16(b0, 5), _mm_srai_epi16(b1, 5));
  const __m128i g = _mm_packus_epi16(_mm_srai_epi16(g0, 5), _mm_srai_epi16(g1, 5));
  const __m128i r = _mm_packus_epi16(_mm_srai_epi16(r0, 5), _mm_srai_epi16(r1, 5));
  // Interleaving blue with green and red with 0xFF, then the 16-bit pairs, yields B, G, R, A
  // bytes; the four stores cover pixels 0-3, 4-7, 8-11 and 12-15, 64 bytes in all.
  const __m128i bg0 = _mm_unpacklo_epi8(b, g), bg1 = _mm_unpackhi_epi8(b, g);
  const __m128i ra0 = _mm_unpacklo_epi8(r, c.alpha), ra1 = _mm_unpackhi_epi8(r, c.alpha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg0, ra0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg0, ra0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi16(bg1, ra1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi16(bg1, ra1));
}

// Chroma terms of 8 samples given as (X - 128) * 256.
struct Terms {
  __m128i r, g, b;
};
// mulhi_epi16 keeps the top half of each signed product, so each term is ((X - 128) * k) >> 8,
// rounded down; green sums both chroma parts and pixels16 subtracts it.
inline Terms terms(__m128i cu, __m128i cv, const Consts& c) {
  return {_mm_mulhi_epi16(cv, c.krv), _mm_add_epi16(_mm_mulhi_epi16(cu, c.kgu), _mm_mulhi_epi16(cv, c.kgv)),
          _mm_mulhi_epi16(cu, c.kbu)};
}

inline void pixels16(uint8_t* dst, __m128i y8, const Terms& t0, const Terms& t1, const Consts& c) {
  const __m128i y0 = luma_lo(y8, c), y1 = luma_hi(y8, c);
  // y0 holds pixels 0-7 and y1 holds pixels 8-15; t0 and t1 must carry the chroma terms for the
  // same pixels.
  store16(dst, _mm_add_epi16(y0, t0.b), _mm_add_epi16(y1, t1.b), _mm_sub_epi16(y0, t0.g), _mm_sub_epi16(y1, t1.g),
          _mm_add_epi16(y0, t0.r), _mm_add_epi16(y1, t1.r), c);
}

void half_sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width) {
  const Consts c;
  const __m128i zero = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    // Eight chroma bytes serve 16 pixels; unpacking zero below each byte gives (X - 128) * 256.
    const __m128i u8 = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), c.flip);
    const __m128i v8 = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), c.flip);
    const Terms t = terms(_mm_unpacklo_epi8(zero, u8), _mm_unpacklo_epi8(zero, v8), c);
    // Each 16-bit term is duplicated, so chroma 0-3 covers pixels 0-7 (t0) and chroma 4-7 covers
    // pixels 8-15 (t1).
    const Terms t0{_mm_unpacklo_epi16(t.r, t.r), _mm_unpacklo_epi16(t.g, t.g), _mm_unpacklo_epi16(t.b, t.b)};
    const Terms t1{_mm_unpackhi_epi16(t.r, t.r), _mm_unpackhi_epi16(t.g, t.g), _mm_unpackhi_epi16(t.b, t.b)};
    pixels16(dst + 4 * x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)), t0, t1, c);
  }
  // The tail past the last full 16 pixels uses the scalar code with the same x / 2 chroma index.
  for (; x < width; ++x) yuv_pixel(y[x], u[x / 2], v[x / 2], dst + 4 * x);
}

void full_sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width) {
  const Consts c;
  const __m128i zero = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i u8 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x)), c.flip);
    const __m128i v8 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)), c.flip);
    // Full-width chroma needs no duplication: the low and high byte unpacks already match luma_lo
    // and luma_hi.
    const Terms t0 = terms(_mm_unpacklo_epi8(zero, u8), _mm_unpacklo_epi8(zero, v8), c);
    const Terms t1 = terms(_mm_unpackhi_epi8(zero, u8), _mm_unpackhi_epi8(zero, v8), c);
    pixels16(dst + 4 * x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)), t0, t1, c);
  }
  for (; x < width; ++x) yuv_pixel(y[x], u[x], v[x], dst + 4 * x);
}

void mono_sse2(const uint8_t* y, uint8_t* dst, uint32_t width) {
  const Consts c;
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i y0 = luma_lo(y8, c), y1 = luma_hi(y8, c);
    // Grey output: the same luma sum stands for all three colours.
    store16(dst + 4 * x, y0, y1, y0, y1, y0, y1, c);
  }
  for (; x < width; ++x) yuv_grey_pixel(y[x], dst + 4 * x);
}

}  // namespace

void init_yuv_rows_sse2(YuvRowKernels& k) {
  k.half = half_sse2;
  k.full = full_sse2;
  k.mono = mono_sse2;
}

}  // namespace mox::y4m
