// Band layout, band scales, packed floats and the planned-block allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "audio/common/audio_layout.hpp"
#include "audio/common/planned.hpp"
#include "moxtools/memory.h"

namespace mox::audio {
namespace {

std::vector<uint32_t> Edges(const Layout& l) { return {l.edges, l.edges + l.bands + 1}; }

TEST(AudioLayout, WorkedExamples) {
  Layout l;
  ASSERT_TRUE(MakeLayout(44100, 2, 0, true, &l));
  EXPECT_EQ(l.n, 4096u);
  EXPECT_EQ(l.limit, 44100u);
  EXPECT_EQ(l.bands, 25u);
  EXPECT_EQ(Edges(l), (std::vector<uint32_t>{1,   4,   9,   13,  18,  23,  29,  35,  42,
                                             50,  58,  68,  79,  92,  107, 125, 146, 171,
                                             204, 246, 297, 357, 441, 557, 719, 2048}));

  ASSERT_TRUE(MakeLayout(22050, 1, 0, true, &l));
  EXPECT_EQ(l.n, 1024u);
  EXPECT_EQ(l.limit, 11025u);
  EXPECT_EQ(l.bands, 23u);
  const std::vector<uint32_t> e = Edges(l);
  EXPECT_EQ(e[0], 1u);
  EXPECT_EQ(e[1], 4u);
  EXPECT_EQ(e[2], 9u);
  EXPECT_EQ(e[22], 441u);
  EXPECT_EQ(e[23], 512u);

  ASSERT_TRUE(MakeLayout(11025, 1, 0, true, &l));
  EXPECT_EQ(l.n, 512u);
  EXPECT_EQ(l.limit, 5513u);
  EXPECT_EQ(l.bands, 20u);
}

TEST(AudioLayout, EncoderKeepsZeroEdgeAndAgreesFromCoefficientTwo) {
  Layout dec, enc;
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u, 400000u}) {
    for (uint32_t ch : {1u, 2u}) {
      for (uint32_t flags : {0u, kFlagDct}) {
        ASSERT_TRUE(MakeLayout(rate, ch, flags, true, &dec));
        ASSERT_TRUE(MakeLayout(rate, ch, flags, false, &enc));
        EXPECT_EQ(enc.edges[0], 0u);
        EXPECT_EQ(dec.edges[0], 1u);
        for (uint32_t b = 1; b <= dec.bands; ++b) EXPECT_EQ(std::max(enc.edges[b], 1u), dec.edges[b]);
      }
    }
  }
}

TEST(AudioLayout, RateClassesOverlapAndLimits) {
  struct Case {
    uint32_t rate, channels, flags, n, passes, overlap, out_samples;
  };
  const Case cases[] = {
      {44100, 1, 0, 2048, 1, 128, 1920},       {44100, 2, 0, 4096, 1, 256, 3840},
      {22050, 1, 0, 1024, 1, 64, 960},         {22050, 2, 0, 2048, 1, 128, 1920},
      {11025, 1, 0, 512, 1, 32, 480},          {11025, 2, 0, 1024, 1, 64, 960},
      {44100, 2, kFlagDct, 2048, 2, 256, 3840}, {22050, 1, kFlagDct, 1024, 1, 64, 960},
      {44099, 2, 0, 2048, 1, 128, 1920},       {22049, 1, 0, 512, 1, 32, 480},
  };
  for (const Case& c : cases) {
    Layout l;
    ASSERT_TRUE(MakeLayout(c.rate, c.channels, c.flags, true, &l)) << c.rate;
    EXPECT_EQ(l.n, c.n);
    EXPECT_EQ(l.passes, c.passes);
    EXPECT_EQ(l.overlap_samples(), c.overlap);
    EXPECT_EQ(l.frame_samples() - l.overlap_samples(), c.out_samples);
  }
  Layout l;
  EXPECT_FALSE(MakeLayout(44100, 0, 0, true, &l));
  EXPECT_FALSE(MakeLayout(44100, 3, 0, true, &l));  // more than 4096 coefficients
  EXPECT_TRUE(MakeLayout(11025, 8, 0, true, &l));
  EXPECT_FALSE(MakeLayout(11025, 9, 0, true, &l));
  EXPECT_FALSE(MakeLayout(11025, 3, kFlagDct, true, &l));  // DCT interleaves at most two channels
}

// The band scale is 10^(0.0664f x q) with product and power in double precision, rounded once to
// single precision. Both other readings (0.0664 as a double constant, or the power in single
// precision) give different floats for some q, so this table pins the reading.
TEST(AudioLayout, BandScaleIsDoublePowerOfSinglePrecisionStep) {
  const double step = static_cast<double>(0.0664f);
  int differs_from_double_constant = 0, differs_from_float_power = 0;
  for (uint32_t q = 0; q < 256; ++q) {
    const float want = static_cast<float>(std::pow(10.0, step * q));
    EXPECT_EQ(BandScale(q), want) << q;
    differs_from_double_constant += static_cast<float>(std::pow(10.0, 0.0664 * q)) != want;
    differs_from_float_power += std::pow(10.0f, 0.0664f * static_cast<float>(q)) != want;
  }
  EXPECT_GT(differs_from_double_constant, 0);
  EXPECT_GT(differs_from_float_power, 0);
  EXPECT_EQ(BandScale(0), 1.0f);
}

TEST(AudioLayout, PackedFloatFields) {
  // m x 2^(e-23), sign in bit 28; exponents 24..31 follow the same rule.
  EXPECT_EQ(UnpackFloat(23 | (5u << 5)), 5.0f);
  EXPECT_EQ(UnpackFloat(23 | (5u << 5) | (1u << 28)), -5.0f);
  EXPECT_EQ(UnpackFloat(0 | (1u << 5)), std::ldexp(1.0f, -23));
  EXPECT_EQ(UnpackFloat(31 | (0x7FFFFFu << 5)), std::ldexp(float(0x7FFFFF), 8));
  EXPECT_EQ(UnpackFloat(7), 0.0f);
  // Encoder: e = bit length of round(|v|), m = round(|v| 2^(23-e)).
  EXPECT_EQ(PackFloat(5.0f), 3u | (5u << 25));
  EXPECT_EQ(PackFloat(0.25f), 0u | (0x200000u << 5));
  EXPECT_EQ(PackFloat(-1.0f), 1u | (0x400000u << 5) | (1u << 28));
}

TEST(AudioLayout, PackedFloatRoundTrip) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mag(-23.0f, 22.9f);
  for (int i = 0; i < 20000; ++i) {
    const float v = (rng() & 1 ? -1.0f : 1.0f) * std::exp2(mag(rng));
    const uint32_t bits = PackFloat(v);
    ASSERT_LE(bits & 31, 23u);
    ASSERT_LT(bits, 1u << 29);
    const float back = UnpackFloat(bits);
    // 23 significant mantissa bits below 2^e: relative error at most 2^-23 for |v| >= 0.5, and an
    // absolute error of at most 2^-24 below.
    const double tol = std::max(std::fabs(double(v)) * std::ldexp(1.0, -22), std::ldexp(1.0, -24));
    ASSERT_NEAR(back, v, tol) << v;
    ASSERT_EQ(std::signbit(back) && back != 0.0f, v < 0 && back != 0.0f);
  }
  // Every value the encoder can meet (up to 2^23) survives exactly when it is an integer.
  for (float v : {0.0f, 1.0f, 2.0f, 3.0f, 1000.0f, 65535.0f, 8388607.0f, -123456.0f})
    EXPECT_EQ(UnpackFloat(PackFloat(v)), v);
}

uint64_t Stagger(uint64_t total, uint64_t rounded) { return ((total / 32 - rounded / 32 + 1) & 31) * 32; }

TEST(PlannedAllocator, StaggeredBlocksInOneAllocation) {
  const uint64_t sizes[] = {10, 64, 1000, 0, 33, 4096, 7};
  void* slots[7] = {};
  uint64_t expect_total = 0;
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 7; ++i) {
    const uint64_t rounded = (sizes[i] + 31) / 32 * 32;
    offsets.push_back(expect_total);
    expect_total += rounded + Stagger(expect_total, rounded);
    PlanBlock(&slots[i], sizes[i]);
    EXPECT_EQ(PlannedTotal(), expect_total);
  }
  auto* base = static_cast<uint8_t*>(AllocPlanned(100));  // header rounds up to 128
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(PlannedTotal(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(static_cast<uint8_t*>(slots[i]), base + 128 + offsets[i]) << i;
  }
  for (uint64_t i = 0; i < 128 + expect_total; ++i) ASSERT_EQ(base[i], 0) << i;
  moxfree(base);
}

TEST(PlannedAllocator, ManyBlocksGrowThePlan) {
  std::vector<void*> slots(100, nullptr);
  for (auto& s : slots) PlanBlock(&s, 40);
  auto* base = static_cast<uint8_t*>(AllocPlanned(0));
  ASSERT_NE(base, nullptr);
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_GT(slots[i], slots[i - 1]);
  moxfree(base);
}

TEST(PlannedAllocator, TooLargeFailsAndResets) {
  void* a = nullptr;
  void* b = nullptr;
  PlanBlock(&a, 3ull << 30);
  PlanBlock(&b, 3ull << 30);  // together beyond one 32-bit allocation: must not wrap
  EXPECT_GT(PlannedTotal(), 0xFFFFFFFFull);
  EXPECT_EQ(AllocPlanned(64), nullptr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(PlannedTotal(), 0u);
  // The next plan starts afresh.
  PlanBlock(&a, 16);
  void* base = AllocPlanned(0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(a, base);
  moxfree(base);
}

// The plan is per thread: threads planning at the same time do not see each other's blocks.
TEST(PlannedAllocator, PlansArePerThread) {
  auto worker = [](uint64_t size, int blocks, bool* ok) {
    for (int round = 0; round < 200; ++round) {
      std::vector<void*> slots(blocks, nullptr);
      uint64_t want = 0;
      for (int i = 0; i < blocks; ++i) {
        const uint64_t rounded = (size + 31) / 32 * 32;
        want += rounded + Stagger(want, rounded);
        PlanBlock(&slots[i], size);
        std::this_thread::yield();
      }
      if (PlannedTotal() != want) *ok = false;
      void* base = AllocPlanned(32);
      if (!base) *ok = false;
      for (void* s : slots) {
        if (s == nullptr) *ok = false;
      }
      moxfree(base);
    }
  };
  bool ok1 = true, ok2 = true;
  std::thread a(worker, 100, 5, &ok1), b(worker, 3000, 9, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
}  // namespace mox::audio
