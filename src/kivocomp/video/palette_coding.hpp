// Kivo palettes on the writing side: 8-bit components to the 6-bit values the file stores, and the
// update that leads from one stored palette to the next.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mox::kivocomp::video {

using StoredPalette = std::array<uint8_t, 768>;

// Each component to the nearest value a palette entry can hold ((v << 2) | (v >> 4) for 6-bit v).
StoredPalette store_palette(const uint8_t* palette768);

// The update bytes (after the chunk's length byte) turning `prev` into `next`, both stored
// palettes: runs of unchanged entries, copies of runs found elsewhere in `prev`, new entries.
// At most 768 bytes.
std::vector<uint8_t> palette_update(const StoredPalette& prev, const StoredPalette& next);

}  // namespace mox::kivocomp::video
