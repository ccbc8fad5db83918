// Test writers for still pictures: bitmaps, Targa, Paintbrush and RLA files made from a known
// picture, in memory, in the variants their readers must load.
//
// Known pictures
//   IndexedPattern(w, h, colours, channel_bits, seed): indexes below `colours`, a palette whose first
//     `colours` entries differ (each channel a `channel_bits`-bit value widened to 8 bits, the rest
//     black); rows of runs, rows of noise and rows with spans of index 0 (for coders that skip).
//   ColourPattern(w, h, bits, seed): 32-bit picture whose red, green, blue and alpha are
//     `bits[0..3]`-bit values widened to 8 bits (rounded, as readers widen); bits[3] == 0 gives an
//     opaque picture without alpha. Same row kinds as above.
//   A writer stores each channel as round(v * max / 255), so a known picture comes back exactly.
//
// Writers (each returns the whole file)
//   WriteBmp: 1/4/8-bit indexes (uncompressed or run-length, optionally skipping spans of index 0
//     with moves and line ends), 16/24/32-bit colour (plain or with the given bit masks; a nonzero
//     alpha mask makes 32-bit pixels carry alpha), the 12, 40, 56, 108 or 124-byte header, rows
//     bottom-up or top-down; `palette_entries` writes a shorter palette (the colour-used count).
//   WriteTga: types 1, 2, 3, 9, 10, 11; 8-bit indexes (the map's entries of `map_bits`, starting at
//     `map_first`) or grey levels (the picture's indexes), 15/16/24/32-bit colour; alpha bits; the
//     origin at the top and/or the right; an identification field; run-length packets that cross
//     rows.
//   WritePcx: `bits` per plane times `planes` (8x1 with the palette trailer, 8x3, 8x4, 1x1..4, 2x1,
//     4x1 with the header palette), uncompressed or run-length, extra line bytes, runs crossing lines.
//   WriteRla: the 740-byte header with the active window at (left, bottom), the row table, rows
//     bottom-up (or top-down, with the window's top below its bottom), colour channels and an
//     optional matte channel, each run-length coded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::test {

mediaio::Picture IndexedPattern(uint32_t w, uint32_t h, uint32_t colours, uint32_t channel_bits = 8,
                                uint32_t seed = 1);
mediaio::Picture ColourPattern(uint32_t w, uint32_t h, std::array<uint32_t, 4> bits, uint32_t seed = 1);

enum class BmpCoding { kPlain, kRle, kBitFields };

struct BmpSpec {
  uint32_t bits = 24;
  BmpCoding coding = BmpCoding::kPlain;
  uint32_t header_bytes = 40;
  bool top_down = false;
  bool rle_skips = false;
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha for kBitFields
  uint32_t palette_entries = 0;     // 0: all 2^bits
};
std::vector<uint8_t> WriteBmp(const mediaio::Picture& pic, const BmpSpec& spec);

struct TgaSpec {
  uint32_t type = 2;
  uint32_t depth = 24;
  uint32_t map_bits = 24;
  uint32_t map_first = 0;
  uint32_t alpha_bits = 0;
  bool top_origin = false, right_origin = false;
  uint32_t id_bytes = 0;
};
std::vector<uint8_t> WriteTga(const mediaio::Picture& pic, const TgaSpec& spec);

struct PcxSpec {
  uint32_t bits = 8, planes = 1;
  bool rle = true;
  uint32_t extra_line_bytes = 0;
  bool runs_cross_lines = false;
  uint16_t x0 = 0, y0 = 0;
};
std::vector<uint8_t> WritePcx(const mediaio::Picture& pic, const PcxSpec& spec);

struct RlaSpec {
  bool matte = false;
  bool top_down = false;
  int16_t left = 0, bottom = 0;
};
std::vector<uint8_t> WriteRla(const mediaio::Picture& pic, const RlaSpec& spec);

}  // namespace mox::test
