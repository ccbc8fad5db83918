/*
 * Resizes BGRA pictures with separable weight tables. Each output row either runs a column pass
 * into a 16-bit line and then a row pass, or skips whichever pass has an unchanged axis.
 * ResampleSoftened sizes an intermediate picture with SoftenStepSize, then resamples twice.
 */
#include "mediaio/filters/resample.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "mediaio/filters/dsp/resample_rows.hpp"
#include "mediaio/filters/dsp/resample_weights.hpp"
#include "mediaio/filters/picture_check.hpp"

namespace mox::mediaio {

bool ResamplePicture(const Picture& src, uint32_t width, uint32_t height, ResampleFilter filter,
                     Picture* out) {
  // Filter values above 2 (kBox) are refused.
  if (!IsBgraPicture(src) || uint32_t(filter) > uint32_t(ResampleFilter::kBox)) return false;
  Picture result;
  // Resize refuses sizes out of range, leaving out untouched.
  if (!result.Resize(width, height, false)) return false;
  result.source_bits = src.source_bits;
  result.has_alpha = src.has_alpha;
  if (width == src.width && height == src.height) {
    result.pixels = src.pixels;
    *out = std::move(result);
    return true;
  }

  const bool columns = height != src.height, rows = width != src.width;
  const ResampleKernels kernels = SelectResampleKernels();
  // An unchanged axis gets empty weights with zero taps, and its pass is skipped.
  const AxisWeights wy = columns ? MakeAxisWeights(src.height, height, filter) : AxisWeights{};
  const AxisWeights wx = rows ? MakeAxisWeights(src.width, width, filter) : AxisWeights{};
  const size_t src_bytes = size_t(src.width) * 4, dst_bytes = size_t(width) * 4;
  // One source-wide row of 16-bit channels between the passes, with room for the row pass to read
  // a whole tap window past the last pixel (those taps weigh 0).
  std::vector<int16_t> line((size_t(src.width) + wx.taps) * 4, 0);
  std::vector<const uint8_t*> window(wy.taps);

  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* dst = result.pixels.data() + size_t(y) * dst_bytes;
    if (columns) {
      for (uint32_t k = 0; k < wy.taps; ++k) {
        // Tap rows past the last source row are read as the last row.
        const uint32_t r = std::min<uint32_t>(uint32_t(wy.start[y]) + k, src.height - 1);
        window[k] = src.pixels.data() + size_t(r) * src_bytes;
      }
      // Weights are stored per output row, wy.taps apiece.
      const int16_t* w = wy.weights.data() + size_t(y) * wy.taps;
      // Kept with 6 fractional bits for the row pass, or finished here when the width stays.
      kernels.column(window.data(), w, wy.taps, src_bytes, rows ? kResampleWeightBits - 6 : kResampleWeightBits,
                     line.data());
      if (!rows) {
        // With the width unchanged, the column pass has already removed all fractional bits, so
        // values only need clamping.
        for (size_t b = 0; b < dst_bytes; ++b) dst[b] = uint8_t(std::clamp<int16_t>(line[b], 0, 255));
        continue;
      }
    } else {
      const uint8_t* s = src.pixels.data() + size_t(y) * src_bytes;
      // Without a column pass, bytes are scaled to 6 fractional bits for the row pass: 255 becomes
      // 16320.
      for (size_t b = 0; b < src_bytes; ++b) line[b] = int16_t(s[b] << 6);
    }
    kernels.row(line.data(), wx.start.data(), wx.weights.data(), wx.taps, width, dst);
  }
  *out = std::move(result);
  return true;
}

uint32_t SoftenStepSize(uint32_t source, uint32_t scaled, uint32_t amount) {
  if (source == 0 || amount == 0) return 0;
  // The scale change is in 1/25600 of the source: 1000 to 800 gives 200 x 25600 / 1000 = 5120.
  const uint64_t change = uint64_t(source > scaled ? source - scaled : scaled - source) * kSoftenUnit / source;
  if (change >= amount) return 0;
  // With amount 12800 and source 1000, the step is 500, so 1000 to 800 goes 1000, 500, 800. An
  // amount of 25600 or more gives 0, raised to 1 below.
  const uint64_t step = amount >= kSoftenUnit ? 0 : uint64_t(source) * (kSoftenUnit - amount) / kSoftenUnit;
  return uint32_t(std::max<uint64_t>(step, 1));
}

bool ResampleSoftened(const Picture& src, uint32_t width, uint32_t height, ResampleFilter filter,
                      uint32_t soften_x, uint32_t soften_y, Picture* out) {
  if (!IsBgraPicture(src)) return false;
  const uint32_t step_x = SoftenStepSize(src.width, width, soften_x);
  const uint32_t step_y = SoftenStepSize(src.height, height, soften_y);
  if (step_x == 0 && step_y == 0) return ResamplePicture(src, width, height, filter, out);
  Picture mid;
  // The intermediate size uses the step on axes that have one and the final size elsewhere.
  if (!ResamplePicture(src, step_x ? step_x : width, step_y ? step_y : height, filter, &mid)) return false;
  return ResamplePicture(mid, width, height, filter, out);
}

}  // namespace mox::mediaio
