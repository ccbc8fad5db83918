// What the library-backed still readers share: the file they read from, the details of a
// palettised picture that the picture itself cannot carry, and the error text.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// Transparency of a palettised still, which an 8-bit picture has no room for.
struct StillDetail {
  int32_t transparent_index = -1;          // the palette entry drawn transparent (GIF), else -1
  uint32_t palette_alpha_count = 0;        // entries of palette_alpha the file gives (PNG "tRNS")
  std::array<uint8_t, 256> palette_alpha;  // alpha per palette entry (0xFF beyond the count)
  StillDetail() { palette_alpha.fill(0xFF); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using StillFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `name` for reading; null when it cannot be opened.
StillFile OpenStill(const std::string& name);

// Sets `*error` (may be null) to "<name>: <problem>".
void SetStillError(std::string* error, const std::string& name, const std::string& problem);

// Fills entries 0..levels-1 of the palette with an even grey ramp from black to white (or white to
// black when `inverted`); the rest stay black.
void GreyRamp(uint32_t levels, bool inverted, std::array<uint8_t, 768>* palette);

// True when a picture of this size may be made (both sides 1..kMaxPictureSide, and the 32-bit
// frame below kMaxPictureBytes).
bool StillSizeAllowed(uint64_t width, uint64_t height);

}  // namespace mox::mediaio
