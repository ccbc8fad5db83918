/*
 * `ResampleExactWeights` evaluates the kernel at each source pixel's exact offset from one
 * output's centre, folds pixels past either edge onto the edge pixel, trims zero ends and
 * normalises. `MakeAxisWeights` runs this for every output, quantises each weight list to 1/16384
 * and packs the lists into a dst x taps table with per-output start indices. When shrinking, the
 * kernel is stretched by src/dst, so more taps are used.
 */
#include "mediaio/filters/dsp/resample_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace mox::mediaio {

double ResampleKernel(ResampleFilter filter, double x) {
  switch (filter) {
    case ResampleFilter::kCubic: {
      const double a = std::fabs(x);
      // The kernel is piecewise cubic with value 16/18 at 0 and 1/18 at |x| = 1 from both pieces,
      // reaching 0 at 2.
      if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
      if (a < 2.0) return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
      return 0.0;
    }
    case ResampleFilter::kLinear: {
      const double a = std::fabs(x);
      return a < 1.0 ? 1.0 - a : 0.0;
    }
    case ResampleFilter::kBox:
      // The half-open interval gives a point exactly on a box edge to one side only.
      return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
  }
  return 0.0;
}

double ResampleSupport(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::kCubic: return 2.0;
    case ResampleFilter::kLinear: return 1.0;
    case ResampleFilter::kBox: return 0.5;
  }
  return 0.5;
}

void ResampleExactWeights(uint32_t src, uint32_t dst, ResampleFilter filter, uint32_t o,
                          uint32_t* first, std::vector<double>* weights) {
  // x = (i - c) / f = (2 i dst + dst - (2o + 1) src) / (2 max(src, dst)), an exact ratio of
  // integers, so that the box's edges fall the same way wherever this is computed.
  const int64_t s = src, d = dst;
  // Example: src = 2, dst = 4, o = 0 gives den = 8 and base = 2, so source pixel i sits at x = (8i
  // + 2) / 8, that is 0.25 for i = 0 and -0.75 for i = -1.
  const int64_t den = 2 * std::max(s, d);
  const int64_t base = d - (2 * int64_t{o} + 1) * s;
  const double centre = double((2 * int64_t{o} + 1) * s - d) / double(2 * d);
  // One pixel of slack beyond the stretched support makes sure floor and ceil cover every tap with
  // nonzero weight.
  const double reach = ResampleSupport(filter) * double(std::max(s, d)) / double(d) + 1.0;
  const int64_t lo = int64_t(std::floor(centre - reach)), hi = int64_t(std::ceil(centre + reach));
  const int64_t from = std::clamp<int64_t>(lo, 0, s - 1), to = std::clamp<int64_t>(hi, 0, s - 1);
  std::vector<double> acc(size_t(to - from + 1), 0.0);
  double sum = 0.0;
  // Continuing the example with the linear kernel, i = 0 gets 0.75 and i = -1 gets 0.25, folded
  // onto pixel 0, so that output copies pixel 0.
  for (int64_t i = lo; i <= hi; ++i) {
    const double w = ResampleKernel(filter, double(2 * i * d + base) / double(den));
    if (w == 0.0) continue;
    acc[size_t(std::clamp<int64_t>(i, 0, s - 1) - from)] += w;
    sum += w;
  }
  // Trimming zero weights at both ends lets `*first` point at a pixel that actually contributes.
  size_t a = 0, b = acc.size();
  while (a < b && acc[a] == 0.0) ++a;
  while (b > a && acc[b - 1] == 0.0) --b;
  if (a == b || sum == 0.0) {  // cannot happen for a sane kernel; keep the nearest pixel
    const int64_t nearest = std::clamp<int64_t>(int64_t(std::floor(centre + 0.5)), 0, s - 1);
    *first = uint32_t(nearest);
    weights->assign(1, 1.0);
    return;
  }
  *first = uint32_t(from + int64_t(a));
  weights->assign(acc.begin() + ptrdiff_t(a), acc.begin() + ptrdiff_t(b));
  // Dividing by the summed weight makes the list sum to 1 even after edge folding.
  for (double& w : *weights) w /= sum;
}

AxisWeights MakeAxisWeights(uint32_t src, uint32_t dst, ResampleFilter filter) {
  AxisWeights aw;
  aw.src = src;
  aw.dst = dst;
  std::vector<uint32_t> firsts(dst);
  std::vector<std::vector<int16_t>> rows(dst);
  std::vector<double> exact;
  // One unit of weight, 1 << 14 = 16384.
  constexpr double kOne = double(1 << kResampleWeightBits);
  size_t taps = 2;
  for (uint32_t o = 0; o < dst; ++o) {
    ResampleExactWeights(src, dst, filter, o, &firsts[o], &exact);
    // Rounded along the running sum: every prefix is within half a unit of the exact one and the
    // total is exactly 16384.
    std::vector<int16_t>& q = rows[o];
    q.resize(exact.size());
    double running = 0.0;
    int64_t done = 0;
    for (size_t k = 0; k < exact.size(); ++k) {
      running += exact[k];
      // Exact thirds give running values 5461.33 and 10922.67, rounded to 5461 and 10923, and the
      // last is forced to 16384, so q = 5461, 5462, 5461.
      const int64_t upto = k + 1 == exact.size() ? int64_t(kOne) : std::llround(running * kOne);
      q[k] = int16_t(upto - done);
      done = upto;
    }
    // Taps starts at 2, so every table has at least one pair.
    taps = std::max(taps, q.size());
  }
  // SIMD kernels consume taps in pairs, so an odd count is rounded up: 5 becomes 6, with a zero
  // last weight.
  taps += taps & 1;
  aw.taps = uint32_t(taps);
  aw.start.resize(dst);
  // Zero fill leaves weights past each output's own list at 0.
  aw.weights.assign(size_t(dst) * taps, 0);
  for (uint32_t o = 0; o < dst; ++o) {
    aw.start[o] = int32_t(firsts[o]);
    std::copy(rows[o].begin(), rows[o].end(), aw.weights.begin() + ptrdiff_t(size_t(o) * taps));
  }
  return aw;
}

}  // namespace mox::mediaio
