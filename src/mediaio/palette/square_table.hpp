// Squared differences of 6-bit channel values: entry (a << 6 | b) is (a - b)^2.
#pragma once

#include <array>
#include <cstdint>

namespace mox::mediaio {

inline constexpr std::array<uint16_t, 4096> kSquaredDifference = [] {
  std::array<uint16_t, 4096> t{};
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) t[static_cast<size_t>(a << 6 | b)] = static_cast<uint16_t>((a - b) * (a - b));
  }
  return t;
}();

inline uint32_t SquaredDifference6(uint32_t a, uint32_t b) { return kSquaredDifference[(a & 63) << 6 | (b & 63)]; }

}  // namespace mox::mediaio
