// SSE2 ring scan: positions are evaluated two at a time, in visiting order. Each row of the first
// position and the same row of the second share one register, so one psadbw gives both row SADs
// (low and high lane) against the source row held twice. After four rows the pair is dropped when
// neither partial sum is below the best; otherwise both are completed and tried in order.
#include <emmintrin.h>

#include "quab/encode/motion/dsp/quab_motion_scan.hpp"

namespace mox {
namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

class PairScan {
 public:
  PairScan(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref, ptrdiff_t ref_pitch, QuabMotion best)
      : ref_(ref), pitch_(ref_pitch), best_(best) {
    for (int r = 0; r < 8; ++r) {
      const __m128i row = Load8(src + r * src_pitch);
      src_[r] = _mm_unpacklo_epi64(row, row);
    }
  }

  // Takes the next position in visiting order; true once the best SAD is 0.
  bool Visit(int dx, int dy) {
    if (!pending_) {
      pending_ = true;
      pdx_ = dx;
      pdy_ = dy;
      return false;
    }
    pending_ = false;
    Pair(pdx_, pdy_, dx, dy);
    return best_.sad == 0;
  }

  QuabMotion Finish() {
    if (pending_) Pair(pdx_, pdy_, pdx_, pdy_);
    return best_;
  }

 private:
  void Pair(int dx0, int dy0, int dx1, int dy1) {
    const uint8_t* a = ref_ + dy0 * pitch_ + dx0;
    const uint8_t* b = ref_ + dy1 * pitch_ + dx1;
    __m128i s = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) {
      const __m128i rows = _mm_unpacklo_epi64(Load8(a + r * pitch_), Load8(b + r * pitch_));
      s = _mm_add_epi64(s, _mm_sad_epu8(rows, src_[r]));
    }
    const uint64_t best = best_.sad;
    if (static_cast<uint64_t>(_mm_cvtsi128_si64(s)) >= best &&
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s))) >= best) {
      return;
    }
    for (int r = 4; r < 8; ++r) {
      const __m128i rows = _mm_unpacklo_epi64(Load8(a + r * pitch_), Load8(b + r * pitch_));
      s = _mm_add_epi64(s, _mm_sad_epu8(rows, src_[r]));
    }
    const auto sad0 = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    const auto sad1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
    if (sad0 < best_.sad) best_ = {static_cast<int8_t>(dx0), static_cast<int8_t>(dy0), sad0};
    if (sad1 < best_.sad) best_ = {static_cast<int8_t>(dx1), static_cast<int8_t>(dy1), sad1};
  }

  __m128i src_[8];
  const uint8_t* ref_;
  ptrdiff_t pitch_;
  QuabMotion best_;
  bool pending_ = false;
  int pdx_ = 0, pdy_ = 0;
};

}  // namespace

QuabMotion QuabMotionScanSse2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  PairScan scan(src, src_pitch, ref, ref_pitch, best);
  QuabWalkRings(window, [&](int dx, int dy) { return scan.Visit(dx, dy); });
  return scan.Finish();
}

}  // namespace mox
