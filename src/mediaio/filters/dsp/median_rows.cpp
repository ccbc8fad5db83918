/*
 * Holds the scalar 3x3 median row and picks between it and the SSE2 version at run time from the
 * CPU flags. `ByteOps` gives `MedianOfNine` plain byte min and max.
 */
#include "mediaio/filters/dsp/median_rows.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox::mediaio {
namespace {

struct ByteOps {
  static uint8_t Min(uint8_t a, uint8_t b) { return a < b ? a : b; }
  static uint8_t Max(uint8_t a, uint8_t b) { return a < b ? b : a; }
};

}  // namespace

void MedianRowScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t bytes,
                     uint8_t* out) {
  // The neighbours of byte b are at b ± 4, the same channel of the adjacent pixels. Starting at 4
  // and stopping before bytes - 4 keeps them inside the rows, so the first and last pixel are not
  // written.
  for (size_t b = 4; b + 4 < bytes; ++b) {
    out[b] = MedianOfNine<ByteOps, uint8_t>(above[b - 4], above[b], above[b + 4], row[b - 4], row[b], row[b + 4],
                                   below[b - 4], below[b], below[b + 4]);
  }
}

MedianRowFn SelectMedianRow() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSse2) return MedianRowSse2;
#endif
  return MedianRowScalar;
}

}  // namespace mox::mediaio
