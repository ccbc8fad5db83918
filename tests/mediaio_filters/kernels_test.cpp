// The resampling inner loops directly: every SIMD twin against the scalar kernel on random rows and
// weight sets, including sums that saturate at either end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "mediaio/filters/dsp/resample_rows.hpp"

namespace mox::mediaio {
namespace {

struct Level {
  // Pairs a CPU flag with the column and row kernels built for it.
  uint32_t flag;
  ResampleColumnFn column;
  ResampleRowFn row;
};

// Lists only the SIMD levels the running CPU reports; off x86 the list is empty, so the comparison
// loops check nothing.
std::vector<Level> Twins() {
  std::vector<Level> v;
#if defined(MOX_X86)
  const uint32_t f = cpu_detected_flags();
  if (f & kCpuSse2) v.push_back({kCpuSse2, ResampleColumnSse2, ResampleRowSse2});
  if (f & kCpuAvx2) v.push_back({kCpuAvx2, ResampleColumnAvx2, ResampleRowAvx2});
#endif
  return v;
}

// Random weights of `taps` entries whose absolute sum stays below 1.25 x 16384, like real tables,
// sometimes strongly negative so that results saturate.
std::vector<int16_t> RandomWeights(std::mt19937& rng, uint32_t taps) {
  std::vector<int16_t> w(taps);
  // Each weight falls in [-budget / 2, 1.5 x budget] for budget = 20480 / taps; with 4 taps that
  // is -2560 to 7680. On a third of calls, w[0] is negated.
  const int32_t budget = 20480 / int32_t(taps);
  for (auto& x : w) x = int16_t(int32_t(rng() % uint32_t(2 * budget + 1)) - budget / 2);
  if (rng() % 3 == 0) w[0] = int16_t(-w[0]);
  return w;
}

TEST(ResampleKernels, ColumnTwinsMatchScalar) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // Taps are even, from 2 to 16, and byte counts run from 1 to 300, so vector tails shorter than
    // a register are exercised; the shift is 8 or 14.
    const uint32_t taps = 2 + 2 * (rng() % 8);
    const size_t bytes = 1 + rng() % 300;
    const int shift = rng() % 2 ? 8 : 14;
    std::vector<std::vector<uint8_t>> data(taps, std::vector<uint8_t>(bytes));
    std::vector<const uint8_t*> rows;
    for (auto& r : data) {
      // A quarter of the bytes are 0 or 255, pushing the weighted sums toward saturation.
      for (auto& b : r) b = uint8_t(rng() % 4 == 0 ? (rng() % 2) * 255 : rng());
      rows.push_back(r.data());
    }
    const auto w = RandomWeights(rng, taps);
    std::vector<int16_t> want(bytes), got(bytes);
    ResampleColumnScalar(rows.data(), w.data(), taps, bytes, shift, want.data());
    for (const Level& l : Twins()) {
      // Prefilling with -1 exposes any entry a kernel forgets to write.
      std::fill(got.begin(), got.end(), int16_t(-1));
      l.column(rows.data(), w.data(), taps, bytes, shift, got.data());
      ASSERT_EQ(got, want) << "level " << l.flag << " taps " << taps << " bytes " << bytes;
    }
  }
}

TEST(ResampleKernels, RowTwinsMatchScalar) {
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    const uint32_t taps = 2 + 2 * (rng() % 8);
    const size_t src_pixels = 1 + rng() % 200, count = 1 + rng() % 100;
    // Each source pixel is four int16 values in -2000 to 17999, and the buffer is padded by taps
    // pixels so that a start below src_pixels plus taps stays in bounds.
    std::vector<int16_t> src((src_pixels + taps) * 4);
    for (auto& v : src) v = int16_t(int32_t(rng() % 20000) - 2000);
    std::vector<int32_t> starts(count);
    std::vector<int16_t> weights;
    for (auto& s : starts) {
      s = int32_t(rng() % src_pixels);
      const auto w = RandomWeights(rng, taps);
      weights.insert(weights.end(), w.begin(), w.end());
    }
    std::vector<uint8_t> want(count * 4), got(count * 4);
    ResampleRowScalar(src.data(), starts.data(), weights.data(), taps, count, want.data());
    for (const Level& l : Twins()) {
      // Prefilling with 7 exposes unwritten output bytes.
      std::fill(got.begin(), got.end(), uint8_t(7));
      l.row(src.data(), starts.data(), weights.data(), taps, count, got.data());
      ASSERT_EQ(got, want) << "level " << l.flag << " taps " << taps << " count " << count;
    }
  }
}

TEST(ResampleKernels, SelectionFollowsTheMask) {
  {
    // With mask 0, selection falls back to the scalar kernels; with only SSE2 allowed, the SSE2
    // row kernel is chosen even on a CPU that also has AVX2.
    ScopedCpuMask scalar(0);
    EXPECT_EQ(SelectResampleKernels().column, ResampleColumnScalar);
    EXPECT_EQ(SelectResampleKernels().row, ResampleRowScalar);
  }
#if defined(MOX_X86)
  ScopedCpuMask sse2(kCpuSse2);
  EXPECT_EQ(SelectResampleKernels().row, ResampleRowSse2);
#endif
}

}  // namespace
}  // namespace mox::mediaio
