// Candidate codings of blocks and areas: every hull point's error is the SAD of what its
// realisation decodes to, hulls are convex and in order, the special cases (static, flat, key
// frames) make the candidates they should, and the pieces the estimates rest on (the coefficient
// bit count, the forward transform) agree with the writer and the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "quab/common/quab_tables.hpp"
#include "quab/common/quab_transform.hpp"
#include "quab/encode/bitstream/dsp/quab_square_significance.hpp"
#include "quab/encode/bitstream/quab_bitwriter.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "quab/encode/blocks/quab_block_candidates.hpp"
#include "quab/encode/blocks/dsp/quab_quantise.hpp"
#include "quab/encode/blocks/dsp/quab_scaled_sad.hpp"
#include "quab/encode/blocks/dsp/quab_scan_costs.hpp"
#include "quab/encode/blocks/quab_forward_dct.hpp"
#include "quab/encode/blocks/quab_intra_codings.hpp"
#include "foundation/cpu/cpu.hpp"

namespace mox {
namespace {

// One cost table is shared by every test. StaticFlatAndKeyBlocks compares hull sizes against its
// block_type and colour fields, so changing a value here shifts those expected sizes.
constexpr QuabCosts kCosts{200, 150, 1300, 12000, 1500, 1800, 1400, 600};

// Each kind drives one branch of Picture. kFlat is the constant 117 that StaticFlatAndKeyBlocks
// expects back as the fill parameter.
enum class Content { kFlat, kTwoTone, kGradient, kNoise, kEdge, kExtremes };

// A 32x32 picture of the given content (room for an area and displaced predictions).
std::vector<uint8_t> Picture(Content c, uint32_t seed) {
  // The generator is seeded per call, so each (content, seed) pair always gives the same picture.
  // The flat and two-tone branches never draw from it.
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(32 * 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      int v = 0;
      switch (c) {
        case Content::kFlat: v = 117; break;
        // Bands of 40 and 200. For example, (0,0) gives 0 % 11 = 0, which is below 5, so 40; (1,0)
        // gives 7, so 200.
        case Content::kTwoTone: v = (x * 7 + y * 3) % 11 < 5 ? 40 : 200; break;
        // The largest value is 20 + 93 + 62 + 2 = 177, so the cast to uint8_t never wraps.
        case Content::kGradient: v = 20 + 3 * x + 2 * y + static_cast<int>(rng() % 3); break;
        case Content::kNoise: v = static_cast<int>(rng() % 256); break;
        // A diagonal boundary with a slightly noisy dark side (10 to 18) against a flat 240.
        case Content::kEdge: v = x + y / 2 < 17 ? 10 + static_cast<int>(rng() % 9) : 240; break;
        // Only 0 and 255, the largest possible sample differences.
        case Content::kExtremes: v = (rng() & 1) ? 255 : 0; break;
      }
      p[y * 32 + x] = static_cast<uint8_t>(v);
    }
  }
  return p;
}

// a is read with a row pitch, while decoded is packed n×n. Even 256 samples × 255 fits in
// uint32_t.
uint32_t Sad(const uint8_t* a, ptrdiff_t pitch, const uint8_t* decoded, int n) {
  uint32_t s = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) s += static_cast<uint32_t>(std::abs(a[r * pitch + c] - decoded[r * n + c]));
  return s;
}

// Checks that sizes rise strictly, errors fall strictly, and slopes never increase. Slopes are
// compared by cross multiplication rather than division.
void ExpectConvexHull(const QuabHull& h) {
  ASSERT_GE(h.count, 1);
  for (int i = 1; i < h.count; ++i) {
    EXPECT_GT(h.point[i].size, h.point[i - 1].size);
    EXPECT_LT(h.point[i].error, h.point[i - 1].error);
  }
  // Slopes do not increase along the hull.
  for (int i = 2; i < h.count; ++i) {
    const QuabCandidate &a = h.point[i - 2], &b = h.point[i - 1], &c = h.point[i];
    // This is slope(a,b) ≥ slope(b,c) with both sides multiplied out. The differences are positive
    // by the loop above, and a product of two 32-bit values fits in 64 bits. Example: (100,1000),
    // (200,500), (400,300) gives 500·200 = 100000 ≥ 200·100 = 20000.
    EXPECT_GE(uint64_t{a.error - b.error} * (c.size - b.size), uint64_t{b.error - c.error} * (b.size - a.size));
  }
}

TEST(QuabBlocks, EveryHullPointRealisesToItsErrorAndIsWritable) {
  const Content contents[] = {Content::kFlat, Content::kTwoTone, Content::kGradient,
                              Content::kNoise, Content::kEdge, Content::kExtremes};
  for (Content content : contents) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      const std::vector<uint8_t> src = Picture(content, seed);
      // The reference is a different picture: the same content with seed + 100. Noise is the
      // exception and predicts from a gradient instead.
      const std::vector<uint8_t> ref = Picture(content == Content::kNoise ? Content::kGradient : content, seed + 100);
      for (bool inter : {false, true}) {
        QuabBlockSource b;
        // The block starts 8 rows and 8 columns in. This leaves room for displacements of up to ±2
        // and for the 16×16 area at the same offset (rows and columns 8 to 23).
        b.src = src.data() + 8 * 32 + 8;
        b.src_pitch = 32;
        b.costs = &kCosts;
        if (inter) {
          b.ref = ref.data() + 8 * 32 + 8;
          // dx runs from -2 to 2 and dy from -1 to 1 across the seeds. Seed 0 gives (-2,-1); seed
          // 4 gives (2,0).
          b.dx = static_cast<int8_t>(seed % 5) - 2;
          b.dy = static_cast<int8_t>(seed % 3) - 1;
          // The prediction is the reference displaced by (dx, dy) in the shared 32-pixel pitch.
          b.pred = b.ref + b.dy * 32 + b.dx;
          b.ref_pitch = 32;
        }
        QuabHull h;
        QuabBlockCandidates(b, &h);
        ExpectConvexHull(h);
        std::vector<QuabBlockCoding> codings(h.count);
        for (int i = 0; i < h.count; ++i) {
          const QuabCandidate& c = h.point[i];
          uint8_t decoded[64];
          // Each candidate is turned into a coding and 8×8 decoded pixels. The SAD of those pixels
          // must equal the error the hull promised, exactly.
          QuabRealiseBlock(b, c, &codings[i], decoded);
          EXPECT_EQ(Sad(b.src, 32, decoded, 8), c.error) << "type " << int(c.type) << " seed " << seed;
          if (!inter) {
            // Without a reference, every candidate must be one of these five types.
            EXPECT_TRUE(c.type == 3 || c.type == 5 || c.type == 6 || c.type == 8 || c.type == 9);
          }
        }
        // A plane of one block per hull point is written without refusal.
        QuabPlaneCoding plane;
        // One row of 8×8 blocks, one block per hull point, in hull order.
        plane.width = 8 * h.count;
        plane.height = 8;
        plane.blocks = codings;
        if (!inter) {
          const QuabWriteResult w = QuabWritePlane(plane);
          EXPECT_TRUE(w.ok) << w.error;
        }
      }

      QuabAreaSource a{src.data() + 8 * 32 + 8, 32, &kCosts};
      QuabHull h;
      QuabAreaCandidates(a, &h);
      ExpectConvexHull(h);
      // The area hull holds at most kQuabMaxHull - 1 points.
      EXPECT_LE(h.count, kQuabMaxHull - 1);
      for (int i = 0; i < h.count; ++i) {
        QuabBlockCoding coding;
        uint8_t decoded[256];
        QuabRealiseArea(a, h.point[i], &coding, decoded);
        // Every area realisation is coded as type 1, whatever the hull point.
        EXPECT_EQ(coding.type, 1);
        EXPECT_EQ(Sad(a.src, 32, decoded, 16), h.point[i].error);
      }
    }
  }
}

TEST(QuabBlocks, StaticFlatAndKeyBlocks) {
  const std::vector<uint8_t> noise = Picture(Content::kNoise, 7);
  const std::vector<uint8_t> flat = Picture(Content::kFlat, 0);
  // A block equal to its reference: the skip candidate alone, costing its block type only.
  QuabBlockSource b{noise.data(), 32, noise.data(), noise.data() + 1, 32, 1, 0, &kCosts};
  QuabHull h;
  ASSERT_EQ(QuabBlockCandidates(b, &h), 1);
  EXPECT_EQ(h.point[0].type, 0);
  EXPECT_EQ(h.point[0].size, kCosts.block_type);
  EXPECT_EQ(h.point[0].error, 0u);
  // A flat block on a key frame: fill, and nothing else.
  QuabBlockSource f{flat.data(), 32, nullptr, nullptr, 0, 0, 0, &kCosts};
  ASSERT_EQ(QuabBlockCandidates(f, &h), 1);
  EXPECT_EQ(h.point[0].type, 6);
  EXPECT_EQ(h.point[0].param, 117);
  EXPECT_EQ(h.point[0].size, kCosts.colour + kCosts.block_type);
}

// Trace: at size 100 the lower error 40 (type 2) beats type 1. Type 5 at (150,45) lies above the
// line. From (100,40), the slopes to (200,20), (250,10) and (300,0) are all 0.2. The run is
// collinear, so the smaller steps are kept: 2, 3, 7, 4. Type 6 at (400,0) adds size for no error
// and is dropped.
TEST(QuabBlocks, LowerHullRules) {
  // (size, error): the smallest first, on equal slope the smaller step, thinned keeping both ends.
  const QuabCandidate c[] = {{100, 50, 1, 0}, {100, 40, 2, 0}, {200, 20, 3, 0}, {300, 0, 4, 0},
                             {150, 45, 5, 0}, {400, 0, 6, 0},  {250, 10, 7, 0}};
  QuabCandidate out[8];
  // The third argument caps the output count, as the thinning case below shows.
  const int n = QuabLowerHull(c, 7, 8, out);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(out[0].type, 2);
  EXPECT_EQ(out[1].type, 3);  // slope 20/100 ties with (250, 10): the smaller step first
  EXPECT_EQ(out[2].type, 7);
  EXPECT_EQ(out[3].type, 4);
  std::vector<QuabCandidate> line;
  // Sizes 10i and errors (40 - i)² give a strictly convex curve, so all 40 points belong on the
  // hull. Thinning to 32 must keep param 0 and param 39.
  for (uint32_t i = 0; i < 40; ++i) line.push_back({10 * i, (40 - i) * (40 - i), static_cast<uint8_t>(i % 10), uint16_t(i)});
  QuabCandidate thin[40];
  ASSERT_EQ(QuabLowerHull(line.data(), 40, 32, thin), 32);
  EXPECT_EQ(thin[0].param, 0);
  EXPECT_EQ(thin[31].param, 39);
}

// When the writer refuses a block, the bit count must be -1. Otherwise it must match the writer's
// bit count exactly.
TEST(QuabBlocks, CoefficientBitsMatchTheWriter) {
  std::mt19937 rng(5);
  for (int t = 0; t < 3000; ++t) {
    int16_t coef[64] = {};
    const int used = 1 + static_cast<int>(rng() % 64);
    // The range is 2^0 to 2^14, and values fall in [-range, range). Small ranges give sparse low
    // planes, large ranges give deep ones.
    const int range = 1 << (rng() % 15);
    for (int i = 0; i < used; ++i) coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
    QuabBitWriter w;
    const bool ok = QuabWriteCoefficients(w, coef);
    const int bits = QuabCoefficientBits(coef);
    if (!ok) {
      EXPECT_EQ(bits, -1);
      continue;
    }
    EXPECT_EQ(bits, static_cast<int>(w.bit_count())) << "case " << t;
  }
}

TEST(QuabBlocks, SquareSignificanceKernelsAgree) {
  std::vector<QuabSquareSignificanceFn> kernels{QuabSquareSignificanceScalar};
#if defined(MOX_X86)
  if (cpu_detected_flags() & kCpuAvx2) kernels.push_back(QuabSquareSignificanceAvx2);
#endif
  std::mt19937 rng(17);
  for (int t = 0; t < 300; ++t) {
    int16_t coef[64] = {};
    const int range = 1 << (t % 16);
    for (int i = 0; i < 1 + t % 64; ++i) coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
    // Trials 0 and 1 fill with the int16 extremes. The abs below widens to int first, so -32768
    // does not overflow.
    if (t == 0) std::fill(coef, coef + 64, int16_t{-32768});
    if (t == 1) std::fill(coef, coef + 64, int16_t{32767});
    int sig[64];
    int value_bits = 0;
    for (int p = 0; p < 64; ++p) {
      // Position 0 counts as magnitude 0. sig is the index of the highest set bit, and -1 for
      // zero. For example, a = 5 gives sig 2 and adds 3 to value_bits.
      const int a = p == 0 ? 0 : std::abs(int{coef[p]});
      sig[p] = -1;
      while (a >> (sig[p] + 1)) ++sig[p];
      value_bits += sig[p] + 1;
    }
    for (QuabSquareSignificanceFn kernel : kernels) {
      QuabSquareSignificance got;
      kernel(coef, &got);
      EXPECT_EQ(got.value_bits, value_bits) << t;
      for (int q = 0; q < 16; ++q) {
        // Square q is the 2×2 group at row 2·(q/4) and column 2·(q%4) of the 8-wide layout. For
        // example, q = 5 gives p = 18, covering 18, 19, 26 and 27.
        const int p = 16 * (q / 4) + 2 * (q % 4);
        const int* s = sig + p;
        EXPECT_EQ(got.top[q], std::max({s[0], s[1], s[8], s[9]})) << t << " square " << q;
        // Only non-negative significances count toward planes_below, so zero coefficients add
        // nothing.
        EXPECT_EQ(got.planes_below[q], std::max(s[0], 0) + std::max(s[1], 0) + std::max(s[8], 0) + std::max(s[9], 0))
            << t << " square " << q;
      }
    }
  }
}

TEST(QuabBlocks, ForwardTransformRoundTrip) {
  // A constant block has DC 8 * value, and at the finest quantiser every block comes back closely.
  for (int value : {0, 1, 128, 255}) {
    int32_t in[64], F[64];
    for (int32_t& v : in) v = value;
    QuabForwardTransform(in, F);
    int16_t K[64];
    // Per QuantiseKernelsAgree, the return value says whether any AC coefficient is nonzero. A
    // constant block has none, and the finest intra quantiser keeps DC at 8 × value.
    EXPECT_FALSE(QuabQuantise(F, kQuabIntraReciprocal[0], K));
    EXPECT_EQ(K[0], 8 * value);
  }
  std::mt19937 rng(9);
  for (int t = 0; t < 200; ++t) {
    int32_t in[64], F[64];
    uint8_t samples[64], back[64];
    // Samples are kept in 40 to 215, away from 0 and 255.
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<uint8_t>(in[i] = 40 + static_cast<int32_t>(rng() % 176));
    QuabForwardTransform(in, F);
    int16_t K[64];
    QuabQuantise(F, kQuabIntraReciprocal[0], K);
    QuabInverseTransform(K, kQuabIntraDequant[0], QuabIdctForm::kPut, back, 8);
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(back[i] - samples[i]), 12) << i;
  }
  // Extreme differences do not overflow.
  int32_t in[64], F[64];
  // Alternating ±255 differences. Nothing is checked beyond the calls completing.
  for (int i = 0; i < 64; ++i) in[i] = (i * 37) % 2 ? 255 : -255;
  QuabForwardTransform(in, F);
  int16_t K[64];
  QuabQuantise(F, kQuabInterReciprocal[0], K);
  SUCCEED();
}

TEST(QuabBlocks, ScaledSadKernelsAgree) {
  std::vector<QuabScaledSadFn> kernels{QuabScaledSadScalar};
#if defined(MOX_X86)
  if (cpu_detected_flags() & kCpuSse2) kernels.push_back(QuabScaledSadSse2);
#endif
  std::mt19937 rng(8);
  for (int t = 0; t < 100; ++t) {
    std::vector<uint8_t> area(20 * 16);
    uint8_t reduced[64];
    // The first 10 trials use only 0 and 255 in both inputs. This makes large differences; 256 ×
    // 255 still fits in uint32_t.
    for (uint8_t& v : area) v = static_cast<uint8_t>(t < 10 ? (rng() & 1) * 255 : rng());
    for (uint8_t& v : reduced) v = static_cast<uint8_t>(t < 10 ? 255 - (rng() & 1) * 255 : rng());
    uint32_t want = 0;
    for (int y = 0; y < 16; ++y) {
      // Each reduced sample covers a 2×2 group of the 16×16 area, which has a pitch of 20.
      for (int x = 0; x < 16; ++x) want += static_cast<uint32_t>(std::abs(area[20 * y + x] - reduced[8 * (y / 2) + x / 2]));
    }
    for (QuabScaledSadFn kernel : kernels) ASSERT_EQ(kernel(area.data(), 20, reduced), want) << t;
  }
}

TEST(QuabBlocks, ScanCostKernelsAgree) {
  std::vector<QuabScanCostsFn> kernels{QuabScanCostsScalar};
#if defined(MOX_X86)
  if (cpu_detected_flags() & kCpuSsse3) kernels.push_back(QuabScanCostsSsse3);
#endif
  std::mt19937 rng(13);
  for (int t = 0; t < 100; ++t) {
    uint8_t samples[64];
    // Trials 10 to 19 use the ramp 4i (at most 252), so each scan order gets its own distinct sum.
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<uint8_t>(t < 10 ? (rng() & 1) * 255 : t < 20 ? 4 * i : rng());
    uint32_t want[16];
    for (int s = 0; s < 16; ++s) {
      want[s] = 0;
      for (int i = 1; i < 64; ++i) {
        const int d = std::abs(samples[kQuabScan[s][i]] - samples[kQuabScan[s][i - 1]]);
        // Each nonzero step costs its size plus one. For example, 0 → 4 costs 5, and 4 → 4 costs
        // 0.
        want[s] += static_cast<uint32_t>(d + (d != 0));
      }
    }
    for (QuabScanCostsFn kernel : kernels) {
      uint32_t got[16];
      kernel(samples, got);
      for (int s = 0; s < 16; ++s) ASSERT_EQ(got[s], want[s]) << t << " scan " << s;
    }
  }
}

TEST(QuabBlocks, Sort64Sorts) {
  std::mt19937 rng(3);
  for (int t = 0; t < 200; ++t) {
    uint8_t samples[64], sorted[64];
    // The second half draws only from 0xF0 to 0xFF and 0x00 to 0x1F, so duplicates are common.
    for (uint8_t& v : samples) v = static_cast<uint8_t>(t < 100 ? rng() : (rng() & 1 ? 0xF0 | (rng() & 15) : rng() & 0x1F));
    quab_blocks::Sort64(samples, sorted);
    std::vector<uint8_t> want(samples, samples + 64);
    std::sort(want.begin(), want.end());
    ASSERT_EQ(std::vector<uint8_t>(sorted, sorted + 64), want) << t;
  }
}

// Every quantiser kernel gives the 64-bit formula's quotients, which fit 16 bits, for samples and
// differences up to the extremes, at every quantiser of both tables.
TEST(QuabBlocks, QuantiseKernelsAgree) {
  std::vector<QuabQuantiseFn> kernels{QuabQuantiseScalar};
#if defined(MOX_X86)
  if (cpu_detected_flags() & kCpuAvx2) kernels.push_back(QuabQuantiseAvx2);
#endif
  std::mt19937 rng(21);
  for (int t = 0; t < 400; ++t) {
    int32_t in[64], F[64];
    const bool inter = t % 2;
    for (int i = 0; i < 64; ++i) {
      // The first 40 trials cycle through four fixed patterns, each seen both intra and inter. The
      // rest are random.
      const int pick = t < 40 ? (t / 2) % 4 : 4;
      const int extreme = (i * (t + 3)) % 2 ? 255 : 0;
      const int v = pick == 0 ? extreme : pick == 1 ? 255 - extreme : pick == 2 ? 255 : pick == 3 ? 0
                                                                   : static_cast<int>(rng() % 256);
      // For the fixed patterns, an inter sample is v - (255 - v). This reaches the extremes: 255
      // for v = 255 and -255 for v = 0.
      in[i] = inter ? v - static_cast<int>(pick < 4 ? 255 - v : rng() % 256) : v;
    }
    QuabForwardTransform(in, F);
    for (int q = 0; q < 16; ++q) {
      const int64_t* r = inter ? kQuabInterReciprocal[q] : kQuabIntraReciprocal[q];
      bool want_ac = false;
      int16_t want[64];
      for (int p = 0; p < 64; ++p) {
        // The reciprocals carry 30 fractional bits. 0x1FFFFFFF is one below half, added before the
        // shift.
        const int64_t k = (int64_t{F[p]} * r[p] + 0x1FFFFFFF) >> 30;
        ASSERT_EQ(k, int16_t(k)) << t << " " << q << " " << p;
        want[p] = static_cast<int16_t>(k);
        // want_ac is the kernel's expected return value: true when any AC quotient is nonzero.
        want_ac |= p > 0 && k != 0;
      }
      for (QuabQuantiseFn kernel : kernels) {
        int16_t K[64];
        EXPECT_EQ(kernel(F, r, K), want_ac);
        for (int p = 0; p < 64; ++p) ASSERT_EQ(K[p], want[p]) << t << " " << q << " " << p;
      }
    }
  }
}

}  // namespace
}  // namespace mox
