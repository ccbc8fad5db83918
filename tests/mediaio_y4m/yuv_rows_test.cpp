// The YUV row kernels: every SIMD level gives the scalar bytes (all chroma pairs against a luma
// ramp, then random rows of every width and offset), and the scalar pixel stays within one step
// of the BT.601 limited-range model.
#include "mediaio/y4m/dsp/yuv_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"

namespace mox::y4m {
namespace {

// Only the SIMD levels are compared with the scalar kernels, which serve as the reference. When
// the mask hides a level, asking for it returns the scalar function, so on such a CPU that
// comparison is scalar against scalar.
const YuvLevel kLevels[] = {YuvLevel::kSse2, YuvLevel::kAvx2};

// Sweeps every luma against every third U and every fifth V and keeps the largest channel error.
// want[0] carries the U term and want[2] the V term, so byte 0 is blue, byte 2 is red and byte 3
// must be opaque.
TEST(YuvRows, ScalarPixelFollowsTheModel) {
  int worst = 0;
  for (int y = 0; y < 256; ++y)
    for (int u = 0; u < 256; u += 3)
      for (int v = 0; v < 256; v += 5) {
        uint8_t d[4];
        yuv_pixel(uint8_t(y), uint8_t(u), uint8_t(v), d);
        // The luma scale stretches the limited range 16..235 onto 0..255: y = 235 gives 1.164383 *
        // 219 ≈ 255.0.
        const double l = 1.164383 * (y - 16);
        const double want[3] = {l + 2.017232 * (u - 128), l - 0.391762 * (u - 128) - 0.812968 * (v - 128),
                                l + 1.596027 * (v - 128)};
        for (int k = 0; k < 3; ++k) {
          // Clamping before rounding makes out-of-range model values compare against the saturated
          // byte. For example y = 255 with neutral chroma models to about 278 and must come out as
          // 255.
          const int m = int(std::lround(std::clamp(want[k], 0.0, 255.0)));
          worst = std::max(worst, std::abs(m - d[k]));
        }
        ASSERT_EQ(d[3], 0xFF);
      }
  EXPECT_LE(worst, 1);
  // Black, white and grey of the limited range land exactly.
  for (auto [y, g] : {std::pair{16, 0}, {235, 255}, {126, 128}, {0, 0}, {255, 255}}) {
    uint8_t d[4];
    yuv_pixel(uint8_t(y), 128, 128, d);
    EXPECT_EQ(d[0], g);
    EXPECT_EQ(d[1], g);
    EXPECT_EQ(d[2], g);
    yuv_grey_pixel(uint8_t(y), d);
    EXPECT_EQ(d[0], g);
  }
}

// Because 37 is odd, i * 37 mod 256 visits each luma value exactly once.
TEST(YuvRows, EverySimdLevelGivesTheScalarBytesForAllChromaPairs) {
  if (!(cpu_detected_flags() & kCpuSse2)) GTEST_SKIP() << "no SIMD";
  const YuvRowKernels ref = yuv_row_kernels(YuvLevel::kScalar);
  std::vector<uint8_t> y(256), u(256), v(256), want(1024), got(1024);
  for (int i = 0; i < 256; ++i) y[i] = uint8_t(i * 37);  // every luma value, shuffled
  for (YuvLevel level : kLevels) {
    const YuvRowKernels k = yuv_row_kernels(level);
    // U is fixed for a pass while V walks 0..255 along the row, so the 256 passes cover every (U,
    // V) pair. ASSERT stops at the first failing level and U.
    for (int cu = 0; cu < 256; ++cu) {
      for (int i = 0; i < 256; ++i) {
        u[i] = uint8_t(cu);
        v[i] = uint8_t(i);
      }
      ref.full(y.data(), u.data(), v.data(), want.data(), 256);
      k.full(y.data(), u.data(), v.data(), got.data(), 256);
      ASSERT_EQ(got, want) << "level " << int(level) << " u " << cu;
      ref.half(y.data(), u.data(), v.data(), want.data(), 256);
      k.half(y.data(), u.data(), v.data(), got.data(), 256);
      ASSERT_EQ(got, want) << "level " << int(level) << " u " << cu;
    }
    // mono reads only luma, so it is compared once per level, outside the chroma loop.
    ref.mono(y.data(), want.data(), 256);
    k.mono(y.data(), got.data(), 256);
    ASSERT_EQ(got, want);
  }
}

// The fixed seed makes runs repeatable. Widths 1..131 give tails of every length up to 131 pixels,
// and offsets 1 and 3 misalign both the input and output pointers.
TEST(YuvRows, RandomRowsOfEveryWidthAndOffset) {
  std::mt19937 rng(5);
  const YuvRowKernels ref = yuv_row_kernels(YuvLevel::kScalar);
  for (YuvLevel level : kLevels) {
    const YuvRowKernels k = yuv_row_kernels(level);
    for (uint32_t width = 1; width <= 131; ++width) {
      for (uint32_t off : {0u, 1u, 3u}) {
        std::vector<uint8_t> y(width + off), u(width + off), v(width + off);
        for (auto* p : {&y, &u, &v})
          for (auto& b : *p) b = uint8_t(rng());
        // Guard bytes after the row: a kernel must not write past `width` pixels.
        std::vector<uint8_t> want(4 * width + 64 + off, 0xCD), got = want;
        ref.half(y.data() + off, u.data() + off, v.data() + off, want.data() + off, width);
        k.half(y.data() + off, u.data() + off, v.data() + off, got.data() + off, width);
        ASSERT_EQ(got, want) << "half " << width;
        ref.full(y.data() + off, u.data() + off, v.data() + off, want.data() + off, width);
        k.full(y.data() + off, u.data() + off, v.data() + off, got.data() + off, width);
        ASSERT_EQ(got, want) << "full " << width;
        ref.mono(y.data() + off, want.data() + off, width);
        k.mono(y.data() + off, got.data() + off, width);
        ASSERT_EQ(got, want) << "mono " << width;
      }
    }
  }
}

// With the mask at 0, no level above scalar is chosen, and asking for AVX2 yields the scalar
// kernel pointer. Once the scope ends, an AVX2 CPU must pick AVX2 and get a kernel distinct from
// SSE2's.
TEST(YuvRows, TheMaskSelectsTheLevel) {
  {
    ScopedCpuMask none(0);
    EXPECT_EQ(yuv_best_level(), YuvLevel::kScalar);
    EXPECT_EQ(yuv_row_kernels(YuvLevel::kAvx2).full, yuv_row_kernels(YuvLevel::kScalar).full);
  }
  if (cpu_detected_flags() & kCpuAvx2) {
    EXPECT_EQ(yuv_best_level(), YuvLevel::kAvx2);
    EXPECT_NE(yuv_row_kernels(YuvLevel::kAvx2).full, yuv_row_kernels(YuvLevel::kSse2).full);
  }
}

}  // namespace
}  // namespace mox::y4m
