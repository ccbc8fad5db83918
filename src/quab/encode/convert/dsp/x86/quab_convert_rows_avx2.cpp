// AVX2 conversion rows: the SSE2 scheme on 256-bit registers, 32 pixels (luma, alpha) or 16 blocks
// (chroma) per step. Unpacking, shuffles and packs work within each 128-bit lane, so every
// intermediate holds pixels 0-3 of a load in its low lane and 4-7 in its high lane; one cross-lane
// permutation puts the packed bytes back in order.
#include <immintrin.h>

#include "quab/encode/convert/dsp/quab_convert_rows.hpp"

namespace mox {
namespace {

inline __m256i AddPairs(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_add_epi32(even, odd);
}

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Four registers of eight 32-bit results each (in lane order) to 32 bytes in pixel order.
inline __m256i PackInOrder(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i Luma8(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i coef = _mm256_setr_epi16(100, 516, 263, 0, 100, 516, 263, 0, 100, 516, 263, 0, 100, 516, 263, 0);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), coef);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), coef);
  return _mm256_add_epi32(_mm256_srli_epi32(AddPairs(lo, hi), 10), _mm256_set1_epi32(16));
}

void LumaAvx2(const uint8_t* p, uint32_t n, uint8_t* y) {
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32, p += 128) {
    const __m256i v = PackInOrder(Luma8(Load(p)), Luma8(Load(p + 32)), Luma8(Load(p + 64)), Luma8(Load(p + 96)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), v);
  }
  quab_convert::LumaTail(p, n - i, y + i);
}

void AlphaAvx2(const uint8_t* p, uint32_t n, uint8_t* out) {
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32, p += 128) {
    const __m256i v = PackInOrder(_mm256_srli_epi32(Load(p), 24), _mm256_srli_epi32(Load(p + 32), 24),
                                  _mm256_srli_epi32(Load(p + 64), 24), _mm256_srli_epi32(Load(p + 96), 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
  }
  quab_convert::AlphaTail(p, n - i, out + i);
}

// Block sums of the four blocks under 32 bytes of each row: blocks 0, 1 in the low lane, 2, 3 in
// the high lane.
inline __m256i BlockSums4(const uint8_t* t, const uint8_t* b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vt = Load(t), vb = Load(b);
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(vt, zero), _mm256_unpacklo_epi8(vb, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(vt, zero), _mm256_unpackhi_epi8(vb, zero));
  return _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
}

inline __m256i Finish(__m256i x) {
  const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(4095));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(x, bias), 12), _mm256_set1_epi32(128));
}

void ChromaAvx2(const uint8_t* t, const uint8_t* b, uint32_t n, uint8_t* cr, uint8_t* cb) {
  const __m256i cr_coef =
      _mm256_setr_epi16(-73, -377, 450, 0, -73, -377, 450, 0, -73, -377, 450, 0, -73, -377, 450, 0);
  const __m256i cb_coef =
      _mm256_setr_epi16(450, -298, -152, 0, 450, -298, -152, 0, 450, -298, -152, 0, 450, -298, -152, 0);
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32, t += 256, b += 256) {
    __m256i r[4], c[4];
    for (int q = 0; q < 4; ++q) {
      // Blocks 0-3 and 4-7 of this stretch, regrouped as {0, 1 | 4, 5} and {2, 3 | 6, 7} so that
      // adding the pairs leaves blocks 0-3 in the low lane and 4-7 in the high lane.
      const __m256i u = BlockSums4(t + 64 * q, b + 64 * q);
      const __m256i v = BlockSums4(t + 64 * q + 32, b + 64 * q + 32);
      const __m256i s0 = _mm256_permute2x128_si256(u, v, 0x20);
      const __m256i s1 = _mm256_permute2x128_si256(u, v, 0x31);
      r[q] = Finish(AddPairs(_mm256_madd_epi16(s0, cr_coef), _mm256_madd_epi16(s1, cr_coef)));
      c[q] = Finish(AddPairs(_mm256_madd_epi16(s0, cb_coef), _mm256_madd_epi16(s1, cb_coef)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + i), PackInOrder(r[0], r[1], r[2], r[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + i), PackInOrder(c[0], c[1], c[2], c[3]));
  }
  quab_convert::ChromaTail(t, b, n - i, cr + i, cb + i);
}

}  // namespace

QuabConvertRows QuabConvertRowsAvx2() { return {LumaAvx2, AlphaAvx2, ChromaAvx2}; }

}  // namespace mox
