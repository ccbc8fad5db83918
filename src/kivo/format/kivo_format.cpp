// Kivo header, frame tables and frame chunks. All offsets are checked against the spans given.
#include "kivo/format/kivo_format.hpp"

#include <algorithm>
#include <cstring>

namespace mox::kivo {

// kShortHeader shares kNotKivo's text. A value outside the enum reaches the final return and gets
// "".
const char* error_text(Error e) {
  switch (e) {
    case Error::kNone:
      return "";
    case Error::kNotKivo:
      return "Wasn't a Kivo file\r\n";
    case Error::kShortHeader:
      return "Wasn't a Kivo file\r\n";
    case Error::kBadPictureSize:
      return "Kivo picture size is not usable\r\n";
    case Error::kTablesPastFile:
      return "Kivo frame tables run past the end of the file\r\n";
    case Error::kTreeBlockPastFile:
      return "Kivo tree block runs past the end of the file\r\n";
    case Error::kBadTree:
      return "Kivo trees are damaged\r\n";
    case Error::kTreeMemoryTooSmall:
      return "Kivo tree is larger than its node memory\r\n";
    case Error::kFramesPastFile:
      return "Kivo frames run past the end of the file\r\n";
    case Error::kOutOfMemory:
      return "Couldn't allocate track table\r\n";
  }
  return "";
}

// The length check comes first, so a file shorter than 104 bytes gives kShortHeader even when its
// signature matches.
Error parse_header(std::span<const uint8_t> bytes, Header& h) {
  if (bytes.size() < kHeaderBytes) return Error::kShortHeader;
  const uint8_t* p = bytes.data();
  if (std::memcmp(p, "KVO2", 4) == 0) {
    h.variant = Variant::kKvo2;
  } else if (std::memcmp(p, "KVO4", 4) == 0) {
    h.variant = Variant::kKvo4;
  } else {
    return Error::kNotKivo;
  }
  h.width = load_le32(p + 4);
  h.height = load_le32(p + 8);
  h.frame_count = load_le32(p + 12);
  // The word is read unsigned and reinterpreted. A negative rate is a duration, as frame_duration
  // shows.
  h.frame_rate = static_cast<int32_t>(load_le32(p + 16));
  h.flags = load_le32(p + 20);
  // The seven audio sizes fill offsets 24..51 and the seven audio formats fill 72..99.
  for (int n = 0; n < kMaxTracks; ++n) h.audio_size[n] = load_le32(p + 24 + 4 * n);
  h.tree_block_size = load_le32(p + 52);
  h.mono_map_tree_size = load_le32(p + 56);
  h.mono_color_tree_size = load_le32(p + 60);
  h.full_tree_size = load_le32(p + 64);
  h.type_tree_size = load_le32(p + 68);
  for (int n = 0; n < kMaxTracks; ++n) h.audio_format[n] = load_le32(p + 72 + 4 * n);
  h.reserved = load_le32(p + 100);
  // Writers use multiples of 4; other sizes are accepted (the video covers width / 4 blocks per
  // row and height / 4 block rows, as always), only empty and absurd pictures are refused.
  if (h.width == 0 || h.height == 0 || h.width > kMaxPictureSide || h.height > kMaxPictureSide) {
    return Error::kBadPictureSize;
  }
  return Error::kNone;
}

std::array<uint8_t, kHeaderBytes> serialize_header(const Header& h) {
  std::array<uint8_t, kHeaderBytes> out{};
  uint8_t* p = out.data();
  // Any variant other than kKvo4 is written as "KVO2".
  std::memcpy(p, h.variant == Variant::kKvo4 ? "KVO4" : "KVO2", 4);
  store_le32(p + 4, h.width);
  store_le32(p + 8, h.height);
  store_le32(p + 12, h.frame_count);
  store_le32(p + 16, static_cast<uint32_t>(h.frame_rate));
  store_le32(p + 20, h.flags);
  for (int n = 0; n < kMaxTracks; ++n) store_le32(p + 24 + 4 * n, h.audio_size[n]);
  store_le32(p + 52, h.tree_block_size);
  store_le32(p + 56, h.mono_map_tree_size);
  store_le32(p + 60, h.mono_color_tree_size);
  store_le32(p + 64, h.full_tree_size);
  store_le32(p + 68, h.type_tree_size);
  for (int n = 0; n < kMaxTracks; ++n) store_le32(p + 72 + 4 * n, h.audio_format[n]);
  store_le32(p + 100, h.reserved);
  return out;
}

uint32_t frame_duration(int32_t frame_rate) {
  // Negation in 64 bits, so INT32_MIN gives 2147483648 without overflow. For example, -6667 gives
  // 6667 and 15 gives 1500.
  if (frame_rate < 0) return static_cast<uint32_t>(-static_cast<int64_t>(frame_rate));
  return static_cast<uint32_t>(100 * static_cast<uint64_t>(frame_rate));
}

uint32_t whole_frame_rate(uint32_t duration) {
  // Division of 100000 by the duration: 1500 gives 66. A duration above 100000 divides to 0 and is
  // raised to 1.
  if (duration == 0) return 100000;
  return std::max<uint32_t>(1, 100000 / duration);
}

uint64_t table_bytes(const Header& h) {
  // 4 bytes of size entry plus 1 type byte per frame. The count is 64-bit, so the product cannot
  // overflow.
  return 5 * h.stored_frames();
}
uint64_t tree_block_offset(const Header& h) {
  return kHeaderBytes + table_bytes(h);
}
uint64_t frame_data_offset(const Header& h) {
  return tree_block_offset(h) + h.tree_block_size;
}

// The tables are n little-endian size words followed by n type bytes. Each offset adds up the
// sizes before it with the two flag bits masked. Entries 0x103 and 0x200 give offsets 0, 0x100,
// 0x300. pos is 64-bit, so the sum cannot wrap.
Error parse_tables(const Header& h, std::span<const uint8_t> bytes, FrameTables& t) {
  const uint64_t n = h.stored_frames();
  if (bytes.size() < 5 * n) return Error::kTablesPastFile;
  t.size_entries.assign(n, 0);
  t.types.assign(n, 0);
  t.offsets.assign(n + 1, 0);
  t.largest = 0;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t e = load_le32(bytes.data() + 4 * i);
    t.size_entries[i] = e;
    t.largest = std::max(t.largest, e);
    t.offsets[i] = pos;
    pos += e & 0xFFFFFFFCu;
  }
  t.offsets[n] = pos;
  // Guarded because no bytes are copied for an empty table.
  if (n != 0) std::memcpy(t.types.data(), bytes.data() + 4 * n, n);
  return Error::kNone;
}

Error check_layout(const Header& h, const FrameTables& t, uint64_t kivo_bytes) {
  const uint64_t trees = tree_block_offset(h);
  // Each subtraction follows a check that it cannot wrap below zero: first the tree block's start,
  // then its size, then the frames' total.
  if (trees > kivo_bytes || kivo_bytes - trees < h.tree_block_size) return Error::kTreeBlockPastFile;
  if (kivo_bytes - trees - h.tree_block_size < t.total()) return Error::kFramesPastFile;
  return Error::kNone;
}

// Chunks come in a fixed order: palette, then audio tracks 0..6 as their type bits allow, then
// video. pos never passes frame.size(), because every length is clipped to what is left.
FrameChunks split_frame(std::span<const uint8_t> frame, uint8_t type) {
  FrameChunks c;
  size_t pos = 0;
  if (type & kTypePalette) {
    c.has_palette = true;
    if (frame.empty()) {
      c.palette_damaged = true;
    } else {
      // The length byte counts 4-byte units, including itself: frame[0] = 3 means 12 bytes, and
      // bytes 1..11 are the palette.
      size_t len = size_t{frame[0]} * 4;
      if (len == 0) c.palette_damaged = true;  // the length byte must at least count itself
      if (len > frame.size()) {
        c.palette_damaged = true;
        len = frame.size();
      }
      // A length of 1 leaves the palette span empty while still skipping its byte.
      if (len > 1) c.palette = frame.subspan(1, len - 1);
      pos = len;
    }
  }
  for (int n = 0; n < kMaxTracks; ++n) {
    if (!(type & type_audio_bit(n))) continue;
    c.has_audio[n] = true;
    const size_t left = frame.size() - pos;
    // With fewer than 4 bytes left, the whole remainder becomes this damaged chunk, so later
    // tracks and the video get empty spans.
    if (left < 4) {
      c.audio_damaged[n] = true;
      c.audio[n] = frame.subspan(pos);
      pos = frame.size();
      continue;
    }
    size_t len = load_le32(frame.data() + pos);
    if (len < 4) {
      // A chunk must hold its own length word; anything less would never advance.
      c.audio_damaged[n] = true;
      // This cannot overrun, since at least 4 bytes are left at this point.
      len = 4;
    }
    if (len > left) {
      c.audio_damaged[n] = true;
      len = left;
    }
    c.audio[n] = frame.subspan(pos, len);
    pos += len;
  }
  c.damaged = c.palette_damaged;
  for (const bool d : c.audio_damaged) c.damaged = c.damaged || d;
  // Video takes whatever follows the last chunk, possibly nothing.
  c.video = frame.subspan(pos);
  return c;
}

}  // namespace mox::kivo
