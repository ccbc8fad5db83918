// YUV4MPEG2 input as a frame source of 32-bit pictures (blue, green, red, alpha 0xFF), converted
// with BT.601 limited-range coefficients (dsp/yuv_rows.hpp), by the fastest kernels the CPU mask
// allows.
//
// From a regular file (or memory) frames are found at open by walking the "FRAME" lines, and may
// then be read in any order; a frame cut short by the end of the file is not counted. From a pipe,
// standard input ("-") or a sequential memory stream, frames can only be read forward: asking for
// a later frame reads and drops the ones between, asking for an earlier one fails, and the count
// is unknown (kUnknownFrameCount) until a read finds the end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mediaio/picture/picture.hpp"
#include "mediaio/riff/riff_reader.hpp"
#include "mediaio/y4m/y4m_header.hpp"
#include "platform/file.hpp"

namespace mox::y4m {

inline constexpr uint32_t kUnknownFrameCount = 0xFFFFFFFFu;
// The most frames indexed in a file (about 39 hours at 30 frames per second).
inline constexpr uint32_t kMaxIndexedFrames = 1u << 22;

class Y4mSource final : public mediaio::FrameSource {
 public:
  // A named file, or standard input for "-". Null when it is not a stream this reader takes.
  static std::unique_ptr<Y4mSource> Open(const std::string& name);
  // A descriptor the caller keeps open for the source's life; read sequentially unless it is a
  // regular file.
  static std::unique_ptr<Y4mSource> OpenFd(int fd);
  // Memory that outlives the source; `sequential` reads it the way a pipe is read.
  static std::unique_ptr<Y4mSource> OpenMemory(std::span<const uint8_t> bytes, bool sequential = false);

  uint32_t width() const override { return header_.width; }
  uint32_t height() const override { return header_.height; }
  uint32_t source_bits() const override { return 24; }
  uint32_t frame_count() const override;
  mediaio::FrameRate rate() const override;
  bool ReadFrame(uint32_t index, mediaio::Picture* out) override;

  const Y4mHeader& header() const { return header_; }
  bool sequential() const { return stream_ != nullptr; }

  // The raw planes of the frame read last (Y, then U and V).
  const std::vector<uint8_t>& planes() const { return planes_; }

  ~Y4mSource() override;

  class Stream;  // sequential input

 private:
  Y4mSource();

  bool InitRandom();
  bool InitStream();
  bool ReadRandom(uint32_t index);
  bool ReadStream(uint32_t index);
  void Convert(mediaio::Picture* out) const;

  Y4mHeader header_;
  platform::File owned_;
  riff::RiffReader file_;                 // random access
  std::unique_ptr<Stream> stream_;        // or sequential
  std::vector<uint64_t> frame_offsets_;   // random access: where each frame's planes start
  uint32_t next_ = 0;                     // sequential: the frame the stream is at
  bool ended_ = false;                    // sequential: the end was found after `next_` frames
  std::vector<uint8_t> planes_;
};

}  // namespace mox::y4m
