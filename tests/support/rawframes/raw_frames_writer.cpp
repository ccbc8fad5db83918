/*
 * Builds a raw frame file in memory: the "RAWB" tag, four little-endian header words, then every
 * frame's rows padded with the pad byte.
 */
#include "support/rawframes/raw_frames_writer.hpp"

namespace mox::test {
namespace {

void le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> build_raw_frames(const RawFramesSpec& s) {
  std::vector<uint8_t> out{'R', 'A', 'W', 'B'};
  le32(out, s.count_field.value_or(uint32_t(s.frames.size())));
  le32(out, s.width);
  le32(out, s.height);
  le32(out, uint32_t(s.period));
  // Rows round up to 4 bytes, e.g. width 5 gives stride 8, three pad bytes.
  const uint32_t stride = (s.width + 3) & ~3u;
  for (const auto& f : s.frames)
    for (uint32_t y = 0; y < s.height; ++y) {
      out.insert(out.end(), f.begin() + size_t(y) * s.width, f.begin() + size_t(y + 1) * s.width);
      out.insert(out.end(), stride - s.width, s.pad);
    }
  return out;
}

}  // namespace mox::test
