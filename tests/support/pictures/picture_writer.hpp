// Builds 32-bit pictures for filter tests: random content from a seed, and small hand-made pictures
// given row by row.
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

// The pixel at (x, y).
Bgra PixelAt(const mediaio::Picture& p, uint32_t x, uint32_t y);

}  // namespace mox::test
