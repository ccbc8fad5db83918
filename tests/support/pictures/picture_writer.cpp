#include "picture_writer.hpp"

#include <random>

namespace mox::test {

mediaio::Picture RandomPicture(uint32_t width, uint32_t height, uint32_t seed) {
  mediaio::Picture p;
  p.Resize(width, height, false);
  std::mt19937 rng(seed);
  for (auto& b : p.pixels) b = uint8_t(rng() >> 24);
  return p;
}

mediaio::Picture PictureOf(const std::vector<std::vector<Bgra>>& rows) {
  mediaio::Picture p;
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

Bgra PixelAt(const mediaio::Picture& p, uint32_t x, uint32_t y) {
  const size_t at = (size_t(y) * p.width + x) * 4;
  return {p.pixels.at(at), p.pixels.at(at + 1), p.pixels.at(at + 2), p.pixels.at(at + 3)};
}

}  // namespace mox::test
