// Resampling of 32-bit pictures to any size, with the three filters of graphics input, and the
// softening step that goes through a smaller picture first.
//
// Two separable passes (columns first, then rows), every channel alike (alpha included):
//   - output pixel o of an axis is centred on source position c = (o + 0.5) x src / dst - 0.5;
//   - enlarging an axis uses the kernel as it is; shrinking widens it by f = src / dst: source
//     pixel i weighs k((i - c) / f), so the support grows to support x f;
//   - positions outside the picture take the nearest edge pixel;
//   - the weights of each output row and column are normalised to sum 1 and kept in 1/16384 units
//     (rounded along their running sum, so they add up to exactly 16384);
//   - the column pass keeps 6 fractional bits between the passes, the row pass rounds with
//     floor(x + 0.499999) and clamps to 0..255.
// An axis whose size does not change is copied, not filtered, so the same size gives an exact copy.
#pragma once

#include <cstdint>

#include <cstddef>  // picture.hpp uses size_t without including it

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

enum class ResampleFilter : uint32_t {
  kCubic = 0,   // (7|x|^3 - 12x^2 + 16/3) / 6 below 1, (-(7/3)|x|^3 + 12x^2 - 20|x| + 32/3) / 6 to 2
  kLinear = 1,  // 1 - |x| below 1
  kBox = 2,     // 1 for -0.5 < x <= 0.5
};

// Soften amounts are in 1/25600 of the frame size.
inline constexpr uint32_t kSoftenUnit = 25600;

// Resamples the 32-bit picture `src` to width x height into `out` (which may be `src`). False,
// with `out` untouched, when `src` is not a usable 32-bit picture or the size is refused
// (0 or above the picture limits).
bool ResamplePicture(const Picture& src, uint32_t width, uint32_t height, ResampleFilter filter,
                     Picture* out);

// The size of the softening step on one axis: source x (25600 - amount) / 25600 (at least 1)
// when the scale change |scaled - source| x 25600 / source is smaller than `amount`, else 0 (no
// step on that axis).
uint32_t SoftenStepSize(uint32_t source, uint32_t scaled, uint32_t amount);

// ResamplePicture with softening: on each axis with a softening step (SoftenStepSize), the
// picture is first resampled to the step size on that axis (and straight to the final size on the
// other) and from there to width x height. Without a step on either axis it is ResamplePicture.
bool ResampleSoftened(const Picture& src, uint32_t width, uint32_t height, ResampleFilter filter,
                      uint32_t soften_x, uint32_t soften_y, Picture* out);

}  // namespace mox::mediaio
