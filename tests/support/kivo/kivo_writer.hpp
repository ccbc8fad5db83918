// Kivo file writer for tests and benchmarks (library mox_support_kivo).
//
// Makes whole Kivo files from chosen frames: header, both tables, the four trees (built with the
// Huffman statistics encoder), palette updates, audio/raw chunks, and video data coded either
// automatically from a picture or from explicit runs of blocks (every block type and KVO4
// full-block mode). It also keeps a model of what a decoder must show after each frame (stored
// picture and palette), computed independently of the decoder, for round-trip tests.
//
// Usage:
//   KivoFileSpec desc;  desc.width = 64; desc.height = 32; desc.variant = Variant::kKvo4;
//   FrameSpec& f = desc.frames.emplace_back();
//   f.palette = some_palette;            // 6-bit-expanded colours (see expand6)
//   f.picture = pixels;                  // width x height indices; the writer picks codings
//   f.chunks.push_back({1, pcm_bytes});  // raw chunk of kind 1 = audio track 0
//   WrittenKivo file = write_kivo(desc);
//   file.bytes ... file.pictures[i] ... file.palettes[i]
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "kivo/palette/kivo_palette.hpp"
#include "kivo/video/kivo_video.hpp"

namespace mox::kivo::testing {

// One block of an explicit run.
struct BlockCode {
  // Type 0: values[0] = colours (low byte for mask bit 0, high byte for mask bit 1),
  //         values[1] = 16-bit mask (bit 4j + i = pixel (i, j)).
  // Type 1: the full-block values in stream order: normal 8 (a, b per row), double 2 (a, b),
  //         half 4 (a, b for row 0, then a, b for row 2).
  std::array<uint16_t, 8> values{};

  static BlockCode two_color(uint8_t low, uint8_t high, uint16_t mask) {
    BlockCode b;
    b.values[0] = static_cast<uint16_t>(low | (high << 8));
    b.values[1] = mask;
    return b;
  }
};

struct Run {
  BlockType type = kUnchanged;
  uint8_t length_index = 0;           // index into kRunLengths (run of kRunLengths[i] blocks)
  FullMode mode = FullMode::kNormal;  // full-block runs of KVO4 files
  uint8_t solid_color = 0;            // type 3
  std::vector<BlockCode> blocks;      // types 0 and 1: one per block actually decoded (a run cut at the
                                      // picture end holds fewer)

  static Run unchanged(uint8_t length_index) {
    Run r;
    r.type = kUnchanged;
    r.length_index = length_index;
    return r;
  }
  static Run solid(uint8_t length_index, uint8_t color) {
    Run r;
    r.type = kSolid;
    r.length_index = length_index;
    r.solid_color = color;
    return r;
  }
};

// Index in kRunLengths of run length n (1..59, 128, 256, 512, 1024, 2048); -1 if none.
int run_length_index(uint32_t n);

// A raw chunk: kind 0 = palette chunk (payload = update bytes after the length byte; the writer
// sets the length byte and pads with zeros), kind 1 + n = audio chunk of track n (payload = bytes
// after the 32-bit length word; padded with zeros to a multiple of 4; the length word counts
// itself). length_override, when set, is written as the length (byte B for kind 0, the 32-bit
// word for audio) instead of the true one, for damaged-file tests.
struct RawChunk {
  int kind = 1;
  std::vector<uint8_t> payload;
  std::optional<uint32_t> length_override;
};

struct FrameSpec {
  // Palette: either a new palette (every component an expand6() value; the writer codes an
  // update against the previous frame's palette, none when unchanged unless force_palette_chunk)
  // or the raw update bytes (kept exactly; the model applies them).
  std::optional<Palette> palette;
  std::optional<std::vector<uint8_t>> palette_update;
  bool force_palette_chunk = false;

  // Audio chunks (and raw palette chunks) in any order; the writer stores them in format order.
  std::vector<RawChunk> chunks;

  // Video: a picture (stored size, pitch = width) coded automatically against the previous
  // frame's picture, or explicit runs, or raw video bytes (not modelled). None: one unchanged
  // run over the whole picture.
  std::optional<std::vector<uint8_t>> picture;
  std::optional<std::vector<Run>> runs;
  std::optional<std::vector<uint8_t>> video_bytes;

  // Frame size table flag bits (0..3) to store in the entry's low bits.
  uint8_t size_flag_bits = 0;
};

struct KivoFileSpec {
  Variant variant = Variant::kKvo2;
  uint32_t width = 16, height = 16;  // stored size, multiples of 4
  int32_t frame_rate = 66;
  bool ring_frame = false;   // the last entry of `frames` is then the ring frame
  bool interlaced = false;   // header flag bit 1
  bool doubled = false;      // header flag bit 2
  uint32_t extra_flags = 0;  // ORed into the header flags
  std::array<uint32_t, kMaxTracks> audio_format{};
  std::array<uint32_t, kMaxTracks> audio_size{};
  std::vector<FrameSpec> frames;

  // Automatic coding: 0 picks the cheapest obvious coding for each block (unchanged, solid,
  // two-colour, full with the best KVO4 mode); any other value seeds a random choice among all
  // codings valid for the block (a solid block may come out as two-colour or full, ...).
  uint32_t coding_seed = 0;
  // Frame 0 (and the ring frame) code every block unless this is set.
  bool allow_unchanged_in_first_frame = false;
  // Make every frame at least 4 bytes (a frame of only video data that codes nothing in 0 bits).
  bool min_frame_size_4 = true;
  // Extra bytes appended to the tree block (padding), and whether to pad it to a multiple of 4.
  uint32_t tree_block_padding = 0;
};

struct WrittenKivo {
  std::vector<uint8_t> bytes;  // the whole file
  Header header;
  // Model of the decoder's state after each stored frame (ring frame included): the stored
  // picture (width x height; blocks never written are 0) and the palette. Frames with raw
  // video_bytes copy the previous picture.
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<Palette> palettes;
  std::vector<std::vector<Run>> runs;  // the runs each frame was coded with
  std::vector<uint8_t> tree_block;
  std::array<int32_t, 4> tree_sizes{};  // node memory of each tree as the encoder returned it
};

// Builds the file. Throws std::runtime_error on a file description it cannot write (bad palette colour,
// wrong block count in explicit runs, tree build failure).
WrittenKivo write_kivo(const KivoFileSpec& desc);

// Applies runs to a stored picture as the format defines (reference model).
void apply_runs(const std::vector<Run>& runs, Variant variant, uint32_t width, uint32_t height,
                std::vector<uint8_t>& picture);

// Codes a palette change as an update (copy runs, moved copies, new entries).
std::vector<uint8_t> encode_palette_update(const Palette& previous, const Palette& next);

// A random palette whose colours are all expand6() values.
Palette random_palette(uint32_t seed);

// Writes bytes to a file (for callers that open by name). Returns false on failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace mox::kivo::testing
