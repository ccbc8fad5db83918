// The 3x3 median of graphics input: each channel (alpha included) of every inner pixel becomes the
// median of that channel over the pixel and its eight neighbours; pixels of the outer rows and
// columns are kept. `out` may be `src`; false (out untouched) when `src` is not a usable 32-bit picture.
#pragma once

#include <cstddef>  // picture.hpp uses size_t without including it

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

bool ApplyMedian3x3(const Picture& src, Picture* out);

}  // namespace mox::mediaio
