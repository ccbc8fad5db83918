// Where a palette's new colours go: the range of entries, the system colours some of its entries
// keep, and the index usage of the last frame that the reordering weighs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mediaio/palette/colour_histogram.hpp"

namespace mox::mediaio {

// The 20 static system colours, RGB: entries 0-9, then entries 246-255.
extern const std::array<uint8_t, 60> kSystemColours;
inline constexpr uint32_t kSystemLow = 10;    // entries 0..9
inline constexpr uint32_t kSystemHigh = 246;  // entries 246..255

// Writes the 20 system colours into entries 0-9 and 246-255 of a 256-entry RGB palette.
void WriteSystemColours(uint8_t* palette);

struct PaletteRange {
  uint32_t first = 0, count = 0;        // the entries pixels are mapped to
  uint32_t kept_low = 0, kept_high = 0;  // entries at its start and end that hold system colours
  uint32_t free_first() const { return first + kept_low; }
  uint32_t free_count() const { return count - kept_low - kept_high; }
};

// The range of one palette: `count` entries from `first`, or from first + reserved for the upper
// of two alternating halves, cut to the 256 entries; with system colours the entries below 10 and
// above 245 inside it are kept for them.
PaletteRange PlanRange(int32_t first, int32_t count, int32_t reserved, bool upper_half, bool system_colours);

// How often each index occurs in an 8-bit frame, its margins left out.
std::array<uint64_t, 256> CountIndexUsage(const uint8_t* frame, uint32_t width, uint32_t height, size_t pitch,
                                          FrameMargins margins);

}  // namespace mox::mediaio
