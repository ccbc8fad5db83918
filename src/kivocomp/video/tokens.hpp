// The coded form of one frame's video, kept between coding the blocks and writing the file: a
// sequence of 16-bit words in stream order. Each run is its block-type code, then (full-block runs
// of KVO4 files) its mode (0 normal, 1 double, 2 half), then the values of its blocks: two-colour
// blocks their colour pair and mask, full blocks 8, 2 or 4 values by mode.
//
// walk_tokens() replays the words with the tree each belongs to, for gathering statistics and for
// writing bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "kivo/video/kivo_video.hpp"

namespace mox::kivocomp::video {

// Tree numbers as the file orders them.
inline constexpr int kTreeMonoMap = 0;
inline constexpr int kTreeMonoColor = 1;
inline constexpr int kTreeFull = 2;
inline constexpr int kTreeType = 3;
inline constexpr int kModeWord = 4;  // not a tree: the KVO4 mode bits of a full-block run

inline constexpr uint32_t values_per_full_block(uint32_t mode) { return mode == 0 ? 8 : mode == 1 ? 2 : 4; }

// fn(kind, word) for every word; kind is a tree number or kModeWord.
template <class Fn>
void walk_tokens(std::span<const uint16_t> words, bool kvo4, uint32_t total_blocks, Fn&& fn) {
  size_t i = 0;
  uint32_t pos = 0;
  const size_t n = words.size();
  while (i < n && pos < total_blocks) {
    const uint16_t code = words[i++];
    fn(kTreeType, code);
    const uint32_t type = code & 3u;
    const uint32_t run = std::min<uint32_t>(kivo::kRunLengths[(code >> 2) & 63u], total_blocks - pos);
    pos += run;
    if (type == kivo::kTwoColor) {
      for (uint32_t b = 0; b < run; ++b) {
        fn(kTreeMonoColor, words[i]);
        fn(kTreeMonoMap, words[i + 1]);
        i += 2;
      }
    } else if (type == kivo::kFullBlock) {
      uint32_t mode = 0;
      if (kvo4) {
        mode = words[i++];
        fn(kModeWord, static_cast<uint16_t>(mode));
      }
      const size_t count = size_t{run} * values_per_full_block(mode);
      for (size_t k = 0; k < count; ++k) fn(kTreeFull, words[i + k]);
      i += count;
    }
  }
}

}  // namespace mox::kivocomp::video
