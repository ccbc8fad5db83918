/*
 * Checks the picture adjustments (gamma, black level and brightness) and the 3x3 median against
 * plain per-byte models on random BGRA pictures. Each model recomputes every byte from the source:
 * in the BGRA layout every fourth byte is alpha, and that byte changes only when with_alpha is
 * set. The median is compared with a sort-nine model at scalar, SSE2 and all SIMD levels through
 * ScopedCpuMask. Indexed pictures are refused by every filter, and output may alias input.
 */
#include "mediaio/filters/adjust.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mediaio/filters/median.hpp"
#include "foundation/cpu/cpu.hpp"
#include "support/pictures/picture_writer.hpp"

namespace mox::mediaio {
namespace {

using test::RandomPicture;

TEST(Adjust, GammaFollowsThePowerLawOnColourChannels) {
  const Picture src = RandomPicture(23, 11, 5);
  for (float gamma : {0.45f, 2.2f, 1.0002f, 0.0f, 3.0f}) {
    for (bool with_alpha : {false, true}) {
      Picture out;
      ASSERT_TRUE(ApplyGamma(src, gamma, with_alpha, &out));
      for (size_t i = 0; i < src.pixels.size(); ++i) {
        const uint8_t c = src.pixels[i];
        const bool alpha = i % 4 == 3;
        // Each byte maps to round(255 x (c / 255)^gamma); for c = 64 and gamma 2.2 that is about
        // 12.18, which rounds to 12. Gamma 0 turns every changed byte into 255, because pow(0, 0)
        // is 1.
        const int want = alpha && !with_alpha ? c : int(std::lround(255.0 * std::pow(c / 255.0, double(gamma))));
        ASSERT_EQ(out.pixels[i], want) << "gamma " << gamma << " byte " << i;
      }
    }
  }
}

TEST(Adjust, GammaNearOneCopies) {
  const Picture src = RandomPicture(9, 9, 6);
  for (float gamma : {1.0f, 1.00005f, 0.99995f}) {
    // Gamma within about 1e-4 of 1, and NaN, count as no change, and the output is then a plain
    // copy.
    EXPECT_FALSE(GammaApplies(gamma));
    Picture out;
    ASSERT_TRUE(ApplyGamma(src, gamma, true, &out));
    EXPECT_EQ(out.pixels, src.pixels);
  }
  EXPECT_TRUE(GammaApplies(1.0002f));
  EXPECT_FALSE(GammaApplies(std::nanf("")));
}

TEST(Adjust, BlackLevelBlanksDarkPixelsKeepingAlpha) {
  const Picture src = RandomPicture(31, 17, 7);
  for (uint32_t level : {0u, 1u, 60u, 200u, 255u, 1000u}) {
    Picture out;
    ASSERT_TRUE(ApplyBlackLevel(src, level, &out));
    for (size_t i = 0; i < src.pixels.size(); i += 4) {
      const uint8_t* s = &src.pixels[i];
      // A pixel is blanked only when all three colour bytes are at or below level, so a level of
      // 255 or more blanks every pixel, and alpha is always kept.
      const bool dark = s[0] <= level && s[1] <= level && s[2] <= level;
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out.pixels[i + ch], dark ? 0 : s[ch]) << level;
      ASSERT_EQ(out.pixels[i + 3], s[3]);
    }
  }
}

TEST(Adjust, BrightnessScalesAndCaps) {
  const Picture src = RandomPicture(19, 13, 8);
  for (uint32_t percent : {0u, 37u, 100u, 150u, 1000u, 0xFFFFFFFFu}) {
    for (bool with_alpha : {false, true}) {
      Picture out;
      ASSERT_TRUE(ApplyBrightness(src, percent, with_alpha, &out));
      for (size_t i = 0; i < src.pixels.size(); ++i) {
        const uint64_t c = src.pixels[i];
        const bool keep = i % 4 == 3 && !with_alpha;
        // The product is formed in 64 bits because 255 x 0xFFFFFFFF would overflow 32 bits; for
        // example, 200 at 150% gives 300, which is capped to 255.
        const uint64_t want = keep ? c : std::min<uint64_t>(c * percent / 100, 255);
        ASSERT_EQ(out.pixels[i], want) << percent;
      }
    }
  }
}

TEST(Adjust, RefuseIndexedPicturesAndWorkInPlace) {
  Picture indexed;
  indexed.Resize(3, 3, true);
  Picture out;
  EXPECT_FALSE(ApplyGamma(indexed, 2.0f, false, &out));
  // Gamma 1 and brightness 100 still refuse indexed input, so the check for indexed pictures comes
  // before any shortcut copy.
  EXPECT_FALSE(ApplyGamma(indexed, 1.0f, false, &out));
  EXPECT_FALSE(ApplyBlackLevel(indexed, 5, &out));
  EXPECT_FALSE(ApplyBrightness(indexed, 50, false, &out));
  EXPECT_FALSE(ApplyBrightness(indexed, 100, false, &out));
  EXPECT_FALSE(ApplyMedian3x3(indexed, &out));

  Picture p = RandomPicture(8, 8, 9), expected;
  ASSERT_TRUE(ApplyBrightness(p, 50, false, &expected));
  // Passing the source as its own output must match the result written to a separate picture.
  ASSERT_TRUE(ApplyBrightness(p, 50, false, &p));
  EXPECT_EQ(p.pixels, expected.pixels);
}

// The plain median: sort the nine values.
Picture ModelMedian(const Picture& src) {
  // Border pixels are copied unchanged, and each interior byte becomes v[4] of its nine sorted
  // neighbours; pictures narrower or shorter than 3 therefore pass through whole.
  Picture out = src;
  for (uint32_t y = 1; y + 1 < src.height; ++y) {
    for (uint32_t x = 1; x + 1 < src.width; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        uint8_t v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) v[n++] = src.pixels[((y + dy) * src.width + (x + dx)) * 4 + ch];
        }
        std::sort(v, v + 9);
        out.pixels[(y * src.width + x) * 4 + ch] = v[4];
      }
    }
  }
  return out;
}

TEST(Median, FollowsThePlainModelAtEveryLevel) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {4, 4}, {6, 3}, {17, 9}, {40, 33}, {301, 7}};
  uint32_t seed = 40;
  for (auto [w, h] : sizes) {
    Picture src = RandomPicture(w, h, seed++);
    // Some flat runs too, so that ties are common.
    for (size_t i = 0; i < src.pixels.size(); i += 7) src.pixels[i] = 128;
    const Picture model = ModelMedian(src);
    // Levels 0, SSE2 and all SIMD force the scalar path, the SSE2 path and the widest available
    // path.
    for (uint32_t level : {0u, uint32_t(kCpuSse2), uint32_t(kCpuAllSimd)}) {
      ScopedCpuMask mask(level);
      Picture out;
      ASSERT_TRUE(ApplyMedian3x3(src, &out));
      ASSERT_EQ(out.pixels, model.pixels) << w << "x" << h << " mask " << level;
    }
  }
}

}  // namespace
}  // namespace mox::mediaio
