#include "quab/encode/rate/quab_difficulty.hpp"

#include <vector>

#include "quab/encode/costs/quab_cost_model.hpp"

namespace mox {
namespace {

// Four histograms filled in turn, so that runs of equal samples do not wait on each other's
// increments; the inter count sends unchanged samples into bins 256-511, which are dropped.
constexpr int kWays = 4;

void CountAll(const uint8_t* row, uint32_t width, uint32_t (*h)[512]) {
  uint32_t x = 0;
  for (; x + kWays <= width; x += kWays) {
    for (int k = 0; k < kWays; ++k) ++h[k][row[x + k]];
  }
  for (; x < width; ++x) ++h[0][row[x]];
}

// The bins of a row of samples against the row before them: the sample, or 256 + the sample when
// it is within 2 of the one before. A separate pass (which the compiler vectorises) keeps the
// comparisons out of the counting loop.
void Bins(const uint8_t* row, const uint8_t* before, uint32_t width, uint16_t* bins) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t s = row[x], b = before[x];
    const uint8_t d = s > b ? static_cast<uint8_t>(s - b) : static_cast<uint8_t>(b - s);
    bins[x] = static_cast<uint16_t>(s | (d <= 2 ? 256 : 0));
  }
}

void CountBins(const uint16_t* bins, uint32_t width, uint32_t (*h)[512]) {
  uint32_t x = 0;
  for (; x + kWays <= width; x += kWays) {
    for (int k = 0; k < kWays; ++k) ++h[k][bins[x + k]];
  }
  for (; x < width; ++x) ++h[0][bins[x]];
}

}  // namespace

void QuabAddSampleHistogram(const uint8_t* plane, const uint8_t* before, uint32_t width, uint32_t height,
                            ptrdiff_t pitch, uint32_t* histogram256) {
  alignas(64) uint32_t h[kWays][512] = {};
  std::vector<uint16_t> bins(before ? width : 0);
  for (uint32_t y = 0; y < height; ++y) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * pitch;
    if (before) {
      Bins(plane + at, before + at, width, bins.data());
      CountBins(bins.data(), width, h);
    } else {
      CountAll(plane + at, width, h);
    }
  }
  for (int v = 0; v < 256; ++v) histogram256[v] += h[0][v] + h[1][v] + h[2][v] + h[3][v];
}

int64_t QuabFrameDifficulty(const QuabPicture& picture, const QuabPicture* before, bool key, uint32_t flags) {
  const bool chroma = !(flags & kQuabPictureGrayscale);
  const bool alpha = flags & kQuabPictureAlpha;
  int64_t sum = 0;
  for (int p = 0; p < kQuabPlanes; ++p) {
    if ((p == kQuabCr || p == kQuabCb) && !chroma) continue;
    if (p == kQuabAlpha && !alpha) continue;
    const uint32_t w = picture.code_width(p), h = picture.code_height(p);
    const ptrdiff_t pitch = picture.pitch(p);
    uint32_t histogram[256] = {};
    if (key) {
      QuabAddSampleHistogram(picture.plane[p].data(), nullptr, w, h, pitch, histogram);
    } else if (before) {
      QuabAddSampleHistogram(picture.plane[p].data(), before->plane[p].data(), w, h, pitch, histogram);
    } else {
      // Against the decoder's all-zero start: the samples above 2.
      QuabAddSampleHistogram(picture.plane[p].data(), nullptr, w, h, pitch, histogram);
      histogram[0] = histogram[1] = histogram[2] = 0;
    }
    sum += QuabEntropyBytes(histogram);
  }
  return key ? sum * 3 / 2 : sum;
}

}  // namespace mox
