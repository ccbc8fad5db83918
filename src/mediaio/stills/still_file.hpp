// Pieces every still reader of this directory shares: whole-file and header reads, big-endian
// fields, channel widening and the error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio::stills {

// Bytes a still file may hold at most: more than any picture within the limits needs, even
// run-length coded at its worst.
inline constexpr uint64_t kMaxStillFileBytes = kMaxPictureBytes;

// Reads the whole file; false with a reason when it cannot be opened or read, or is too large.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>* bytes, std::string* error);
// Reads the first `n` bytes (fewer when the file is shorter); false when it cannot be opened.
bool ReadFileHead(const std::string& name, size_t n, std::vector<uint8_t>* bytes);

inline bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

inline uint32_t load_be16(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A channel value of 0..max widened to 0..255, rounded to nearest (max > 0).
inline uint8_t Widen(uint64_t v, uint64_t max) {
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Sets one 32-bit pixel of a picture (x, y inside it).
inline void PutBgra(Picture* p, uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  uint8_t* d = p->pixels.data() + (static_cast<size_t>(y) * p->width + x) * 4;
  d[0] = b;
  d[1] = g;
  d[2] = r;
  d[3] = a;
}

// Fills the palette with a grey ramp over `entries` (2..256) levels, the rest black.
void GreyPalette(Picture* p, uint32_t entries);

}  // namespace mox::mediaio::stills
