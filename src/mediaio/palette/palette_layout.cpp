/*
 * Lays out where a palette's entries go: the fixed system colours, the range a palette may write,
 * and the index usage of an 8-bit frame.
 */
#include "mediaio/palette/palette_layout.hpp"

#include <algorithm>
#include <cstring>

namespace mox::mediaio {

const std::array<uint8_t, 60> kSystemColours = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128,
    128, 0,   128, 0,   128, 128, 192, 192, 192, 192, 220, 192, 166, 202, 240,
    255, 251, 240, 160, 160, 164, 128, 128, 128, 255, 0,   0,   0,   255, 0,
    255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255,
};

void WriteSystemColours(uint8_t* palette) {
  // Only entries 0-9 and 246-255 are written. The other entries are left as they were.
  std::memcpy(palette, kSystemColours.data(), 30);
  std::memcpy(palette + 3 * kSystemHigh, kSystemColours.data() + 30, 30);
}

// Example: first 0, count 256 with system colours gives kept_low 10 and kept_high 10, leaving 236
// free entries from 10. With first 240 and count 100, count is cut to 16, kept_high is 10, and 6
// entries stay free.
PaletteRange PlanRange(int32_t first, int32_t count, int32_t reserved, bool upper_half, bool system_colours) {
  int64_t start = std::clamp<int64_t>(first, 0, 256);
  // A negative reserved counts as 0. The start is capped at 256, which makes the count 0.
  if (upper_half) start = std::min<int64_t>(start + std::max(reserved, 0), 256);
  PaletteRange r;
  r.first = static_cast<uint32_t>(start);
  r.count = static_cast<uint32_t>(std::clamp<int64_t>(count, 0, 256 - start));
  if (system_colours) {
    const uint32_t end = r.first + r.count;
    r.kept_low = r.first < kSystemLow ? std::min(kSystemLow - r.first, r.count) : 0;
    // kept_high is limited to what kept_low leaves, so the two never overlap in a short range.
    r.kept_high = end > kSystemHigh ? std::min(end - kSystemHigh, r.count - r.kept_low) : 0;
  }
  return r;
}

std::array<uint64_t, 256> CountIndexUsage(const uint8_t* frame, uint32_t width, uint32_t height, size_t pitch,
                                          FrameMargins m) {
  std::array<uint64_t, 256> usage{};
  // A null frame, meaning no previous frame, gives all zeros.
  if (!frame) return usage;
  const uint32_t x0 = std::min(m.left, width), x1 = std::max(x0, width - std::min(m.right, width));
  const uint32_t y0 = std::min(m.top, height), y1 = std::max(y0, height - std::min(m.bottom, height));
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = frame + y * pitch;
    for (uint32_t x = x0; x < x1; ++x) ++usage[row[x]];
  }
  return usage;
}

}  // namespace mox::mediaio
