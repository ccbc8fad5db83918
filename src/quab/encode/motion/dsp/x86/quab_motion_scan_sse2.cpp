// SSE2 scan: rows of the window in groups of 16 positions, the rings near (0, 0) two positions at
// a time (see quab_scan_pairs_inl.hpp).
#include "quab/encode/motion/dsp/quab_motion_scan.hpp"
#include "quab/encode/motion/dsp/x86/quab_scan_pairs_inl.hpp"

namespace mox {
namespace {

class Sse2Kernel {
 public:
  explicit Sse2Kernel(const quab_scan::PairScan& pairs) : pairs_(pairs) {}

  void Row(int dy, int dx0, int n, quab_scan::Leader& leader) const {
    pairs_.Row(dy, dx0, n, leader, [this](int dx, int dy_, quab_scan::Leader& l) { pairs_.Group16(dx, dy_, l); });
  }
  void Column(int dx, int dy0, int n, quab_scan::Leader& leader) const { pairs_.Column(dx, dy0, n, leader); }
  void Sides(int k, int dy0, int n, quab_scan::Leader& leader) const { pairs_.Sides(k, dy0, n, leader); }

 private:
  const quab_scan::PairScan& pairs_;
};

}  // namespace

QuabMotion QuabMotionScanSse2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best) {
  const quab_scan::PairScan pairs(src, src_pitch, ref, ref_pitch);
  return quab_scan::Scan(window, best, Sse2Kernel(pairs));
}

}  // namespace mox
