/*
 * Maps frames to a palette range through two caches: a lazily filled lookup per 6-bit colour, and
 * a 256-entry remap table for 8-bit sources. SetPalette copies the palette, clamps the range and
 * invalidates both caches, so mapping after a palette change needs it first. RemapTable rebuilds
 * only when the source palette bytes differ from the last ones.
 */
#include "mediaio/palette/palette_mapper.hpp"

#include <algorithm>
#include <cstring>

#include "mediaio/palette/colour_histogram.hpp"
#include "mediaio/palette/square_table.hpp"

namespace mox::mediaio {

PaletteMapper::PaletteMapper() : lookup_(kColourBins, 0) {}

void PaletteMapper::SetPalette(const uint8_t* palette, uint32_t first, uint32_t count) {
  std::memcpy(palette_.data(), palette, 768);
  // Clamping keeps every loop inside the 768 bytes. With count 0 the searches return first_.
  first_ = std::min<uint32_t>(first, 255);
  count_ = std::min<uint32_t>(count, 256 - first_);
  // Zero means unknown. The 256 offset in stored entries lets index 0 be a valid answer.
  std::fill(lookup_.begin(), lookup_.end(), 0);
  remap_valid_ = false;
}

uint8_t PaletteMapper::Search6(uint32_t bin) const {
  const uint32_t r = BinRed(bin), g = BinGreen(bin), b = BinBlue(bin);
  uint32_t best = first_, best_d = UINT32_MAX;
  for (uint32_t k = first_; k < first_ + count_; ++k) {
    const uint8_t* p = &palette_[3 * k];
    // Distances are in 6-bit units, with the palette channels shifted right by 2. Entry (40, 80,
    // 120) becomes (10, 20, 30) and matches bin (10, 20, 30) with d 0.
    const uint32_t d = SquaredDifference6(r, p[0] >> 2) + SquaredDifference6(g, p[1] >> 2) +
                       SquaredDifference6(b, p[2] >> 2);
    // Strict less-than keeps the lowest entry among equal distances.
    if (d < best_d) {
      best_d = d;
      best = k;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

uint8_t PaletteMapper::Nearest(uint8_t r, uint8_t g, uint8_t b) {
  // Shares the cache with MapTruecolour.
  uint16_t& e = lookup_[ColourBin(r, g, b)];
  if (e < 256) e = static_cast<uint16_t>(256 + Search6(ColourBin(r, g, b)));
  return static_cast<uint8_t>(e - 256);
}

void PaletteMapper::MapTruecolour(const uint8_t* bgra, uint32_t width, uint32_t height, size_t pitch, uint8_t* out,
                                  size_t out_pitch) {
  uint16_t* lookup = lookup_.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* px = bgra + y * pitch;
    uint8_t* o = out + y * out_pitch;
    for (uint32_t x = 0; x < width; ++x, px += 4) {
      const uint32_t bin = ColourBin(px[2], px[1], px[0]);
      uint16_t e = lookup[bin];
      // An entry found here is kept until the next SetPalette.
      if (e < 256) lookup[bin] = e = static_cast<uint16_t>(256 + Search6(bin));
      o[x] = static_cast<uint8_t>(e - 256);
    }
  }
}

void PaletteMapper::MapTruecolour(const Picture& bgra, uint8_t* out, size_t out_pitch) {
  // An indexed picture, or a buffer shorter than pitch x height, leaves `out` untouched.
  if (bgra.indexed || bgra.pixels.size() < size_t{bgra.pitch()} * bgra.height) return;
  MapTruecolour(bgra.pixels.data(), bgra.width, bgra.height, bgra.pitch(), out, out_pitch);
}

const std::array<uint8_t, 256>& PaletteMapper::RemapTable(const uint8_t* source_palette) {
  // Reused only while valid, which SetPalette clears, and only when all 768 bytes of the source
  // palette match.
  if (remap_valid_ && std::memcmp(remap_source_.data(), source_palette, 768) == 0) return remap_;
  std::memcpy(remap_source_.data(), source_palette, 768);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* s = source_palette + 3 * i;
    uint32_t best = first_, best_cost = UINT32_MAX;
    for (uint32_t k = first_; k < first_ + count_; ++k) {
      const uint8_t* p = &palette_[3 * k];
      const int32_t dr = s[0] - p[0], dg = s[1] - p[1], db = s[2] - p[2];
      // The index distance is at most 255, below the 256 that one unit of colour distance adds. It
      // therefore only breaks ties. Example: source index 12 and entries 12 and 40 with the same
      // colour give costs 0 and 28, and 12 wins. The largest cost, 256 x 195075, fits 32 bits.
      const uint32_t cost = 256 * static_cast<uint32_t>(dr * dr + dg * dg + db * db) + (i > k ? i - k : k - i);
      if (cost < best_cost) {
        best_cost = cost;
        best = k;
        if (cost == 0) break;  // the same colour at the same index
      }
    }
    remap_[i] = static_cast<uint8_t>(best);
  }
  remap_valid_ = true;
  return remap_;
}

void PaletteMapper::MapIndexed(const uint8_t* indexes, uint32_t width, uint32_t height, size_t pitch,
                               const uint8_t* source_palette, uint8_t* out, size_t out_pitch) {
  // The table stays valid for the whole frame because the mapping loop below calls nothing that
  // changes it.
  const std::array<uint8_t, 256>& table = RemapTable(source_palette);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = indexes + y * pitch;
    uint8_t* o = out + y * out_pitch;
    for (uint32_t x = 0; x < width; ++x) o[x] = table[in[x]];
  }
}

}  // namespace mox::mediaio
