/*
 * Quantises by greedy box splitting over one shared used-colour list. Each Box is a run of that
 * list. Splitting partitions the run in place, so both halves stay contiguous. A box carries its
 * stats, its error, its best cut (found by Evaluate) and a priority. The loop splits the box with
 * the highest priority, puts the lower half in its place and appends the upper half. The output is
 * one 8-bit mean colour per box.
 */
#include "mediaio/palette/quantiser.hpp"

#include <algorithm>

#include "mediaio/palette/square_table.hpp"

namespace mox::mediaio {

namespace {

constexpr uint64_t kWeight[3] = {30, 58, 12};
// Passing kCuts as the cut disables the half filter in TableError, so every colour counts.
constexpr uint32_t kCuts = 512;

uint32_t Channel(uint32_t bin, int channel) {
  return channel == 0 ? BinRed(bin) : channel == 1 ? BinGreen(bin) : BinBlue(bin);
}

// Sum over the colours of count x weighted squared distance to the mean, through the table.
uint64_t TableError(std::span<const UsedColour> colours, const ColourStats& s, uint32_t cut, bool upper) {
  // Called with a whole run and the stats of one half, the cut filter keeps only that half's
  // colours. Means are floored 6-bit values.
  const uint32_t mr = s.Mean6(0), mg = s.Mean6(1), mb = s.Mean6(2);
  uint64_t error = 0;
  for (const UsedColour& c : colours) {
    if (cut < kCuts && GoesUpper(cut, c.bin) != upper) continue;
    const uint64_t d = kWeight[0] * SquaredDifference6(BinRed(c.bin), mr) +
                       kWeight[1] * SquaredDifference6(BinGreen(c.bin), mg) +
                       kWeight[2] * SquaredDifference6(BinBlue(c.bin), mb);
    error += c.count * d;
  }
  return error;
}

struct Box {
  uint32_t begin = 0, end = 0;
  ColourStats stats;
  uint64_t error = 0;
  SplitChoice split;
  int64_t priority = 0;  // own error minus the errors of the halves of the best cut
};

// The box's error must be set before this call, because the priority subtracts the halves' errors
// from it.
void Evaluate(std::span<const UsedColour> all, Box* box, SplitEvaluation evaluation) {
  const auto run = all.subspan(box->begin, box->end - box->begin);
  box->split = evaluation == SplitEvaluation::kPlain ? BestSplitPlain(run) : BestSplitFast(run);
  box->priority = static_cast<int64_t>(box->error) -
                  static_cast<int64_t>(box->split.lower_error + box->split.upper_error);
}

}  // namespace

// Example: cut 69 (64 + 5) has threshold 5 and leaves red out. Colour (40, 3, 7) goes upper
// through blue 7 > 5. Cuts 448-511 leave every channel out and send nothing upper.
bool GoesUpper(uint32_t cut, uint32_t bin) {
  const uint32_t t = cut & 63;
  return (!(cut & 0x40) && BinRed(bin) > t) || (!(cut & 0x80) && BinGreen(bin) > t) ||
         (!(cut & 0x100) && BinBlue(bin) > t);
}

void ColourStats::Add(const UsedColour& c) {
  count += c.count;
  for (int ch = 0; ch < 3; ++ch) {
    const uint64_t v = Channel(c.bin, ch);
    sum[ch] += c.count * v;
    squares[ch] += c.count * v * v;
  }
}

// Example: red values 0 and 3, one pixel each, give sum 3, squares 9 and m 1. Then 9 - 6 + 2 = 5,
// which equals 1 + 4, and the red weight makes it 150.
uint64_t ColourStats::Error() const {
  if (count == 0) return 0;
  uint64_t error = 0;
  for (int ch = 0; ch < 3; ++ch) {
    // sum of n (v - m)^2 = sum n v^2 - 2 m sum n v + m^2 n; exact modulo 2^64 and the true value fits.
    const uint64_t m = sum[ch] / count;
    error += kWeight[ch] * (squares[ch] - 2 * m * sum[ch] + m * m * count);
  }
  return error;
}

ColourStats StatsOf(std::span<const UsedColour> colours) {
  ColourStats s;
  for (const UsedColour& c : colours) s.Add(c);
  return s;
}

uint64_t PlainError(std::span<const UsedColour> colours) {
  return TableError(colours, StatsOf(colours), kCuts, false);
}

// Each of the 512 cuts is classified over the whole run. Strict less-than keeps the lowest cut
// number among equal totals.
SplitChoice BestSplitPlain(std::span<const UsedColour> colours) {
  SplitChoice best;
  uint64_t best_error = 0;
  for (uint32_t cut = 0; cut < kCuts; ++cut) {
    ColourStats lower, upper;
    for (const UsedColour& c : colours) (GoesUpper(cut, c.bin) ? upper : lower).Add(c);
    if (lower.count == 0 || upper.count == 0) continue;
    const uint64_t le = TableError(colours, lower, cut, false), ue = TableError(colours, upper, cut, true);
    if (!best.found || le + ue < best_error) {
      best = {true, cut, le, ue};
      best_error = le + ue;
    }
  }
  return best;
}

// A cut with channel set S and threshold T sends a colour upper exactly when the largest channel
// in S exceeds T. Buckets keyed by that largest value, summed from 0 to T, therefore give the
// lower half.
SplitChoice BestSplitFast(std::span<const UsedColour> colours) {
  // Per set of taking-part channels (mask: 1 red, 2 green, 4 blue), the colours bucketed by their
  // largest taking-part channel value: the cut with threshold T puts buckets 0..T in the lower half.
  struct Bucket {
    uint64_t n, s[3], q[3];
  };
  // Index is set x 64 + key. Set 0 is never filled. Buckets are cleared on every call because the
  // storage outlives it.
  static thread_local std::vector<Bucket> storage(8 * 64);
  std::fill(storage.begin(), storage.end(), Bucket{});
  Bucket* buckets = storage.data();
  ColourStats total;
  for (const UsedColour& c : colours) {
    const uint32_t r = BinRed(c.bin), g = BinGreen(c.bin), b = BinBlue(c.bin);
    const uint64_t n = c.count;
    const uint64_t s[3] = {n * r, n * g, n * b};
    const uint64_t q[3] = {s[0] * r, s[1] * g, s[2] * b};
    // key[mask] is the largest channel in that mask. For colour (5, 40, 12), key[5] (red and blue)
    // is 12.
    const uint32_t key[8] = {0, r, g, std::max(r, g), b, std::max(r, b), std::max(g, b), std::max({r, g, b})};
    for (int set = 1; set < 8; ++set) {
      Bucket& k = buckets[set * 64 + key[set]];
      k.n += n;
      for (int ch = 0; ch < 3; ++ch) {
        k.s[ch] += s[ch];
        k.q[ch] += q[ch];
      }
    }
    total.count += n;
    for (int ch = 0; ch < 3; ++ch) {
      total.sum[ch] += s[ch];
      total.squares[ch] += q[ch];
    }
  }
  SplitChoice best;
  uint64_t best_error = 0;
  // left_out holds the cut's bits 6-8. Value 7 leaves every channel out and could never fill an
  // upper half, so it is not tried. Looping left_out, then t, in ascending order visits cut
  // numbers in ascending order, so ties keep the lowest cut as in the plain evaluation.
  for (uint32_t left_out = 0; left_out < 7; ++left_out) {
    const uint32_t set = ~left_out & 7;
    ColourStats lower, upper;
    for (uint32_t t = 0; t < 64; ++t) {
      const Bucket& k = buckets[set * 64 + t];
      if (k.n == 0) continue;  // the same halves as threshold t - 1 (or an empty lower half)
      lower.count += k.n;
      for (int ch = 0; ch < 3; ++ch) {
        lower.sum[ch] += k.s[ch];
        lower.squares[ch] += k.q[ch];
      }
      // Once the lower half holds everything, higher thresholds only give an empty upper half.
      if (lower.count == total.count) break;
      upper.count = total.count - lower.count;
      for (int ch = 0; ch < 3; ++ch) {
        upper.sum[ch] = total.sum[ch] - lower.sum[ch];
        upper.squares[ch] = total.squares[ch] - lower.squares[ch];
      }
      const uint64_t le = lower.Error(), ue = upper.Error();
      if (!best.found || le + ue < best_error) {
        best = {true, left_out << 6 | t, le, ue};
        best_error = le + ue;
      }
    }
  }
  return best;
}

// Bins are scanned in ascending order, so the list starts sorted by bin.
std::vector<QuantisedColour> Quantise(const ColourHistogram& histogram, uint32_t target,
                                      const QuantiseProgress& progress, SplitEvaluation evaluation) {
  std::vector<UsedColour> colours;
  const std::vector<uint64_t>& counts = histogram.counts();
  for (uint32_t bin = 0; bin < kColourBins; ++bin) {
    if (counts[bin] != 0) colours.push_back({bin, counts[bin]});
  }
  return QuantiseColours(colours, target, progress, evaluation);
}

std::vector<QuantisedColour> QuantiseColours(std::vector<UsedColour>& colours, uint32_t target,
                                             const QuantiseProgress& progress, SplitEvaluation evaluation) {
  std::vector<Box> boxes;
  // A zero target or no used colours gives no boxes and an empty result.
  if (target != 0 && !colours.empty()) {
    Box first;
    first.end = static_cast<uint32_t>(colours.size());
    first.stats = StatsOf(colours);
    first.error = first.stats.Error();
    Evaluate(colours, &first, evaluation);
    boxes.push_back(first);
  }
  while (!boxes.empty() && boxes.size() < target) {
    // Example: 59 boxes of target 236 gives 5900 / 236 + 1 = 26.
    const int32_t percent = static_cast<int32_t>(100 * boxes.size() / target + 1);
    if (progress && progress(percent)) break;
    size_t pick = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i) {
      // Boxes without a found split are never picked. Strict greater-than keeps the earlier box on
      // a tie.
      if (boxes[i].split.found && (pick == boxes.size() || boxes[i].priority > boxes[pick].priority)) pick = i;
    }
    if (pick == boxes.size()) break;  // nothing left to split
    // A copy is taken because boxes[pick] is overwritten and push_back may reallocate the vector.
    Box whole = boxes[pick];
    const uint32_t cut = whole.split.cut;
    // The predicate matches the one the cut was chosen with, so the halves match its errors.
    // std::partition is not stable, which reorders the caller's list within each run.
    const auto middle = std::partition(colours.begin() + whole.begin, colours.begin() + whole.end,
                                       [cut](const UsedColour& c) { return !GoesUpper(cut, c.bin); });
    const auto mid = static_cast<uint32_t>(middle - colours.begin());
    Box lower, upper;
    lower.begin = whole.begin;
    lower.end = mid;
    // The halves' errors come from the split choice: Error() values in fast mode, and table sums
    // in plain mode.
    lower.error = whole.split.lower_error;
    upper.begin = mid;
    upper.end = whole.end;
    upper.error = whole.split.upper_error;
    lower.stats = StatsOf(std::span(colours).subspan(lower.begin, lower.end - lower.begin));
    upper.stats = StatsOf(std::span(colours).subspan(upper.begin, upper.end - upper.begin));
    Evaluate(colours, &lower, evaluation);
    Evaluate(colours, &upper, evaluation);
    boxes[pick] = lower;
    boxes.push_back(upper);
  }
  std::vector<QuantisedColour> out;
  out.reserve(boxes.size());
  for (const Box& b : boxes) {
    // Mean8 is floor(4 x sum / count). Example: sum 25 over count 2 gives 50.
    out.push_back({static_cast<uint8_t>(b.stats.Mean8(0)), static_cast<uint8_t>(b.stats.Mean8(1)),
                   static_cast<uint8_t>(b.stats.Mean8(2)), b.stats.count});
  }
  return out;
}

}  // namespace mox::mediaio
