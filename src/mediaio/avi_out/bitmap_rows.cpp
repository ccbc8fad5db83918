#include "mediaio/avi_out/bitmap_rows.hpp"

#include <cstring>

namespace mox::mediaio {

void BgraRowToBgr(const uint8_t* src, uint8_t* dst, uint32_t width) {
  uint32_t x = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Four pixels (16 bytes) into three words (12 bytes) at a time.
  for (; x + 4 <= width; x += 4, src += 16, dst += 12) {
    uint32_t p[4];
    std::memcpy(p, src, 16);
    const uint32_t w[3] = {(p[0] & 0xFFFFFF) | (p[1] << 24), ((p[1] >> 8) & 0xFFFF) | (p[2] << 16),
                           ((p[2] >> 16) & 0xFF) | (p[3] << 8)};
    std::memcpy(dst, w, 12);
  }
#endif
  for (; x < width; ++x, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

void IndexedRowToBgr(const uint8_t* src, const std::array<uint8_t, 768>& palette, uint8_t* dst, uint32_t width) {
  // The palette as blue, green, red words first, so each pixel is one load and one store.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i)
    table[i] = uint32_t{palette[3 * i + 2]} | uint32_t{palette[3 * i + 1]} << 8 | uint32_t{palette[3 * i]} << 16;
  uint32_t x = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Every pixel but the last stores four bytes; the next one overwrites the fourth.
  for (; x + 1 < width; ++x) std::memcpy(dst + 3 * x, &table[src[x]], 4);
#endif
  for (; x < width; ++x) {
    const uint32_t v = table[src[x]];
    dst[3 * x] = static_cast<uint8_t>(v);
    dst[3 * x + 1] = static_cast<uint8_t>(v >> 8);
    dst[3 * x + 2] = static_cast<uint8_t>(v >> 16);
  }
}

}  // namespace mox::mediaio
