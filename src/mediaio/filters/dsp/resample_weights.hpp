// Per-output weight tables of one resampling axis, in fixed point.
#pragma once

#include <cstdint>
#include <vector>

#include "mediaio/filters/resample.hpp"

namespace mox::mediaio {

inline constexpr int kResampleWeightBits = 14;  // weights in 1/16384, each output's sum exactly 16384

// The continuous kernel at x (in source pixels of an enlarged axis), and its support.
double ResampleKernel(ResampleFilter filter, double x);
double ResampleSupport(ResampleFilter filter);

struct AxisWeights {
  uint32_t src = 0, dst = 0;
  uint32_t taps = 0;               // per output, even; weights past an output's last tap are 0
  std::vector<int32_t> start;      // first source index of each output (taps may run past src - 1)
  std::vector<int16_t> weights;    // dst x taps
};

// The exact (double) weight of each source pixel for output `o`, edges folded in, normalised to
// sum 1: the weights of source pixels *first, *first + 1, ... (nonzero at both ends).
void ResampleExactWeights(uint32_t src, uint32_t dst, ResampleFilter filter, uint32_t o,
                          uint32_t* first, std::vector<double>* weights);

AxisWeights MakeAxisWeights(uint32_t src, uint32_t dst, ResampleFilter filter);

}  // namespace mox::mediaio
