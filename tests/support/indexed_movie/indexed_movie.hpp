// 8-bit animations for Kivo encoder tests (library mox_support_indexed_movie): every frame holds
// areas that suit each block coding (flat areas, two-colour patterns, 2x2 textures, doubled rows,
// noise) over a still background, with a sprite moving over it, in a palette of smooth ramps (so
// neighbouring indexes are near colours and approximate codings find matches).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox::test {

struct IndexedMovieSpec {
  uint32_t width = 64, height = 48;  // multiples of 4
  uint32_t frames = 6;
  uint32_t seed = 1;
  uint32_t palette_every = 0;  // a new palette every n frames (0: one palette)
  uint32_t pitch_extra = 0;    // bytes added to each row of the delivered pictures
};

struct IndexedMovie {
  uint32_t width = 0, height = 0;
  size_t pitch = 0;
  std::vector<std::vector<uint8_t>> pictures;  // height rows of `pitch` bytes
  std::vector<std::array<uint8_t, 768>> palettes;
};

IndexedMovie MakeIndexedMovie(const IndexedMovieSpec& spec);

// A palette of four ramps of 64 entries (8-bit components, not all of them 6-bit values).
std::array<uint8_t, 768> RampPalette(uint32_t seed);

}  // namespace mox::test
