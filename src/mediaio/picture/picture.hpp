// What every graphics back-end delivers: one picture in one of two layouts, and the frame source
// that movie back-ends implement.
//
// Layouts (rows top to bottom, no padding):
//   - 8 bits: one palette index per pixel (pitch = width), with a 256-entry RGB palette;
//   - 32 bits: blue, green, red and alpha bytes per pixel (pitch = 4 x width); alpha is 0xFF where
//     the source has none.
// `source_bits` says what the file holds (1, 4 and 8 come as 8-bit pictures; 15/16, 24 and 32 as
// 32-bit ones), which decides between 8 and 24 bits per pixel for the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox::mediaio {

// The largest picture any back-end hands out (per side), and the largest frame in bytes.
inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 31;

struct Picture {
  uint32_t width = 0, height = 0;
  bool indexed = false;      // 8-bit indexes with `palette`, else 32-bit BGRA
  uint32_t source_bits = 24;
  bool has_alpha = false;    // the alpha bytes are the file's own
  std::array<uint8_t, 768> palette{};  // red, green, blue of entries 0..255
  std::vector<uint8_t> pixels;

  uint32_t pitch() const { return indexed ? width : 4 * width; }
  // Sizes the pixels for a new layout; false when the size is refused (0, above the limits).
  bool Resize(uint32_t w, uint32_t h, bool as_indexed) {
    if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
    const uint64_t bytes = uint64_t{w} * h * (as_indexed ? 1 : 4);
    if (bytes > kMaxPictureBytes) return false;
    width = w;
    height = h;
    indexed = as_indexed;
    pixels.assign(static_cast<size_t>(bytes), 0);
    return true;
  }
};

// A frame rate, frames per second as num / den (both > 0 when usable).
struct FrameRate {
  uint32_t num = 0, den = 0;
  bool usable() const { return num != 0 && den != 0; }
};

// A movie back-end: frames by number, sequentially or after a jump back.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual uint32_t source_bits() const = 0;  // 8, 16, 24 or 32
  virtual bool has_alpha() const { return false; }
  virtual uint32_t frame_count() const = 0;
  virtual FrameRate rate() const = 0;         // unusable: the caller takes 15/1
  virtual bool has_sound() const { return false; }
  // Decodes frame `index` (0-based) into `out`. False when it cannot be read; damaged() then tells
  // a damaged frame (skipped with a message) from the end of the readable file.
  virtual bool ReadFrame(uint32_t index, Picture* out) = 0;
  virtual bool damaged() const { return false; }
};

}  // namespace mox::mediaio
