// Kivo palettes: applying a frame's palette update, the 16-bit colour tables for 5-5-5 and 5-6-5
// output, and colour remapping (making the decoder emit indices into another palette by rewriting
// the working colour values held in the trees).
//
// Ownership: this library (mox_kivo_palette) owns the palette arithmetic. The handle keeps the
// palette, the "palette changed" logic and the 16-bit table storage and calls these functions;
// KivoRemapColors in the public API validates its arguments and calls remap_colors().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kivo/video/kivo_video.hpp"

namespace mox::kivo {

// 256 entries of red, green, blue bytes.
using Palette = std::array<uint8_t, 768>;

struct PaletteUpdateResult {
  bool damaged = false;  // a copy ran past entry 255 or past the old palette, or the bytes ended
                         // before all 256 entries were filled (what was decoded is kept, the
                         // rest of the entries keep their previous colours)
  uint32_t bytes_used = 0;
};

// Applies one palette update (the bytes after the chunk's length byte) to `palette`, which holds
// the previous frame's palette on entry and the new one on return. Never reads outside `update`.
PaletteUpdateResult apply_palette_update(std::span<const uint8_t> update, Palette& palette);

// A 6-bit component as the 8-bit value the palette holds: (v << 2) | (v >> 4), in 8 bits.
inline uint8_t expand6(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | ((v & 0x3F) >> 4));
}

enum class Packing16 : uint8_t { k555, k565 };

// 5-5-5: red bits 10-14, green 5-9, blue 0-4 (top five bits of each component).
// 5-6-5: red bits 11-15 (top five), green 5-10 (top six), blue 0-4 (top five).
uint16_t pack16(uint8_t r, uint8_t g, uint8_t b, Packing16 p);
void build_color_table(const Palette& palette, Packing16 p, std::array<uint16_t, 256>& table);

// Target palette layout flags of KivoRemapColors.
inline constexpr uint32_t kRemap16BitSlots = 1;  // each component in a 16-bit slot (low byte read)
inline constexpr uint32_t kRemapSwapRedBlue = 2;
inline constexpr uint32_t kRemap4ByteEntries = 4;
inline constexpr uint32_t kRemapOffsetOne = 8;  // with 4-byte entries: r, g, b at bytes 1, 2, 3

// Bytes a target palette of `count` entries (clamped to 256) occupies in this layout.
size_t target_palette_bytes(uint32_t count, uint32_t layout_flags);

using ColorMap = std::array<uint8_t, 256>;

// The map from Kivo indices to target indices: the kept index maps to itself and is never chosen
// for another colour (kept >= 256: none); an entry j = i (or 0 when i >= count) with the same
// colour at 6-bit precision is taken at once; otherwise the nearest target entry by squared
// distance, searching from j and wrapping, first one met wins ties. `target` must hold
// target_palette_bytes(count, flags) bytes. With count 0 every index maps to itself.
ColorMap compute_color_map(const Palette& kivo, std::span<const uint8_t> target, uint32_t count,
                           uint32_t layout_flags, uint32_t kept);

// The palette indices the trees can produce: both bytes of every non-escape leaf of the
// mono-colour and full-block trees, and the colour of every solid block-type leaf.
std::array<bool, 256> used_colors(const TreeSet& trees);

// Applies a colour map to the trees: computes the used colours once (kept in the TreeSet), then
// rewrites working values from file values when a used colour moves, or when the trees were
// remapped before (restoring the file values where the map is the identity). Returns whether the
// trees were rewritten. The mono-map tree is never touched.
bool apply_color_map(TreeSet& trees, const ColorMap& map);

// compute_color_map + apply_color_map.
bool remap_colors(TreeSet& trees, const Palette& kivo, std::span<const uint8_t> target, uint32_t count,
                  uint32_t layout_flags, uint32_t kept);

}  // namespace mox::kivo
