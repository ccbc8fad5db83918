#include "mediaio/avi_out/rle8_encode.hpp"

#include <algorithm>

namespace mox::mediaio {
namespace {

// A run shorter than this inside a literal stretch is kept literal: coding it on its own would
// cost as much as it saves.
constexpr uint32_t kMinRun = 3;
constexpr uint32_t kMaxCount = 255;

uint32_t run_length(const uint8_t* row, uint32_t x, uint32_t width) {
  const uint8_t v = row[x];
  uint32_t n = 1;
  while (x + n < width && n < kMaxCount && row[x + n] == v) ++n;
  return n;
}

void encode_row(const uint8_t* row, uint32_t width, std::vector<uint8_t>* out) {
  uint32_t x = 0;
  while (x < width) {
    const uint32_t run = run_length(row, x, width);
    if (run >= kMinRun || x + run == width) {
      out->push_back(static_cast<uint8_t>(run));
      out->push_back(row[x]);
      x += run;
      continue;
    }
    // A literal stretch: up to the next run worth coding, the end of the row, or 255 values.
    uint32_t end = x + run;
    while (end < width && end - x < kMaxCount) {
      const uint32_t r = run_length(row, end, width);
      if (r >= kMinRun) break;
      end = std::min(end + r, x + kMaxCount);
    }
    const uint32_t n = end - x;
    if (n < 3) {  // literal runs need at least 3 values: code them as single-value runs
      for (uint32_t k = 0; k < n; ++k) {
        out->push_back(1);
        out->push_back(row[x + k]);
      }
    } else {
      out->push_back(0);
      out->push_back(static_cast<uint8_t>(n));
      out->insert(out->end(), row + x, row + end);
      if (n & 1) out->push_back(0);
    }
    x = end;
  }
}

}  // namespace

void EncodeRle8(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch, std::vector<uint8_t>* out) {
  for (uint32_t y = 0; y < height; ++y) {
    encode_row(pixels + static_cast<size_t>(height - 1 - y) * pitch, width, out);
    if (y + 1 < height) {
      out->push_back(0);
      out->push_back(0);
    }
  }
  out->push_back(0);
  out->push_back(1);
}

}  // namespace mox::mediaio
