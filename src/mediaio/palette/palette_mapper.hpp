// Mapping frames to a palette range.
//
// Truecolour pixels go through a lookup table of 2^18 entries indexed by the 6-bit-per-channel
// colour, filled on demand: the entry is the first range entry with the least dR^2 + dG^2 + dB^2
// over 6-bit channel values (an exact match ends the search). 8-bit pixels go through a 256-entry
// table mapping source index i to the range entry k with the least 256 x (dR^2 + dG^2 + dB^2) +
// |i - k| over 8-bit channels, so an unchanged colour keeps its index.
//
// Use: SetPalette() after every palette change (it forgets the lookups), then MapTruecolour() or
// MapIndexed() per frame. The 8-bit table is rebuilt when the source palette differs from the
// one it was made for. One mapper per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

class PaletteMapper {
 public:
  PaletteMapper();

  // `palette` holds 256 RGB triplets; pixels map to entries first .. first + count - 1 (cut to 256;
  // an empty range maps everything to `first`).
  void SetPalette(const uint8_t* palette, uint32_t first, uint32_t count);

  // Blue, green, red, alpha pixels (width x height, `pitch` bytes per row) to indexes in `out`.
  void MapTruecolour(const uint8_t* bgra, uint32_t width, uint32_t height, size_t pitch, uint8_t* out,
                     size_t out_pitch);
  void MapTruecolour(const Picture& bgra, uint8_t* out, size_t out_pitch);
  // 8-bit indexes into `source_palette` (256 RGB triplets) to indexes of the palette.
  void MapIndexed(const uint8_t* indexes, uint32_t width, uint32_t height, size_t pitch,
                  const uint8_t* source_palette, uint8_t* out, size_t out_pitch);

  // One colour, through the lookup table.
  uint8_t Nearest(uint8_t r, uint8_t g, uint8_t b);
  // The 8-bit table for a source palette.
  const std::array<uint8_t, 256>& RemapTable(const uint8_t* source_palette);

 private:
  uint8_t Search6(uint32_t bin) const;

  std::array<uint8_t, 768> palette_{};
  uint32_t first_ = 0, count_ = 0;
  std::vector<uint16_t> lookup_;  // below 256: not yet known; else 256 + index
  bool remap_valid_ = false;
  std::array<uint8_t, 768> remap_source_{};
  std::array<uint8_t, 256> remap_{};
};

}  // namespace mox::mediaio
