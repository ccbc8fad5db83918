// AVX2 inverse transform: the same 32-bit wrapping arithmetic as the scalar version, eight lanes
// at a time. Rows of the dequantised block are vectors, so the column pass runs all eight columns
// at once; a transpose turns rows into columns for the row pass and back for the store. The
// scalar version skips columns whose coefficients below the first row are zero and rows whose
// values after the first are zero; here every column and row goes through the butterfly, which
// gives the same values for those (all inputs but the first are zero, so every output equals it).
#include <immintrin.h>

#include "quab/common/quab_transform.hpp"

namespace mox {
namespace {

inline __m256i Mul(int32_t a, __m256i x) { return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(a), x), 11); }

inline void Butterfly(const __m256i* s, __m256i* d) {
  const __m256i a0 = _mm256_add_epi32(s[0], s[4]), a1 = _mm256_sub_epi32(s[0], s[4]);
  const __m256i a2 = _mm256_add_epi32(s[2], s[6]), a3 = Mul(2896, _mm256_sub_epi32(s[2], s[6]));
  const __m256i a4 = _mm256_add_epi32(s[5], s[3]), a5 = _mm256_sub_epi32(s[5], s[3]);
  const __m256i a6 = _mm256_add_epi32(s[1], s[7]), a7 = _mm256_sub_epi32(s[1], s[7]);
  const __m256i b0 = _mm256_add_epi32(a4, a6);
  const __m256i b1 = Mul(3784, _mm256_add_epi32(a5, a7));
  const __m256i b2 = _mm256_add_epi32(_mm256_sub_epi32(Mul(-5352, a5), b0), b1);
  const __m256i b3 = _mm256_sub_epi32(Mul(2896, _mm256_sub_epi32(a6, a4)), b2);
  const __m256i b4 = _mm256_sub_epi32(_mm256_add_epi32(Mul(2217, a7), b3), b1);
  const __m256i a1p = _mm256_sub_epi32(_mm256_add_epi32(a1, a3), a2);
  const __m256i a1m = _mm256_add_epi32(_mm256_sub_epi32(a1, a3), a2);
  const __m256i e0 = _mm256_add_epi32(a0, a2), e1 = _mm256_sub_epi32(a0, a2);
  d[0] = _mm256_add_epi32(e0, b0);
  d[1] = _mm256_add_epi32(a1p, b2);
  d[2] = _mm256_add_epi32(a1m, b3);
  d[3] = _mm256_sub_epi32(e1, b4);
  d[4] = _mm256_add_epi32(e1, b4);
  d[5] = _mm256_sub_epi32(a1m, b3);
  d[6] = _mm256_sub_epi32(a1p, b2);
  d[7] = _mm256_sub_epi32(e0, b0);
}

inline void Transpose(__m256i* r) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

void QuabInverseTransformRawAvx2(const int16_t* K, const int32_t* table, int32_t* out) {
  __m256i s[8], d[8];
  for (int r = 0; r < 8; ++r) {
    const __m256i k = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 8 * r)));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * r));
    s[r] = _mm256_srai_epi32(_mm256_mullo_epi32(k, t), 11);
  }
  Butterfly(s, d);  // columns: d[r] is row r of the intermediate block
  Transpose(d);     // d[c] now holds column c
  Butterfly(d, s);  // rows: s[j] holds output j of every row
  const __m256i round = _mm256_set1_epi32(127);
  for (int j = 0; j < 8; ++j) s[j] = _mm256_srai_epi32(_mm256_add_epi32(s[j], round), 8);
  Transpose(s);     // s[r] is row r of the samples
  for (int r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), s[r]);
}

}  // namespace mox
