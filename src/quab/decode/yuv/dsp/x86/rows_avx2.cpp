// AVX2 row kernels: the SSE2 arithmetic (see rows_sse2.cpp) on 32 luma samples of each row per
// step. The 256-bit unpack and pack instructions work within 128-bit lanes, so the chroma terms are
// permuted before they are widened to luma positions and the finished pixels are permuted back into
// memory order before they are stored.
#include <immintrin.h>

#include "quab/decode/yuv/dsp/rows.hpp"

namespace mox::yuv {
namespace {

// Splits k so that k == lo_part(k) + 4 * hi_part(k), with both parts fitting int16; division
// truncates toward zero, so for negative k both parts are negative, e.g. kGreenCr -26639 gives hi
// -6659 and lo -3.
constexpr int16_t lo_part(int k) { return static_cast<int16_t>(k - 4 * (k / 4)); }
constexpr int16_t hi_part(int k) { return static_cast<int16_t>(k / 4); }

// Each 32-bit lane holds lo in its low half and hi in its high half, matching the (d, 4d)
// interleave in `term`, so madd yields d * lo + 4d * hi = d * k.
inline __m256i pair_const(int k) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo_part(k))) |
                           (static_cast<int32_t>(static_cast<uint16_t>(hi_part(k))) << 16));
}

// 16 centred chroma samples (int16, memory order) -> 16 terms, memory order.
inline __m256i term(__m256i d, __m256i d4, __m256i k) {
  // Unpack and pack both work inside 128-bit lanes: lo holds samples 0-3 and 8-11, hi holds 4-7
  // and 12-15, and packs_epi32 then restores memory order.
  __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(d, d4), k);
  __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(d, d4), k);
  const __m256i bias = _mm256_set1_epi32(32767);
  // srai by 31 is all ones only for negative sums, so 32767 is added just to those, making the
  // shift truncate toward zero like the table division: -1 gives (-1 + 32767) >> 15 = 0.
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, _mm256_and_si256(_mm256_srai_epi32(lo, 31), bias)), 15);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, _mm256_and_si256(_mm256_srai_epi32(hi, 31), bias)), 15);
  return _mm256_packs_epi32(lo, hi);
}

// Terms of chroma samples 0..15 -> per luma sample, for luma 0..15 (*first) and 16..31 (*second).
inline void widen(__m256i t, __m256i* first, __m256i* second) {
  // After the permute, unpacking q with itself doubles each chroma term: lane 0 of *first covers
  // luma 0-7 and lane 1 covers luma 8-15; *second covers luma 16-31.
  const __m256i q = _mm256_permute4x64_epi64(t, 0xD8);  // chroma 0-3, 8-11 | 4-7, 12-15
  *first = _mm256_unpacklo_epi16(q, q);
  *second = _mm256_unpackhi_epi16(q, q);
}

inline __m256i luma_term(__m256i c) {
  // mulhi gives (2c * 38154) >> 16 = (c * 38154) >> 15; 2c is at most 438, and 38154 is read as
  // unsigned.
  return _mm256_mulhi_epu16(_mm256_add_epi16(c, c), _mm256_set1_epi16(static_cast<int16_t>(38154)));
}

inline __m256i gray_value(__m256i c) {
  // c * 255 is at most 55845 and fits uint16; mulhi then >> 7 is a total shift of 23.
  const __m256i n = _mm256_mullo_epi16(c, _mm256_set1_epi16(255));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(n, _mm256_set1_epi16(static_cast<int16_t>(38305))), 7);
}

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// b, g, r, a hold bytes in the order packus leaves them: lane 0 = samples 0-7, 16-23; lane 1 =
// samples 8-15, 24-31.
template <bool kWide>
inline void store_pixels(uint8_t* d, __m256i b, __m256i g, __m256i r, __m256i a) {
  const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);  // 0-15, 16-31
  const __m256i ra_lo = _mm256_unpacklo_epi8(r, a), ra_hi = _mm256_unpackhi_epi8(r, a);
  const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo);  // pixels 0-3 | 8-11
  const __m256i p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);  // 4-7 | 12-15
  const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi);  // 16-19 | 24-27
  const __m256i p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);  // 20-23 | 28-31
  // 0x20 joins the low lanes and 0x31 the high lanes, so o[0..3] hold pixels 0-7, 8-15, 16-23 and
  // 24-31 in memory order, 32 bytes each.
  const __m256i o[4] = {_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p0, p1, 0x31),
                        _mm256_permute2x128_si256(p2, p3, 0x20), _mm256_permute2x128_si256(p2, p3, 0x31)};
  if (kWide) {
    // Wide output repeats each 32-bit pixel, turning each o[i] into 64 bytes: 256 bytes for 32
    // samples.
    const __m256i first = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i second = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (int i = 0; i < 4; ++i) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64 * i), _mm256_permutevar8x32_epi32(o[i], first));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64 * i + 32), _mm256_permutevar8x32_epi32(o[i], second));
    }
  } else {
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * i), o[i]);
  }
}

template <bool kGray, bool kWide>
void rows_avx2(const RowJob& job) {
  constexpr int kOut = kWide ? 8 : 4;
  // An odd first sample is the right half of a chroma pair and is converted alone; the vector loop
  // then starts at a pair boundary.
  int i = job.odd_start ? 1 : 0;
  if (i) convert_span_scalar(job, 0, 1, kGray, kWide);
  // Covers only whole 32-sample blocks; e.g. count 75 with odd_start gives i = 1 and simd_end = 1
  // + (74 & ~31) = 65.
  const int simd_end = i + ((job.count - i) & ~31);
  const __m256i z = _mm256_setzero_si256();
  const __m256i k_red = pair_const(kRedCr), k_gcr = pair_const(kGreenCr);
  const __m256i k_gcb = pair_const(kGreenCb), k_blue = pair_const(kBlueCb);
  for (; i < simd_end; i += 32) {
    __m256i rt0{}, rt1{}, gt0{}, gt1{}, bt0{}, bt1{};
    if (!kGray) {
      // 32 luma samples from a pair boundary need chroma c..c+15; each step of 32 samples moves c
      // by 16.
      const int c = (i + (job.odd_start ? 1 : 0)) >> 1;
      const __m256i off = _mm256_set1_epi16(128);
      const __m256i du = _mm256_sub_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(job.cb + c))), off);
      const __m256i dv = _mm256_sub_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(job.cr + c))), off);
      // |4d| is at most 512, so d4 fits int16 for madd.
      const __m256i du4 = _mm256_slli_epi16(du, 2), dv4 = _mm256_slli_epi16(dv, 2);
      widen(term(dv, dv4, k_red), &rt0, &rt1);
      // The two green terms are truncated separately and then added, as the table path does with
      // green_cb and green_cr.
      widen(_mm256_add_epi16(term(du, du4, k_gcb), term(dv, dv4, k_gcr)), &gt0, &gt1);
      widen(term(du, du4, k_blue), &bt0, &bt1);
    }
    for (int r = 0; r < job.rows; ++r) {
      // Luma widened to 16 bits in memory order: samples 0-15 and 16-31.
      const __m256i y = load32(job.luma[r] + i);
      // Saturating subtract then min gives 0 for y at or below 16 and 219 for y at or above 235,
      // like the table's luma_steps.
      const __m256i c = _mm256_min_epu8(_mm256_subs_epu8(y, _mm256_set1_epi8(16)),
                                        _mm256_set1_epi8(static_cast<char>(219)));
      const __m256i c0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(c));
      const __m256i c1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1));
      // Alpha in the byte order of packus(samples 0-15, samples 16-31).
      const __m256i a = job.alpha[r] ? _mm256_permute4x64_epi64(load32(job.alpha[r] + i), 0xD8) : z;
      uint8_t* d = job.dst[r] + static_cast<ptrdiff_t>(i) * kOut;
      if (kGray) {
        const __m256i g = _mm256_packus_epi16(gray_value(c0), gray_value(c1));
        store_pixels<kWide>(d, g, g, g, a);
      } else {
        const __m256i l0 = luma_term(c0), l1 = luma_term(c1);
        // Sums stay within int16, and packus clamps each to 0..255 as clamp_byte does.
        const __m256i rr = _mm256_packus_epi16(_mm256_add_epi16(l0, rt0), _mm256_add_epi16(l1, rt1));
        const __m256i gg = _mm256_packus_epi16(_mm256_add_epi16(l0, gt0), _mm256_add_epi16(l1, gt1));
        const __m256i bb = _mm256_packus_epi16(_mm256_add_epi16(l0, bt0), _mm256_add_epi16(l1, bt1));
        store_pixels<kWide>(d, bb, gg, rr, a);
      }
    }
  }
  // Converts the fewer than 32 leftover samples with the tables.
  if (i < job.count) convert_span_scalar(job, i, job.count, kGray, kWide);
}

}  // namespace

// Replaces all four entries; blit.cpp applies it after the SSE2 set only for the AVX2 level.
void init_row_kernels_avx2(RowKernels& k) {
  k.fn[0][0] = rows_avx2<false, false>;
  k.fn[0][1] = rows_avx2<false, true>;
  k.fn[1][0] = rows_avx2<true, false>;
  k.fn[1][1] = rows_avx2<true, true>;
}

}  // namespace mox::yuv
