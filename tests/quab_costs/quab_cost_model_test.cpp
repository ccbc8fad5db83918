// The cost model: starting costs, how plane statistics move them, the colour estimate and the
// entropy it rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "quab/encode/costs/quab_cost_model.hpp"

namespace mox {
namespace {

// Costs in the order block type, sub-type, pattern, motion, intra DC, inter DC, run.
std::vector<uint32_t> Adaptive(const QuabCosts& c) {
  return {c.block_type, c.sub_type, c.pattern, c.motion, c.intra_dc, c.inter_dc, c.run};
}

TEST(QuabCostModel, StartingCostsAreFourTimesTheStartingPairPerKind) {
  // 256 * bits / 10, truncated.
  const std::vector<uint32_t> expect[kQuabPlaneKinds] = {
      {435, 332, 13056, 2048, 2406, 1536, 896},  // Y
      {307, 256, 14080, 2304, 2508, 1664, 896},  // Cr
      {307, 256, 14080, 2304, 2508, 1664, 896},  // Cb
      {332, 230, 13056, 1792, 2355, 1459, 793},  // alpha
  };
  const QuabCostModel m;
  for (int kind = 0; kind < kQuabPlaneKinds; ++kind) {
    const QuabCosts c = m.Costs(kind, 1000);
    EXPECT_EQ(Adaptive(c), expect[kind]) << kind;
    EXPECT_EQ(c.colour, 1000u);
  }
}

QuabElementStats Stats(QuabElement e, uint64_t bits, uint32_t values) {
  QuabElementStats s;
  s.bits[e] = bits;
  s.values[e] = values;
  return s;
}

TEST(QuabCostModel, PlanesTeachOnlyWithEnoughValues) {
  struct Case {
    QuabElement element;
    uint32_t QuabCosts::*cost;
    uint32_t values;   // coded
    uint64_t bits;
    uint32_t start_bits;  // Y's starting pair (start_bits, 10)
    uint32_t count;    // count learnt; 0 = nothing learnt
  };
  const Case cases[] = {
      {kQuabElemBlockType, &QuabCosts::block_type, 10, 100, 17, 0},
      {kQuabElemBlockType, &QuabCosts::block_type, 11, 100, 17, 12},
      {kQuabElemSubType, &QuabCosts::sub_type, 40, 120, 13, 41},
      {kQuabElemMotion, &QuabCosts::motion, 11, 100, 80, 12},
      {kQuabElemIntraDc, &QuabCosts::intra_dc, 10, 1000, 94, 0},
      {kQuabElemIntraDc, &QuabCosts::intra_dc, 30, 300, 94, 31},
      {kQuabElemInterDc, &QuabCosts::inter_dc, 200, 1500, 60, 201},
      {kQuabElemRun, &QuabCosts::run, 50, 150, 35, 51},
      {kQuabElemPattern, &QuabCosts::pattern, 87, 2000, 510, 0},
      {kQuabElemPattern, &QuabCosts::pattern, 88, 520, 510, 12},   // 11 blocks
      {kQuabElemPattern, &QuabCosts::pattern, 95, 600, 510, 12},   // bytes / 8 + 1
  };
  for (const Case& c : cases) {
    QuabCostModel m;
    const uint32_t before = m.Costs(kQuabPlaneY, 0).*c.cost;
    m.Learn(kQuabPlaneY, Stats(c.element, c.bits, c.values), 0, 0);
    const QuabCosts after = m.Costs(kQuabPlaneY, 0);
    const uint32_t expect =
        c.count ? static_cast<uint32_t>(256 * (3 * c.start_bits + c.bits) / (30 + c.count)) : before;
    EXPECT_EQ(after.*c.cost, expect) << c.element << " " << c.values;
    // Other kinds never move.
    EXPECT_EQ(Adaptive(m.Costs(kQuabPlaneCr, 0)), Adaptive(QuabCostModel().Costs(kQuabPlaneCr, 0)));
  }
}

TEST(QuabCostModel, StepsMoveTheHistoryOnByDuplicatingTheNewestPair) {
  QuabCostModel m;
  // Newest pair (40, 12): history 35,35,35,40 over 10,10,10,12.
  m.Learn(kQuabPlaneCr, Stats(kQuabElemRun, 40, 11), 0, 0);
  EXPECT_EQ(m.Costs(kQuabPlaneCr, 0).run, 256u * (3 * 35 + 40) / 42);
  m.Step();  // 35,35,40,40 over 10,10,12,12
  EXPECT_EQ(m.Costs(kQuabPlaneCr, 0).run, 256u * (2 * 35 + 80) / 44);
  m.Learn(kQuabPlaneCr, Stats(kQuabElemRun, 60, 19), 0, 0);  // 35,35,40,60 over 10,10,12,20
  EXPECT_EQ(m.Costs(kQuabPlaneCr, 0).run, 256u * (70 + 100) / 52);
  for (int i = 0; i < 3; ++i) m.Step();  // 60 x 4 over 20 x 4
  EXPECT_EQ(m.Costs(kQuabPlaneCr, 0).run, 256u * 60 / 20);
  m.Step();
  EXPECT_EQ(m.Costs(kQuabPlaneCr, 0).run, 256u * 60 / 20);
}

TEST(QuabCostModel, CostsStayWithinTheirLimits) {
  const uint32_t lo[] = {102, 76, 8192, 1024, 1152, 947, 384};
  const uint32_t hi[] = {1024, 1024, 16384, 2560, 2816, 2816, 1024};
  const QuabElement elements[] = {kQuabElemBlockType, kQuabElemSubType, kQuabElemPattern, kQuabElemMotion,
                                  kQuabElemIntraDc,   kQuabElemInterDc, kQuabElemRun};
  for (uint64_t bits : {uint64_t{0}, uint64_t{1} << 40}) {
    QuabCostModel m;
    for (int step = 0; step < 4; ++step) {
      QuabElementStats s;
      for (QuabElement e : elements) {
        s.bits[e] = bits;
        s.values[e] = 1000;
      }
      m.Learn(kQuabPlaneAlpha, s, 0, 0);
      m.Step();
    }
    const auto got = Adaptive(m.Costs(kQuabPlaneAlpha, 0));
    for (int a = 0; a < 7; ++a) EXPECT_EQ(got[a], bits ? hi[a] : lo[a]) << a;
  }
}

struct Plane {
  uint32_t width, height;
  ptrdiff_t pitch;
  std::vector<uint8_t> s;
  uint8_t& at(uint32_t x, uint32_t y) { return s[y * pitch + x]; }
};

Plane MakePlane(uint32_t w, uint32_t h, uint8_t padding = 0x5A) { return {w, h, w + 3, std::vector<uint8_t>((w + 3) * h, padding)}; }

TEST(QuabCostModel, ColourEstimateCountsTheSamplesThatChange) {
  const QuabCostModel m;
  // Flat: only the first sample is new, one value carries no information.
  Plane flat = MakePlane(16, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) flat.at(x, y) = 77;
  EXPECT_EQ(m.ColourEstimate(flat.s.data(), nullptr, 16, 8, flat.pitch), 0u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 0), 640u);

  // 0,1 alternating, also across row ends: every sample changes, one bit each (16 bits = 2 bytes
  // over 16 samples): 256.
  Plane alt = MakePlane(4, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) alt.at(x, y) = static_cast<uint8_t>(x & 1);
  EXPECT_EQ(m.ColourEstimate(alt.s.data(), nullptr, 4, 4, alt.pitch), 256u);
  // Rows 0,1 / 1,0 / 0,1 ... (width 2): each row start equals the end of the row above, so 15
  // rows give 2 + 14 changes, eight of each value: 16 bits over 16 samples again.
  Plane rows = MakePlane(2, 15);
  for (uint32_t y = 0; y < 15; ++y) {
    rows.at(0, y) = static_cast<uint8_t>(y & 1);
    rows.at(1, y) = static_cast<uint8_t>(~y & 1);
  }
  EXPECT_EQ(m.ColourEstimate(rows.s.data(), nullptr, 2, 15, rows.pitch), 256u);
  // The same rows with a changing row start (0,1 / 0,1 / ...): 30 changes, 30 bits -> 4 bytes.
  for (uint32_t y = 0; y < 15; ++y) rows.at(0, y) = 0, rows.at(1, y) = 1;
  EXPECT_EQ(m.ColourEstimate(rows.s.data(), nullptr, 2, 15, rows.pitch), 4u * 2048 / 30);

  // Noise: close to 8 bits a colour.
  std::mt19937 rng(3);
  Plane noise = MakePlane(64, 64);
  for (auto& s : noise.s) s = static_cast<uint8_t>(rng());
  const uint32_t e = m.ColourEstimate(noise.s.data(), nullptr, 64, 64, noise.pitch);
  EXPECT_GT(e, 1900u);
  EXPECT_LE(e, 2048u);
}

TEST(QuabCostModel, InterColourEstimateSkipsSamplesTheReferenceHolds) {
  const QuabCostModel m;
  // 0,1 alternating (every sample changes); the reference is within 1 everywhere but at four
  // samples of value 0 and four of value 1 (one bit each).
  Plane p = MakePlane(8, 4), ref = MakePlane(8, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      p.at(x, y) = static_cast<uint8_t>(x & 1);
      ref.at(x, y) = static_cast<uint8_t>(x & 1 ? 2 : 0);  // 1 vs 2: within 1
    }
  EXPECT_EQ(m.ColourEstimate(p.s.data(), ref.s.data(), 8, 4, p.pitch), 640u);  // nothing new
  for (uint32_t x = 0; x < 8; ++x) ref.at(x, 2) = static_cast<uint8_t>(x & 1 ? 3 : 2);  // differ by 2
  EXPECT_EQ(m.ColourEstimate(p.s.data(), ref.s.data(), 8, 4, p.pitch), 256u);
  // Samples equal to the one before stay out even when the reference differs.
  for (uint32_t x = 0; x < 8; ++x) p.at(x, 2) = 0;
  for (uint32_t x = 0; x < 8; ++x) ref.at(x, 2) = 9;
  // Row 2 is now 0 x 8 after a row ending in 1: one change (value 0), one value: 0 bits.
  EXPECT_EQ(m.ColourEstimate(p.s.data(), ref.s.data(), 8, 4, p.pitch), 0u);
}

TEST(QuabCostModel, ColourCorrectionLearnsTheActualCostPerKind) {
  QuabCostModel m;
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 1000), 1000u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 600), 640u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 5000), 2048u);
  // 11 colours at 60 bits: 60 * 256 / 12 = 1280 actual against an estimate of 1000.
  m.Learn(kQuabPlaneY, Stats(kQuabElemColour, 60, 11), 1000, 1111);
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 1000), 1280u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 1700), 1980u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneY, 400), 680u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneCb, 1000), 1000u);
  // Ten colours tell too little: the cost used, in whole bits, stands for the actual cost.
  m.Learn(kQuabPlaneCb, Stats(kQuabElemColour, 60, 10), 1000, 1111);
  EXPECT_EQ(m.ColourCost(kQuabPlaneCb, 1000), 1024u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneCb, 2000), 2024u);
  // A negative correction.
  m.Learn(kQuabPlaneCr, Stats(kQuabElemColour, 30, 23), 1500, 1111);  // 320 actual
  EXPECT_EQ(m.ColourCost(kQuabPlaneCr, 1500), 640u);
  EXPECT_EQ(m.ColourCost(kQuabPlaneCr, 2500), 1320u);
}

TEST(QuabCostModel, EntropyOfSimpleHistograms) {
  uint32_t h[256] = {};
  EXPECT_EQ(QuabEntropyBytes(h), 0u);
  h[42] = 1000;
  EXPECT_EQ(QuabEntropyBytes(h), 0u);  // one value only
  for (auto& c : h) c = 7;
  EXPECT_EQ(QuabEntropyBytes(h), 256u * 7);  // eight bits each
  uint32_t two[256] = {};
  two[0] = 3000;
  two[255] = 1000;
  // 3000 * log2(4/3) + 1000 * 2 = 3245.11 bits.
  EXPECT_EQ(QuabEntropyBytes(two), 406u);
  // A value rarer than 2^-32 is charged 32 bits, not its full information.
  uint32_t rare[256] = {};
  for (int v = 1; v < 256; ++v) rare[v] = UINT32_MAX;
  rare[0] = 1;
  const double total = 255.0 * UINT32_MAX + 1;
  const double common = 255.0 * UINT32_MAX * std::log2(total / UINT32_MAX);
  EXPECT_GT(std::log2(total), 39.0);
  EXPECT_EQ(QuabEntropyBytes(rare), static_cast<uint32_t>(std::llround((common + 32) / 8)));
}

}  // namespace
}  // namespace mox
