/*
 * Provides the scalar motion-search kernel for quab_scan::Scan and picks a kernel by processor
 * features.
 */
#include "quab/encode/motion/dsp/quab_motion_scan.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox {
namespace {

// One position at a time, summing row by row until the sum reaches the threshold.
class ScalarKernel {
 public:
  ScalarKernel(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref, ptrdiff_t ref_pitch)
      : src_(src), src_pitch_(src_pitch), ref_(ref), ref_pitch_(ref_pitch) {}

  void Row(int dy, int dx0, int n, quab_scan::Leader& leader) const {
    for (int i = 0; i < n; ++i) Try(dx0 + i, dy, leader);
  }
  void Column(int dx, int dy0, int n, quab_scan::Leader& leader) const {
    for (int i = 0; i < n; ++i) Try(dx, dy0 + i, leader);
  }
  void Sides(int k, int dy0, int n, quab_scan::Leader& leader) const {
    for (int i = 0; i < n; ++i) {
      Try(-k, dy0 + i, leader);
      Try(k, dy0 + i, leader);
    }
  }

 private:
  void Try(int dx, int dy, quab_scan::Leader& leader) const {
    const uint8_t* a = src_;
    const uint8_t* b = ref_ + dy * ref_pitch_ + dx;
    uint32_t sum = 0;
    // Stopping once the sum reaches `leader.t` skips only positions that cannot win. The partial
    // sum is still offered, and Offer ignores it because it is not below t.
    for (int r = 0; r < 8 && sum < leader.t; ++r, a += src_pitch_, b += ref_pitch_) {
      for (int c = 0; c < 8; ++c) sum += static_cast<uint32_t>(a[c] > b[c] ? a[c] - b[c] : b[c] - a[c]);
    }
    leader.Offer(sum, dx, dy);
  }

  const uint8_t* src_;
  ptrdiff_t src_pitch_;
  const uint8_t* ref_;
  ptrdiff_t ref_pitch_;
};

}  // namespace

QuabMotion QuabMotionScanScalar(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                                ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  ScalarKernel kernel(src, src_pitch, ref, ref_pitch);
  return quab_scan::Scan(window, best, kernel);
}

// AVX2 is preferred to SSE2. The scalar kernel serves non-x86 builds and processors with neither
// feature.
QuabMotionScanFn QuabSelectMotionScan() {
#if defined(MOX_X86)
  const uint32_t f = cpu_flags();
  if (f & kCpuAvx2) return QuabMotionScanAvx2;
  if (f & kCpuSse2) return QuabMotionScanSse2;
#endif
  return QuabMotionScanScalar;
}

}  // namespace mox
