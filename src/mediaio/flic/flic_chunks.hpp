// Applies the sub-chunks of one Flic frame to the picture and palette they change.
//
// Every decoder reads only the chunk's own bytes and writes only inside the picture: a packet that
// runs past the chunk's data stops the chunk there (what was applied stays), and pixels that would
// land past the end of a row or below the last row are dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace mox::flic {

struct Canvas {
  uint32_t width = 0, height = 0;
  std::span<uint8_t> pixels;  // width x height palette indexes, rows top to bottom
  std::array<uint8_t, 768>* palette = nullptr;
};

// 6-bit palette components become 8-bit ones by repeating their top bits: (v << 2) | (v >> 4).
inline uint8_t Expand6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// One sub-chunk; `data` is what follows its 6-byte header, already cut to the frame's end.
// Returns true when the chunk changed the palette. Unknown types are passed over.
bool ApplyChunk(uint16_t type, std::span<const uint8_t> data, Canvas& c);

// Each decoder on its own (tests reach them directly).
void DecodeColor(std::span<const uint8_t> data, bool six_bit, std::array<uint8_t, 768>& palette);
void DecodeDeltaFlc(std::span<const uint8_t> data, Canvas& c);
void DecodeDeltaFli(std::span<const uint8_t> data, Canvas& c);
void DecodeByteRun(std::span<const uint8_t> data, Canvas& c);
void DecodeCopy(std::span<const uint8_t> data, Canvas& c);

}  // namespace mox::flic
