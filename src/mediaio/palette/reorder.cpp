/*
 * Assigns each new palette colour an old palette index so that indexes the last frame used heavily
 * keep nearly the same colour. ChangeCost prices replacing an old colour. PlaceColours scores
 * every colour and slot pair by that price times the slot's usage, sorts the pairs, and then takes
 * them greedily, skipping any pair whose colour or slot is already taken.
 */
#include "mediaio/palette/reorder.hpp"

#include <algorithm>
#include <cmath>

namespace mox::mediaio {

uint16_t ChangeCost(Rgb8 a, Rgb8 b) {
  const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  const double d2 = double(dr * dr + dg * dg + db * db);
  // The square root of 10000 x d2 is 100 x the distance, rounded once. For (0,0,0) against
  // (3,4,0), d2 = 25, which gives 500. The largest case, all three channels 255 apart, gives
  // 44167, which fits in uint16_t.
  return static_cast<uint16_t>(std::lround(std::sqrt(10000.0 * d2)));
}

std::vector<uint32_t> PlaceColours(std::span<const Rgb8> colours, std::span<const uint32_t> slots,
                                   const uint8_t* old_palette, const std::array<uint64_t, 256>& usage) {
  const size_t n_colours = std::min(colours.size(), slots.size());
  struct Pair {
    uint64_t weighted;  // cost x usage
    uint64_t usage;
    uint16_t cost;
    uint16_t shift;     // |own slot - index|
    uint16_t colour, slot;
  };
  std::vector<Pair> pairs;
  pairs.reserve(n_colours * slots.size());
  for (size_t n = 0; n < n_colours; ++n) {
    for (size_t s = 0; s < slots.size(); ++s) {
      const uint32_t k = slots[s];
      const uint8_t* old = old_palette + 3 * size_t{k & 255};
      const uint16_t cost = ChangeCost(colours[n], Rgb8{old[0], old[1], old[2]});
      const uint64_t use = usage[k & 255];
      const uint32_t own = slots[n];
      pairs.push_back({cost * use, use, cost, static_cast<uint16_t>(own > k ? own - k : k - own),
                       static_cast<uint16_t>(n), static_cast<uint16_t>(s)});
    }
  }
  // Taking the least remaining pair each time is the same as one pass over the pairs in order.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    if (a.weighted != b.weighted) return a.weighted < b.weighted;
    if (a.usage != b.usage) return a.usage > b.usage;
    if (a.cost != b.cost) return a.cost < b.cost;
    if (a.shift != b.shift) return a.shift < b.shift;
    if (a.colour != b.colour) return a.colour < b.colour;
    return a.slot < b.slot;
  });
  // Every colour gets placed. There is a pair for each colour with each slot, and n_colours never
  // exceeds the slot count, so a free slot remains for any colour still unplaced. None of these
  // initial 0s survive.
  std::vector<uint32_t> index(n_colours, 0);
  std::vector<bool> colour_done(n_colours, false), slot_done(slots.size(), false);
  size_t placed = 0;
  for (const Pair& p : pairs) {
    if (placed == n_colours) break;
    if (colour_done[p.colour] || slot_done[p.slot]) continue;
    colour_done[p.colour] = true;
    slot_done[p.slot] = true;
    index[p.colour] = slots[p.slot];
    ++placed;
  }
  return index;
}

}  // namespace mox::mediaio
