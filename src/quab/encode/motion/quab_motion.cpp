/*
 * Searches motion for one 8x8 block: the zero offset is measured first with the selected SAD
 * kernel and becomes the starting best, then the window is cut to the plane and handed, with that
 * best, to the selected scan kernel.
 */
#include "quab/encode/motion/quab_motion.hpp"

#include <algorithm>

#include "quab/encode/motion/dsp/quab_motion_scan.hpp"
#include "quab/encode/motion/dsp/quab_sad.hpp"

namespace mox {

QuabMotion QuabMotionSearch(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                            ptrdiff_t ref_pitch, uint32_t width, uint32_t height, uint32_t x,
                            uint32_t y, int range) {
  const uint8_t* at = ref + static_cast<ptrdiff_t>(y) * ref_pitch + x;
  QuabMotion best;
  best.sad = QuabSelectSad8x8()(src, src_pitch, at, ref_pitch);
  if (best.sad == 0) return best;
  // Offsets are stored in 8 bits. The window: the offsets within the range whose block stays
  // inside the plane; (0, 0) is done.
  range = std::clamp(range, 0, 127);
  QuabSearchWindow w;
  // Example: x = 4, range 16 gives dx_min = -4; width 64, x = 48 gives dx_max = 8. The unsigned
  // subtraction needs x + 8 <= width.
  w.dx_min = -static_cast<int>(std::min<uint32_t>(x, static_cast<uint32_t>(range)));
  w.dy_min = -static_cast<int>(std::min<uint32_t>(y, static_cast<uint32_t>(range)));
  w.dx_max = static_cast<int>(std::min<uint32_t>(width - 8 - x, static_cast<uint32_t>(range)));
  w.dy_max = static_cast<int>(std::min<uint32_t>(height - 8 - y, static_cast<uint32_t>(range)));
  w.rings = std::max({-w.dx_min, w.dx_max, -w.dy_min, w.dy_max});
  // Every bound is 0 (range 0, or the block fills the plane), so (0, 0) is the only candidate.
  if (w.rings == 0) return best;
  return QuabSelectMotionScan()(src, src_pitch, at, ref_pitch, w, best);
}

}  // namespace mox
