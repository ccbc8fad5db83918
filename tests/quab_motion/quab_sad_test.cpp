// 8x8 SAD kernels: every kernel gives the scalar result; the mask selects the kernel.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "quab/encode/motion/dsp/quab_sad.hpp"

namespace mox {
namespace {

// Reference sum: each row is read at its own block's pitch, and the bytes are promoted to int
// before subtracting, so a difference such as 0 - 255 gives 255 and does not wrap.
uint32_t DirectSad(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp) {
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) s += static_cast<uint32_t>(std::abs(a[r * ap + c] - b[r * bp + c]));
  }
  return s;
}

TEST(QuabSad, KernelsMatchTheDirectSum) {
  std::mt19937 rng(3);
  // The scalar kernel is always checked; the SSE2 kernel is added only on x86 builds.
  std::vector<QuabSad8x8Fn> kernels = {QuabSad8x8Scalar};
#if defined(MOX_X86)
  kernels.push_back(QuabSad8x8Sse2);
#endif
  // Random bytes, the extremes, and equal blocks; pitches of 8 (tight) and odd pitches.
  for (int trial = 0; trial < 2000; ++trial) {
    // ap is 8, 15 or 22 and bp is 8, 13, 18 or 23, so rows are mostly not contiguous and the
    // pitches often differ.
    const ptrdiff_t ap = 8 + static_cast<ptrdiff_t>(rng() % 3) * 7, bp = 8 + static_cast<ptrdiff_t>(rng() % 4) * 5;
    std::vector<uint8_t> a(static_cast<size_t>(ap) * 8), b(static_cast<size_t>(bp) * 8);
    // Kinds 0 and 3 are random, 1 is all 0 against all 255, 2 makes b equal to a.
    const int kind = trial % 4;
    for (auto& v : a) v = static_cast<uint8_t>(kind == 1 ? 0 : rng());
    for (auto& v : b) v = static_cast<uint8_t>(kind == 1 ? 255 : rng());
    if (kind == 2) {
      // Only the 8 block bytes of each row are copied; the padding stays random and different, so
      // a kernel that read past column 8 would miss zero.
      for (int r = 0; r < 8; ++r) std::copy_n(&a[r * ap], 8, &b[r * bp]);
    }
    const uint32_t want = DirectSad(a.data(), ap, b.data(), bp);
    if (kind == 1) {
      // The largest possible SAD: 64 samples times 255.
      ASSERT_EQ(want, 64u * 255u);
    }
    if (kind == 2) {
      ASSERT_EQ(want, 0u);
    }
    for (QuabSad8x8Fn k : kernels) ASSERT_EQ(k(a.data(), ap, b.data(), bp), want) << trial;
  }
}

TEST(QuabSad, SimdMaskSelectsTheScalarKernel) {
  {
    // A mask of 0 allows no SIMD, so selection must fall back to the scalar kernel.
    ScopedCpuMask scalar(0);
    EXPECT_EQ(QuabSelectSad8x8(), &QuabSad8x8Scalar);
  }
#if defined(MOX_X86)
  // With every SIMD flag allowed, this test expects the SSE2 kernel to be chosen.
  ScopedCpuMask all(kCpuAllSimd);
  EXPECT_EQ(QuabSelectSad8x8(), &QuabSad8x8Sse2);
#endif
}

}  // namespace
}  // namespace mox
