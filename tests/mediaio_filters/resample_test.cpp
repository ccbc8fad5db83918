/*
 * Checks ResamplePicture for each filter against the double model over fixed and seeded random
 * size pairs. Separate tests cover exact copies at unchanged size, flat colours staying flat,
 * identical bytes under every CPU mask, refusal of unusable input without touching the output, and
 * output that aliases the source. The Soften tests pin SoftenStepSize to a table and check that
 * ResampleSoftened equals a resize to the step size followed by a resize to the target.
 */
#include "mediaio/filters/resample.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "foundation/cpu/cpu.hpp"
#include "resample_model.hpp"
#include "support/pictures/picture_writer.hpp"

namespace mox::mediaio {
namespace {

using test::ModelResample;
using test::RandomPicture;

constexpr ResampleFilter kFilters[] = {ResampleFilter::kCubic, ResampleFilter::kLinear, ResampleFilter::kBox};

struct SizePair {
  uint32_t w, h, to_w, to_h;
};

// Up, down, mixed, odd sizes, one-pixel sides, one axis unchanged.
const SizePair kPairs[] = {
    {13, 9, 29, 17}, {40, 30, 17, 11}, {1, 1, 5, 3},   {7, 5, 1, 1},    {1, 8, 3, 8},   {64, 1, 9, 1},
    {17, 23, 17, 40}, {31, 12, 10, 12}, {3, 2, 50, 61}, {100, 77, 33, 99}, {5, 5, 4, 6}, {2, 2, 1, 3},
    {160, 3, 1, 7},   {9, 33, 19, 2},   {640, 2, 3, 2}, {24, 24, 8, 8},
};

// Sides fall in 1..3 one time in four and in 1..90 otherwise. A braced list evaluates its four
// side() calls left to right, so a seed yields the same pairs on every compiler.
std::vector<SizePair> RandomPairs(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<SizePair> v;
  auto side = [&] { return uint32_t(rng() % 4 == 0 ? 1 + rng() % 3 : 1 + rng() % 90); };
  for (int i = 0; i < count; ++i) v.push_back({side(), side(), side(), side()});
  return v;
}

// Every pixel within 1 of the model, and few off at all (exact halves, common with the box, may
// fall either way once the weights are in fixed point).
void ExpectNearModel(const SizePair& sp, ResampleFilter f, uint32_t seed) {
  const Picture src = RandomPicture(sp.w, sp.h, seed);
  Picture out;
  ASSERT_TRUE(ResamplePicture(src, sp.to_w, sp.to_h, f, &out));
  ASSERT_EQ(out.width, sp.to_w);
  ASSERT_EQ(out.height, sp.to_h);
  const Picture model = ModelResample(src, sp.to_w, sp.to_h, f);
  size_t off = 0;
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const int d = std::abs(int(out.pixels[i]) - int(model.pixels[i]));
    ASSERT_LE(d, 1) << "byte " << i;
    off += d != 0;
  }
  // At most one byte in eight may differ, plus one. For example, 100 bytes allow 13 off, since 13
  // × 8 = 104 ≤ 108.
  EXPECT_LE(off * 8, out.pixels.size() + 8) << off << " of " << out.pixels.size() << " off by one";
}

std::string Name(const SizePair& sp, ResampleFilter f) {
  return std::to_string(sp.w) + "x" + std::to_string(sp.h) + " -> " + std::to_string(sp.to_w) + "x" +
         std::to_string(sp.to_h) + " filter " + std::to_string(uint32_t(f));
}

TEST(Resample, SameSizeIsAnExactCopy) {
  for (ResampleFilter f : kFilters) {
    for (auto [w, h] : {std::pair{1u, 1u}, {37u, 5u}, {64u, 48u}}) {
      Picture src = RandomPicture(w, h, w * 7 + h);
      // Both flags are checked on the output, so the equal-size path must carry them over.
      src.has_alpha = true;
      src.source_bits = 32;
      Picture out;
      ASSERT_TRUE(ResamplePicture(src, w, h, f, &out));
      EXPECT_EQ(out.pixels, src.pixels);
      EXPECT_TRUE(out.has_alpha);
      EXPECT_EQ(out.source_bits, 32u);
    }
  }
}

TEST(Resample, EachKernelFollowsTheDoubleModel) {
  // One counter runs across all filters and pairs, so each call gets its own source picture.
  uint32_t seed = 1;
  for (ResampleFilter f : kFilters) {
    for (const SizePair& sp : kPairs) {
      SCOPED_TRACE(Name(sp, f));
      ExpectNearModel(sp, f, seed++);
    }
    // Each filter draws its own random size list, seeded with 100 plus the filter's value.
    for (const SizePair& sp : RandomPairs(40, 100 + uint32_t(f))) {
      SCOPED_TRACE(Name(sp, f));
      ExpectNearModel(sp, f, seed++);
    }
  }
}

TEST(Resample, FlatPicturesStayFlat) {
  // Weights sum to exactly one, so a flat colour survives any size change unchanged.
  for (ResampleFilter f : kFilters) {
    for (const SizePair& sp : kPairs) {
      // Every row gets the same colour, so the whole picture is one flat colour.
      Picture src = test::StripedPicture(sp.w, std::vector<test::Bgra>(sp.h, test::Bgra{200, 3, 255, 0}));
      Picture out;
      ASSERT_TRUE(ResamplePicture(src, sp.to_w, sp.to_h, f, &out));
      for (uint32_t y = 0; y < sp.to_h; ++y) {
        for (uint32_t x = 0; x < sp.to_w; ++x) ASSERT_EQ(test::PixelAt(out, x, y), (test::Bgra{200, 3, 255, 0}));
      }
    }
  }
}

TEST(Resample, SimdTwinsMatchScalarThroughTheCpuMask) {
  // These are the masks tried against the scalar reference; level 0 repeats the scalar run itself.
  const uint32_t levels[] = {0, kCpuSse2, kCpuAllSimd};
  uint32_t seed = 500;
  auto pairs = RandomPairs(25, 77);
  pairs.insert(pairs.end(), std::begin(kPairs), std::end(kPairs));
  // A large upscale, so the SIMD loops run over long rows and many of them.
  pairs.push_back({640, 480, 1280, 960});
  for (ResampleFilter f : kFilters) {
    for (const SizePair& sp : pairs) {
      SCOPED_TRACE(Name(sp, f));
      const Picture src = RandomPicture(sp.w, sp.h, seed++);
      Picture reference;
      {
        // Mask 0 builds the reference; the braces end this mask before the levels below set
        // theirs.
        ScopedCpuMask scalar(0);
        ASSERT_TRUE(ResamplePicture(src, sp.to_w, sp.to_h, f, &reference));
      }
      for (uint32_t level : levels) {
        ScopedCpuMask mask(level);
        Picture out;
        ASSERT_TRUE(ResamplePicture(src, sp.to_w, sp.to_h, f, &out));
        ASSERT_EQ(out.pixels, reference.pixels) << "mask " << level;
      }
    }
  }
}

TEST(Resample, RefusesUnusableInputAndSizes) {
  Picture out;
  // A marker value; every failing call below must leave it unchanged.
  out.width = 99;
  Picture indexed;
  // The true argument makes an indexed picture, which must be refused.
  indexed.Resize(4, 4, true);
  EXPECT_FALSE(ResamplePicture(indexed, 8, 8, ResampleFilter::kCubic, &out));
  Picture empty;
  EXPECT_FALSE(ResamplePicture(empty, 8, 8, ResampleFilter::kCubic, &out));
  Picture short_pixels = RandomPicture(4, 4, 1);
  // Ten bytes, where 4 × 4 four-byte pixels need 64.
  short_pixels.pixels.resize(10);
  EXPECT_FALSE(ResamplePicture(short_pixels, 8, 8, ResampleFilter::kCubic, &out));
  const Picture src = RandomPicture(4, 4, 1);
  EXPECT_FALSE(ResamplePicture(src, 0, 8, ResampleFilter::kCubic, &out));
  EXPECT_FALSE(ResamplePicture(src, 8, kMaxPictureSide + 1, ResampleFilter::kCubic, &out));
  // One past the three filters listed in kFilters.
  EXPECT_FALSE(ResamplePicture(src, 8, 8, ResampleFilter(3), &out));
  EXPECT_EQ(out.width, 99u);
}

TEST(Resample, OutputMayBeTheSource) {
  Picture p = RandomPicture(10, 7, 9);
  Picture expected;
  ASSERT_TRUE(ResamplePicture(p, 21, 4, ResampleFilter::kCubic, &expected));
  // Source and destination are the same object here; the result must match the separate run above.
  ASSERT_TRUE(ResamplePicture(p, 21, 4, ResampleFilter::kCubic, &p));
  EXPECT_EQ(p.pixels, expected.pixels);
}

TEST(Soften, StepSizeFollowsTheScaleChange) {
  struct Case {
    uint32_t source, scaled, amount, step;
  } cases[] = {
      {100, 100, 0, 0},          // no amount, no step
      {100, 100, 2560, 90},      // 10 % of the size
      {100, 105, 2560, 90},      // change 1280 < 2560
      {100, 110, 2560, 0},       // change 2560 is not smaller
      {100, 50, 20000, 21},      // change 12800 < 20000: 100 x 5600 / 25600
      {100, 100, 25600, 1},      // the whole size: at least 1
      {100, 100, 65535, 1},      // beyond it
      {7, 7, 12800, 3},          // half height of 7 rows
      {1, 1, 100, 1},
  };
  // The table follows step = source × (25600 − amount) / 25600, rounded down and at least 1. A
  // step is taken only while the change, |scaled − source| × 25600 / source, stays below amount.
  // For example, 7 rows at 12800 give 3.5, so 3.
  for (const Case& c : cases) {
    EXPECT_EQ(SoftenStepSize(c.source, c.scaled, c.amount), c.step)
        << c.source << " -> " << c.scaled << " amount " << c.amount;
  }
}

TEST(Soften, GoesThroughTheStepSizeOnSoftenedAxesOnly) {
  const Picture src = RandomPicture(40, 30, 4);
  struct Case {
    uint32_t to_w, to_h, soften_x, soften_y, mid_w, mid_h;  // mid 0 x 0: no step
  } cases[] = {
      {40, 30, 2560, 0, 36, 30},    // width softened, height straight to its size
      {40, 30, 0, 12800, 40, 15},   // height to half
      {44, 60, 5120, 5120, 32, 60}, // height changes too much to soften
      {40, 30, 2560, 2560, 36, 27},
      {80, 60, 2560, 2560, 0, 0},
      {40, 30, 0, 0, 0, 0},
  };
  // The expected output is a direct cubic resize when mid_w is 0, and otherwise two cubic resizes
  // through mid. For example, height 30 → 60 at 5120 is a 25600 change, not below 5120, so the
  // middle height is already 60.
  for (const Case& c : cases) {
    Picture out, expected;
    ASSERT_TRUE(ResampleSoftened(src, c.to_w, c.to_h, ResampleFilter::kCubic, c.soften_x, c.soften_y, &out));
    if (c.mid_w == 0) {
      ASSERT_TRUE(ResamplePicture(src, c.to_w, c.to_h, ResampleFilter::kCubic, &expected));
    } else {
      Picture mid;
      ASSERT_TRUE(ResamplePicture(src, c.mid_w, c.mid_h, ResampleFilter::kCubic, &mid));
      ASSERT_TRUE(ResamplePicture(mid, c.to_w, c.to_h, ResampleFilter::kCubic, &expected));
    }
    EXPECT_EQ(out.width, c.to_w);
    EXPECT_EQ(out.height, c.to_h);
    EXPECT_EQ(out.pixels, expected.pixels) << c.to_w << "x" << c.to_h;
    if (c.mid_w != 0) {
      // When a step is taken, the output must differ from the source even where the target size
      // equals it.
      EXPECT_NE(out.pixels, src.pixels);
    }
  }
}

}  // namespace
}  // namespace mox::mediaio
