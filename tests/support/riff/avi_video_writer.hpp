// Test writers for AVI video streams of any coding: one video stream whose chunks ("##db", "##dc"
// frames and "##pc" palette changes) are given one by one, with an optional small sound stream, and
// encoders for the frame codings a reader meets.
//
// Files
//   VideoAviSpec: the bitmap header's fields (width, height - negative for top-down rows - bits,
//     compression, colours used), what follows the header in the format record (colour table, bit
//     fields), rate/scale, the main header's microseconds per frame, the stream length (default:
//     the frame chunks), the chunks in stream order, an "idx1" index or none, and a sound stream.
//   build_video_avi(spec) -> the file's bytes.
//
// Pictures (the model: rows top to bottom, no padding)
//   colour_table(palette, n) -> n four-byte entries (blue, green, red, 0) from an RGB palette.
//   palette_change(first, rgb entries) -> the data of a "##pc" chunk.
//   pack_indexed(w, h, bits 1/4/8, indexes, top_down) -> stored rows, padded to 4 bytes.
//   pack_rgb(w, h, bits 16/24/32, bgra, top_down, green_bits 5 or 6) -> stored rows: 16 bits keep the
//     top 5 (or 6 for green) bits of each channel, 32 bits store the alpha byte as given.
//   rle_encode(w, h, four_bit, picture, previous) -> a run-length coded frame: runs, literal runs,
//     end-of-row codes and an end-of-picture code; with `previous` only the pixels that differ from
//     it are coded, reached with move codes and end-of-row codes, and unchanged rows are skipped.
//   encode_jpeg(w, h, rgb, quality, without_tables) -> a JPEG image (three components, standard
//     Huffman tables); `without_tables` drops its Huffman table segments, as motion JPEG writers do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/riff/riff_writer.hpp"

namespace mox::test {

struct VideoAviChunk {
  std::string kind = "db";  // "db", "dc" or "pc"
  std::vector<uint8_t> data;
  bool key = true;
};

struct VideoAviSpec {
  int32_t width = 8, height = 4;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colors_used = 0;
  std::vector<uint8_t> format_tail;  // after the 40-byte header
  uint32_t rate = 15, scale = 1;
  uint32_t micro_sec_per_frame = 0;
  std::optional<uint32_t> length_field;
  std::vector<VideoAviChunk> chunks;
  bool idx1 = true;
  bool with_sound = false;
};

std::vector<uint8_t> build_video_avi(const VideoAviSpec& spec);

constexpr uint32_t FourCCValue(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

std::vector<uint8_t> colour_table(const std::array<uint8_t, 768>& rgb, uint32_t n);
std::vector<uint8_t> palette_change(uint8_t first, const std::vector<std::array<uint8_t, 3>>& entries);
std::vector<uint8_t> pack_indexed(uint32_t w, uint32_t h, uint32_t bits, const std::vector<uint8_t>& indexes,
                                  bool top_down);
std::vector<uint8_t> pack_rgb(uint32_t w, uint32_t h, uint32_t bits, const std::vector<uint8_t>& bgra, bool top_down,
                              uint32_t green_bits = 5);
std::vector<uint8_t> rle_encode(uint32_t w, uint32_t h, bool four_bit, const std::vector<uint8_t>& picture,
                                const std::vector<uint8_t>* previous);
std::vector<uint8_t> encode_jpeg(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb, int quality,
                                 bool without_tables);

}  // namespace mox::test
