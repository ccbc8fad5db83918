// Builds pictures for tests: 32-bit random content from a seed, small hand-made pictures given row
// by row, 8-bit pictures with a random palette, and a photo-like 32-bit pattern.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::test {

using Bgra = std::array<uint8_t, 4>;

// A width x height 32-bit picture of random bytes (alpha too) from `seed`.
mediaio::Picture RandomPicture(uint32_t width, uint32_t height, uint32_t seed);

// A picture from its pixels, row by row (all rows the same length).
mediaio::Picture PictureOf(const std::vector<std::vector<Bgra>>& rows);

// A picture `width` wide whose row r is filled with rows[r].
mediaio::Picture StripedPicture(uint32_t width, const std::vector<Bgra>& rows);

// A width x height 8-bit picture from `seed`: a random 256-entry palette; the upper half of the rows
// random indexes, the lower half runs of one index of varying lengths (1 to beyond 64, every value
// from 0 to 255 among them).
mediaio::Picture RandomIndexedPicture(uint32_t width, uint32_t height, uint32_t seed);

// A width x height 32-bit picture (alpha 0xFF) like a photograph: smooth gradients, a few sharp
// edges and slight noise from `seed`.
mediaio::Picture PhotoPicture(uint32_t width, uint32_t height, uint32_t seed);

// The pixel at (x, y).
Bgra PixelAt(const mediaio::Picture& p, uint32_t x, uint32_t y);

}  // namespace mox::test
