// Frames and sound for movie writer tests: 8-bit pictures mixing long runs, short runs and noise
// (so run-length coders meet every case), smooth 32-bit pictures (for lossy coders), palettes and
// PCM from seeds, and a picture comparison in decibels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::test {

// A palette of random entries from `seed`.
std::array<uint8_t, 768> SeededPalette(uint32_t seed);

// An 8-bit picture with `palette`: each row is a mix of runs (1 to 300 long), stretches of noise
// and single values, chosen from `seed`.
mediaio::Picture MixedIndexedPicture(uint32_t width, uint32_t height, uint32_t seed,
                                     const std::array<uint8_t, 768>& palette);

// A 32-bit picture of gentle gradients moving with `seed` (alpha 0xFF).
mediaio::Picture SmoothPicture(uint32_t width, uint32_t height, uint32_t seed);

// `bytes` bytes of PCM from `seed`.
std::vector<uint8_t> SeededPcm(size_t bytes, uint32_t seed);

// The peak signal-to-noise ratio of the colour channels of two pictures of one size (8-bit ones
// through their palettes), in dB; 99 when they are equal.
double PicturePsnr(const mediaio::Picture& a, const mediaio::Picture& b);

}  // namespace mox::test
