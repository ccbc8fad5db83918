// AVX2 row kernels: 32 pixels per step, the SSE2 arithmetic in 256-bit lanes. Byte unpacks work
// inside each 128-bit half, so the 16-bit values run in the order [0-7 | 16-23] and [8-15 | 24-31];
// half-width chroma is widened in order and duplicated with the same unpacks, which lands each
// chroma term beside its two pixels; the final pixel stores put the halves back in order.
#include <immintrin.h>

#include "mediaio/y4m/dsp/yuv_rows.hpp"

namespace mox::y4m {
namespace {

// flip XORs each byte with 0x80, turning unsigned X into signed X - 128; alpha is the 0xFF fourth
// byte of each pixel.
struct Consts {
  __m256i ky = _mm256_set1_epi16(kY);
  __m256i bias = _mm256_set1_epi16(kBias);
  __m256i krv = _mm256_set1_epi16(kRV);
  __m256i kgu = _mm256_set1_epi16(kGU);
  __m256i kgv = _mm256_set1_epi16(kGV);
  __m256i kbu = _mm256_set1_epi16(kBU);
  __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
};

struct Terms {
  __m256i r, g, b;
};
// mulhi keeps the top 16 bits of each signed product, so from (X - 128) * 256 each term is ((X -
// 128) * k) >> 8; green sums both chroma parts and is later subtracted from luma.
inline Terms terms(__m256i cu, __m256i cv, const Consts& c) {
  return {_mm256_mulhi_epi16(cv, c.krv),
          _mm256_add_epi16(_mm256_mulhi_epi16(cu, c.kgu), _mm256_mulhi_epi16(cv, c.kgv)),
          _mm256_mulhi_epi16(cu, c.kbu)};
}

inline void store32(uint8_t* dst, __m256i b0, __m256i b1, __m256i g0, __m256i g1, __m256i r0, __m256i r1,
                    const Consts& c) {
  // The sums carry 5 fractional bits: after >> 5 packus clamps, so 9000 gives 281, stored as 255.
  // Packing [0-7|16-23] with [8-15|24-31] half by half restores pixel order.
  const __m256i b = _mm256_packus_epi16(_mm256_srai_epi16(b0, 5), _mm256_srai_epi16(b1, 5));
  const __m256i g = _mm256_packus_epi16(_mm256_srai_epi16(g0, 5), _mm256_srai_epi16(g1, 5));
  const __m256i r = _mm256_packus_epi16(_mm256_srai_epi16(r0, 5), _mm256_srai_epi16(r1, 5));
  // b, g, r hold pixels 0-31 in order.
  const __m256i bg0 = _mm256_unpacklo_epi8(b, g), bg1 = _mm256_unpackhi_epi8(b, g);
  const __m256i ra0 = _mm256_unpacklo_epi8(r, c.alpha), ra1 = _mm256_unpackhi_epi8(r, c.alpha);
  const __m256i p0 = _mm256_unpacklo_epi16(bg0, ra0);  // pixels 0-3 | 16-19
  const __m256i p1 = _mm256_unpackhi_epi16(bg0, ra0);  // 4-7 | 20-23
  const __m256i p2 = _mm256_unpacklo_epi16(bg1, ra1);  // 8-11 | 24-27
  const __m256i p3 = _mm256_unpackhi_epi16(bg1, ra1);  // 12-15 | 28-31
  // 0x20 joins the two low halves and 0x31 the two high ones, so the stores write pixels 0-7,
  // 8-15, 16-23 and 24-31 as B, G, R, A, 128 bytes in all.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
}

inline void pixels32(uint8_t* dst, __m256i y8, const Terms& t0, const Terms& t1, const Consts& c) {
  // Each luma byte duplicated is Y * 257; y0 comes out as pixels [0-7|16-23] and y1 as
  // [8-15|24-31], the order t0 and t1 must follow.
  const __m256i y0 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(y8, y8), c.ky), c.bias);
  const __m256i y1 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(y8, y8), c.ky), c.bias);
  store32(dst, _mm256_add_epi16(y0, t0.b), _mm256_add_epi16(y1, t1.b), _mm256_sub_epi16(y0, t0.g),
          _mm256_sub_epi16(y1, t1.g), _mm256_add_epi16(y0, t0.r), _mm256_add_epi16(y1, t1.r), c);
}

void half_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width) {
  const Consts c;
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // 16 chroma samples, (X - 128) * 256 in order: [0-7 | 8-15].
    const __m128i u8 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)), flip);
    const __m128i v8 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)), flip);
    // Sign extension keeps the samples in order where a byte unpack would not, and the shift
    // supplies the * 256; for example U = 200 flips to 72 and becomes 18432.
    const __m256i cu = _mm256_slli_epi16(_mm256_cvtepi8_epi16(u8), 8);
    const __m256i cv = _mm256_slli_epi16(_mm256_cvtepi8_epi16(v8), 8);
    const Terms t = terms(cu, cv, c);
    // Duplicating within each half spreads chroma 0-3 over pixels 0-7 and chroma 8-11 over pixels
    // 16-23, matching y0; the high unpack pairs chroma 4-7 and 12-15 with y1.
    const Terms t0{_mm256_unpacklo_epi16(t.r, t.r), _mm256_unpacklo_epi16(t.g, t.g), _mm256_unpacklo_epi16(t.b, t.b)};
    const Terms t1{_mm256_unpackhi_epi16(t.r, t.r), _mm256_unpackhi_epi16(t.g, t.g), _mm256_unpackhi_epi16(t.b, t.b)};
    pixels32(dst + 4 * x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)), t0, t1, c);
  }
  // Pixels past the last full group of 32 go through the scalar code, using the same x / 2 chroma
  // index.
  for (; x < width; ++x) yuv_pixel(y[x], u[x / 2], v[x / 2], dst + 4 * x);
}

void full_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width) {
  const Consts c;
  const __m256i zero = _mm256_setzero_si256();
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i u8 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x)), c.flip);
    const __m256i v8 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x)), c.flip);
    // Putting zero below each flipped byte gives (X - 128) * 256 in the same half-lane order as
    // the luma unpack, so full-width chroma needs no reordering.
    const Terms t0 = terms(_mm256_unpacklo_epi8(zero, u8), _mm256_unpacklo_epi8(zero, v8), c);
    const Terms t1 = terms(_mm256_unpackhi_epi8(zero, u8), _mm256_unpackhi_epi8(zero, v8), c);
    pixels32(dst + 4 * x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)), t0, t1, c);
  }
  for (; x < width; ++x) yuv_pixel(y[x], u[x], v[x], dst + 4 * x);
}

void mono_avx2(const uint8_t* y, uint8_t* dst, uint32_t width) {
  const Consts c;
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    const __m256i y0 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(y8, y8), c.ky), c.bias);
    const __m256i y1 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(y8, y8), c.ky), c.bias);
    // Grey output: the luma sum stands for blue, green and red alike.
    store32(dst + 4 * x, y0, y1, y0, y1, y0, y1, c);
  }
  for (; x < width; ++x) yuv_grey_pixel(y[x], dst + 4 * x);
}

}  // namespace

void init_yuv_rows_avx2(YuvRowKernels& k) {
  k.half = half_avx2;
  k.full = full_avx2;
  k.mono = mono_avx2;
}

}  // namespace mox::y4m
