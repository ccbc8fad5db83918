// Per-pixel adjustments of 32-bit pictures, in the order graphics input applies them: gamma, black
// level, brightness (the 3x3 median follows, median.hpp). Each writes `out`, which may be `src`, and
// returns false (out untouched) when `src` is not a usable 32-bit picture.
//
// Gamma and brightness change blue, green and red; alpha too only when `with_alpha` is set (an
// opaque frame made darker would otherwise turn translucent).
#pragma once

#include <array>
#include <cstddef>  // picture.hpp uses size_t without including it
#include <cstdint>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

// True when `gamma` changes anything: |gamma - 1| > 0.0001.
bool GammaApplies(float gamma);

// Each channel c becomes round(255 x (c / 255)^gamma), clamped to 0..255, through a 256-entry table;
// a gamma that does not apply copies the picture.
std::array<uint8_t, 256> GammaTable(float gamma);
bool ApplyGamma(const Picture& src, float gamma, bool with_alpha, Picture* out);

// Pixels whose red, green and blue are all at or below `level` get red, green and blue 0 (alpha
// kept); level 0 keeps only black pixels black, so it changes nothing.
bool ApplyBlackLevel(const Picture& src, uint32_t level, Picture* out);

// Each channel c becomes min(255, c x percent / 100), truncated; 100 copies the picture.
bool ApplyBrightness(const Picture& src, uint32_t percent, bool with_alpha, Picture* out);

}  // namespace mox::mediaio
