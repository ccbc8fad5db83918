// The value bundles of a coded Quab plane, shared by the decoder and the encoder: their refill
// order, the base of each bundle's length field and each bundle's capacity.
#pragma once

#include <cstdint>

namespace mox {

// Bundle indexes, in refill order.
enum QuabBundle : int {
  kTypes,
  kSubTypes,
  kColours,
  kPatterns,
  kXOff,
  kYOff,
  kIntraDc,
  kInterDc,
  kRuns,
  kBundles
};

// Length-field bases, from the plane's own decoding width.
inline uint32_t QuabLengthBase(int bundle, uint32_t width) {
  const uint32_t blocks = width / 8;
  switch (bundle) {
    case kSubTypes: return width / 16;
    case kColours: return 64 * blocks;
    case kPatterns: return 8 * blocks;
    case kRuns: return 48 * blocks;
    default: return blocks;
  }
}

// The decoder's bundle capacity for a luma width; the most values one refill may hold.
inline uint32_t QuabBundleCapacity(int bundle, uint32_t width) {
  const uint32_t blocks = width / 8;
  switch (bundle) {
    case kSubTypes: return (width / 16 + 515) & ~3u;
    case kColours: return 64 * blocks + 512;
    case kPatterns: return 8 * blocks + 512;
    case kRuns: return 48 * blocks + 512;
    case kIntraDc:
    case kInterDc: return ((2 * blocks + 1027) & ~3u) / 2;  // 16-bit values
    default: return (blocks + 515) & ~3u;
  }
}

}  // namespace mox
