/*
 * Helpers the library-backed still readers share: opening a file, formatting an error, building a
 * grey palette and the size limit.
 */
#include "mediaio/stills_lib/still_stream.hpp"

namespace mox::mediaio {

StillFile OpenStill(const std::string& name) { return StillFile(std::fopen(name.c_str(), "rb")); }

void SetStillError(std::string* error, const std::string& name, const std::string& problem) {
  if (error) *error = name + ": " + problem;
}

void GreyRamp(uint32_t levels, bool inverted, std::array<uint8_t, 768>* palette) {
  palette->fill(0);
  // Fewer than 2 levels would divide by zero below; both out-of-range cases leave an all-black
  // palette.
  if (levels < 2 || levels > 256) return;
  for (uint32_t i = 0; i < levels; ++i) {
    // Adds half the divisor to round: 4 levels give 0, 85, 170, 255.
    const uint32_t v = (i * 255 + (levels - 1) / 2) / (levels - 1);
    const uint8_t g = static_cast<uint8_t>(inverted ? 255 - v : v);
    (*palette)[3 * i] = (*palette)[3 * i + 1] = (*palette)[3 * i + 2] = g;
  }
}

bool StillSizeAllowed(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
  // Counted at 4 bytes a pixel even for an 8-bit picture.
  return width * height * 4 <= kMaxPictureBytes;
}

}  // namespace mox::mediaio
