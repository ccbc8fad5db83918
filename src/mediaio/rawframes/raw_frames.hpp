// Raw frame files: a 20-byte header of five 32-bit little-endian words, "RAWB", frame count,
// width, height, period, then the frames one after the other, 8 bits per pixel, rows top to bottom
// and each padded to a multiple of 4 bytes. No palette is stored: frames come with a grey ramp
// (entry i is i, i, i).
//
// The period field counts 1/100000 s when positive and milliseconds, negated, when zero or
// negative - the reverse of the suite's usual sign. period() gives it the usual way (negative:
// 1/100000 s, positive: milliseconds); a zero period has no usable rate.
//
// The frame count is cut to the whole frames the file holds; frames may be read in any order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mediaio/picture/picture.hpp"
#include "mediaio/riff/riff_reader.hpp"

namespace mox::mediaio {

inline constexpr uint32_t kRawFramesHeaderBytes = 20;

struct RawFramesHeader {
  uint32_t frames = 0;   // as stored
  uint32_t width = 0, height = 0;
  int32_t stored_period = 0;
};

// Parses the header bytes; false without the "RAWB" mark or with a picture size no frame may have.
bool ParseRawFramesHeader(std::span<const uint8_t> bytes, RawFramesHeader* out);

class RawFramesSource final : public FrameSource {
 public:
  static std::unique_ptr<RawFramesSource> Open(const std::string& name);
  static std::unique_ptr<RawFramesSource> OpenMemory(std::span<const uint8_t> bytes);

  uint32_t width() const override { return header_.width; }
  uint32_t height() const override { return header_.height; }
  uint32_t source_bits() const override { return 8; }
  uint32_t frame_count() const override { return frames_; }
  FrameRate rate() const override;
  bool ReadFrame(uint32_t index, Picture* out) override;

  const RawFramesHeader& header() const { return header_; }
  int32_t period() const;          // negative: 1/100000 s; positive: milliseconds; 0: none
  uint32_t row_bytes() const { return (header_.width + 3) & ~3u; }

 private:
  RawFramesSource() = default;
  bool Init();

  riff::RiffReader file_;
  RawFramesHeader header_;
  uint32_t frames_ = 0;
  uint64_t frame_bytes_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace mox::mediaio
