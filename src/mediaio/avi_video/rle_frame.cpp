/*
 * Walks the frame's byte pairs, moving an x and y cursor through runs, literals, row ends and
 * moves. All painting goes through `put`, which advances x every time but writes and counts a
 * pixel only when it lies inside the picture. `put` maps stored row y to a picture row, flipping
 * it unless `top_down` is set.
 */
#include "mediaio/avi_video/rle_frame.hpp"

namespace mox::mediaio {

uint64_t ApplyRleFrame(std::span<const uint8_t> data, bool four_bit, bool top_down, Picture* pic) {
  const uint32_t w = pic->width, h = pic->height;
  uint64_t painted = 0;
  uint64_t x = 0, y = 0;  // y counts stored rows: 0 is the first row stored
  size_t i = 0;
  const size_t n = data.size();
  auto put = [&](uint8_t v) {
    if (x < w && y < h) {
      // Bottom-up storage flips the row: with h = 4, stored row 0 lands in picture row 3.
      pic->pixels[static_cast<size_t>(top_down ? y : h - 1 - y) * w + static_cast<size_t>(x)] = v;
      ++painted;
    }
    ++x;
  };
  // A code needs two bytes, so a lone trailing byte is ignored; decoding also stops once y has
  // passed the last row.
  while (i + 1 < n && y < h) {
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      if (x >= w) continue;  // past the right edge: nothing of it shows
      if (four_bit) {
        const uint8_t hi = value >> 4, lo = value & 15;
        // Four-bit runs alternate the two halves starting with the high one: count 3 with value
        // 0xAB paints A, B, A.
        for (uint32_t k = 0; k < count && x < w; ++k) put((k & 1) ? lo : hi);
      } else {
        for (uint32_t k = 0; k < count && x < w; ++k) put(value);
      }
      continue;
    }
    if (value == 0) {  // end of row
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // move
      // A move code missing its two operand bytes ends the frame.
      if (i + 1 >= n) break;
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {  // literal pixels
      const uint32_t bytes = four_bit ? (value + 1u) / 2 : value;
      const size_t avail = n - i;
      for (uint32_t k = 0; k < value; ++k) {
        const size_t at = four_bit ? k / 2 : k;
        // A literal cut short by the end of the data paints only the pixels that are present; i
        // may then pass n, which ends the loop.
        if (at >= avail) break;
        const uint8_t b = data[i + at];
        const uint8_t v = four_bit ? ((k & 1) ? (b & 15) : (b >> 4)) : b;
        put(v);
      }
      i += bytes + (bytes & 1);
    }
  }
  return painted;
}

}  // namespace mox::mediaio
