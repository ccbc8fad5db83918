/*
 * Unpacks bitmap rows into picture rows from top to bottom, reading the source rows in reverse for
 * bottom-up bitmaps. Depths of 8 bits or fewer become one index byte per pixel, and 24 bits copies
 * the stored blue, green and red bytes. For 16 and 32 bits, little-endian pixels are read and each
 * colour is pulled out through a Field built from its mask, then scaled to 8 bits by expand.
 * ValidBitFields checks the masks before they reach that path.
 */
#include "mediaio/avi_video/bitmap_rows.hpp"

#include <array>
#include <bit>
#include <vector>

namespace mox::mediaio {
namespace {

// A mask together with the position of its lowest set bit and its bit count; width 0 marks an
// empty mask.
struct Field {
  uint32_t mask = 0;
  int shift = 0, width = 0;
};

Field field_of(uint32_t mask) {
  Field f;
  f.mask = mask;
  if (mask == 0) return f;
  f.shift = std::countr_zero(mask);
  f.width = std::popcount(mask);
  return f;
}

// A field's value scaled to 8 bits: wider fields keep their top bits, narrower ones repeat theirs.
uint8_t expand(uint32_t pixel, const Field& f) {
  if (f.width == 0) return 0;
  const uint32_t v = (pixel & f.mask) >> f.shift;
  // Example: a 10-bit field keeps its top 8 bits by a shift right of 2.
  if (f.width >= 8) return static_cast<uint8_t>(v >> (f.width - 8));
  uint32_t r = 0;
  int filled = 0;
  while (filled < 8) {
    // Example: the 5-bit value 22 repeats to 22 x 32 + 22 = 726 over 10 bits, and dropping 2 bits
    // gives 181.
    r = (r << f.width) | v;
    filled += f.width;
  }
  return static_cast<uint8_t>(r >> (filled - 8));
}

}  // namespace

bool ValidBitFields(const uint32_t (&masks)[3], uint32_t bits) {
  // The bits a mask may use: the low `bits` bits, or all 32.
  const uint64_t room = bits >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << bits) - 1;
  uint32_t seen = 0;
  for (uint32_t m : masks) {
    if (m == 0 || (m & ~room) != 0 || (m & seen) != 0) return false;
    const uint32_t low = m >> std::countr_zero(m);
    // Shifting out the low zeros leaves 2^k - 1 for a single run. For 0x07E0 this gives 0x3F, and
    // 0x3F & 0x40 is 0; for 0x5, 5 & 6 = 4, so the mask is refused.
    if ((low & (low + 1)) != 0) return false;  // not one run of bits
    seen |= m;
  }
  return true;
}

void ConvertBitmap(std::span<const uint8_t> data, uint64_t stride, const BitmapLayout& l, Picture* out) {
  const uint32_t w = l.width, h = l.height;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = data.data() + (l.top_down ? y : h - 1 - y) * stride;
    uint8_t* dst = out->pixels.data() + size_t{y} * out->pitch();
    switch (l.bits) {
      case 1:
        // The leftmost pixel is in the highest bit.
        for (uint32_t x = 0; x < w; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case 4:
        // The high nibble holds the left pixel.
        for (uint32_t x = 0; x < w; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
        break;
      case 8:
        for (uint32_t x = 0; x < w; ++x) dst[x] = src[x];
        break;
      case 24:
        for (uint32_t x = 0; x < w; ++x) {
          dst[4 * x] = src[3 * x];
          dst[4 * x + 1] = src[3 * x + 1];
          dst[4 * x + 2] = src[3 * x + 2];
          dst[4 * x + 3] = 0xFF;
        }
        break;
      default: {
        const Field r = field_of(l.masks[0]), g = field_of(l.masks[1]), b = field_of(l.masks[2]);
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t p = l.bits == 16 ? uint32_t{src[2 * x]} | uint32_t{src[2 * x + 1]} << 8
                                          : uint32_t{src[4 * x]} | uint32_t{src[4 * x + 1]} << 8 |
                                                uint32_t{src[4 * x + 2]} << 16 | uint32_t{src[4 * x + 3]} << 24;
          // Output is blue, green, red, alpha, the same byte order as the 24-bit case.
          dst[4 * x] = expand(p, b);
          dst[4 * x + 1] = expand(p, g);
          dst[4 * x + 2] = expand(p, r);
          dst[4 * x + 3] = 0xFF;
        }
        break;
      }
    }
  }
}

}  // namespace mox::mediaio
