// The ring walk of the motion search and its kernels.
//
// Positions are visited ring by ring around (0, 0): ring k holds the offsets with
// max(|dx|, |dy|) == k, taken in raster order (by dy, then by dx), so a ring is its top row left to
// right, then the left and right ends of each inner row, then its bottom row left to right. Only
// offsets inside the search window are visited. A position replaces the best when its SAD is
// strictly smaller, so among equals the first visited wins.
//
// The kernels give exactly the result of visiting each position in that order and computing its
// full SAD, but evaluate a ring in the order that suits them (for instance dx and dx + 8 of one
// row together) and stop summing a position as soon as it cannot win. Within a ring they keep the
// ring's leader (the position with the smallest full SAD so far, the earliest in visiting order
// among equals) and a threshold t: the best SAD before the ring while there is no leader, then the
// leader's SAD + 1. A position whose partial sum reaches t cannot win: its SAD is at least the
// best's, which was visited earlier, or above the leader's. Any position completed with a SAD
// below t, or equal to the leader's but earlier in visiting order, becomes the leader. After the
// ring the leader, if any, is the new best. The walk ends after the ring where the best SAD
// reaches 0, since no later position can replace it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quab/encode/motion/quab_motion.hpp"

namespace mox {

// The offsets whose displaced block lies inside the reference plane, and how many rings around
// (0, 0) can hold any of them.
struct QuabSearchWindow {
  int dx_min = 0, dx_max = 0, dy_min = 0, dy_max = 0;
  int rings = 0;  // at most 127
};

// Scans rings 1..window.rings, starting from `best`, the result at (0, 0). `src` is the source
// block; `ref` the reference block at offset (0, 0).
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

// The leader of a ring: `at` is its index in visiting order within the ring (-1: none yet).
struct RingLeader {
  uint32_t t = 0;
  int at = -1;

  // A completed position with SAD v and visiting index i.
  void Offer(uint32_t v, int i) {
    if (v < t && (v + 1 < t || at < 0 || i < at)) {
      t = v + 1;
      at = i;
    }
  }
};

// The shared walk. A kernel offers every position it completes to the leader, with the visiting
// index given:
//   Row(dy, dx0, n, index, leader):  the positions (dx0 + i, dy), index + i, for i < n;
//   Column(dx, dy0, n, index, leader):  the positions (dx, dy0 + i), index + i;
//   Sides(k, dy0, n, index, leader):  (-k, dy0 + i) as index + 2i and (k, dy0 + i) as index + 2i + 1.
template <class Kernel>
QuabMotion ScanRings(const QuabSearchWindow& w, QuabMotion best, const Kernel& kernel) {
  for (int k = 1; k <= w.rings; ++k) {
    const int x0 = std::max(-k, w.dx_min), nx = std::min(k, w.dx_max) - x0 + 1;
    const int y0 = std::max(-k + 1, w.dy_min), ny = std::min(k - 1, w.dy_max) - y0 + 1;
    const bool top = -k >= w.dy_min, bottom = k <= w.dy_max;
    const bool left = -k >= w.dx_min, right = k <= w.dx_max;
    const int nside = ny * (int(left) + int(right));
    const int side_at = top ? nx : 0, bottom_at = side_at + nside;
    RingLeader leader{best.sad, -1};
    if (top) kernel.Row(-k, x0, nx, 0, leader);
    if (left && right) {
      kernel.Sides(k, y0, ny, side_at, leader);
    } else if (nside > 0) {
      kernel.Column(left ? -k : k, y0, ny, side_at, leader);
    }
    if (bottom) kernel.Row(k, x0, nx, bottom_at, leader);
    if (leader.at < 0) continue;
    const int i = leader.at;
    best.sad = leader.t - 1;
    if (i < side_at) {
      best.dx = int8_t(x0 + i);
      best.dy = int8_t(-k);
    } else if (i >= bottom_at) {
      best.dx = int8_t(x0 + i - bottom_at);
      best.dy = int8_t(k);
    } else if (left && right) {
      best.dx = int8_t((i - side_at) & 1 ? k : -k);
      best.dy = int8_t(y0 + (i - side_at) / 2);
    } else {
      best.dx = int8_t(left ? -k : k);
      best.dy = int8_t(y0 + i - side_at);
    }
    if (best.sad == 0) break;
  }
  return best;
}

}  // namespace quab_scan
}  // namespace mox
