// Motion search of one 8x8 block: the offset within +-range whose displaced reference block is
// nearest to the source block (smallest SAD).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox {

struct QuabMotion {
  int8_t dx = 0, dy = 0;
  uint32_t sad = 0;
};

// Every offset (dx, dy) in [-range, range]^2 whose displaced 8x8 block lies inside the reference
// plane (width x height, the plane's decoding size) is a candidate; the smallest SAD wins, and among
// equals the one visited first. The visit starts at (0, 0) and goes outward ring by ring (each ring
// in a fixed order), so among equals the shorter offset wins; an exact match (SAD 0) at a dx that is
// a multiple of 4 ends the search. Positions are abandoned as soon as their partial SAD exceeds the
// best so far, which never changes the result. Within ring k the order is raster order: by dy, then
// by dx (see dsp/quab_motion_scan.hpp).
//
// `src` points at the source block itself; `ref` at the first sample of the reference plane, in
// which the block sits at (x, y) and must lie entirely (x + 8 <= width, y + 8 <= height). A range
// below 0 counts as 0, above 127 as 127.
QuabMotion QuabMotionSearch(const uint8_t* src, ptrdiff_t src_pitch, const uint8_t* ref,
                            ptrdiff_t ref_pitch, uint32_t width, uint32_t height, uint32_t x,
                            uint32_t y, int range);

}  // namespace mox
