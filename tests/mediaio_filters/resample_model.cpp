/*
 * Computes a reference resize in doubles. ModelAxis builds, for one axis, a dense matrix of kernel
 * weights in which taps beyond the edges are folded onto the edge pixels, and each output row is
 * normalised to sum 1. ModelResample first applies the row matrix to the four-byte pixels, which
 * gives one intermediate row of doubles per output row. It then applies the column matrix across
 * that row and rounds only once, at the end.
 */
#include "resample_model.hpp"

#include <algorithm>
#include <cmath>

namespace mox::test {
namespace {

double Kernel(mediaio::ResampleFilter f, double x) {
  const double a = std::fabs(x);
  switch (f) {
    case mediaio::ResampleFilter::kCubic:
      // Cubic is the Mitchell-Netravali kernel with B = C = 1/3; its negative lobes can push
      // results past 0..255, which the final clamp absorbs.
      if (a < 1) return (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6;
      if (a < 2) return (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6;
      return 0;
    case mediaio::ResampleFilter::kLinear:
      return a < 1 ? 1 - a : 0;
    case mediaio::ResampleFilter::kBox:
      // The interval is half-open, so of two taps exactly half a pixel away on either side only
      // one gets weight.
      return x > -0.5 && x <= 0.5 ? 1 : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::vector<double>> ModelAxis(uint32_t src, uint32_t dst, mediaio::ResampleFilter filter) {
  std::vector<std::vector<double>> w(dst, std::vector<double>(src, 0.0));
  if (src == dst) {
    for (uint32_t o = 0; o < dst; ++o) w[o][o] = 1.0;
    return w;
  }
  const int64_t s = src, d = dst, big = std::max(s, d);
  const int64_t reach = 2 * (big / d + 2);  // beyond every kernel's support, in source pixels
  for (uint32_t o = 0; o < dst; ++o) {
    // Source position of output o's centre: (o + 0.5) x src / dst - 0.5; distance (i - c) / f.
    double sum = 0;
    const int64_t centre = (2 * o + 1) * s / (2 * d);
    for (int64_t i = centre - reach; i <= centre + reach; ++i) {
      // The kernel argument stays in integers until the division: (i − centre) scaled by dst /
      // max(src, dst), so downscaling stretches the kernel over src / dst source pixels. For
      // example, src 13, dst 29, o 0, i 0 gives (29 − 13) / 58 ≈ 0.28.
      const double x = double(2 * i * d + d - (2 * int64_t{o} + 1) * s) / double(2 * big);
      const double k = Kernel(filter, x);
      // Clamping piles the weight of taps outside the picture onto the nearest edge pixel.
      w[o][size_t(std::clamp<int64_t>(i, 0, s - 1))] += k;
      sum += k;
    }
    for (double& v : w[o]) v /= sum;
  }
  return w;
}

mediaio::Picture ModelResample(const mediaio::Picture& src, uint32_t width, uint32_t height,
                               mediaio::ResampleFilter filter) {
  const auto wx = ModelAxis(src.width, width, filter), wy = ModelAxis(src.height, height, filter);
  mediaio::Picture out;
  out.Resize(width, height, false);
  std::vector<double> mid(size_t(src.width) * 4);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(mid.begin(), mid.end(), 0.0);
    for (uint32_t j = 0; j < src.height; ++j) {
      if (wy[y][j] == 0) continue;
      for (size_t b = 0; b < mid.size(); ++b) mid[b] += wy[y][j] * src.pixels[j * mid.size() + b];
    }
    for (uint32_t x = 0; x < width; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        double acc = 0;
        for (uint32_t i = 0; i < src.width; ++i) acc += wx[x][i] * mid[i * 4 + ch];
        // Adding 0.499999 and flooring rounds to nearest, but sends an exact half down.
        out.pixels[(size_t(y) * width + x) * 4 + ch] = uint8_t(std::clamp(std::floor(acc + 0.499999), 0.0, 255.0));
      }
    }
  }
  return out;
}

}  // namespace mox::test
