/*
 * Rebuilds a BGRA frame from one interlaced field and maps graphics-input flags to a field mode
 * and a vertical softening amount. ApplyFieldMode writes into a separate picture in two passes.
 * The first pass fills the kept rows, optionally mixed with a partner row. The second pass fills
 * the other rows from the finished kept rows. Because it reads those results, it must run after
 * the first pass.
 */
#include "mediaio/filters/field_modes.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "mediaio/filters/picture_check.hpp"
#include "mediaio/filters/resample.hpp"

namespace mox::mediaio {

uint32_t FieldModeFromFlags(uint32_t flags) {
  // For example, flags 0x2800 (bits 11 and 13 set) gives 1 | 8 = 9.
  return ((flags >> 11) & 1 ? kFieldFirst : 0) | ((flags >> 12) & 1 ? kFieldSecond : 0) |
         ((flags >> 13) & 1 ? kFieldBlend : 0);
}

uint32_t FieldSoftenY(uint32_t field_mode, uint32_t soften_y) {
  // The floor applies only when the mode is exactly 8: soften 5000 becomes 12800, 20000 stays, and
  // mode 9 keeps its amount.
  return field_mode == kFieldBlend ? std::max<uint32_t>(soften_y, kSoftenHalf) : soften_y;
}

bool ApplyFieldMode(const Picture& src, uint32_t field_mode, Picture* out) {
  if (!IsBgraPicture(src)) return false;
  const bool first = field_mode & kFieldFirst, second = field_mode & kFieldSecond;
  if (src.height < 2 || (!first && !second)) {
    // Nothing is rebuilt here, so the result is a plain copy; the self-assignment is skipped when
    // out is src.
    if (out != &src) *out = src;
    return true;
  }
  // When both fields are flagged, kept is 0.
  const uint32_t kept = first ? 0 : 1, h = src.height;
  const size_t pitch = size_t(src.width) * 4;
  auto in_row = [&](uint32_t r) { return src.pixels.data() + r * pitch; };
  Picture result = SameShape(src);
  auto out_row = [&](uint32_t r) { return result.pixels.data() + r * pitch; };

  // The kept rows, mixed with their partners when blending.
  for (uint32_t r = kept; r < h; r += 2) {
    uint8_t* d = out_row(r);
    const uint8_t* k = in_row(r);
    if (!(field_mode & kFieldBlend)) {
      std::copy(k, k + pitch, d);
      continue;
    }
    // With the first field kept and an odd height of 5, rows 0 and 2 pair with the row below, and
    // row 4 pairs with row 3. Blending kept 200 with partner 100 gives (600 + 100) / 4 = 175.
    const uint32_t partner = kept == 0 && r + 1 < h ? r + 1 : r - 1;
    const uint8_t* o = in_row(partner);
    for (size_t b = 0; b < pitch; ++b) d[b] = uint8_t((3 * uint32_t{k[b]} + o[b]) / 4);
  }
  // The other field, from the (mixed) kept rows next to each row.
  for (uint32_t r = 1 - kept; r < h; r += 2) {
    uint8_t* d = out_row(r);
    const bool has_above = r > 0, has_below = r + 1 < h;
    if (has_above && has_below) {
      const uint8_t* a = out_row(r - 1);
      const uint8_t* b = out_row(r + 1);
      for (size_t i = 0; i < pitch; ++i) d[i] = uint8_t((uint32_t{a[i]} + b[i]) / 2);
    } else {
      // With the second field kept and height 5, row 0 copies row 1 and row 4 copies row 3.
      const uint8_t* n = out_row(has_above ? r - 1 : r + 1);
      std::copy(n, n + pitch, d);
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace mox::mediaio
