// Uncompressed bitmap frames (rows padded to 4 bytes) into pictures: 1, 4 and 8 bits as palette
// indexes, 16 and 32 bits through red, green and blue bit fields, 24 bits as blue, green, red.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

struct BitmapLayout {
  uint32_t width = 0, height = 0;
  uint32_t bits = 24;   // 1, 4, 8, 16, 24 or 32
  bool top_down = false;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue; 16 and 32 bits (0: 5-5-5 / 8-8-8)
};

// Bytes of one stored row (padded to 4 bytes).
inline uint64_t BitmapStride(uint32_t width, uint32_t bits) {
  return (uint64_t{width} * bits + 31) / 32 * 4;
}

// True when the three masks are usable bit fields: each a non-empty run of set bits inside the
// pixel's bits, and no two overlapping.
bool ValidBitFields(const uint32_t (&masks)[3], uint32_t bits);

// Converts one frame. `out` must already have the layout's size and be indexed for 8 bits or
// fewer, 32-bit otherwise. Rows are `stride` bytes apart; `data` must hold stride x height bytes
// (stride at least the row's bytes). Alpha is set to 0xFF.
void ConvertBitmap(std::span<const uint8_t> data, uint64_t stride, const BitmapLayout& layout, Picture* out);

}  // namespace mox::mediaio
