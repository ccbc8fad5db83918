// Kivo Huffman value trees and video frame decoding.
//
// A file carries four value trees (mono-map, mono-colour, full-block, block-type), built once at
// open by build_trees(). Each frame's video data is one bit stream of block-type codes describing
// runs of 4x4 blocks in raster order; decode_frame() turns it into pixels in the caller's output
// buffer and fills the change map (one byte per 16 blocks, 1 = something written, then a 0 byte
// after the last marked position).
//
// Ownership: this library (mox_kivo_video) owns the trees and the decoder. The handle code
// (opening, buffering) builds a TreeSet and calls decode_frame(); the output description
// (OutputTarget) is filled by the buffer/blitting code from the caller's buffer; the palette
// library (mox_kivo_palette) rewrites the trees' working colour values for remapping.
//
// Tree storage: every tree is one array of 4-byte node slots in pre-order. An inner node holds
// the tree's marker in its low 16 bits (the smallest 16-bit number no ordinary leaf of that tree
// emits) and in its high 16 bits the number k of inner nodes of its first subtree, so its first
// child is the next slot and its second child sits 2k + 2 slots further on. A leaf holds its
// 16-bit working value in both halves. Three more slots after the tree hold the recently-used
// value cache last[0..2]; escape leaves resolve to those slots, so decoding an escape costs
// nothing extra. A lookup table indexed by the next 12 bits (10 for the block-type tree) gives
// the bits used and the leaf reached (its working value, or the cache slot of an escape leaf);
// codes longer than that go through a second table of up to 8 bits, and only codes longer than
// both walk on bit by bit. A cache slot is never taken for an inner node, whatever value it holds
// (the marker test applies to tree slots only). The marker is chosen per tree: the escape value 0
// is never an ordinary leaf's value, so a free number always exists.
//
// Damage: decode_frame() never reads outside the video bytes and never writes outside the
// output buffer span. When the bits run out, a tree needed is absent, or the output description
// does not fit its buffer, decoding stops at that block and the result says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kivo/format/kivo_format.hpp"

namespace mox::kivo {

// Run lengths indexed by bits 2..7 of a block-type code.
inline constexpr std::array<uint16_t, 64> kRunLengths = [] {
  std::array<uint16_t, 64> t{};
  for (int i = 0; i < 59; ++i) t[i] = static_cast<uint16_t>(i + 1);
  t[59] = 128;
  t[60] = 256;
  t[61] = 512;
  t[62] = 1024;
  t[63] = 2048;
  return t;
}();

enum BlockType : uint8_t { kTwoColor = 0, kFullBlock = 1, kUnchanged = 2, kSolid = 3 };

// KVO4 full-block run modes (bit 1 = double; bits 0,1 = half; bits 0,0 = normal).
enum class FullMode : uint8_t { kNormal, kDouble, kHalf };

class ValueTree {
 public:
  bool present() const { return present_; }
  // Escape values as read from the file.
  const std::array<uint16_t, 3>& escapes() const { return escapes_; }
  uint32_t leaf_count() const { return leaf_count_; }
  // Whether any leaf is an escape leaf; without one the cache is never read while decoding.
  bool has_escape_leaves() const { return leaf_count_ > leaf_slots_.size(); }

  // Recently-used value cache.
  uint16_t last(int k) const { return halves_[2 * cache_ + k]; }
  void reset_cache();  // every entry = reset value (0 unless remapped)
  uint16_t cache_reset_value() const { return reset_value_; }
  void set_cache_reset_value(uint16_t v) { reset_value_ = v; }

  // Regular (non-escape) leaves: their file values, and their working values (what the decoder
  // emits). Remapping changes working values only.
  size_t regular_leaf_count() const { return leaf_slots_.size(); }
  uint16_t file_value(size_t i) const { return file_values_[i]; }
  void set_working_value(size_t i, uint16_t v) { set_node(leaf_slots_[i], uint32_t{v} * 0x10001u); }
  // Recomputes the inner-node marker and the lookup table after working values changed (called by
  // remapping).
  void refresh_marker();
  uint16_t marker() const { return marker_; }

  // Reference decoder for tests: walks bit by bit from the root, applies the escape/cache rule.
  // `next_bit` returns the next bit of the stream.
  template <class NextBit>
  uint16_t decode_slow(NextBit&& next_bit);

  // For the decoder's inner loop. Node slot i is the 16-bit pair halves()[2i], halves()[2i + 1]
  // (a leaf: its value twice; an inner node: the marker, then k). The cache is the four 16-bit
  // entries from halves()[2 * cache_index()]: last[0], last[1], last[2], 0.
  const uint32_t* lut() const { return lut_.data(); }
  uint16_t* halves() { return halves_.data(); }
  const uint8_t* escape_of() const { return escape_of_.data(); }
  uint32_t cache_index() const { return cache_; }
  unsigned lut_bits() const { return lut_bits_; }
  uint32_t node(uint32_t i) const { return uint32_t{halves_[2 * i]} | (uint32_t{halves_[2 * i + 1]} << 16); }

 private:
  friend class TreeBuilder;

  void set_node(uint32_t i, uint32_t v) {
    halves_[2 * i] = static_cast<uint16_t>(v);
    halves_[2 * i + 1] = static_cast<uint16_t>(v >> 16);
  }
  void build_lut();

  bool present_ = false;
  std::array<uint16_t, 3> escapes_{};
  uint32_t leaf_count_ = 0;
  uint16_t marker_ = 0;
  uint16_t reset_value_ = 0;
  uint8_t lut_bits_ = 12;
  uint32_t cache_ = 0;  // node index of the cache (two node slots: 4 halves)
  std::vector<uint16_t> halves_ = std::vector<uint16_t>(4, 0);  // node slots in pre-order, then the cache
  std::vector<uint8_t> escape_of_;    // per tree slot: 0, or 1 + k for escape leaf k
  std::vector<uint32_t> lut_;         // see build_lut()
  std::vector<uint32_t> leaf_slots_;  // slot of each regular leaf, ascending
  std::vector<uint16_t> file_values_;
};

enum TreeKind : int { kMonoMapTree = 0, kMonoColorTree = 1, kFullTree = 2, kTypeTree = 3 };

struct TreeSet {
  std::array<ValueTree, 4> trees;  // indexed by TreeKind, file order

  ValueTree& mono_map() { return trees[kMonoMapTree]; }
  ValueTree& mono_color() { return trees[kMonoColorTree]; }
  ValueTree& full() { return trees[kFullTree]; }
  ValueTree& type() { return trees[kTypeTree]; }
  void reset_caches() {
    for (auto& t : trees) t.reset_cache();
  }

  // Remapping state (kept here so that it lives as long as the trees; see kivo_palette.hpp).
  bool used_colors_known = false;
  std::array<bool, 256> used_colors{};
  bool remapped = false;
};

// Reads the four trees from the tree block (the block's bytes, padding included) and checks each
// against its node-memory size in the header. Errors: kBadTree (malformed, more than 65536
// leaves in a value tree or 256 in a byte tree, bits past the block), kTreeMemoryTooSmall.
Error build_trees(std::span<const uint8_t> tree_block, const Header& h, TreeSet& out);

// Where decode_frame() writes. Filled from the caller's buffer description.
struct OutputTarget {
  std::span<uint8_t> buffer;           // the whole caller buffer (every write is checked against it once
                                       // per frame)
  ptrdiff_t origin = 0;                // byte offset in `buffer` of the picture's top-left pixel
  ptrdiff_t line_step = 0;             // bytes from one output line to the next: the pitch, twice the
                                       // pitch for interlaced files, negative for bottom-up buffers
  uint32_t blocks_per_row = 0;         // width / 4
  uint32_t block_rows = 0;             // stored lines / 4
  uint8_t bytes_per_pixel = 1;         // 1: palette index; 2: 16-bit colour through colors16
  bool doubled = false;                // every stored line written to two consecutive output lines
  const uint16_t* colors16 = nullptr;  // 256 entries, needed when bytes_per_pixel is 2
  std::span<uint8_t> change_map;       // at least change_map_bytes(blocks) bytes
};

// An OutputTarget over memory the caller has already checked (for example a buffer description
// validated when it was set): `top_left` is the picture's first pixel, `line_step` as above. The
// span covers exactly the bytes the decoder may write.
OutputTarget output_over(uint8_t* top_left, ptrdiff_t line_step, bool doubled, uint32_t blocks_per_row,
                         uint32_t block_rows, uint8_t bytes_per_pixel, const uint16_t* colors16,
                         std::span<uint8_t> change_map);

// Change map size for a picture of `blocks` blocks: one byte per 16 blocks, plus the 0 byte.
inline size_t change_map_bytes(uint32_t blocks) {
  return (size_t{blocks} + 15) / 16 + 1;
}

struct FrameResult {
  bool damaged = false;      // stopped early: bits ran out, a needed tree is absent, or the
                             // output description does not fit its buffer
  bool bad_output = false;   // (the last case: nothing was decoded)
  uint32_t blocks_done = 0;  // blocks covered by complete runs or blocks (written or unchanged)
  bool changed = false;      // some block was written
};

// Decodes one frame's video data into `out`. The trees' caches are reset first. The frame
// stops at the last block of the picture; bits beyond it are ignored.
// Uses the 64-bit bit reader unless SIMD is switched off through the CPU mask, in which case the
// 32-bit reader (same results) runs. The handle passes the library's own switch (KivoDisableMmx)
// through decode_frame_with().
FrameResult decode_frame(std::span<const uint8_t> video, TreeSet& trees, Variant variant,
                         const OutputTarget& out);

// The same with an explicit reader choice (tests compare both).
enum class BitReaderKind : uint8_t { kWord32, kWord64 };
FrameResult decode_frame_with(BitReaderKind reader, std::span<const uint8_t> video, TreeSet& trees,
                              Variant variant, const OutputTarget& out);

// An 8-bit picture that owns its pixels and change map, for callers that want the plain picture
// (tests, tools, benchmarks).
struct Picture8 {
  uint32_t width = 0, height = 0;  // stored size
  std::vector<uint8_t> pixels;     // width x height, pitch = width
  std::vector<uint8_t> change_map;

  Picture8() = default;
  Picture8(uint32_t w, uint32_t h)
      : width(w), height(h), pixels(size_t{w} * h), change_map(change_map_bytes((w / 4) * (h / 4))) {}
  OutputTarget target() {
    OutputTarget t;
    t.buffer = pixels;
    t.line_step = width;
    t.blocks_per_row = width / 4;
    t.block_rows = height / 4;
    t.change_map = change_map;
    return t;
  }
};

// ---- template definitions ----

template <class NextBit>
uint16_t ValueTree::decode_slow(NextBit&& next_bit) {
  if (!present_) return 0;
  uint32_t i = 0;
  while (i < cache_ && escape_of_[i] == 0 && (node(i) & 0xFFFFu) == marker_) {
    i += next_bit() ? 2 * (node(i) >> 16) + 2 : 1;
  }
  uint32_t v;
  if (i < cache_ && escape_of_[i] != 0) {
    v = last(escape_of_[i] - 1);
  } else {
    v = halves_[2 * i];
  }
  uint16_t* c = &halves_[2 * cache_];
  if (v != c[0]) {
    c[2] = c[1];
    c[1] = c[0];
    c[0] = static_cast<uint16_t>(v);
  }
  return static_cast<uint16_t>(v);
}

}  // namespace mox::kivo
