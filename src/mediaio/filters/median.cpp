/*
 * Takes the 3x3 median of a BGRA picture, one inner row at a time, through the selected row
 * routine.
 */
#include "mediaio/filters/median.hpp"

#include <utility>

#include "mediaio/filters/dsp/median_rows.hpp"
#include "mediaio/filters/picture_check.hpp"

namespace mox::mediaio {

bool ApplyMedian3x3(const Picture& src, Picture* out) {
  if (!IsBgraPicture(src)) return false;
  // Working on a full copy leaves the outer rows unchanged and lets out be src.
  Picture result = src;  // the border stays as it is
  if (src.width >= 3 && src.height >= 3) {
    const MedianRowFn row = SelectMedianRow();
    const size_t pitch = size_t(src.width) * 4;
    const uint8_t* s = src.pixels.data();
    for (uint32_t y = 1; y + 1 < src.height; ++y) {
      const uint8_t* r = s + y * pitch;
      // Each call reads the rows above, at and below y, and writes row y of the copy.
      row(r - pitch, r, r + pitch, pitch, result.pixels.data() + y * pitch);
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace mox::mediaio
