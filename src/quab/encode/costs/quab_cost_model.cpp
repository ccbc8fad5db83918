#include "quab/encode/costs/quab_cost_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace mox {
namespace {

// Colour costs stay between 2.5 and 8 bits.
constexpr int64_t kColourMin = 640;
constexpr int64_t kColourMax = 2048;
// A plane teaches an element's cost only when it coded more values of it than this (pattern
// values: more bytes than this, about eleven blocks).
constexpr uint32_t kLearnValues = 10;
constexpr uint32_t kLearnPatternBytes = 87;

struct Start {
  uint32_t min, max;
  uint32_t bits[kQuabPlaneKinds];  // per plane kind, over 10 values
};

// Starting histories (the same pair four times) and limits, in the order of the adaptive costs:
// block type, sub-block type, pattern (per block), motion (per pair), intra DC, inter DC, run.
constexpr Start kStart[] = {
    {102, 1024, {17, 12, 12, 13}},    {76, 1024, {13, 10, 10, 9}},    {8192, 16384, {510, 550, 550, 510}},
    {1024, 2560, {80, 90, 90, 70}},   {1152, 2816, {94, 98, 98, 92}}, {947, 2816, {60, 65, 65, 57}},
    {384, 1024, {35, 35, 35, 31}},
};
constexpr uint32_t kStartCount = 10;

// The writer's element each adaptive cost learns from.
constexpr QuabElement kElementOf[] = {kQuabElemBlockType, kQuabElemSubType, kQuabElemPattern, kQuabElemMotion,
                                      kQuabElemIntraDc,   kQuabElemInterDc, kQuabElemRun};

uint32_t Saturate(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

}  // namespace

uint32_t QuabCostModel::Adaptive::value() const {
  uint64_t bits_sum = 0, count_sum = 0;
  for (int i = 0; i < 4; ++i) {
    bits_sum += bits[i];
    count_sum += count[i];
  }
  if (count_sum == 0) return max;
  return static_cast<uint32_t>(std::clamp<uint64_t>(256 * bits_sum / count_sum, min, max));
}

QuabCostModel::QuabCostModel() {
  static_assert(std::size(kStart) == kAdaptive && std::size(kElementOf) == kAdaptive);
  for (int kind = 0; kind < kQuabPlaneKinds; ++kind) {
    for (int a = 0; a < kAdaptive; ++a) {
      Adaptive& c = cost_[kind][a];
      c.min = kStart[a].min;
      c.max = kStart[a].max;
      std::fill(c.bits, c.bits + 4, kStart[a].bits[kind]);
      std::fill(c.count, c.count + 4, kStartCount);
    }
  }
}

void QuabCostModel::Step() {
  for (auto& kind : cost_) {
    for (Adaptive& c : kind) {
      std::copy(c.bits + 1, c.bits + 4, c.bits);
      std::copy(c.count + 1, c.count + 4, c.count);
    }
  }
}

uint32_t QuabCostModel::ColourEstimate(const uint8_t* plane, const uint8_t* ref, uint32_t width, uint32_t height,
                                       ptrdiff_t pitch) const {
  // Samples equal to the one before them (in row order, across row ends) would sit inside a run
  // or a fill; on inter frames, samples within 1 of the reference would be kept by motion. The
  // rest are the ones a plane spends colours on. The plane's first sample has nothing before it
  // and counts as new.
  uint32_t histogram[256] = {};
  uint32_t n = 0;
  int last = -1;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* ref_row = ref ? ref + static_cast<ptrdiff_t>(y) * pitch : nullptr;
    for (uint32_t x = 0; x < width; ++x) {
      const int s = row[x];
      const bool changed = s != last;
      last = s;
      if (!changed) continue;
      if (ref_row && std::abs(s - ref_row[x]) <= 1) continue;
      ++histogram[s];
      ++n;
    }
  }
  if (n == 0) return static_cast<uint32_t>(kColourMin);
  return Saturate(uint64_t{QuabEntropyBytes(histogram)} * 2048 / n);
}

uint32_t QuabCostModel::ColourCost(int kind, uint32_t estimate) const {
  const int64_t cost = int64_t{estimate} + colour_correction_[kind];
  return static_cast<uint32_t>(std::clamp(cost, kColourMin, kColourMax));
}

QuabCosts QuabCostModel::Costs(int kind, uint32_t colour_cost) const {
  const Adaptive* c = cost_[kind];
  QuabCosts out;
  out.block_type = c[kBlockType].value();
  out.sub_type = c[kSubType].value();
  out.colour = colour_cost;
  out.pattern = c[kPattern].value();
  out.motion = c[kMotion].value();
  out.intra_dc = c[kIntraDc].value();
  out.inter_dc = c[kInterDc].value();
  out.run = c[kRun].value();
  return out;
}

void QuabCostModel::Learn(int kind, const QuabElementStats& stats, uint32_t colour_estimate, uint32_t colour_cost) {
  for (int a = 0; a < kAdaptive; ++a) {
    Adaptive& c = cost_[kind][a];
    const QuabElement e = kElementOf[a];
    const uint32_t values = stats.values[e];
    if (a == kPattern) {
      // Pattern costs are per block: eight values.
      if (values <= kLearnPatternBytes) continue;
      c.count[3] = values / 8 + 1;
    } else {
      if (values <= kLearnValues) continue;
      c.count[3] = values + 1;
    }
    c.bits[3] = Saturate(stats.bits[e]);
  }
  // The colour correction makes the next estimate of this kind land on what a colour really cost;
  // with too few colours to tell, the cost used (to whole bits) stands in for it.
  const uint32_t colours = stats.values[kQuabElemColour];
  const int64_t actual = colours > kLearnValues
                             ? static_cast<int64_t>(stats.bits[kQuabElemColour] * 256 / (uint64_t{colours} + 1))
                             : int64_t{colour_cost & ~255u};
  colour_correction_[kind] =
      static_cast<int32_t>(std::clamp<int64_t>(actual - int64_t{colour_estimate}, INT32_MIN, INT32_MAX));
}

uint32_t QuabEntropyBytes(const uint32_t* histogram256) {
  uint64_t total = 0;
  for (int v = 0; v < 256; ++v) total += histogram256[v];
  if (total == 0) return 0;
  double bits = 0;
  for (int v = 0; v < 256; ++v) {
    const uint32_t count = histogram256[v];
    if (count == 0) continue;
    const double info = std::min(std::log2(static_cast<double>(total) / count), 32.0);
    bits += count * info;
  }
  return static_cast<uint32_t>(std::llround(bits / 8));
}

}  // namespace mox
