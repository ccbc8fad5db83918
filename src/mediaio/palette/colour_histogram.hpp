// Colour counts at 6 bits per channel: one counter per colour, 2^18 of them, for the frames that
// share one palette.
#pragma once

#include <cstdint>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

inline constexpr uint32_t kColourBins = uint32_t{1} << 18;

// The bin of an 8-bit colour: (R >> 2) << 12 | (G >> 2) << 6 | (B >> 2).
constexpr uint32_t ColourBin(uint32_t r, uint32_t g, uint32_t b) {
  return (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2);
}
constexpr uint32_t BinRed(uint32_t bin) { return bin >> 12; }
constexpr uint32_t BinGreen(uint32_t bin) { return (bin >> 6) & 63; }
constexpr uint32_t BinBlue(uint32_t bin) { return bin & 63; }

// Borders of a frame that are not picture: their pixels count as black.
struct FrameMargins {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

class ColourHistogram {
 public:
  ColourHistogram() : counts_(kColourBins, 0) {}

  // A frame of width x height pixels, `pitch` bytes per row: 32-bit blue, green, red, alpha pixels,
  // or 8-bit indexes into `palette` (256 RGB triplets). The margins count as black pixels.
  void AddBgra(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch, FrameMargins margins = {});
  void AddIndexed(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch, const uint8_t* palette,
                  FrameMargins margins = {});
  void AddPicture(const Picture& p, FrameMargins margins = {});
  void Add(uint32_t bin, uint64_t count);

  void Clear(uint32_t bin) { counts_[bin] = 0; }
  uint64_t count(uint32_t bin) const { return counts_[bin]; }
  uint64_t total() const { return total_; }
  const std::vector<uint64_t>& counts() const { return counts_; }

 private:
  // Keeps the sums of the quantiser far inside 64 bits: past this many pixels every counter is
  // halved (a used colour keeps at least 1).
  static constexpr uint64_t kTotalLimit = uint64_t{1} << 40;
  void Bound();

  std::vector<uint64_t> counts_;
  uint64_t total_ = 0;
};

}  // namespace mox::mediaio
