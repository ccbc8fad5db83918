// The four transforms against their definitions evaluated in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/common/audio_transform.hpp"
#include "audio_test_util.hpp"
#include "foundation/cpu/cpu.hpp"

namespace mox::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Holds at least n floats starting at `p` on a 64-byte boundary; the 64 spare floats cover any
// offset. For example, data at an address 40 mod 64 gives 24 bytes, so `p` starts 6 floats in.
struct Aligned {
  explicit Aligned(size_t n) : v(n + 64) {
    const auto off = (64 - reinterpret_cast<uintptr_t>(v.data()) % 64) % 64 / sizeof(float);
    p = v.data() + off;
  }
  std::vector<float> v;
  float* p;
};

// Largest error relative to the largest output value.
double Compare(const float* got, const std::vector<double>& want, double factor) {
  double peak = 0.0, err = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    err = std::max(err, std::fabs(got[i] / factor - want[i]));
  }
  return err / peak;
}

// Parameters are the transform size and whether the SIMD kernels are allowed.
class Transforms : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(Transforms, MatchDefinitions) {
  const auto [n, simd] = GetParam();
  // A mask of 0 forces the scalar kernels, so both paths get checked against the same definitions.
  ScopedCpuMask mask(simd ? uint32_t{kCpuAllSimd} : 0u);
  std::mt19937 rng(n);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  // The inverse real DFT input reaches index n + 1, so every buffer has two extra floats.
  Aligned in(n + 2), scratch(n + 2), out(n + 2);
  std::vector<float> a(n);
  for (auto& v : a) v = u(rng);

  // Inverse real DFT: input in the half-complex layout (R(k), -I(k)).
  const TransformPlan* irdft = GetTransformPlan(TransformKind::kInverseRdft, n);
  ASSERT_NE(irdft, nullptr);
  // The DC term sits at index 0 and a[1] goes to index n, both with zero imaginary parts; each
  // later odd slot holds a negated value.
  in.p[0] = a[0];
  in.p[1] = 0.0f;
  in.p[n] = a[1];
  in.p[n + 1] = 0.0f;
  for (uint32_t j = 2; j < n; ++j) in.p[j] = (j & 1) ? -a[j] : a[j];
  InverseRdft(irdft, in.p, out.p);
  // Output is halved before comparing with the reference.
  EXPECT_LT(Compare(out.p, audio_test::ReferenceInverseRdft(a.data(), n), 2.0), 2e-6);

  // Inverse DCT: coefficient 0 doubled on input.
  const TransformPlan* idct = GetTransformPlan(TransformKind::kInverseDct, n);
  ASSERT_NE(idct, nullptr);
  for (uint32_t j = 0; j < n; ++j) in.p[j] = a[j];
  in.p[0] *= 2.0f;
  InverseDct(idct, in.p, scratch.p, out.p);
  EXPECT_LT(Compare(out.p, audio_test::ReferenceInverseDct(a.data(), n), 2.0), 2e-6);

  // Forward real DFT.
  std::vector<double> r(n), c(n);
  for (uint32_t k = 0; k < n; ++k) {
    double re = 0.0, im = 0.0, dc = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      // Reducing k x i modulo n keeps the angle within one turn, which keeps cos and sin precise
      // for large products; the 64-bit product cannot overflow.
      const double ang = 2.0 * kPi * double((uint64_t{k} * i) % n) / n;
      re += a[i] * std::cos(ang);
      im += a[i] * std::sin(ang);
      // The DCT reference is evaluated at half-sample offsets.
      dc += a[i] * std::cos(kPi * k * (i + 0.5) / n);
    }
    c[k] = dc;
    // Packed output: r[0] is the DC term, r[1] the real part at n / 2, then (re, im) pairs for
    // each k in between.
    if (k == 0) r[0] = re;
    if (k == n / 2) r[1] = re;
    if (k > 0 && k < n / 2) {
      r[2 * k] = re;
      r[2 * k + 1] = im;
    }
  }
  const TransformPlan* frdft = GetTransformPlan(TransformKind::kForwardRdft, n);
  ASSERT_NE(frdft, nullptr);
  for (uint32_t j = 0; j < n; ++j) in.p[j] = a[j];
  ForwardRdft(frdft, in.p, scratch.p, out.p);
  EXPECT_LT(Compare(out.p, r, 1.0), 2e-6);

  const TransformPlan* fdct = GetTransformPlan(TransformKind::kForwardDct, n);
  ASSERT_NE(fdct, nullptr);
  for (uint32_t j = 0; j < n; ++j) in.p[j] = a[j];
  ForwardDct(fdct, in.p, scratch.p, out.p);
  EXPECT_LT(Compare(out.p, c, 1.0), 2e-6);
  for (uint32_t j = 0; j < n; ++j) ASSERT_EQ(in.p[j], a[j]);  // the forward DCT keeps its input
}

// 1536 is included alongside the powers of two.
INSTANTIATE_TEST_SUITE_P(Sizes, Transforms,
                         ::testing::Combine(::testing::Values(512u, 1024u, 1536u, 2048u, 4096u),
                                            ::testing::Bool()));

TEST(TransformPlans, SharedPerKindAndSize) {
  EXPECT_EQ(GetTransformPlan(TransformKind::kInverseDct, 1024), GetTransformPlan(TransformKind::kInverseDct, 1024));
  EXPECT_NE(GetTransformPlan(TransformKind::kInverseDct, 1024), GetTransformPlan(TransformKind::kForwardDct, 1024));
  // Sizes without a plan give null.
  EXPECT_EQ(GetTransformPlan(TransformKind::kInverseRdft, 3), nullptr);
}

}  // namespace
}  // namespace mox::audio
