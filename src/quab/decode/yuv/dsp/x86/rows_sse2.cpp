// SSE2 row kernels: 16 luma samples of each row per step, sharing the chroma terms of 8 chroma
// samples between the two rows.
//
// Exactness: the chroma terms are k * (v - 128) / 32768 truncated toward zero, computed in 32 bits
// with pmaddwd as d * k1 + (4 * d) * k2 (k = k1 + 4 * k2, both halves fit 16 bits) and a bias of
// 32767 for negative products before the arithmetic shift. Luma is (c * 38154) >> 15 with
// c = min(max(y - 16, 0), 219), done as the high half of (2c) * 38154. The sums stay within
// -258..510, so the signed 16-bit adds cannot overflow and packuswb clamps exactly to 0..255.
// Grayscale is c * 255 / 219, as ((c * 255) * 38305) >> 23, exact for every c in 0..219.
#include <emmintrin.h>

#include "quab/decode/yuv/dsp/rows.hpp"

namespace mox::yuv {
namespace {

constexpr int16_t lo_part(int k) { return static_cast<int16_t>(k - 4 * (k / 4)); }
constexpr int16_t hi_part(int k) { return static_cast<int16_t>(k / 4); }

inline __m128i pair_const(int k) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo_part(k))) |
                        (static_cast<int32_t>(static_cast<uint16_t>(hi_part(k))) << 16));
}

// 8 centred chroma samples (int16) -> 8 terms trunc(k * d / 32768) as int16.
inline __m128i term(__m128i d, __m128i d4, __m128i k) {
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(d, d4), k);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(d, d4), k);
  const __m128i bias = _mm_set1_epi32(32767);
  lo = _mm_srai_epi32(_mm_add_epi32(lo, _mm_and_si128(_mm_srai_epi32(lo, 31), bias)), 15);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, _mm_and_si128(_mm_srai_epi32(hi, 31), bias)), 15);
  return _mm_packs_epi32(lo, hi);
}

// 16 luma samples -> clamped steps c (0..219) as two int16 halves.
inline void luma_steps(__m128i y, __m128i* lo, __m128i* hi) {
  const __m128i c = _mm_min_epu8(_mm_subs_epu8(y, _mm_set1_epi8(16)), _mm_set1_epi8(static_cast<char>(219)));
  const __m128i z = _mm_setzero_si128();
  *lo = _mm_unpacklo_epi8(c, z);
  *hi = _mm_unpackhi_epi8(c, z);
}

inline __m128i luma_term(__m128i c) {
  return _mm_mulhi_epu16(_mm_add_epi16(c, c), _mm_set1_epi16(static_cast<int16_t>(38154)));
}

inline __m128i gray_value(__m128i c) {
  const __m128i n = _mm_mullo_epi16(c, _mm_set1_epi16(255));
  return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<int16_t>(38305))), 7);
}

template <bool kWide>
inline void store_pixels(uint8_t* d, __m128i b, __m128i g, __m128i r, __m128i a) {
  const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
  const __m128i ra_lo = _mm_unpacklo_epi8(r, a), ra_hi = _mm_unpackhi_epi8(r, a);
  const __m128i p[4] = {_mm_unpacklo_epi16(bg_lo, ra_lo), _mm_unpackhi_epi16(bg_lo, ra_lo),
                        _mm_unpacklo_epi16(bg_hi, ra_hi), _mm_unpackhi_epi16(bg_hi, ra_hi)};
  if (kWide) {
    for (int i = 0; i < 4; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32 * i), _mm_unpacklo_epi32(p[i], p[i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32 * i + 16), _mm_unpackhi_epi32(p[i], p[i]));
    }
  } else {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), p[i]);
  }
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

template <bool kGray, bool kWide>
void rows_sse2(const RowJob& job) {
  constexpr int kOut = kWide ? 8 : 4;  // bytes per luma sample
  // A leading odd sample has its chroma sample to itself; after it, samples come in pairs.
  int i = job.odd_start ? 1 : 0;
  if (i) convert_span_scalar(job, 0, 1, kGray, kWide);
  const int simd_end = i + ((job.count - i) & ~15);
  const __m128i z = _mm_setzero_si128();
  const __m128i k_red = pair_const(kRedCr), k_gcr = pair_const(kGreenCr);
  const __m128i k_gcb = pair_const(kGreenCb), k_blue = pair_const(kBlueCb);
  for (; i < simd_end; i += 16) {
    __m128i rt_lo{}, rt_hi{}, gt_lo{}, gt_hi{}, bt_lo{}, bt_hi{};
    if (!kGray) {
      const int c = (i + (job.odd_start ? 1 : 0)) >> 1;
      const __m128i off = _mm_set1_epi16(128);
      const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(load8(job.cb + c), z), off);
      const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(load8(job.cr + c), z), off);
      const __m128i du4 = _mm_slli_epi16(du, 2), dv4 = _mm_slli_epi16(dv, 2);
      const __m128i rt = term(dv, dv4, k_red);
      const __m128i gt = _mm_add_epi16(term(du, du4, k_gcb), term(dv, dv4, k_gcr));
      const __m128i bt = term(du, du4, k_blue);
      rt_lo = _mm_unpacklo_epi16(rt, rt);
      rt_hi = _mm_unpackhi_epi16(rt, rt);
      gt_lo = _mm_unpacklo_epi16(gt, gt);
      gt_hi = _mm_unpackhi_epi16(gt, gt);
      bt_lo = _mm_unpacklo_epi16(bt, bt);
      bt_hi = _mm_unpackhi_epi16(bt, bt);
    }
    for (int r = 0; r < job.rows; ++r) {
      __m128i c_lo, c_hi;
      luma_steps(load16(job.luma[r] + i), &c_lo, &c_hi);
      const __m128i a = job.alpha[r] ? load16(job.alpha[r] + i) : z;
      uint8_t* d = job.dst[r] + static_cast<ptrdiff_t>(i) * kOut;
      if (kGray) {
        const __m128i g = _mm_packus_epi16(gray_value(c_lo), gray_value(c_hi));
        store_pixels<kWide>(d, g, g, g, a);
      } else {
        const __m128i l_lo = luma_term(c_lo), l_hi = luma_term(c_hi);
        const __m128i rr = _mm_packus_epi16(_mm_add_epi16(l_lo, rt_lo), _mm_add_epi16(l_hi, rt_hi));
        const __m128i gg = _mm_packus_epi16(_mm_add_epi16(l_lo, gt_lo), _mm_add_epi16(l_hi, gt_hi));
        const __m128i bb = _mm_packus_epi16(_mm_add_epi16(l_lo, bt_lo), _mm_add_epi16(l_hi, bt_hi));
        store_pixels<kWide>(d, bb, gg, rr, a);
      }
    }
  }
  if (i < job.count) convert_span_scalar(job, i, job.count, kGray, kWide);
}

}  // namespace

void init_row_kernels_sse2(RowKernels& k) {
  k.fn[0][0] = rows_sse2<false, false>;
  k.fn[0][1] = rows_sse2<false, true>;
  k.fn[1][0] = rows_sse2<true, false>;
  k.fn[1][1] = rows_sse2<true, true>;
}

}  // namespace mox::yuv
