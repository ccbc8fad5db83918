// Picture sequences for tests of the Flic writer: 8-bit pictures (width x height indexes, rows of
// `width` bytes) of different character, and palettes.
//
//   random_picture(w, h, seed): every pixel drawn at random (nothing compresses).
//   smooth_picture(w, h, t): diagonal bands that move with t and a square that wanders, so
//     consecutive pictures differ in a few places and have long runs.
//   sparse_change(picture, w, h, seed, count): `count` single pixels changed at random.
//   test_palette(seed): 256 random RGB entries; retint(p, first, count, seed): some entries redrawn.
//   FlicSequence: the pictures and palettes (null = keep) of one file, made by make_sequence(kind).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace mox::test {

using FlicBytes = std::vector<uint8_t>;
using FlicRgb = std::array<uint8_t, 768>;

FlicBytes random_picture(uint32_t w, uint32_t h, uint32_t seed);
FlicBytes smooth_picture(uint32_t w, uint32_t h, uint32_t t);
FlicBytes sparse_change(FlicBytes picture, uint32_t w, uint32_t h, uint32_t seed, uint32_t count);
FlicRgb test_palette(uint32_t seed);
FlicRgb retint(FlicRgb p, uint32_t first, uint32_t count, uint32_t seed);

enum class SequenceKind {
  kSmooth,     // moving bands, one palette
  kRandom,     // random pictures, one palette
  kMixed,      // smooth, repeated, sparse and random pictures; the palette changes now and then
  kUnchanged,  // the same picture throughout
};

struct FlicSequence {
  uint32_t width = 0, height = 0;
  std::vector<FlicBytes> pictures;
  std::vector<std::optional<FlicRgb>> palettes;  // as handed to the writer
  std::vector<FlicRgb> expected_palettes;         // in effect after each frame
};

FlicSequence make_sequence(SequenceKind kind, uint32_t w, uint32_t h, uint32_t frames, uint32_t seed);

}  // namespace mox::test
