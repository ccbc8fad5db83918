/*
 * Builds 32-bit and 8-bit test pictures, either from seeds with std::mt19937 or from explicit
 * blue, green, red, alpha pixels, and reads single pixels back.
 */
#include "picture_writer.hpp"

#include <random>

namespace mox::test {

mediaio::Picture RandomPicture(uint32_t width, uint32_t height, uint32_t seed) {
  mediaio::Picture p;
  p.Resize(width, height, false);
  std::mt19937 rng(seed);
  // Top 8 bits of each draw, alpha included.
  for (auto& b : p.pixels) b = uint8_t(rng() >> 24);
  return p;
}

mediaio::Picture PictureOf(const std::vector<std::vector<Bgra>>& rows) {
  mediaio::Picture p;
  // Width comes from the first row and pixels are written consecutively, so every row needs that
  // length; no rows throws std::out_of_range.
  p.Resize(uint32_t(rows.at(0).size()), uint32_t(rows.size()), false);
  size_t i = 0;
  for (const auto& row : rows) {
    for (const Bgra& px : row) {
      for (uint8_t c : px) p.pixels.at(i++) = c;
    }
  }
  return p;
}

mediaio::Picture StripedPicture(uint32_t width, const std::vector<Bgra>& rows) {
  std::vector<std::vector<Bgra>> full;
  for (const Bgra& c : rows) full.emplace_back(width, c);
  return PictureOf(full);
}

mediaio::Picture RandomIndexedPicture(uint32_t width, uint32_t height, uint32_t seed) {
  mediaio::Picture p;
  p.Resize(width, height, true);
  p.source_bits = 8;
  std::mt19937 rng(seed);
  for (auto& b : p.palette) b = uint8_t(rng() >> 24);
  uint32_t value = rng() & 0xFF;
  uint32_t left = 0;  // pixels left in the current run
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t& d = p.pixels[size_t(y) * width + x];
      // Upper half is noise. The lower half is runs, and left carries over row ends, so a run may
      // continue on the next row.
      if (y < height / 2) {
        d = uint8_t(rng() >> 24);
        continue;
      }
      if (left == 0) {
        // Each run's index is 1 to 7 above the last, modulo 256, so neighbouring runs differ; runs
        // last 1 to 90 pixels.
        value = (value + 1 + (rng() % 7)) & 0xFF;
        left = 1 + rng() % 90;
      }
      d = uint8_t(value);
      --left;
    }
  }
  return p;
}

mediaio::Picture PhotoPicture(uint32_t width, uint32_t height, uint32_t seed) {
  mediaio::Picture p;
  p.Resize(width, height, false);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // A recoloured centre rectangle gives the sharp edges; n then adds noise from -3 to 3.
      const bool inside = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
      int b = int(40 + 150 * x / width), g = int(30 + 180 * y / height), r = int(200 - 120 * (x + y) / (width + height));
      if (inside) {
        b = 230 - b / 2;
        g = g / 2;
        r = 220;
      }
      const int n = int(rng() % 7) - 3;
      uint8_t* d = &p.pixels[(size_t(y) * width + x) * 4];
      d[0] = uint8_t(b + n);
      d[1] = uint8_t(g + n);
      d[2] = uint8_t(r - n);
      d[3] = 0xFF;
    }
  }
  return p;
}

Bgra PixelAt(const mediaio::Picture& p, uint32_t x, uint32_t y) {
  // Assumes 4 bytes per pixel; at() throws past the end.
  const size_t at = (size_t(y) * p.width + x) * 4;
  return {p.pixels.at(at), p.pixels.at(at + 1), p.pixels.at(at + 2), p.pixels.at(at + 3)};
}

}  // namespace mox::test
