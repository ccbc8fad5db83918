/*
 * Per-pixel adjustments share `MapChannels`, which sends each byte through a 256-entry table into
 * a new same-shaped picture and moves it into `out` only after the whole pass, so `out` may be
 * `src`. Gamma and brightness build their table, or use `CopyPicture` when the setting changes
 * nothing. Black level edits a copy directly. Every entry point checks `IsBgraPicture` first and
 * leaves `out` untouched on failure.
 */
#include "mediaio/filters/adjust.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mediaio/filters/picture_check.hpp"

namespace mox::mediaio {
namespace {

// Runs every byte through `table`, alpha bytes only when `with_alpha`.
bool MapChannels(const Picture& src, const std::array<uint8_t, 256>& table, bool with_alpha, Picture* out) {
  if (!IsBgraPicture(src)) return false;
  // Writing into a separate picture keeps the source readable when `out` aliases `src`.
  Picture result = SameShape(src);
  const uint8_t* s = src.pixels.data();
  uint8_t* d = result.pixels.data();
  for (size_t i = 0; i < src.pixels.size(); i += 4) {
    d[i] = table[s[i]];
    d[i + 1] = table[s[i + 1]];
    d[i + 2] = table[s[i + 2]];
    d[i + 3] = with_alpha ? table[s[i + 3]] : s[i + 3];
  }
  *out = std::move(result);
  return true;
}

bool CopyPicture(const Picture& src, Picture* out) {
  if (!IsBgraPicture(src)) return false;
  // Skips self-assignment when the caller passes the same picture as source and destination.
  if (out != &src) *out = src;
  return true;
}

}  // namespace

bool GammaApplies(float gamma) { return std::fabs(double(gamma) - 1.0) > 0.0001; }

std::array<uint8_t, 256> GammaTable(float gamma) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // A neutral gamma yields the identity table rather than a pow result that would round to
    // nearly the same values.
    if (!GammaApplies(gamma)) {
      t[size_t(c)] = uint8_t(c);
      continue;
    }
    // With gamma 2, c = 128 gives 255 x 0.50196^2 = 64.25, stored as 64.
    const double v = 255.0 * std::pow(c / 255.0, double(gamma));
    // NaN (from a NaN gamma) and infinities end up clamped like any other value outside 0..255.
    t[size_t(c)] = uint8_t(std::isnan(v) ? 0 : std::clamp(std::round(v), 0.0, 255.0));
  }
  return t;
}

bool ApplyGamma(const Picture& src, float gamma, bool with_alpha, Picture* out) {
  if (!GammaApplies(gamma)) return CopyPicture(src, out);
  return MapChannels(src, GammaTable(gamma), with_alpha, out);
}

bool ApplyBlackLevel(const Picture& src, uint32_t level, Picture* out) {
  if (!IsBgraPicture(src)) return false;
  Picture result = src;
  uint8_t* p = result.pixels.data();
  for (size_t i = 0; i < result.pixels.size(); i += 4) {
    // A level of 255 or more blanks the colour of every pixel, while alpha is kept.
    if (p[i] <= level && p[i + 1] <= level && p[i + 2] <= level) p[i] = p[i + 1] = p[i + 2] = 0;
  }
  *out = std::move(result);
  return true;
}

bool ApplyBrightness(const Picture& src, uint32_t percent, bool with_alpha, Picture* out) {
  if (percent == 100) return CopyPicture(src, out);
  std::array<uint8_t, 256> t{};
  // The 64-bit product cannot overflow for any percent. With percent 150, c = 200 gives 300,
  // clamped to 255, and c = 100 gives 150; percent 0 zeroes every mapped channel.
  for (uint32_t c = 0; c < 256; ++c) t[c] = uint8_t(std::min<uint64_t>(uint64_t{c} * percent / 100, 255));
  return MapChannels(src, t, with_alpha, out);
}

}  // namespace mox::mediaio
