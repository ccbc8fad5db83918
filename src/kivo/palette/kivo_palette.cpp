// Palette updates, 16-bit colour tables and colour remapping for Kivo files.
#include "kivo/palette/kivo_palette.hpp"

#include <algorithm>

namespace mox::kivo {

// Each control byte picks one of three steps: bit 7 keeps the next (c & 0x7F) + 1 entries as they
// were, bit 6 copies (c & 0x3F) + 1 old entries starting at the index in the following byte, and
// otherwise c and the next two bytes are 6-bit red, green and blue. For example, 0x83 keeps four
// entries, and 0x42 0x0A copies old entries 10 to 12 into the next three slots.
PaletteUpdateResult apply_palette_update(std::span<const uint8_t> update, Palette& palette) {
  PaletteUpdateResult res;
  // Copies read from this snapshot, not from `palette`, so a copy from an index below `filled`
  // still sees the old colours and not ones written earlier in this update.
  const Palette previous = palette;
  size_t in = 0;
  uint32_t filled = 0;
  auto copy_entry = [&](uint32_t from) {
    palette[3 * filled + 0] = previous[3 * from + 0];
    palette[3 * filled + 1] = previous[3 * from + 1];
    palette[3 * filled + 2] = previous[3 * from + 2];
    ++filled;
  };
  while (filled < 256) {
    if (in >= update.size()) {
      // The update ends before all entries are filled: the rest keep their colours.
      res.damaged = true;
      break;
    }
    const uint8_t c = update[in++];
    if (c & 0x80) {
      uint32_t n = (c & 0x7Fu) + 1;
      // Example: with 250 entries filled, 0x8F asks for 16 entries, so only 6 are kept and the
      // update is marked damaged.
      if (n > 256 - filled) {
        res.damaged = true;
        n = 256 - filled;
      }
      for (uint32_t i = 0; i < n; ++i) copy_entry(filled);
    } else if (c & 0x40) {
      if (in >= update.size()) {
        res.damaged = true;
        break;
      }
      const uint32_t s = update[in++];
      uint32_t n = (c & 0x3Fu) + 1;
      // A copy may neither run past entry 255 nor read past the old palette's last entry.
      if (n > 256 - filled || n > 256 - s) {
        res.damaged = true;
        n = std::min(256 - filled, 256 - s);
      }
      for (uint32_t i = 0; i < n; ++i) copy_entry(s + i);
    } else {
      // `in` is at most update.size() here because it was checked before the control byte was
      // read, so this subtraction cannot wrap.
      if (update.size() - in < 2) {
        res.damaged = true;
        break;
      }
      palette[3 * filled + 0] = expand6(c);
      palette[3 * filled + 1] = expand6(update[in]);
      palette[3 * filled + 2] = expand6(update[in + 1]);
      in += 2;
      ++filled;
    }
  }
  // Counts every control and operand byte consumed, including those read before a damaged stop.
  res.bytes_used = static_cast<uint32_t>(in);
  return res;
}

// Keeps the top bits of each component. Example: r=0xFF, g=0x80, b=0x00 gives 0xFC00 in 5-6-5 and
// 0x7E00 in 5-5-5, where bit 15 stays 0.
uint16_t pack16(uint8_t r, uint8_t g, uint8_t b, Packing16 p) {
  if (p == Packing16::k565) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  }
  return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

void build_color_table(const Palette& palette, Packing16 p, std::array<uint16_t, 256>& table) {
  for (int i = 0; i < 256; ++i) table[i] = pack16(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], p);
}

namespace {

// Byte offsets of one target palette entry and of its red, green and blue within it.
struct Layout {
  size_t entry = 3;
  size_t r = 0, g = 1, b = 2;
};

// Red and blue are swapped before the 16-bit doubling. Example: flags 4|8|2 give entry 4 with r=3,
// g=2, b=1, and adding flag 1 makes them 8, 6, 4, 2.
Layout layout_of(uint32_t flags) {
  Layout l;
  if (flags & kRemap4ByteEntries) {
    l.entry = 4;
    if (flags & kRemapOffsetOne) l.r = 1, l.g = 2, l.b = 3;
  }
  if (flags & kRemapSwapRedBlue) std::swap(l.r, l.b);
  if (flags & kRemap16BitSlots) {
    l.entry *= 2;
    l.r *= 2;
    l.g *= 2;
    l.b *= 2;
  }
  return l;
}

}  // namespace

// Example: count 300 with 4-byte entries gives 256 * 4 = 1024 bytes.
size_t target_palette_bytes(uint32_t count, uint32_t layout_flags) {
  return size_t{std::min<uint32_t>(count, 256)} * layout_of(layout_flags).entry;
}

ColorMap compute_color_map(const Palette& kivo, std::span<const uint8_t> target, uint32_t count,
                           uint32_t layout_flags, uint32_t kept) {
  ColorMap map{};
  // The identity map is what the early return for an empty target gives back.
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  count = std::min<uint32_t>(count, 256);
  const Layout l = layout_of(layout_flags);
  // Never read past what the caller gave: a short target counts only its whole entries.
  count = std::min<uint32_t>(count, static_cast<uint32_t>(target.size() / l.entry));
  if (count == 0) return map;
  std::array<int, 256> tr{}, tg{}, tb{};
  for (uint32_t j = 0; j < count; ++j) {
    tr[j] = target[j * l.entry + l.r];
    tg[j] = target[j * l.entry + l.g];
    tb[j] = target[j * l.entry + l.b];
  }
  for (uint32_t i = 0; i < 256; ++i) {
    if (i == kept) {
      map[i] = static_cast<uint8_t>(i);
      continue;
    }
    const int r = kivo[3 * i], g = kivo[3 * i + 1], b = kivo[3 * i + 2];
    // j is always below count here, because count is at least 1 past the early return.
    const uint32_t j = i < count ? i : 0;
    // This compares only the top six bits. Example: Kivo red 0x83 and target red 0x80 both give 32
    // and count as equal.
    if (j != kept && (tr[j] >> 2) == (r >> 2) && (tg[j] >> 2) == (g >> 2) && (tb[j] >> 2) == (b >> 2)) {
      map[i] = static_cast<uint8_t>(j);
      continue;
    }
    int best = -1;
    uint32_t best_j = j;
    // The search starts at j and wraps, so ties go to j or the first entry after it. A distance of
    // 0 ends the search at once; the largest distance, 3 * 255 * 255, fits in int.
    for (uint32_t n = 0; n < count; ++n) {
      const uint32_t e = (j + n) % count;
      if (e == kept) continue;
      const int dr = r - tr[e], dg = g - tg[e], db = b - tb[e];
      const int d = dr * dr + dg * dg + db * db;
      if (best < 0 || d < best) {
        best = d;
        best_j = e;
        if (d == 0) break;
      }
    }
    map[i] = static_cast<uint8_t>(best_j);
  }
  return map;
}

// Mono-colour and full-block leaves carry two colours, one per byte. Block-type leaves carry a
// colour in the high byte only when their low two bits equal kSolid.
std::array<bool, 256> used_colors(const TreeSet& trees) {
  std::array<bool, 256> used{};
  for (int kind : {kMonoColorTree, kFullTree}) {
    const ValueTree& t = trees.trees[kind];
    for (size_t i = 0; i < t.regular_leaf_count(); ++i) {
      used[t.file_value(i) & 0xFF] = true;
      used[t.file_value(i) >> 8] = true;
    }
  }
  const ValueTree& t = trees.trees[kTypeTree];
  for (size_t i = 0; i < t.regular_leaf_count(); ++i) {
    if ((t.file_value(i) & 3) == kSolid) used[t.file_value(i) >> 8] = true;
  }
  return used;
}

bool apply_color_map(TreeSet& trees, const ColorMap& map) {
  // The used-colour set is built from file values, so it is computed once and cached in the
  // TreeSet.
  if (!trees.used_colors_known) {
    trees.used_colors = used_colors(trees);
    trees.used_colors_known = true;
  }
  bool moves = false;
  for (int i = 0; i < 256; ++i) {
    if (trees.used_colors[i] && map[i] != i) moves = true;
  }
  // Nothing moves and the working values still equal the file values, so the trees are left alone.
  if (!moves && !trees.remapped) return false;
  for (int kind : {kMonoColorTree, kFullTree}) {
    ValueTree& t = trees.trees[kind];
    for (size_t i = 0; i < t.regular_leaf_count(); ++i) {
      const uint16_t v = t.file_value(i);
      // New values are always built from file values, not working values, so successive maps do
      // not compound.
      t.set_working_value(i, static_cast<uint16_t>(map[v & 0xFF] | (map[v >> 8] << 8)));
    }
    // Example: map[0] = 5 gives 0x0505.
    t.set_cache_reset_value(static_cast<uint16_t>(map[0] * 0x0101u));
    t.refresh_marker();
  }
  ValueTree& t = trees.trees[kTypeTree];
  for (size_t i = 0; i < t.regular_leaf_count(); ++i) {
    const uint16_t v = t.file_value(i);
    // Only the colour byte is mapped; the low byte, with its type bits, is kept.
    if ((v & 3) == kSolid) t.set_working_value(i, static_cast<uint16_t>((v & 0xFF) | (map[v >> 8] << 8)));
  }
  t.refresh_marker();
  // This records whether the working values now differ from the file values, so a later identity
  // map still runs one pass that restores them.
  trees.remapped = moves;
  return true;
}

bool remap_colors(TreeSet& trees, const Palette& kivo, std::span<const uint8_t> target, uint32_t count,
                  uint32_t layout_flags, uint32_t kept) {
  return apply_color_map(trees, compute_color_map(kivo, target, count, layout_flags, kept));
}

}  // namespace mox::kivo
