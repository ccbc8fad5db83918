// Colour quantisation by repeated box splitting over the used 6-bit colours of a histogram.
//
// A box is a run of the used-colour list with its pixel count and mean (per channel the floor of
// the count-weighted mean in 6-bit units; times 4 it is the box's 8-bit palette colour). Its error
// is the sum over its colours of count x (30 dR^2 + 58 dG^2 + 12 dB^2), d in 6-bit units from the
// mean. A box is split by one of 512 cuts: cut i has the threshold T = i mod 64 and leaves red out
// when bit 6 is set, green with bit 7, blue with bit 8; a colour goes to the upper half when any
// channel that takes part exceeds T. Cuts that leave a half empty do not count; the least total
// error of the halves wins, the lower number on a tie. The box whose best cut lowers the error
// most is split next (the earlier box on a tie); its lower half takes its place, the upper half
// goes to the end.
//
// Two evaluations of the 512 cuts give the same answer: the plain one classifies every colour for
// every cut; the fast one buckets the colours once per set of channels by their largest channel
// value and reads every cut's halves from running sums of counts, sums and sums of squares.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "mediaio/palette/colour_histogram.hpp"

namespace mox::mediaio {

struct UsedColour {
  uint32_t bin;    // (r << 12 | g << 6 | b), 6-bit channels
  uint64_t count;
};

// Whether cut `cut` (0..511) sends the colour of `bin` to the upper half.
bool GoesUpper(uint32_t cut, uint32_t bin);

// The pixel count and channel sums of a run of colours; the mean in 6-bit units is sum / count.
struct ColourStats {
  uint64_t count = 0;
  std::array<uint64_t, 3> sum{};  // red, green, blue
  std::array<uint64_t, 3> squares{};
  void Add(const UsedColour& c);
  uint32_t Mean6(int channel) const { return count ? static_cast<uint32_t>(sum[channel] / count) : 0; }
  uint32_t Mean8(int channel) const { return count ? static_cast<uint32_t>(sum[channel] * 4 / count) : 0; }
  // The weighted squared error around the mean, exact.
  uint64_t Error() const;
};

ColourStats StatsOf(std::span<const UsedColour> colours);
// The error of a run around its mean, summed colour by colour through the squared-difference table.
uint64_t PlainError(std::span<const UsedColour> colours);

struct SplitChoice {
  bool found = false;   // false: every cut leaves a half empty (a single colour)
  uint32_t cut = 0;
  uint64_t lower_error = 0, upper_error = 0;
};

SplitChoice BestSplitPlain(std::span<const UsedColour> colours);
SplitChoice BestSplitFast(std::span<const UsedColour> colours);

enum class SplitEvaluation { kPlain, kFast };

// Called before every split with the percentage of the way (100 x boxes / target + 1); true stops
// with the boxes made so far.
using QuantiseProgress = std::function<bool(int32_t percent)>;

struct QuantisedColour {
  uint8_t r, g, b;
  uint64_t count;
};

// Up to `target` colours for the histogram's used bins, in box order; fewer when the used colours
// run out (one entry per distinct colour) or the progress answer stops it.
std::vector<QuantisedColour> Quantise(const ColourHistogram& histogram, uint32_t target,
                                      const QuantiseProgress& progress = {},
                                      SplitEvaluation evaluation = SplitEvaluation::kFast);
// The same on a used-colour list (reordered in place).
std::vector<QuantisedColour> QuantiseColours(std::vector<UsedColour>& colours, uint32_t target,
                                             const QuantiseProgress& progress = {},
                                             SplitEvaluation evaluation = SplitEvaluation::kFast);

}  // namespace mox::mediaio
