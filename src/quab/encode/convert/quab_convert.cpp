/*
 * Fills the Y plane, plus the Cr/Cb and alpha planes when the flags ask for them, from 32-bit
 * pixels, one row pair at a time, through the given row kernels. It then pads every plane out to
 * its buffer size. Luma and alpha are computed per row, chroma per row pair; an odd last column is
 * handled by the scalar block formula.
 */
#include "quab/encode/convert/quab_convert.hpp"

#include <cstring>
#include <vector>

namespace mox {
namespace {

// Repeats the sample at `used` - 1 up to `width`.
inline void ExtendRow(uint8_t* row, uint32_t used, uint32_t width) {
  // Needs used >= 1, which holds here because empty pictures return early. Example: used 5, width
  // 8 fills samples 5..7 with row[4].
  if (used < width) std::memset(row + used, row[used - 1], width - used);
}

// Copies row `used` - 1 into every row below it up to `height`.
void ExtendRows(uint8_t* plane, uint32_t pitch, uint32_t used, uint32_t height) {
  // Copies whole pitch-wide rows, padding included, so it runs after ExtendRow has padded row used
  // - 1.
  const uint8_t* last = plane + size_t{pitch} * (used - 1);
  for (uint32_t r = used; r < height; ++r) std::memcpy(plane + size_t{pitch} * r, last, pitch);
}

}  // namespace

void QuabConvertPicture(const uint8_t* pixels, ptrdiff_t pitch, uint32_t flags, QuabPicture& out) {
  QuabConvertPicture(QuabSelectConvertRows(), pixels, pitch, flags, out);
}

void QuabConvertPicture(const QuabConvertRows& rows, const uint8_t* pixels, ptrdiff_t pitch, uint32_t flags,
                        QuabPicture& out) {
  const QuabPictureGeometry& g = out.geometry;
  const uint32_t w = g.width, h = g.height;
  if (w == 0 || h == 0) return;
  const bool chroma = !(flags & kQuabPictureGrayscale);
  const bool alpha = flags & kQuabPictureAlpha;
  // Planes of the wrong size (a picture made without them) are allocated here.
  const auto fit = [](std::vector<uint8_t>& plane, size_t bytes) {
    // A plane that already has the right size is reused without clearing, because every sample
    // gets overwritten below.
    if (plane.size() != bytes) plane.assign(bytes, 0);
  };
  fit(out.plane[kQuabY], g.y_bytes());
  if (chroma) {
    fit(out.plane[kQuabCr], g.c_bytes());
    fit(out.plane[kQuabCb], g.c_bytes());
  }
  if (alpha) fit(out.plane[kQuabAlpha], g.y_bytes());

  uint8_t* y_plane = out.plane[kQuabY].data();
  uint8_t* a_plane = out.plane[kQuabAlpha].data();
  uint8_t* cr_plane = out.plane[kQuabCr].data();
  uint8_t* cb_plane = out.plane[kQuabCb].data();
  // Width 7 gives blocks 3 from the kernel and c_used 4, the fourth sample coming from the odd
  // column.
  const uint32_t blocks = w / 2, c_used = (w + 1) / 2;

  // Row pairs, so that the chroma reads rows the luma has just brought into the cache.
  for (uint32_t r = 0; r < h; r += 2) {
    const uint8_t* top = pixels + static_cast<ptrdiff_t>(r) * pitch;
    const bool pair = r + 1 < h;
    // On an odd last row, bottom aliases top, so that row counts twice in the last chroma row's
    // block sums.
    const uint8_t* bottom = pair ? top + pitch : top;
    for (uint32_t k = 0; k < (pair ? 2u : 1u); ++k) {
      const uint8_t* src = k ? bottom : top;
      uint8_t* y_row = y_plane + size_t{g.y_width} * (r + k);
      rows.luma(src, w, y_row);
      ExtendRow(y_row, w, g.y_width);
      if (alpha) {
        uint8_t* a_row = a_plane + size_t{g.y_width} * (r + k);
        rows.alpha(src, w, a_row);
        ExtendRow(a_row, w, g.y_width);
      }
    }
    if (chroma) {
      uint8_t* cr_row = cr_plane + size_t{g.c_width} * (r / 2);
      uint8_t* cb_row = cb_plane + size_t{g.c_width} * (r / 2);
      rows.chroma(top, bottom, blocks, cr_row, cb_row);
      if (w & 1) {
        // The last block has one column: it counts twice.
        const uint8_t* t = top + 4 * size_t{w - 1};
        const uint8_t* b = bottom + 4 * size_t{w - 1};
        // Doubling the column's two pixels gives the sums of a block whose missing column repeats
        // the last one. Example: t B 10 and b B 12 give SB 2*(10+12) = 44.
        quab_convert::Block(2 * (t[0] + b[0]), 2 * (t[1] + b[1]), 2 * (t[2] + b[2]), cr_row + blocks, cb_row + blocks);
      }
      ExtendRow(cr_row, c_used, g.c_width);
      ExtendRow(cb_row, c_used, g.c_width);
    }
  }
  ExtendRows(y_plane, g.y_width, h, g.y_height);
  if (alpha) ExtendRows(a_plane, g.y_width, h, g.y_height);
  if (chroma) {
    // Example: height 5 writes chroma rows 0, 1 and 2, so c_rows is 3.
    const uint32_t c_rows = (h + 1) / 2;
    ExtendRows(cr_plane, g.c_width, c_rows, g.c_height);
    ExtendRows(cb_plane, g.c_width, c_rows, g.c_height);
  }
}

}  // namespace mox
