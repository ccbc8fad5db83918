// What the still readers' fuzz targets require of one reader on any input: a load succeeds only
// where the probe does, with the probe's size, within the limits, and with pixels of exactly the
// picture's size; a failure always gives a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mediaio/picture/still.hpp"

namespace mox::test {

inline void FuzzRequire(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename Probe, typename Load>
void FuzzStillReader(Probe probe, Load load, const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  mediaio::StillInfo info;
  const bool known = probe(bytes, &info);
  if (known)
    FuzzRequire(info.width >= 1 && info.height >= 1 && info.width <= mediaio::kMaxPictureSide &&
                info.height <= mediaio::kMaxPictureSide);
  for (bool alpha : {true, false}) {
    mediaio::Picture pic;
    std::string error;
    if (!load(bytes, alpha, &pic, &error)) {
      FuzzRequire(!error.empty() && pic.pixels.empty());
      continue;
    }
    FuzzRequire(known && pic.width == info.width && pic.height == info.height);
    FuzzRequire(pic.pixels.size() == size_t{pic.pitch()} * pic.height);
    FuzzRequire(pic.has_alpha == (alpha && info.has_alpha) && pic.source_bits == info.source_bits);
    if (!pic.indexed && !pic.has_alpha)
      for (size_t i = 3; i < pic.pixels.size(); i += 4) FuzzRequire(pic.pixels[i] == 0xFF);
  }
}

}  // namespace mox::test
