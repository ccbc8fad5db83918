// Conversion of the caller's 32-bit pictures into the planes the coder takes.
//
// Each pixel is four bytes, B, G, R, A in memory order; row r of the picture starts at
// pixels + r * pitch (a negative pitch reads a bottom-up picture). Y comes from each pixel, Cr and
// Cb from each 2x2 block (when the width or height is odd, the missing column or row of the last
// block repeats the last one), alpha is the fourth byte. Every plane row is extended to the plane's
// buffer width by repeating its last sample, and the rows below the picture repeat its last row,
// so the coder may read any sample of the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quab/encode/convert/dsp/quab_convert_rows.hpp"
#include "quab/encode/picture/quab_picture.hpp"

namespace mox {

// Fills `out` from `pixels`; out.geometry gives the picture size (nothing is done for an empty
// picture). flags: kQuabPictureGrayscale leaves the chroma planes alone, kQuabPictureAlpha fills the
// alpha plane. A plane the flags ask for whose buffer has the wrong size is allocated anew (a
// picture made with QuabPicture(geometry, alpha) never is). Uses the kernels for the current
// processor and SIMD mask.
void QuabConvertPicture(const uint8_t* pixels, ptrdiff_t pitch, uint32_t flags, QuabPicture& out);

// The same with given row kernels (tests compare the kernels through it).
void QuabConvertPicture(const QuabConvertRows& rows, const uint8_t* pixels, ptrdiff_t pitch, uint32_t flags,
                        QuabPicture& out);

}  // namespace mox
