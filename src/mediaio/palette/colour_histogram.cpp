/*
 * Fills the per-colour counters from frames. Truecolour pixels go straight to their bin. 8-bit
 * pixels are first tallied per index, and each index's count is then credited to the bin of its
 * palette colour. Margin pixels are all credited to bin 0. Counting ends in Bound, which keeps the
 * running total under the limit by halving, so counts stay relative across many frames.
 */
#include "mediaio/palette/colour_histogram.hpp"

#include <algorithm>

namespace mox::mediaio {

namespace {

// The picture part of a frame: [x0, x1) x [y0, y1); the margin pixel count beside it.
struct Inside {
  uint32_t x0, x1, y0, y1;
  uint64_t margin_pixels;
};

// Margins are clamped to the frame. Example: width 100, left 30, right 80 gives x0 30 and x1
// max(30, 20) = 30. The picture part is then empty and every pixel counts as margin.
Inside InsideOf(uint32_t width, uint32_t height, FrameMargins m) {
  Inside in{};
  in.x0 = std::min(m.left, width);
  in.x1 = std::max(in.x0, width - std::min(m.right, width));
  in.y0 = std::min(m.top, height);
  in.y1 = std::max(in.y0, height - std::min(m.bottom, height));
  in.margin_pixels = uint64_t{width} * height - uint64_t{in.x1 - in.x0} * (in.y1 - in.y0);
  return in;
}

}  // namespace

// A zero count returns early, so unused palette indexes do not trigger Bound. The mask keeps any
// bin inside the counter array.
void ColourHistogram::Add(uint32_t bin, uint64_t count) {
  if (count == 0) return;
  counts_[bin & (kColourBins - 1)] += count;
  total_ += count;
  Bound();
}

void ColourHistogram::AddBgra(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch,
                              FrameMargins margins) {
  const Inside in = InsideOf(width, height, margins);
  uint64_t* counts = counts_.data();
  for (uint32_t y = in.y0; y < in.y1; ++y) {
    const uint8_t* px = pixels + y * pitch + size_t{in.x0} * 4;
    // The bytes are blue, green, red, alpha, so red is px[2]. Alpha is ignored.
    for (uint32_t x = in.x0; x < in.x1; ++x, px += 4) ++counts[ColourBin(px[2], px[1], px[0])];
  }
  // The total is raised once per frame, so Bound only runs after the whole frame has been counted.
  total_ += uint64_t{in.x1 - in.x0} * (in.y1 - in.y0);
  Add(0, in.margin_pixels);
  Bound();
}

void ColourHistogram::AddIndexed(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch,
                                 const uint8_t* palette, FrameMargins margins) {
  const Inside in = InsideOf(width, height, margins);
  uint64_t uses[256] = {};
  for (uint32_t y = in.y0; y < in.y1; ++y) {
    const uint8_t* px = pixels + y * pitch;
    // Tallying indexes first means each palette entry needs only one Add, not one Add per pixel.
    for (uint32_t x = in.x0; x < in.x1; ++x) ++uses[px[x]];
  }
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* rgb = palette + 3 * i;
    Add(ColourBin(rgb[0], rgb[1], rgb[2]), uses[i]);
  }
  Add(0, in.margin_pixels);
}

void ColourHistogram::AddPicture(const Picture& p, FrameMargins margins) {
  // A buffer shorter than pitch x height is skipped with no counts added.
  if (p.pixels.size() < size_t{p.pitch()} * p.height) return;
  if (p.indexed) {
    AddIndexed(p.pixels.data(), p.width, p.height, p.pitch(), p.palette.data(), margins);
  } else {
    AddBgra(p.pixels.data(), p.width, p.height, p.pitch(), margins);
  }
}

// The loop ends because used counters floor at 1, and 2^18 counters are far below the limit.
void ColourHistogram::Bound() {
  while (total_ > kTotalLimit) {
    total_ = 0;
    for (uint64_t& c : counts_) {
      if (c != 0) c = std::max<uint64_t>(1, c / 2);
      total_ += c;
    }
  }
}

}  // namespace mox::mediaio
