// Test writers for RIFF files: WAV files and AVI files with sound and video streams, built in
// memory (or, for AVI files past 4 GiB, as an image with holes that is written as a sparse file).
//
// Sample data
//   sound_pattern(bits, channels, frames, seed, is_float) -> bytes: `frames` sample frames of a
//     deterministic pattern (different in every channel and frame), stored the way WAV and AVI
//     files store them: 8-bit unsigned, 16/24/32-bit signed little-endian, 32/64-bit float.
//
// WAV files
//   WavSpec: format tag, channels, rate, bits, data; `extensible` writes the 40-byte record (tag
//     0xFFFE, the format tag goes into the sub-format, `valid_bits` into the valid-bits field);
//     `fmt_bytes` 14/16/18/more for the plain record; `block_align` overrides the stored block
//     alignment; `data_size_field` / `riff_size_field` store bogus sizes (0xFFFFFFFF as a streaming
//     writer does, or sizes past the end); `data_before_fmt`; `wide` writes the 64-bit "RF64" form
//     with a "ds64" chunk; `omit_fmt` / `omit_data`; extra chunks (odd sizes get their pad byte)
//     before "fmt ", between "fmt " and "data", and after "data".
//   build_wav(spec) -> the file's bytes.
//
// AVI files
//   AviSpec: an optional video stream (AviVideoSpec: uncompressed 8-bit with a grey palette,
//     24-bit or 32-bit frames, rate/scale, frame count, or frames given byte for byte) and any
//     number of sound streams (AviSoundSpec: format record of 16, 18 or more bytes, the stream's
//     bytes, the sizes of successive chunks). The video stream is stream 0 unless `sound_first`.
//     Chunks are interleaved in time order; `rec_lists` groups each video frame with the sound
//     after it in a "rec " list; `junk` adds odd-sized "JUNK" chunks to the header list and between
//     data chunks. `index`: none (readers must scan), "idx1" with offsets relative to "movi" or
//     absolute, the extended index (per stream an "indx" super index of "ix##" standard indexes,
//     the file split into parts of about `part_bytes` of chunk data, the later parts in "AVIX"
//     lists), or both. `gap_bytes` (extended index only) leaves a hole of that many bytes after the
//     first part, in filler "AVIX" parts of one "JUNK" chunk each, so later chunks sit past 4 GiB
//     without the disk space. `riff_size_field`, `movi_size_field` store bogus sizes.
//   build_avi(spec) -> AviWritten: the image and, per stream, where each chunk's data was put.
//
// Pieces
//   RiffImage: bytes with holes; dense() gives every byte, write_file() writes a sparse file.
//   RiffBuilder: lists and chunks on a RiffImage (sizes filled in when a list ends; chunks padded).
//   (Whole files in memory are written with mox::testing::write_bytes of support/temp_dir.hpp.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mox::test {

std::vector<uint8_t> sound_pattern(uint16_t bits, uint16_t channels, uint32_t frames, uint32_t seed = 1,
                                   bool is_float = false);

class RiffImage {
 public:
  uint64_t size() const { return size_; }
  bool has_holes() const;
  void append(const void* data, size_t n);
  void append(const std::vector<uint8_t>& bytes) { append(bytes.data(), bytes.size()); }
  void append_le16(uint32_t v);
  void append_le32(uint32_t v);
  void append_le64(uint64_t v);
  void append_id(const char* id);  // four characters
  void skip(uint64_t n);           // a hole of n zero bytes
  void patch_le32(uint64_t at, uint32_t v);
  void patch_le64(uint64_t at, uint64_t v);
  std::vector<uint8_t> dense() const;
  bool write_file(const std::string& path) const;

 private:
  struct Piece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  void patch(uint64_t at, const uint8_t* src, size_t n);
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
};

class RiffBuilder {
 public:
  RiffImage& image() { return image_; }
  uint64_t position() const { return image_.size(); }
  // Starts a list ("RIFF" or "LIST") of the given form; returns the offset of its header.
  uint64_t begin_list(const char* id, const char* form);
  // Ends the innermost list, storing its size (or `size_field`).
  void end_list(std::optional<uint32_t> size_field = std::nullopt);
  // Writes a chunk and its pad byte; returns the offset of its header.
  uint64_t chunk(const char* id, const std::vector<uint8_t>& data,
                 std::optional<uint32_t> size_field = std::nullopt);
  // A chunk header for `bytes` of data the caller appends next (then pad()).
  uint64_t chunk_header(const char* id, uint32_t bytes);
  void pad(uint64_t bytes);

 private:
  RiffImage image_;
  std::vector<uint64_t> open_;
};

struct RiffChunkSpec {
  std::string id;  // four characters
  std::vector<uint8_t> data;
  std::optional<uint32_t> size_field;
};

struct WavSpec {
  uint16_t format_tag = 1;  // 1 PCM, 3 float, ...; with `extensible`, the sub-format's tag
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint16_t valid_bits = 0;  // extensible only; 0: bits
  bool extensible = false;
  uint16_t fmt_bytes = 16;  // plain record: 14, 16, 18 or more
  std::optional<uint16_t> block_align;
  std::vector<uint8_t> data;
  std::optional<uint32_t> data_size_field;
  std::optional<uint32_t> riff_size_field;
  bool data_before_fmt = false;
  bool wide = false;
  bool omit_fmt = false, omit_data = false;
  std::vector<RiffChunkSpec> before_fmt, after_fmt, after_data;
};

std::vector<uint8_t> build_wav(const WavSpec& spec);

enum class AviIndexKind { kNone, kIdx1Relative, kIdx1Absolute, kExtended, kExtendedAndIdx1 };

struct AviSoundSpec {
  uint16_t format_tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 22050;
  uint16_t bits = 16;
  uint16_t format_bytes = 16;  // 16, 18 (extra-size field 0) or more (extra zero bytes)
  std::vector<uint8_t> data;
  // Sizes of successive chunks, the last one repeated; empty: the sound of one video frame in whole
  // blocks (4096 bytes without video).
  std::vector<uint32_t> chunk_bytes;
  std::optional<uint32_t> length_field;  // stream length instead of data.size() / block
};

struct AviVideoSpec {
  uint32_t width = 8, height = 4;
  uint16_t bits = 24;  // 8, 24 or 32
  uint32_t rate = 15, scale = 1;
  uint32_t frames = 4;
  std::vector<std::vector<uint8_t>> frame_data;  // replaces the pattern frames when not empty
  uint32_t key_interval = 1;                     // indexes mark every n-th frame as a key frame
  std::optional<uint32_t> micro_sec_per_frame;   // main header; default from rate and scale
};

struct AviSpec {
  std::optional<AviVideoSpec> video;
  std::vector<AviSoundSpec> sound;
  bool sound_first = false;
  AviIndexKind index = AviIndexKind::kIdx1Relative;
  bool rec_lists = false;
  bool junk = false;
  uint64_t part_bytes = uint64_t{1} << 30;
  uint32_t ix_entries = 1u << 14;
  uint64_t gap_bytes = 0;
  std::optional<uint32_t> riff_size_field, movi_size_field;
};

struct AviWrittenChunk {
  uint64_t offset;  // of the data
  uint32_t size;
};

struct AviWritten {
  RiffImage image;
  std::vector<std::vector<AviWrittenChunk>> chunks;  // per stream number
  std::vector<uint8_t> bytes() const { return image.dense(); }
};

AviWritten build_avi(const AviSpec& spec);

// The default video frame `index` of a spec (what build_avi writes when frame_data is empty).
std::vector<uint8_t> avi_pattern_frame(const AviVideoSpec& video, uint32_t index);

}  // namespace mox::test
