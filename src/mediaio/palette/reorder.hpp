// Placing a palette's new colours so that the indexes the last frame used most change least.
//
// Putting new colour n at index k costs 100 x the distance between it and the old colour at k
// (8-bit RGB, rounded, at most 44167). Colours are placed one at a time: among the colours and
// indexes still free the pair with the least cost x usage(k) is taken; ties go to the larger usage,
// then the smaller cost, then the smaller distance between the colour's own slot and k, then the
// earlier colour and the lower index.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mox::mediaio {

struct Rgb8 {
  uint8_t r, g, b;
};

// 100 x the Euclidean distance of two colours, rounded.
uint16_t ChangeCost(Rgb8 a, Rgb8 b);

// The index for each of `colours` (at most slots.size() of them); colour n's own slot is slots[n].
// `old_palette` holds 256 RGB triplets.
std::vector<uint32_t> PlaceColours(std::span<const Rgb8> colours, std::span<const uint32_t> slots,
                                   const uint8_t* old_palette, const std::array<uint64_t, 256>& usage);

}  // namespace mox::mediaio
