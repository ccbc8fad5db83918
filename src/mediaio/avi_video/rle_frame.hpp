// Run-length coded bitmap frames (8 or 4 bits per pixel) applied to an 8-bit picture.
//
// Codes, in byte pairs: (n > 0, c) paints n pixels of c (4 bits: the two halves of c in turn);
// (0, 0) ends the row; (0, 1) ends the picture; (0, 2) dx, dy moves right and up (the rows are
// stored bottom row first); (0, n >= 3) paints the n pixels that follow, padded to an even byte
// count. Pixels no code paints keep the picture's earlier values. Paints past the right edge are
// dropped; the frame ends at its last byte when it has no end code.
#pragma once

#include <cstdint>
#include <span>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

// Applies one frame to `pic` (indexed, already sized). `top_down` stores the top row first.
// Returns the number of pixels painted (each pixel at most once), so a frame that paints
// width x height pixels stands on its own.
uint64_t ApplyRleFrame(std::span<const uint8_t> data, bool four_bit, bool top_down, Picture* pic);

}  // namespace mox::mediaio
