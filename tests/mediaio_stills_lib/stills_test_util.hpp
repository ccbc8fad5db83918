// Shared checks of the still-reader tests: loads through the file API and pixel comparisons.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mediaio/picture/picture.hpp"
#include "support/temp_dir.hpp"

namespace mox::mediaio {

using Bgra = std::array<uint8_t, 4>;

// Checks every pixel of a 32-bit picture against `expect`, within `tolerance` per channel; reports
// the first difference only.
inline void ExpectPixels(const Picture& p, const std::function<Bgra(uint32_t, uint32_t)>& expect,
                         int tolerance = 0) {
  ASSERT_FALSE(p.indexed);
  ASSERT_EQ(p.pixels.size(), size_t{p.width} * p.height * 4);
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const Bgra e = expect(x, y);
      const uint8_t* got = &p.pixels[(size_t{y} * p.width + x) * 4];
      for (int c = 0; c < 4; ++c) {
        if (std::abs(int(got[c]) - int(e[c])) > tolerance) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(got[c])
                        << " expected " << int(e[c]);
          return;
        }
      }
    }
  }
}

// Checks every index of an 8-bit picture.
inline void ExpectIndexes(const Picture& p, const std::function<uint8_t(uint32_t, uint32_t)>& expect) {
  ASSERT_TRUE(p.indexed);
  ASSERT_EQ(p.pixels.size(), size_t{p.width} * p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      if (p.pixels[size_t{y} * p.width + x] != expect(x, y)) {
        ADD_FAILURE() << "index " << x << "," << y << ": " << int(p.pixels[size_t{y} * p.width + x])
                      << " expected " << int(expect(x, y));
        return;
      }
    }
  }
}

}  // namespace mox::mediaio
