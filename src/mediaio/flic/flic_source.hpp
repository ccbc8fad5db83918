// A Flic animation as a frame source: 8-bit pictures with the palette as it stands after each frame.
//
// Frames are decoded in order from a cleared picture and black palette; asking for a frame behind
// the current one rewinds to the first frame and decodes forward. After the last frame the next
// sequential step starts again at the first (the ring frame some files end with is never read).
// A frame chunk that is cut short by the end of the file, or whose header is not a frame's, ends
// the readable file; the chunks inside a frame are bounded by the frame's own size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mediaio/flic/flic_format.hpp"
#include "mediaio/picture/picture.hpp"
#include "mediaio/riff/riff_reader.hpp"

namespace mox::flic {

// What one step delivered.
enum class StepResult : int { kFailed = 0, kFrame = 1, kPaletteChanged = 2 };

class FlicSource final : public mediaio::FrameSource {
 public:
  // Opens a named file; when the name has no extension, ".flc" and then ".fli" are tried after the
  // name as given. Null when no such Flic opens.
  static std::unique_ptr<FlicSource> Open(const std::string& name);
  // Reads from memory that outlives the source (fuzzing, tests).
  static std::unique_ptr<FlicSource> OpenMemory(std::span<const uint8_t> bytes);

  uint32_t width() const override { return header_.width; }
  uint32_t height() const override { return header_.height; }
  uint32_t source_bits() const override { return 8; }
  uint32_t frame_count() const override { return header_.frames; }
  mediaio::FrameRate rate() const override;
  bool ReadFrame(uint32_t index, mediaio::Picture* out) override;

  const FlicHeader& header() const { return header_; }
  int32_t period() const { return header_.period; }     // negative, 1/100000 s
  const std::string& name() const { return name_; }     // the name that opened
  const std::array<uint8_t, 768>& palette() const { return palette_; }
  const std::vector<uint8_t>& picture() const { return canvas_; }  // width x height indexes
  uint32_t next_frame() const { return next_; }         // the frame the next step decodes

  // Decodes the next frame (wrapping to the first after the last).
  StepResult Next();
  // Decodes frame `index`, rewinding when it lies behind; kPaletteChanged when any frame decoded on
  // the way changed the palette.
  StepResult Goto(uint32_t index);

 private:
  FlicSource() = default;
  bool Init();
  void Rewind();
  // Reads the frame-level chunk at `offset_`; false at the end of the readable file.
  bool ReadFrameChunk();

  riff::RiffReader file_;
  std::string name_;
  FlicHeader header_;
  std::array<uint8_t, 768> palette_{};
  std::vector<uint8_t> canvas_;
  std::vector<uint8_t> chunk_;  // the current frame chunk's bytes
  uint64_t offset_ = 0;         // where the next frame-level chunk starts
  uint32_t next_ = 0;
};

}  // namespace mox::flic
