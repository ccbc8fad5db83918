// Test writer for raw frame files: the "RAWB" header and 8-bit frames with rows padded to 4 bytes
// (padding filled with `pad`, so a reader that keeps it shows up).
//   RawFramesSpec: width, height, stored period, frames (width x height bytes each), an optional
//   frame count field other than the number of frames given.
//   build_raw_frames(spec) -> the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mox::test {

struct RawFramesSpec {
  uint32_t width = 5, height = 3;
  int32_t period = 6667;
  std::vector<std::vector<uint8_t>> frames;
  std::optional<uint32_t> count_field;
  uint8_t pad = 0xA5;
};

std::vector<uint8_t> build_raw_frames(const RawFramesSpec& spec);

}  // namespace mox::test
