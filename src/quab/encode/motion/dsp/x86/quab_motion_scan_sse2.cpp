// SSE2 ring scan: positions two at a time (see quab_scan_pairs_inl.hpp); along a row of the ring,
// dx and dx + 8 come from one 16-byte load per reference row.
#include "quab/encode/motion/dsp/quab_motion_scan.hpp"
#include "quab/encode/motion/dsp/x86/quab_scan_pairs_inl.hpp"

namespace mox {
namespace {

class Sse2Kernel {
 public:
  explicit Sse2Kernel(const quab_scan::PairScan& pairs) : pairs_(pairs) {}

  void Row(int dy, int dx0, int n, int index, quab_scan::RingLeader& leader) const {
    pairs_.Row(dy, dx0, n, index, leader,
               [this](const uint8_t* a, int ia, quab_scan::RingLeader& l) { pairs_.Apart8(a, ia, l); });
  }
  void Column(int dx, int dy0, int n, int index, quab_scan::RingLeader& leader) const {
    pairs_.Column(dx, dy0, n, index, leader);
  }
  void Sides(int k, int dy0, int n, int index, quab_scan::RingLeader& leader) const {
    pairs_.Sides(k, dy0, n, index, leader);
  }

 private:
  const quab_scan::PairScan& pairs_;
};

}  // namespace

QuabMotion QuabMotionScanSse2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  const quab_scan::PairScan pairs(src, src_pitch, ref, ref_pitch);
  return quab_scan::ScanRings(window, best, Sse2Kernel(pairs));
}

}  // namespace mox
