// Fuzz target: a whole Kivo file from hostile bytes through the format parser, the tree builder,
// the palette updates and the frame decoder, in 8-bit, 16-bit doubled bottom-up and interlaced
// layouts with both bit readers (which must give identical pictures), plus one colour remap. Large pictures
// are skipped to keep each input fast; frames are cut at the end of the input as a reader of a truncated file
// would.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "kivo/palette/kivo_palette.hpp"
#include "kivo/video/kivo_video.hpp"

using namespace mox::kivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  Header h;
  if (parse_header(in, h) != Error::kNone) return 0;
  if (h.block_count() > 64 * 64) return 0;
  FrameTables t;
  if (parse_tables(h, in.subspan(kHeaderBytes), t) != Error::kNone) return 0;
  const uint64_t tree_at = tree_block_offset(h);
  if (tree_at > size) return 0;
  const auto tree_block = in.subspan(tree_at, std::min<uint64_t>(h.tree_block_size, size - tree_at));
  TreeSet trees;
  if (build_trees(tree_block, h, trees) != Error::kNone) return 0;

  const uint32_t w = h.width, hs = h.height;
  Picture8 pic(w, hs), twin(w, hs);
  std::vector<uint8_t> wide(size_t{w} * 2 * hs * 2);
  std::vector<uint8_t> map(change_map_bytes(h.block_count()));
  std::array<uint16_t, 256> colors{};
  Palette palette{};
  const uint64_t data_at = frame_data_offset(h);
  for (size_t i = 0; i < t.count() && i < 12; ++i) {
    const uint64_t at = data_at + t.frame_offset(i);
    if (at >= size) break;
    const auto frame = in.subspan(at, std::min<uint64_t>(t.frame_size(i), size - at));
    const FrameChunks c = split_frame(frame, t.types[i]);
    if (c.has_palette) apply_palette_update(c.palette, palette);
    build_color_table(palette, (i & 1) ? Packing16::k565 : Packing16::k555, colors);
    // Both bit readers must agree exactly (the trees' caches are reset by each decode).
    const FrameResult r64 =
        decode_frame_with(BitReaderKind::kWord64, c.video, trees, h.variant, pic.target());
    const FrameResult r32 =
        decode_frame_with(BitReaderKind::kWord32, c.video, trees, h.variant, twin.target());
    if (r64.damaged != r32.damaged || r64.blocks_done != r32.blocks_done || pic.pixels != twin.pixels ||
        pic.change_map != twin.change_map) {
      __builtin_trap();
    }
    // 16-bit, doubled, bottom-up.
    const ptrdiff_t pitch = ptrdiff_t{w} * 2;
    OutputTarget o =
        output_over(wide.data() + pitch * (2 * hs - 1), -pitch, true, w / 4, hs / 4, 2, colors.data(), map);
    decode_frame_with(BitReaderKind::kWord32, c.video, trees, h.variant, o);
    // 8-bit interlaced.
    o = output_over(wide.data(), 2 * ptrdiff_t{w}, false, w / 4, hs / 4, 1, nullptr, map);
    decode_frame_with(BitReaderKind::kWord64, c.video, trees, h.variant, o);
    if (i == 1) {
      std::vector<uint8_t> target(palette.rbegin(), palette.rend());
      remap_colors(trees, palette, target, 256, 0, 7);
    }
  }
  return 0;
}
