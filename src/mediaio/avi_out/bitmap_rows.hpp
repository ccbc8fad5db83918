// Rows of pictures as 24-bit bitmaps store them: blue, green, red per pixel.
#pragma once

#include <array>
#include <cstdint>

namespace mox::mediaio {

// `width` pixels of blue, green, red, alpha bytes to blue, green, red.
void BgraRowToBgr(const uint8_t* src, uint8_t* dst, uint32_t width);

// `width` palette indexes through an RGB palette to blue, green, red.
void IndexedRowToBgr(const uint8_t* src, const std::array<uint8_t, 768>& palette, uint8_t* dst, uint32_t width);

}  // namespace mox::mediaio
