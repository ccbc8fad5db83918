#include "quab/encode/motion/dsp/quab_motion_scan.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox {

QuabMotion QuabMotionScanScalar(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                                ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  QuabWalkRings(window, [&](int dx, int dy) {
    const uint8_t* a = src;
    const uint8_t* b = ref + dy * ref_pitch + dx;
    uint32_t sum = 0;
    for (int r = 0; r < 8 && sum < best.sad; ++r, a += src_pitch, b += ref_pitch) {
      for (int c = 0; c < 8; ++c) sum += static_cast<uint32_t>(a[c] > b[c] ? a[c] - b[c] : b[c] - a[c]);
    }
    if (sum < best.sad) best = {static_cast<int8_t>(dx), static_cast<int8_t>(dy), sum};
    return best.sad == 0;
  });
  return best;
}

QuabMotionScanFn QuabSelectMotionScan() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuSse2) return QuabMotionScanSse2;
#endif
  return QuabMotionScanScalar;
}

}  // namespace mox
