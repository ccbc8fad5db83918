// A plain double-precision resampler to check the fixed-point one against: every output pixel
// straight from the kernel formulas, no tables, no passes.
#pragma once

#include <cstdint>
#include <vector>

#include "mediaio/filters/resample.hpp"

namespace mox::test {

// weights[o][i]: the weight of source pixel i in output o, normalised to sum 1 (identity when
// src == dst).
std::vector<std::vector<double>> ModelAxis(uint32_t src, uint32_t dst, mediaio::ResampleFilter filter);

mediaio::Picture ModelResample(const mediaio::Picture& src, uint32_t width, uint32_t height,
                               mediaio::ResampleFilter filter);

}  // namespace mox::test
