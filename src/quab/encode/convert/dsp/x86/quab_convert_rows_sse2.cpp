// SSE2 conversion rows, 16 pixels (luma, alpha) or 8 blocks (chroma) per step.
//
// Pixels are widened to 16 bits and multiplied with pmaddwd against (B, G, R, A) coefficients,
// which leaves two 32-bit partial sums per pixel (B and G, R and A); the pairs are added after
// gathering the even and the odd lanes of two registers with one shuffle each. Chroma first adds
// the two rows, then the two pixels of each block, so pmaddwd sees the block sums directly.
#include <emmintrin.h>

#include "quab/encode/convert/dsp/quab_convert_rows.hpp"

namespace mox {
namespace {

// Lanes {a0 + a1, a2 + a3, b0 + b1, b2 + b3}.
inline __m128i AddPairs(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Y of the four pixels of v, in 32-bit lanes.
inline __m128i Luma4(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i coef = _mm_setr_epi16(100, 516, 263, 0, 100, 516, 263, 0);
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), coef);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), coef);
  return _mm_add_epi32(_mm_srli_epi32(AddPairs(lo, hi), 10), _mm_set1_epi32(16));
}

void LumaSse2(const uint8_t* p, uint32_t n, uint8_t* y) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16, p += 64) {
    const __m128i a = _mm_packs_epi32(Luma4(Load(p)), Luma4(Load(p + 16)));
    const __m128i b = _mm_packs_epi32(Luma4(Load(p + 32)), Luma4(Load(p + 48)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_packus_epi16(a, b));
  }
  quab_convert::LumaTail(p, n - i, y + i);
}

void AlphaSse2(const uint8_t* p, uint32_t n, uint8_t* out) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16, p += 64) {
    const __m128i a = _mm_packs_epi32(_mm_srli_epi32(Load(p), 24), _mm_srli_epi32(Load(p + 16), 24));
    const __m128i b = _mm_packs_epi32(_mm_srli_epi32(Load(p + 32), 24), _mm_srli_epi32(Load(p + 48), 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  quab_convert::AlphaTail(p, n - i, out + i);
}

// Block sums (SB, SG, SR, SA) of the two blocks under 16 bytes of each row, in 16-bit lanes.
inline __m128i BlockSums2(const uint8_t* t, const uint8_t* b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vt = Load(t), vb = Load(b);
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(vt, zero), _mm_unpacklo_epi8(vb, zero));  // pixels 0, 1
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(vt, zero), _mm_unpackhi_epi8(vb, zero));  // pixels 2, 3
  return _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
}

// numerator / 4096 (truncating) + 128.
inline __m128i Finish(__m128i x) {
  const __m128i bias = _mm_and_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(4095));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(x, bias), 12), _mm_set1_epi32(128));
}

void ChromaSse2(const uint8_t* t, const uint8_t* b, uint32_t n, uint8_t* cr, uint8_t* cb) {
  const __m128i cr_coef = _mm_setr_epi16(-73, -377, 450, 0, -73, -377, 450, 0);
  const __m128i cb_coef = _mm_setr_epi16(450, -298, -152, 0, 450, -298, -152, 0);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8, t += 64, b += 64) {
    __m128i r[2], c[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i s0 = BlockSums2(t + 32 * half, b + 32 * half);
      const __m128i s1 = BlockSums2(t + 32 * half + 16, b + 32 * half + 16);
      r[half] = Finish(AddPairs(_mm_madd_epi16(s0, cr_coef), _mm_madd_epi16(s1, cr_coef)));
      c[half] = Finish(AddPairs(_mm_madd_epi16(s0, cb_coef), _mm_madd_epi16(s1, cb_coef)));
    }
    const __m128i r16 = _mm_packs_epi32(r[0], r[1]), c16 = _mm_packs_epi32(c[0], c[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + i), _mm_packus_epi16(r16, r16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + i), _mm_packus_epi16(c16, c16));
  }
  quab_convert::ChromaTail(t, b, n - i, cr + i, cb + i);
}

}  // namespace

QuabConvertRows QuabConvertRowsSse2() { return {LumaSse2, AlphaSse2, ChromaSse2}; }

}  // namespace mox
