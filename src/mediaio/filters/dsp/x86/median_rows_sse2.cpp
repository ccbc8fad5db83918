// SSE2 3x3 median: sixteen bytes (four pixels) at a time through the exchange network on pminub /
// pmaxub; the last bytes of the row go through the scalar loop.
#include <emmintrin.h>

#include "mediaio/filters/dsp/median_rows.hpp"

namespace mox::mediaio {
namespace {

struct VecOps {
  static __m128i Min(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
  static __m128i Max(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
};
inline __m128i At(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void MedianRowSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t bytes, uint8_t* out) {
  size_t b = 4;
  for (; b + 16 + 4 <= bytes; b += 16) {
    const __m128i m = MedianOfNine<VecOps, __m128i>(At(above + b - 4), At(above + b), At(above + b + 4), At(row + b - 4), At(row + b),
                                At(row + b + 4), At(below + b - 4), At(below + b), At(below + b + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), m);
  }
  // The scalar loop over the rest, shifted so that it starts at b.
  if (b + 4 < bytes) MedianRowScalar(above + b - 4, row + b - 4, below + b - 4, bytes - b + 4, out + b - 4);
}

}  // namespace mox::mediaio
