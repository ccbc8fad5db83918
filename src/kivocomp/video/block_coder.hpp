// Per-frame block decisions: for every 4x4 block the cheapest coding within the error threshold,
// grouped into runs, as the token words of tokens.hpp, with the reconstruction a decoder makes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivocomp/video/kivo_encoder.hpp"

namespace mox::kivocomp::video {

// Colour distances of one palette: dist[a * 256 + b] = squared RGB distance of entries a and b.
struct PaletteMetric {
  std::array<int32_t, 256> r{}, g{}, b{};
  std::vector<uint32_t> dist;  // 65536 entries
  void build(const std::array<uint8_t, 768>& palette);
};

struct FrameCodingJob {
  uint32_t width = 0, height = 0;  // multiples of 4
  bool kvo4 = true;
  uint32_t threshold = 0;
  bool key = false;
  const uint8_t* pixels = nullptr;  // input indexes
  size_t pitch = 0;
  const PaletteMetric* metric = nullptr;  // needed when threshold > 0
};

// Codes one frame. `recon` (width x height) holds the previous frame's reconstruction on entry and
// this frame's on return; `words` receives the frame's tokens; `info` the block counts.
void code_frame(const FrameCodingJob& job, std::vector<uint8_t>& recon, std::vector<uint16_t>& words,
                KivoFrameInfo& info);

}  // namespace mox::kivocomp::video
