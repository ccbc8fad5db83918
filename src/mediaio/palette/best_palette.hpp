// Computing the palette for the next run of frames of a palette source.
//
// The palette source is a GFile record (normally delivering 32-bit frames) whose `flags` carry the
// analysis mode (bits 0-2: 0 or 1 mode 0, n mode n - 1) and whose palette fields (first index,
// colour count already reduced by the reserved half, reserved half, palette mode, frames per
// palette) are those of the record the palette is for.
//
// What one palette leaves for the next lives in a PaletteCarry that the caller keeps beside the
// source for as long as the source is open (and resets with it).
#pragma once

#include <array>
#include <cstdint>

#include "mediaio/palette/colour_histogram.hpp"
#include "mediaio/palette/palette_layout.hpp"
#include "moxtools/gfile.h"

namespace mox::mediaio {

struct PaletteCarry {
  bool frame_pending = false;  // the source's current frame changed the palette: it starts the next run
  bool upper_half = false;     // the next palette starts at first + reserved
  std::array<uint8_t, 768> last_source_palette{};
};

// The frame the palette is for, and the frame adjustments handed to GFileGet on the source.
struct PaletteFrame {
  const uint8_t* previous = nullptr;  // the last delivered 8-bit frame, or null
  uint32_t width = 0, height = 0;
  size_t pitch = 0;
  FrameMargins margins;
  int32_t median = 0;
  uint32_t soften = 0;
  int32_t limit = 0, brightness = 100;
  float gamma = 1.0f;
  int32_t black = 0;
};

inline constexpr uint32_t kPaletteSourceEnded = 0x10000;

// Writes the palette's range (and the system colours unless the palette mode is 2) and returns
// the frames analysed, kPaletteSourceEnded when the source reached its end, or 0 when cancelled
// through a progress answer or when the source failed (the palette is then unchanged). `range`,
// when given, receives the entries the pixels are to be mapped to.
uint32_t BestPalette(GFile* source, PaletteCarry& carry, uint8_t* palette, const PaletteFrame& frame,
                     PaletteRange* range = nullptr);

}  // namespace mox::mediaio
