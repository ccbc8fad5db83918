/*
 * MakeIndexedMovie draws a background once from a seeded mt19937. For each frame it copies that
 * background into a picture whose rows are pitch bytes wide, draws a sprite that wraps at the
 * edges, and flips the low bit of six random pixels. Palettes start from RampPalette(seed) and
 * change in part every palette_every frames. One generator drives the noise bands and the flicker,
 * so a given spec always yields the same movie.
 */
#include "support/indexed_movie/indexed_movie.hpp"

#include <random>

namespace mox::test {

// Each of the four ramps runs linearly between two random colours in 64 steps with integer
// division. i=0 gives exactly `from` and i=63 gives exactly `to`.
std::array<uint8_t, 768> RampPalette(uint32_t seed) {
  std::mt19937 rng(seed);
  std::array<uint8_t, 768> p{};
  for (int ramp = 0; ramp < 4; ++ramp) {
    int from[3], to[3];
    for (int c = 0; c < 3; ++c) from[c] = static_cast<int>(rng() % 256), to[c] = static_cast<int>(rng() % 256);
    for (int i = 0; i < 64; ++i)
      for (int c = 0; c < 3; ++c) p[3 * (ramp * 64 + i) + c] = static_cast<uint8_t>(from[c] + (to[c] - from[c]) * i / 63);
  }
  return p;
}

IndexedMovie MakeIndexedMovie(const IndexedMovieSpec& spec) {
  IndexedMovie m;
  m.width = spec.width;
  m.height = spec.height;
  m.pitch = spec.width + spec.pitch_extra;
  std::mt19937 rng(spec.seed);
  const uint32_t w = spec.width, h = spec.height;
  // Background: vertical bands of areas, each band one kind.
  std::vector<uint8_t> bg(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Bands are 8 pixels wide and shift by one every 12 rows. For example x=8, y=0 is band 1,
      // and x=8, y=12 is band 2.
      const uint32_t band = (x / 8 + y / 12) % 6;
      uint8_t v = 0;
      switch (band) {
        case 0: v = static_cast<uint8_t>(10 + (x / 4) % 3); break;                       // flat blocks
        case 1: v = static_cast<uint8_t>((x + y) % 3 == 0 ? 70 : 130); break;            // two colours
        case 2: v = static_cast<uint8_t>(200 + ((x / 2) * 7 + (y / 2) * 3) % 11); break;  // 2x2 texture
        case 3: v = static_cast<uint8_t>(140 + (x * 5 + (y / 2) * 3) % 17); break;        // doubled rows
        // The noise bands take values from the same generator the flicker uses later, so changing
        // the band layout also moves the flicker pixels.
        case 4: v = static_cast<uint8_t>(20 + rng() % 4); break;                         // fine noise
        default: v = static_cast<uint8_t>(rng()); break;                                 // coarse noise
      }
      bg[size_t{y} * w + x] = v;
    }
  std::array<uint8_t, 768> pal = RampPalette(spec.seed);
  for (uint32_t f = 0; f < spec.frames; ++f) {
    // A palette_every of 0 turns changes off, and frame 0 always keeps the first palette. With 2,
    // frames 2, 4, ... change.
    if (spec.palette_every && f > 0 && f % spec.palette_every == 0) {
      // Half the entries kept, some moved, the rest new.
      const auto fresh = RampPalette(spec.seed * 131 + f);
      for (int i = 128; i < 192; ++i)
        for (int c = 0; c < 3; ++c) pal[3 * i + c] = fresh[3 * i + c];
      for (int i = 192; i < 224; ++i)
        for (int c = 0; c < 3; ++c) std::swap(pal[3 * i + c], pal[3 * (i + 32) + c]);
    }
    // Bytes past the width in each row are 0xEE and never hold background.
    std::vector<uint8_t> pic(m.pitch * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) pic[y * m.pitch + x] = bg[size_t{y} * w + x];
    // A sprite moving by 3 pixels per frame, and a few pixels of flicker.
    const uint32_t sx = (f * 3) % w, sy = (f * 2) % h;
    // The sprite covers w/4 by h/3 pixels, and its corner moves by (3, 2) per frame modulo the
    // picture size. Its first three rows and columns are 250, and its inside cycles through 30..34
    // with the frame.
    for (uint32_t y = 0; y < h / 3; ++y)
      for (uint32_t x = 0; x < w / 4; ++x) {
        const uint32_t px = (sx + x) % w, py = (sy + y) % h;
        pic[py * m.pitch + px] = static_cast<uint8_t>(x < 3 || y < 3 ? 250 : 30 + (x + y + f) % 5);
      }
    // Two flips can land on the same pixel and cancel each other.
    for (int k = 0; k < 6; ++k) {
      const uint32_t x = rng() % w, y = rng() % h;
      pic[y * m.pitch + x] = static_cast<uint8_t>(pic[y * m.pitch + x] ^ 1);
    }
    m.pictures.push_back(std::move(pic));
    // Each frame keeps its own copy of the palette as it stood then.
    m.palettes.push_back(pal);
  }
  return m;
}

}  // namespace mox::test
