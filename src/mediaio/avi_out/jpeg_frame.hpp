// Motion JPEG frames: each picture coded as one baseline JPEG image with its own tables (three
// components, 4:2:0 below quality 90 and 4:4:4 from it on), so every frame decodes on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

class JpegFrameEncoder {
 public:
  JpegFrameEncoder();
  ~JpegFrameEncoder();
  JpegFrameEncoder(const JpegFrameEncoder&) = delete;
  JpegFrameEncoder& operator=(const JpegFrameEncoder&) = delete;

  // Quality 1 to 100 (clamped).
  void set_quality(int quality) { quality_ = quality < 1 ? 1 : quality > 100 ? 100 : quality; }

  // Codes `picture` (8-bit pictures through their palette) into `out`, replacing its contents.
  // False when the coder fails.
  bool Encode(const Picture& picture, std::vector<uint8_t>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
  int quality_ = 90;
  std::vector<uint8_t> row_;
};

}  // namespace mox::mediaio
