// The ring walk of the motion search and its kernels.
//
// Positions are visited ring by ring around (0, 0): ring k holds the offsets with
// max(|dx|, |dy|) == k, taken in raster order (by dy, then by dx), so a ring is its top row left to
// right, then its left and right ends of each inner row, then its bottom row left to right. Only
// offsets inside the search window are visited. A position replaces the best when its SAD is
// strictly smaller, so among equals the first visited wins.
//
// Every kernel gives exactly the result of visiting each position in that order and computing its
// full SAD: a position is abandoned only when a partial sum shows that it cannot win, and the walk
// ends as soon as the best SAD is 0, since no later position can then replace it.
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
  int rings = 0;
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
#endif

QuabMotionScanFn QuabSelectMotionScan();

// Calls visit(dx, dy) for every position of rings 1..window.rings in visiting order, until it
// returns true (the best SAD has reached 0).
template <class Visit>
inline void QuabWalkRings(const QuabSearchWindow& w, Visit&& visit) {
  for (int k = 1; k <= w.rings; ++k) {
    const int x0 = std::max(-k, w.dx_min), x1 = std::min(k, w.dx_max);
    if (-k >= w.dy_min) {
      for (int dx = x0; dx <= x1; ++dx) {
        if (visit(dx, -k)) return;
      }
    }
    const bool left = -k >= w.dx_min, right = k <= w.dx_max;
    const int y0 = std::max(-k + 1, w.dy_min), y1 = std::min(k - 1, w.dy_max);
    for (int dy = y0; dy <= y1; ++dy) {
      if (left && visit(-k, dy)) return;
      if (right && visit(k, dy)) return;
    }
    if (k <= w.dy_max) {
      for (int dx = x0; dx <= x1; ++dx) {
        if (visit(dx, k)) return;
      }
    }
  }
}

}  // namespace mox
