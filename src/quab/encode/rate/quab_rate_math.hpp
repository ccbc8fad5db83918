// Exact a * b / c for the byte counts of the rate control: the product is formed in 128 bits, so
// no combination of 64-bit counts overflows, and the quotient saturates to the 64-bit range.
#pragma once

#include <cstdint>
#include <limits>

namespace mox::quab_rate {

// Truncates toward zero; c must not be 0.
inline int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  const __int128 q = static_cast<__int128>(a) * b / c;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace mox::quab_rate
