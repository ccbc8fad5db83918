#include "mediaio/flic/flic_chunks.hpp"

#include <algorithm>
#include <cstring>

#include "mediaio/flic/flic_format.hpp"

namespace mox::flic {
namespace {

// Bounded little-endian reading of one chunk.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> d) : d_(d) {}
  bool u8(uint32_t* v) {
    if (pos_ + 1 > d_.size()) return false;
    *v = d_[pos_++];
    return true;
  }
  bool s8(int32_t* v) {
    uint32_t u;
    if (!u8(&u)) return false;
    *v = static_cast<int8_t>(u);
    return true;
  }
  bool u16(uint32_t* v) {
    if (pos_ + 2 > d_.size()) return false;
    *v = uint32_t{d_[pos_]} | (uint32_t{d_[pos_ + 1]} << 8);
    pos_ += 2;
    return true;
  }
  // The next `n` bytes, or fewer at the end of the chunk.
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, d_.size() - pos_);
    std::span<const uint8_t> s = d_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool at_end() const { return pos_ >= d_.size(); }

 private:
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

// Row `y` of the picture, or an empty span below the last row.
std::span<uint8_t> row(Canvas& c, uint32_t y) {
  if (y >= c.height) return {};
  return c.pixels.subspan(size_t{y} * c.width, c.width);
}

// Writes `n` copies of `pattern` (1 or 2 bytes) at column `x` of `r`, clipped to the row.
void put_run(std::span<uint8_t> r, uint64_t x, uint64_t n, const uint8_t* pattern, int size) {
  for (uint64_t i = 0; i < n; ++i)
    for (int k = 0; k < size; ++k) {
      const uint64_t at = x + i * size + k;
      if (at >= r.size()) return;
      r[at] = pattern[k];
    }
}

void put_bytes(std::span<uint8_t> r, uint64_t x, std::span<const uint8_t> src) {
  if (x >= r.size()) return;
  const size_t n = std::min<uint64_t>(src.size(), r.size() - x);
  std::memcpy(r.data() + x, src.data(), n);
}

}  // namespace

void DecodeColor(std::span<const uint8_t> data, bool six_bit, std::array<uint8_t, 768>& palette) {
  Cursor in(data);
  uint32_t packets = 0;
  if (!in.u16(&packets)) return;
  uint32_t index = 0;
  for (uint32_t p = 0; p < packets; ++p) {
    uint32_t skip, count;
    if (!in.u8(&skip) || !in.u8(&count)) return;
    index += skip;
    if (count == 0) count = 256;
    for (uint32_t i = 0; i < count; ++i, ++index) {
      const std::span<const uint8_t> rgb = in.take(3);
      if (rgb.size() < 3) return;
      if (index >= 256) continue;  // entries past 255 are read and dropped
      for (int k = 0; k < 3; ++k) palette[3 * index + k] = six_bit ? Expand6(rgb[k]) : rgb[k];
    }
  }
}

// Word-oriented delta: a count of coded lines, then per line opcode words (top bits 11: skip
// -value lines; 10: the low byte goes to the last pixel of the line, the next word is the packet
// count; 00: packet count). Packets: column skip u8, then count s8: positive = that many words
// follow, negative = one word repeated -count times.
void DecodeDeltaFlc(std::span<const uint8_t> data, Canvas& c) {
  Cursor in(data);
  uint32_t lines = 0;
  if (!in.u16(&lines)) return;
  uint64_t y = 0;
  while (lines > 0) {
    uint32_t word;
    if (!in.u16(&word)) return;
    if ((word & 0xC000) == 0xC000) {
      y += 0x10000 - word;  // -(int16)word lines skipped
      continue;
    }
    if ((word & 0xC000) == 0x8000) {
      std::span<uint8_t> r = y < c.height ? row(c, static_cast<uint32_t>(y)) : std::span<uint8_t>();
      if (!r.empty()) r.back() = static_cast<uint8_t>(word & 0xFF);
      if (!in.u16(&word)) return;
      // A second 0x8000 word would be malformed; its value is then taken as a count like the
      // others, which stays bounded by the chunk.
    }
    std::span<uint8_t> r = y < c.height ? row(c, static_cast<uint32_t>(y)) : std::span<uint8_t>();
    uint64_t x = 0;
    for (uint32_t p = 0; p < (word & 0xFFFF); ++p) {
      uint32_t skip;
      int32_t count;
      if (!in.u8(&skip) || !in.s8(&count)) return;
      x += skip;
      if (count >= 0) {
        const std::span<const uint8_t> words = in.take(size_t(count) * 2);
        put_bytes(r, x, words);
        if (words.size() < size_t(count) * 2) return;
        x += uint64_t(count) * 2;
      } else {
        const std::span<const uint8_t> w = in.take(2);
        if (w.size() < 2) return;
        put_run(r, x, uint64_t(-count), w.data(), 2);
        x += uint64_t(-count) * 2;
      }
    }
    ++y;
    --lines;
  }
}

// Byte-oriented delta: first line u16, line count u16; per line a packet count u8; packets: column
// skip u8, count s8: positive = that many bytes follow, negative = one byte repeated -count times.
void DecodeDeltaFli(std::span<const uint8_t> data, Canvas& c) {
  Cursor in(data);
  uint32_t first, lines;
  if (!in.u16(&first) || !in.u16(&lines)) return;
  for (uint32_t l = 0; l < lines; ++l) {
    std::span<uint8_t> r = row(c, first + l);
    uint32_t packets;
    if (!in.u8(&packets)) return;
    uint64_t x = 0;
    for (uint32_t p = 0; p < packets; ++p) {
      uint32_t skip;
      int32_t count;
      if (!in.u8(&skip) || !in.s8(&count)) return;
      x += skip;
      if (count >= 0) {
        const std::span<const uint8_t> bytes = in.take(size_t(count));
        put_bytes(r, x, bytes);
        if (bytes.size() < size_t(count)) return;
        x += uint64_t(count);
      } else {
        const std::span<const uint8_t> b = in.take(1);
        if (b.empty()) return;
        put_run(r, x, uint64_t(-count), b.data(), 1);
        x += uint64_t(-count);
      }
    }
  }
}

// Whole picture, run-length coded per line: a packet count byte (ignored: lines are decoded until
// the width is filled, as many writers put wrong counts there), then count s8: positive = the next
// byte repeated count times, negative = -count bytes as they are.
void DecodeByteRun(std::span<const uint8_t> data, Canvas& c) {
  Cursor in(data);
  for (uint32_t y = 0; y < c.height; ++y) {
    std::span<uint8_t> r = row(c, y);
    uint32_t ignored;
    if (!in.u8(&ignored)) return;
    uint64_t x = 0;
    while (x < c.width) {
      int32_t count;
      if (!in.s8(&count)) return;
      if (count > 0) {
        const std::span<const uint8_t> b = in.take(1);
        if (b.empty()) return;
        put_run(r, x, uint64_t(count), b.data(), 1);
        x += uint64_t(count);
      } else if (count < 0) {
        const std::span<const uint8_t> bytes = in.take(size_t(-count));
        put_bytes(r, x, bytes);
        if (bytes.size() < size_t(-count)) return;
        x += uint64_t(-count);
      }
      // A zero count moves nothing; the chunk's end bounds a line made only of them.
    }
  }
}

void DecodeCopy(std::span<const uint8_t> data, Canvas& c) {
  const size_t n = std::min(data.size(), c.pixels.size());
  std::memcpy(c.pixels.data(), data.data(), n);
}

bool ApplyChunk(uint16_t type, std::span<const uint8_t> data, Canvas& c) {
  switch (type) {
    case kColor256:
    case kColor64:
      DecodeColor(data, type == kColor64, *c.palette);
      return true;
    case kDeltaFlc:
      DecodeDeltaFlc(data, c);
      return false;
    case kDeltaFli:
      DecodeDeltaFli(data, c);
      return false;
    case kBlack:
      std::fill(c.pixels.begin(), c.pixels.end(), uint8_t{0});
      return false;
    case kByteRun:
      DecodeByteRun(data, c);
      return false;
    case kCopy:
      DecodeCopy(data, c);
      return false;
    default:  // postage stamps and anything unknown
      return false;
  }
}

}  // namespace mox::flic
