// What the rate-distortion allocation of the Quab coder works with: candidate codings of a block
// (estimated size and measured error), their hulls, and the estimated costs of a plane's values.
//
// Sizes are in 1/256 bit (1024 = 4 bits); errors are sums of absolute differences between the
// source samples and the samples a decoder makes of the coding.
#pragma once

#include <cstdint>

namespace mox {

// Estimated costs of one plane's values, in 1/256 bit.
struct QuabCosts {
  uint32_t block_type = 0;  // one block type value
  uint32_t sub_type = 0;    // one sub-block type value
  uint32_t colour = 0;      // one colour
  uint32_t pattern = 0;     // the eight pattern values of one block
  uint32_t motion = 0;      // one offset pair
  uint32_t intra_dc = 0;
  uint32_t inter_dc = 0;
  uint32_t run = 0;         // one run value
};

// Fixed fields: a 4-bit quantiser or scan index, a 7-bit residue limit.
inline constexpr uint32_t kQuabIndexFieldCost = 4 * 256;
inline constexpr uint32_t kQuabLimitFieldCost = 7 * 256;

// Type value of the merge's point "keep the four 8x8 choices" in an area hull. It is a repeat code
// in the block type bundle and never reaches the writer.
inline constexpr uint8_t kQuabFourBlocks = 15;

// One coding of an 8x8 block (or of a 16x16 area at half resolution).
struct QuabCandidate {
  uint32_t size = 0;   // 1/256 bit
  uint32_t error = 0;  // SAD against the source
  uint8_t type = 0;    // block type; for area candidates the sub-block type, or kQuabFourBlocks
  // fill: colour; pattern: low + 256 * high colour; run: tolerance + 256 * scan; DCT: quantiser
  // index; residue: number of changes sent (1..128); otherwise 0.
  uint16_t param = 0;
};

// Lower convex hull of a block's candidates: sizes increasing, errors decreasing.
inline constexpr int kQuabMaxHull = 32;
struct QuabHull {
  QuabCandidate point[kQuabMaxHull];
  uint8_t count = 0;
};

}  // namespace mox
