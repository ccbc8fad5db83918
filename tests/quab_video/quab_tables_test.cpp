// Fixed tables: codes, scan patterns, coefficient order, dequantisation factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "quab/common/quab_tables.hpp"
#include "foundation/cpu/cpu.hpp"
#include "quab/common/quab_transform.hpp"

namespace mox {
namespace {

// Each of the 16 codes must have exactly its listed longest word and be complete. The Kraft sum of
// 2^-length over its 16 symbols must come to exactly 1, which means no bit pattern is left without
// a word. For example, code 0 has sixteen 4-bit words, and 16 * 2^-4 = 1.
TEST(QuabTables, CodesAreCompletePrefixCodesWithTheStatedLongestWords) {
  const int longest[16] = {4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7};
  for (int c = 0; c < 16; ++c) {
    const QuabCode& code = kQuabCodes[c];
    EXPECT_EQ(code.max_length, longest[c]) << c;
    double kraft = 0;
    for (int s = 0; s < 16; ++s) kraft += std::ldexp(1.0, -code.length[s]);
    EXPECT_EQ(kraft, 1.0) << c;
    // Every 7-bit window decodes to the symbol whose word it starts with.
    for (int s = 0; s < 16; ++s) {
      // The index puts the word in the low bits and a filler pattern above it: 0x55 shifted past
      // the word and masked to 7 bits, so a 4-bit word gets filler 0x50. The entry must therefore
      // ignore every bit after the word. It packs the symbol in its low nibble and the word length
      // in its high nibble.
      const uint8_t e = code.lookup[code.bits[s] | (0x55u << code.length[s] & 0x7F)];
      EXPECT_EQ(e & 15, s);
      EXPECT_EQ(e >> 4, code.length[s]);
    }
  }
  // Code 0 is a plain 4-bit field: symbol k is the value k.
  for (int s = 0; s < 16; ++s) EXPECT_EQ(kQuabCodes[0].bits[s], s);
}

TEST(QuabTables, ScanPatternsAndCoefficientOrderArePermutations) {
  for (int p = 0; p <= 16; ++p) {
    // Indexes 0-15 check the scan patterns and index 16 checks the coefficient order. Each table
    // holds 64 entries.
    const uint8_t* t = p < 16 ? kQuabScan[p] : kQuabCoefOrder;
    bool seen[64] = {};
    for (int i = 0; i < 64; ++i) {
      // ASSERT rather than EXPECT stops the test before an out-of-range entry indexes past the end
      // of seen. Entries below 64 with no repeats mean every position appears exactly once.
      ASSERT_LT(t[i], 64);
      EXPECT_FALSE(seen[t[i]]) << p;
      seen[t[i]] = true;
    }
  }
}

TEST(QuabTables, LengthFieldWidths) {
  // Zero takes 9 bits, 1 through 512 take 10 and 513 takes 11. The width then stays at 15 even for
  // 2^20.
  EXPECT_EQ(QuabLengthFieldBits(0), 9);
  EXPECT_EQ(QuabLengthFieldBits(1), 10);
  EXPECT_EQ(QuabLengthFieldBits(512), 10);
  EXPECT_EQ(QuabLengthFieldBits(513), 11);
  EXPECT_EQ(QuabLengthFieldBits(16384 - 511), 15);
  EXPECT_EQ(QuabLengthFieldBits(1u << 20), 15);
}

// Row 0 of each dequantisation table must reproduce these printed rows entry by entry; both start
// at 65536.
const int32_t kPrintedIntra[64] = {
    65536,  90901,  85627,  91511,  65536,  61146,  48768,  24862,  124989, 173365, 192998, 160332, 147714,
    98203,  67644,  42322,  144495, 200421, 181800, 163616, 139144, 121939, 83993,  42819,  130042, 180374,
    169909, 147250, 163757, 128663, 88625,  38536,  118784, 164758, 144495, 130042, 151552, 109419, 75369,
    36163,  102983, 129450, 121939, 143800, 119074, 88499,  60959,  30189,  77586,  122988, 115852, 104264,
    84236,  66184,  57585,  29357,  51984,  72104,  85638,  74415,  63285,  61265,  42200,  25879};
const int32_t kPrintedInter[64] = {
    65536,  96582,  90979,  86695,  73728,  57928,  42118,  21472,  107945, 149724, 148460, 133610, 113626,
    89276,  61494,  32917,  112385, 155883, 146839, 132151, 112385, 92505,  63719,  32484,  105961, 146971,
    138444, 124596, 110777, 87037,  59952,  30563,  94208,  130670, 123089, 110777, 98304,  77237,  53202,
    28252,  77237,  107131, 100915, 94605,  83673,  65742,  45284,  23085,  55418,  83017,  78200,  70378,
    59852,  47025,  33591,  17125,  31642,  43889,  44296,  39865,  33903,  27525,  18960,  10289};

// The factor is 65536 * weight/16 * s(row) * s(column) * scale/6, with s(0) = 1 and s(k) = sqrt(2)
// * cos(k*pi/16). Position 0 has both s terms equal to 1.
double Exact(int weight, int q, int p) {
  auto s = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  return 65536.0 * (weight / 16.0) * s(p / 8) * s(p % 8) * (kQuabQuantScaleSixths[q] / 6.0);
}
// The value is narrowed to float before rounding half up. Near 146838 a float step is 1/64, so
// 146838.497 becomes 146838.5 and then 146839, which matches the printed entry.
int32_t Rounded(double v) { return static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(v)) + 0.5)); }

TEST(QuabTables, DequantisationRowsZeroEqualThePublishedRows) {
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(kQuabIntraDequant[0][p], kPrintedIntra[p]) << p;
    EXPECT_EQ(kQuabInterDequant[0][p], kPrintedInter[p]) << p;
  }
}

// All 16 quantiser rows of both tables must follow the formula. The intra reciprocal must equal
// 2^35 (34359738368) divided by the exact factor, rounded to nearest.
TEST(QuabTables, EveryRowFollowsTheFormulaWithTheWeightsThePublishedRowsImply) {
  for (int q = 0; q < 16; ++q)
    for (int p = 0; p < 64; ++p) {
      EXPECT_EQ(kQuabIntraDequant[q][p], Rounded(Exact(kQuabIntraWeights[p], q, p))) << q << " " << p;
      EXPECT_EQ(kQuabInterDequant[q][p], Rounded(Exact(kQuabInterWeights[p], q, p))) << q << " " << p;
      EXPECT_EQ(kQuabIntraReciprocal[q][p], std::llround(34359738368.0 / Exact(kQuabIntraWeights[p], q, p)));
    }
  // The inter weight list as first published (21 at row 2 column 5, 22 at row 3 columns 4 and 5)
  // would give other factors; the printed row wins, for every quantiser.
  const struct {
    int p, listed, implied;
  } fixes[] = {{21, 21, 22}, {28, 22, 23}, {29, 22, 23}};
  // The table must hold the implied weight. The listed weight must miss the printed row at
  // quantiser 0 and also miss row 9, where the implied weight hits it.
  for (const auto& f : fixes) {
    EXPECT_EQ(kQuabInterWeights[f.p], f.implied);
    EXPECT_NE(kQuabInterDequant[0][f.p], Rounded(Exact(f.listed, 0, f.p)));
    EXPECT_EQ(kQuabInterDequant[9][f.p], Rounded(Exact(f.implied, 9, f.p)));
    EXPECT_NE(kQuabInterDequant[9][f.p], Rounded(Exact(f.listed, 9, f.p)));
  }
  // A plain double rounding misses one published factor (146838.497 is printed as 146839).
  EXPECT_EQ(kQuabInterDequant[0][18], 146839);
  // Rounding the double directly gives one less than the table, so the factors can only be
  // reproduced through the float step in Rounded.
  EXPECT_EQ(std::lround(Exact(kQuabInterWeights[18], 0, 18)), 146838);
}

// With only the DC coefficient set and factor 65536, dequantisation gives 65536 * d >> 11 = 32d.
// Every sample becomes (32d + 127) >> 8 truncated to a byte. For d = -5 that is -33 >> 8 = -1,
// stored as 255.
TEST(QuabTransform, DcOnlyBlockGivesEverySampleTheDcFormulaAndWraps) {
  for (int d : {0, 1, 7, 100, 1024, 2000, 2044, 2045, 2047, -5}) {
    int16_t K[64] = {};
    K[0] = static_cast<int16_t>(d);
    uint8_t out[64];
    QuabInverseTransform(K, kQuabIntraDequant[0], QuabIdctForm::kPut, out, 8);
    const auto expect = static_cast<uint8_t>((32 * d + 127) >> 8);
    for (uint8_t v : out) ASSERT_EQ(v, expect) << d;
  }
  // 1024 gives (32768 + 127) >> 8 = 128.
  int16_t K[64] = {};
  K[0] = 1024;
  uint8_t out[64];
  QuabInverseTransform(K, kQuabIntraDequant[0], QuabIdctForm::kPut, out, 8);
  EXPECT_EQ(out[0], 128);
  K[0] = 2045;  // (32 * 2045 + 127) >> 8 = 256: stored as 0
  QuabInverseTransform(K, kQuabIntraDequant[0], QuabIdctForm::kPut, out, 8);
  EXPECT_EQ(out[63], 0);
}

// kPut must store the raw result truncated to a byte, and kAdd must add it to the existing 200
// with byte wraparound. kScaledPut must write each sample as a 2x2 square into a buffer 16 wide.
TEST(QuabTransform, OutputFormsAgreeAndApproximateACosineBasis) {
  int16_t K[64] = {};
  K[0] = 512;
  K[1] = 40;   // first horizontal frequency
  K[16] = -30; // second vertical frequency
  int32_t raw[64];
  QuabInverseTransformRaw(K, kQuabIntraDequant[3], raw);
  uint8_t put[64], add[64], big[256];
  QuabInverseTransform(K, kQuabIntraDequant[3], QuabIdctForm::kPut, put, 8);
  std::fill(add, add + 64, 200);
  QuabInverseTransform(K, kQuabIntraDequant[3], QuabIdctForm::kAdd, add, 8);
  QuabInverseTransform(K, kQuabIntraDequant[3], QuabIdctForm::kScaledPut, big, 16);
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(put[p], static_cast<uint8_t>(raw[p]));
    EXPECT_EQ(add[p], static_cast<uint8_t>(200 + raw[p]));
    const int r = p / 8, c = p % 8;
    // i/2 selects the row offset and i%2 the column offset, covering cells (2r..2r+1, 2c..2c+1).
    for (int i = 0; i < 4; ++i) EXPECT_EQ(big[(2 * r + i / 2) * 16 + 2 * c + i % 2], put[p]);
  }
  // Within a couple of units of a floating-point inverse DCT of the dequantised block.
  for (int p = 0; p < 64; ++p) {
    const int x = p % 8, y = p / 8;
    double v = 0;
    for (int q : {0, 1, 16}) {
      // Dividing by 2048 matches the >> 11 dequantisation. The table factors contain s(u)*s(w), as
      // Exact shows, so dividing by su*sw removes that before the cosine basis is applied. The
      // final /256 matches the closing >> 8.
      const double f = (K[q] * static_cast<double>(kQuabIntraDequant[3][q])) / 2048.0;
      // u is the horizontal frequency (column) and w the vertical one (row): K[1] has u = 1 and
      // K[16] has w = 2.
      const int u = q % 8, w = q / 8;
      const double su = u == 0 ? 1.0 : std::sqrt(2.0) * std::cos(u * M_PI / 16);
      const double sw = w == 0 ? 1.0 : std::sqrt(2.0) * std::cos(w * M_PI / 16);
      v += f / (su * sw) * (u == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * x + 1) * u * M_PI / 16)) *
           (w == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * y + 1) * w * M_PI / 16));
    }
    EXPECT_NEAR(raw[p], v / 256.0, 2.0) << p;
  }
}

// The transform exactly as described: 32-bit products and sums, no shortcuts.
void ReferenceTransform(const int16_t* K, const int32_t* T, int32_t* out) {
  // Keeps only the low 32 bits of any 64-bit value as a signed int32, so every sum and product
  // wraps as 32-bit arithmetic would.
  auto w = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
  // Constants carry 11 fractional bits, so 2896 scales by 2896/2048, about 1.414, after the
  // wrapped product is shifted.
  auto M = [&](int32_t a, int32_t x) { return w(int64_t{a} * x) >> 11; };
  // One 8-point pass. The even inputs 0, 2, 4 and 6 feed a0-a3, the odd inputs feed a4-a7 and then
  // b0-b4. Outputs k and 7-k share the same even terms and take the odd term with opposite sign.
  auto tr = [&](const int32_t* s, int32_t* d) {
    const int32_t a0 = w(int64_t{s[0]} + s[4]), a1 = w(int64_t{s[0]} - s[4]), a2 = w(int64_t{s[2]} + s[6]);
    const int32_t a3 = M(2896, w(int64_t{s[2]} - s[6])), a4 = w(int64_t{s[5]} + s[3]), a5 = w(int64_t{s[5]} - s[3]);
    const int32_t a6 = w(int64_t{s[1]} + s[7]), a7 = w(int64_t{s[1]} - s[7]);
    const int32_t b0 = w(int64_t{a4} + a6), b1 = M(3784, w(int64_t{a5} + a7));
    const int32_t b2 = w(int64_t{M(-5352, a5)} - b0 + b1), b3 = w(int64_t{M(2896, w(int64_t{a6} - a4))} - b2);
    const int32_t b4 = w(int64_t{M(2217, a7)} + b3 - b1);
    d[0] = w(int64_t{a0} + a2 + b0);
    d[1] = w(int64_t{a1} + a3 - a2 + b2);
    d[2] = w(int64_t{a1} - a3 + a2 + b3);
    d[3] = w(int64_t{a0} - a2 - b4);
    d[4] = w(int64_t{a0} - a2 + b4);
    d[5] = w(int64_t{a1} - a3 + a2 - b3);
    d[6] = w(int64_t{a1} + a3 - a2 - b2);
    d[7] = w(int64_t{a0} + a2 - b0);
  };
  int32_t F[64], mid[64];
  // Dequantises each coefficient: K * T wrapped to 32 bits, then an arithmetic shift right by 11.
  for (int p = 0; p < 64; ++p) F[p] = w(int64_t{K[p]} * T[p]) >> 11;
  for (int c = 0; c < 8; ++c) {
    bool zero = true;
    // The test looks at K, not F. When rows 1-7 of a column are all zero, every row of that column
    // takes F[c] in place of the pass output.
    for (int r = 1; r < 8; ++r) zero &= K[r * 8 + c] == 0;
    int32_t s[8], d[8];
    for (int r = 0; r < 8; ++r) s[r] = F[r * 8 + c];
    tr(s, d);
    for (int r = 0; r < 8; ++r) mid[r * 8 + c] = zero ? F[c] : d[r];
  }
  for (int r = 0; r < 8; ++r) {
    int32_t d[8];
    tr(mid + r * 8, d);
    // Adds 127 with 32-bit wrap, then shifts right by 8 to give the final sample.
    for (int j = 0; j < 8; ++j) out[r * 8 + j] = w(int64_t{d[j]} + 127) >> 8;
  }
}

TEST(QuabTransform, ShortcutsGiveTheSameOutputsAsTheFullArithmetic) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 3000; ++iter) {
    int16_t K[64] = {};
    // Kind 0 leaves only the DC coefficient. Kind 1 adds one coefficient in column 0, kind 2 adds
    // up to four in row 0, and kinds 3 and 4 fill up to 64 random positions.
    const int kind = iter % 5;
    const int n = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? 4 : 64;
    // The DC value ranges over -2048..2047.
    K[0] = static_cast<int16_t>(rng() % 4096 - 2048);
    for (int i = 0; i < n; ++i) {
      // Sparse blocks: first column or first row only now and then.
      int p = static_cast<int>(rng() % 64);
      // The random position is still drawn first, which keeps the random sequence the same for
      // every kind.
      if (kind == 1) p = (rng() % 8) * 8;
      if (kind == 2) p = static_cast<int>(rng() % 8);
      K[p] = static_cast<int16_t>(iter % 50 == 0 ? rng() : rng() % 64 - 32);
    }
    // Odd iterations use the inter tables, and each block picks one of the 16 quantiser rows at
    // random.
    const auto& tables = (iter & 1) ? kQuabInterDequant : kQuabIntraDequant;
    const int32_t* T = tables[rng() % 16];
    int32_t got[64], want[64];
    QuabInverseTransformRawScalar(K, T, got);
    ReferenceTransform(K, T, want);
    for (int p = 0; p < 64; ++p) ASSERT_EQ(got[p], want[p]) << iter << " " << p;
#if defined(MOX_X86)
    // The AVX2 kernel is checked against the reference only on machines that report AVX2.
    if (cpu_detected_flags() & kCpuAvx2) {
      int32_t simd[64];
      QuabInverseTransformRawAvx2(K, T, simd);
      for (int p = 0; p < 64; ++p) ASSERT_EQ(simd[p], want[p]) << "avx2 " << iter << " " << p;
    }
#endif
  }
}

TEST(QuabTransform, SimdMaskSelectsTheScalarKernel) {
  {
    // With an empty mask, selection must fall back to the scalar kernel; the braces end the mask's
    // lifetime before the next check.
    ScopedCpuMask scalar(0);
    EXPECT_EQ(QuabSelectInverseTransform(), &QuabInverseTransformRawScalar);
  }
#if defined(MOX_X86)
  if (cpu_detected_flags() & kCpuAvx2) {
    // With every SIMD flag allowed on an AVX2 machine, the AVX2 kernel must be chosen.
    ScopedCpuMask all(kCpuAllSimd);
    EXPECT_EQ(QuabSelectInverseTransform(), &QuabInverseTransformRawAvx2);
  }
#endif
}

}  // namespace
}  // namespace mox
