// Kivo file layout: the 104-byte header, the frame size and type tables, and the chunks inside
// one frame (palette update, up to seven audio chunks, video data).
//
// Ownership in the Kivo library:
//   src/kivo/format/   (this library, mox_kivo_format)  bytes of the header, tables and frame chunks
//   src/kivo/video/    (mox_kivo_video)    Huffman value trees, frame decoding, change map
//   src/kivo/palette/  (mox_kivo_palette)  palette updates, 16-bit colour tables, colour remapping
//   src/kivo/track_reader/ (mox_kivo_track_reader, not in the player)  one track's PCM for sound input
//   the handle / opening / buffering / audio code calls these; the blitters read the change map.
//
// Everything here treats its input as hostile: every function takes the bytes it may look at as a
// span and never reads outside it. Problems come back as an Error whose text (error_text) is the
// library's debug message for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/endian.hpp"

namespace mox::kivo {

inline constexpr size_t kHeaderBytes = 104;
inline constexpr int kMaxTracks = 7;

// Pictures larger than this are refused at open (hostile headers could otherwise ask for
// gigabytes of output and change map). 8192 x 8192 stored pixels is far beyond any real file.
inline constexpr uint32_t kMaxPictureSide = 8192;

// Header flag bits.
inline constexpr uint32_t kFlagRingFrame = 1u << 0;
inline constexpr uint32_t kFlagInterlaced = 1u << 1;
inline constexpr uint32_t kFlagDoubled = 1u << 2;

// Frame type table bits.
inline constexpr uint8_t kTypePalette = 1u << 0;
inline constexpr uint8_t type_audio_bit(int track) {
  return static_cast<uint8_t>(1u << (track + 1));
}

// audio_format[] bits.
inline constexpr uint32_t kAudioRateMask = 0x00FFFFFFu;
inline constexpr uint32_t kAudioTransformDct = 1u << 26;
inline constexpr uint32_t kAudioTransformOther = 1u << 27;
inline constexpr uint32_t kAudioStereo = 1u << 28;
inline constexpr uint32_t kAudio16Bit = 1u << 29;
inline constexpr uint32_t kAudioHasData = 1u << 30;
inline constexpr uint32_t kAudioCompressed = 1u << 31;

// A track exists when bit 30 or bit 26 is set and the rate is not zero.
inline constexpr bool audio_track_exists(uint32_t format) {
  return (format & (kAudioHasData | kAudioTransformDct)) != 0 && (format & kAudioRateMask) != 0;
}

enum class Variant : uint8_t { kKvo2, kKvo4 };

// What went wrong while reading a Kivo file. Opening fails with any of these except kNone.
enum class Error : uint8_t {
  kNone,
  kNotKivo,             // "Wasn't a Kivo file\r\n"
  kShortHeader,         // fewer than 104 bytes
  kBadPictureSize,      // width or height 0 or beyond kMaxPictureSide
  kTablesPastFile,      // the frame tables run past the end of the file
  kTreeBlockPastFile,   // the tree block runs past the end of the file
  kBadTree,             // a tree is malformed or its bits run past the tree block
  kTreeMemoryTooSmall,  // a tree needs more node memory than the header declares
  kFramesPastFile,      // the frame sizes add up to more than the file holds
  kOutOfMemory,
};

// The debug text for an error (each ends in "\r\n"); "" for kNone.
const char* error_text(Error e);

struct Header {
  Variant variant = Variant::kKvo2;
  uint32_t width = 0;
  uint32_t height = 0;  // stored lines, as in the file (never doubled here)
  uint32_t frame_count = 0;
  int32_t frame_rate = 0;
  uint32_t flags = 0;
  std::array<uint32_t, kMaxTracks> audio_size{};
  uint32_t tree_block_size = 0;
  uint32_t mono_map_tree_size = 0;
  uint32_t mono_color_tree_size = 0;
  uint32_t full_tree_size = 0;
  uint32_t type_tree_size = 0;
  std::array<uint32_t, kMaxTracks> audio_format{};
  uint32_t reserved = 0;

  bool has_ring_frame() const { return (flags & kFlagRingFrame) != 0; }
  // Bits 1 and 2 together count as neither interlaced nor doubled.
  bool interlaced() const { return (flags & (kFlagInterlaced | kFlagDoubled)) == kFlagInterlaced; }
  bool doubled() const { return (flags & (kFlagInterlaced | kFlagDoubled)) == kFlagDoubled; }
  // Lines of the presented picture: twice the stored lines for interlaced or doubled files.
  uint32_t presented_height() const { return (interlaced() || doubled()) ? 2 * height : height; }
  // Frames stored in the tables: frame_count plus the ring frame. 64-bit: hostile counts overflow.
  uint64_t stored_frames() const { return uint64_t{frame_count} + (has_ring_frame() ? 1 : 0); }
  uint32_t blocks_per_row() const { return width / 4; }
  uint32_t block_rows() const { return height / 4; }
  uint32_t block_count() const { return blocks_per_row() * block_rows(); }
};

// Parses and checks the 104-byte header at the start of `bytes`: signature, and a picture size
// that is non-zero and at most kMaxPictureSide on each side (sizes that are not multiples of 4 are
// accepted; their last columns or lines are outside every block).
Error parse_header(std::span<const uint8_t> bytes, Header& out);

// The 104 header bytes for `h` (signature from h.variant), little-endian.
std::array<uint8_t, kHeaderBytes> serialize_header(const Header& h);

// Frame duration in hundredths of a millisecond: -frame_rate when negative, else 100 x frame_rate.
uint32_t frame_duration(int32_t frame_rate);
// Whole frames per second used for buffer sizing: 100000 / d, at least 1; 100000 when d is 0.
uint32_t whole_frame_rate(uint32_t duration);

// Byte count of the two tables for this header (5 x stored frames).
uint64_t table_bytes(const Header& h);
// Offset of the tree block / the frame data from the start of the Kivo data.
uint64_t tree_block_offset(const Header& h);
uint64_t frame_data_offset(const Header& h);

struct FrameTables {
  std::vector<uint32_t> size_entries;  // as stored, flag bits included
  std::vector<uint8_t> types;
  std::vector<uint64_t> offsets;  // stored_frames + 1 entries: start of each frame in the
                                  // frame data, then the total
  uint32_t largest = 0;           // largest size entry (as stored)

  size_t count() const { return types.size(); }
  // Size of frame i in bytes (entry with its two flag bits masked off).
  uint32_t frame_size(size_t i) const { return size_entries[i] & 0xFFFFFFFCu; }
  uint64_t frame_offset(size_t i) const { return offsets[i]; }
  uint64_t total() const { return offsets.back(); }
};

// Parses both tables from `bytes`, which start right after the header. kTablesPastFile when
// `bytes` is shorter than table_bytes(h).
Error parse_tables(const Header& h, std::span<const uint8_t> bytes, FrameTables& out);

// Checks that the tree block and all frames lie inside a Kivo image of `kivo_bytes` bytes
// (counted from the header's first byte). kTreeBlockPastFile or kFramesPastFile otherwise.
// A caller that tolerates truncated files may ignore kFramesPastFile.
Error check_layout(const Header& h, const FrameTables& t, uint64_t kivo_bytes);

// The chunks of one frame. Spans point into the frame's bytes.
struct FrameChunks {
  std::span<const uint8_t> palette;  // palette update bytes (after the length byte B), padding
                                     // included; empty without a palette chunk
  bool has_palette = false;
  std::array<std::span<const uint8_t>, kMaxTracks> audio{};  // whole chunk incl. its length word
  std::array<bool, kMaxTracks> has_audio{};
  std::span<const uint8_t> video;  // the rest of the frame
  bool damaged = false;            // a chunk length ran past the frame (it was cut) or was too
                                   // small to hold its own length field
  // Which chunk it was: the chunks after a damaged one start at the wrong byte.
  bool palette_damaged = false;
  std::array<bool, kMaxTracks> audio_damaged{};
};

// Splits a frame by its type byte. Never reads outside `frame`.
FrameChunks split_frame(std::span<const uint8_t> frame, uint8_t type);

// The suite's little-endian helpers, for callers of this namespace that read other fields.
using mox::load_le32;
using mox::store_le32;

}  // namespace mox::kivo
