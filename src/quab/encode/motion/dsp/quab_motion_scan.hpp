// The motion search over its window, and its kernels.
//
// The result is defined by a visiting order: ring by ring around (0, 0), ring k holding the offsets
// with max(|dx|, |dy|) == k, each ring in raster order (by dy, then by dx): its top row left to
// right, then the left and right ends of each inner row, then its bottom row left to right. The
// result is the position with the smallest SAD, the first visited among equals; equivalently the
// smallest (SAD, rank), where rank orders positions as visited.
//
// The scan computes that result without visiting in that order. It keeps a leader (the smallest
// (SAD, rank) completed so far, starting with (0, 0)) and a threshold t = leader's SAD + 1; a
// position is abandoned once a partial sum reaches t, since its SAD then exceeds the leader's.
// Evaluating a position twice changes nothing, so kernels may overlap their work. It first scans
// the near rings, then the rows:
//   - rings 1..kNearRings in visiting order;
//   - the whole window row by row (the rows nearest dy = 0 first, so that a good leader is found
//     early), each row from left to right. Rows make long runs of consecutive dx, which the SIMD
//     kernels evaluate 16 at a time from single wide loads.
// An exact leader (SAD 0) is final once every position visited before it has been seen: after the
// near rings if it lies in them, else after rows -d..d, which hold every ring up to d. The
// search stops there; stopping at the first exact match only when its dx is a multiple of 4 would
// give the same result, since a later position can never beat an exact one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quab/encode/motion/quab_motion.hpp"

namespace mox {

// The offsets whose displaced block lies inside the reference plane (within the range), and how
// many rings around (0, 0) can hold any of them.
struct QuabSearchWindow {
  int dx_min = 0, dx_max = 0, dy_min = 0, dy_max = 0;
  int rings = 0;  // at most 127
};

// Scans the window, starting from `best`, the result at (0, 0) (dx = dy = 0, sad at most 64 * 255).
// `src` is the source block; `ref` the reference block at offset (0, 0).
using QuabMotionScanFn = QuabMotion (*)(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                                        ptrdiff_t ref_pitch, const QuabSearchWindow& window,
                                        QuabMotion best);

QuabMotion QuabMotionScanScalar(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                                ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best);
#if defined(MOX_X86)
QuabMotion QuabMotionScanSse2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best);
QuabMotion QuabMotionScanAvx2(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                              ptrdiff_t ref_pitch, const QuabSearchWindow& window, QuabMotion best);
#endif

QuabMotionScanFn QuabSelectMotionScan();

namespace quab_scan {

// Rings searched in visiting order before the row scan.
constexpr int kNearRings = 2;

// The visiting order as one number: ring, then dy, then dx.
inline int32_t Rank(int dx, int dy) {
  const int k = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  return (k << 16) | ((dy + 128) << 8) | (dx + 128);
}

class Leader {
 public:
  explicit Leader(const QuabMotion& m) : t(m.sad + 1), dx_(m.dx), dy_(m.dy), rank_(Rank(m.dx, m.dy)) {}

  // A completed position with SAD v.
  void Offer(uint32_t v, int dx, int dy) {
    if (v < t) {
      const int32_t rank = Rank(dx, dy);
      if (v + 1 < t || rank < rank_) {
        t = v + 1;
        dx_ = dx;
        dy_ = dy;
        rank_ = rank;
      }
    }
  }

  QuabMotion motion() const { return {static_cast<int8_t>(dx_), static_cast<int8_t>(dy_), t - 1}; }
  bool exact() const { return t == 1; }
  int ring() const { return rank_ >> 16; }

  uint32_t t;  // partial sums reaching this cannot win

 private:
  int dx_, dy_;
  int32_t rank_;
};

// The shared walk. A kernel offers every position it completes to the leader:
//   Row(dy, dx0, n, leader):  the positions (dx0 + i, dy) for i < n;
//   Column(dx, dy0, n, leader):  the positions (dx, dy0 + i) for i < n;
//   Sides(k, dy0, n, leader):  (-k, dy0 + i) and (k, dy0 + i) for i < n.
template <class Kernel>
QuabMotion Scan(const QuabSearchWindow& w, QuabMotion best, const Kernel& kernel) {
  Leader leader(best);
  const int near = std::min(w.rings, kNearRings);
  for (int k = 1; k <= near; ++k) {
    const int x0 = std::max(-k, w.dx_min), nx = std::min(k, w.dx_max) - x0 + 1;
    const int y0 = std::max(-k + 1, w.dy_min), ny = std::min(k - 1, w.dy_max) - y0 + 1;
    const bool left = -k >= w.dx_min, right = k <= w.dx_max;
    if (-k >= w.dy_min) kernel.Row(-k, x0, nx, leader);
    if (left && right) {
      kernel.Sides(k, y0, ny, leader);
    } else if (left || right) {
      kernel.Column(left ? -k : k, y0, ny, leader);
    }
    if (k <= w.dy_max) kernel.Row(k, x0, nx, leader);
  }
  if (leader.exact() || near == w.rings) return leader.motion();
  // Once rows -d..d are done, so is every ring up to d: an exact leader there is final.
  const int nx = w.dx_max - w.dx_min + 1;
  for (int d = 0; d <= w.rings; ++d) {
    if (-d >= w.dy_min) kernel.Row(-d, w.dx_min, nx, leader);
    if (d > 0 && d <= w.dy_max) kernel.Row(d, w.dx_min, nx, leader);
    if (leader.exact() && leader.ring() <= d) break;
  }
  return leader.motion();
}

}  // namespace quab_scan
}  // namespace mox
