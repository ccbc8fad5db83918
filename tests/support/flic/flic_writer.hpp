// Test writer for Flic animations, every chunk made by hand from plain pictures.
//
// Chunk payloads (what follows the 6-byte chunk header)
//   color_chunk(palette, six_bit, first, count): one packet setting entries first..first+count-1
//     (components >> 2 when six_bit).
//   byte_run_chunk(picture, w, h): each line as repeat runs (3 or more equal bytes) and literals.
//   delta_fli_chunk(prev, cur, w, h): changed lines only, byte packets (runs and literals).
//   delta_flc_chunk(prev, cur, w, h): word packets, skip-line opcodes, the last-pixel opcode when
//     the width is odd.
//   copy_chunk(picture), black_chunk(), postage_chunk().
//
// Files
//   FlicSpec: kind (FLI or FLC), size, speed and creator fields, frames (each a list of chunks, type
//   and payload, optionally a bogus stored size), `prefix_chunk` (an FLC 0xF100 chunk before the
//   first frame), `ring_frame` (one more frame after the counted ones), `frames_field` to store a
//   count other than the number of frames given.
//   build_flic(spec) -> the file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mox::test {

using Bytes = std::vector<uint8_t>;
using FlicPalette = std::array<uint8_t, 768>;

Bytes color_chunk(const FlicPalette& palette, bool six_bit, uint32_t first = 0, uint32_t count = 256);
Bytes byte_run_chunk(const Bytes& picture, uint32_t w, uint32_t h);
Bytes delta_fli_chunk(const Bytes& prev, const Bytes& cur, uint32_t w, uint32_t h);
Bytes delta_flc_chunk(const Bytes& prev, const Bytes& cur, uint32_t w, uint32_t h);
inline Bytes copy_chunk(const Bytes& picture) { return picture; }
inline Bytes black_chunk() { return {}; }
Bytes postage_chunk();

struct FlicChunk {
  FlicChunk() = default;
  FlicChunk(uint16_t t, Bytes d, std::optional<uint32_t> size = {}) : type(t), data(std::move(d)), stored_size(size) {}
  uint16_t type = 0;
  Bytes data;
  std::optional<uint32_t> stored_size;  // a size field other than the true one
};

struct FlicFrame {
  FlicFrame() = default;
  FlicFrame(std::vector<FlicChunk> c) : chunks(std::move(c)) {}  // NOLINT: frames read as chunk lists
  std::vector<FlicChunk> chunks;
  std::optional<uint32_t> stored_size;
};

struct FlicSpec {
  bool fli = false;
  uint16_t width = 8, height = 4;
  uint32_t speed = 66;
  int32_t creator = 0;
  std::vector<FlicFrame> frames;
  bool prefix_chunk = false;
  std::optional<FlicFrame> ring_frame;
  std::optional<uint16_t> frames_field;
};

Bytes build_flic(const FlicSpec& spec);

}  // namespace mox::test
