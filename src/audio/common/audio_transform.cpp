#include "audio/common/audio_transform.hpp"

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/cpu/cpu.hpp"

namespace mox::audio {

struct TransformPlan {
  TransformKind kind;
  uint32_t n;
  bool simd;
  fftwf_plan plan;
  // DCTs: cos and sin of pi k / (2N) for k = 0 .. N/2, interleaved.
  std::vector<float> twiddle;
};

namespace {

std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}

// Plans are never destroyed: decoders and encoders of every thread share them for the life of the
// process (also while static destructors run); each entry keeps its address while the vector grows.
std::vector<std::unique_ptr<TransformPlan>>& PlanCache() {
  static auto* cache = new std::vector<std::unique_ptr<TransformPlan>>();
  return *cache;
}

fftwf_plan MakePlan(TransformKind kind, uint32_t n, unsigned flags) {
  // Scratch arrays with the alignment every caller's arrays have.
  const size_t bytes = (size_t{n} + 64) * sizeof(float);
  float* in = static_cast<float*>(std::aligned_alloc(64, bytes));
  float* out = static_cast<float*>(std::aligned_alloc(64, bytes));
  fftwf_plan p = nullptr;
  if (in && out) {
    const int len = static_cast<int>(n);
    switch (kind) {
      case TransformKind::kInverseRdft:
        p = fftwf_plan_dft_c2r_1d(len, reinterpret_cast<fftwf_complex*>(in), out, flags);
        break;
      case TransformKind::kInverseDct:  // a real inverse DFT with twiddles around it
        p = fftwf_plan_dft_c2r_1d(len, reinterpret_cast<fftwf_complex*>(in), out, flags);
        break;
      case TransformKind::kForwardRdft:
        p = fftwf_plan_dft_r2c_1d(len, in, reinterpret_cast<fftwf_complex*>(out), flags);
        break;
      case TransformKind::kForwardDct:  // a real forward DFT with twiddles around it
        p = fftwf_plan_dft_r2c_1d(len, in, reinterpret_cast<fftwf_complex*>(out), flags);
        break;
    }
  }
  std::free(in);
  std::free(out);
  return p;
}

}  // namespace

const TransformPlan* GetTransformPlan(TransformKind kind, uint32_t n) {
  if (n < 4 || n % 2 != 0 || n > (1u << 20)) return nullptr;
  const bool simd = cpu_flags() != 0;
  std::lock_guard<std::mutex> hold(PlannerLock());
  for (const auto& p : PlanCache()) {
    if (p->kind == kind && p->n == n && p->simd == simd) return p.get();
  }
  unsigned flags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
  if (!simd) flags |= FFTW_NO_SIMD;
  fftwf_plan plan = MakePlan(kind, n, flags);
  if (!plan) return nullptr;
  auto entry = std::make_unique<TransformPlan>(TransformPlan{kind, n, simd, plan, {}});
  if (kind == TransformKind::kInverseDct || kind == TransformKind::kForwardDct) {
    entry->twiddle.resize(n + 2);
    const double pi = 3.14159265358979323846;
    for (uint32_t k = 0; k <= n / 2; ++k) {
      entry->twiddle[2 * k] = static_cast<float>(std::cos(pi * k / (2.0 * n)));
      entry->twiddle[2 * k + 1] = static_cast<float>(std::sin(pi * k / (2.0 * n)));
    }
  }
  PlanCache().push_back(std::move(entry));
  return PlanCache().back().get();
}

void InverseRdft(const TransformPlan* plan, float* spectrum, float* out) {
  fftwf_execute_dft_c2r(plan->plan, reinterpret_cast<fftwf_complex*>(spectrum), out);
}

// The DCTs go through a real DFT of the same length, with the even samples in order and the odd
// ones reversed (x[2m] = v[m], x[2m+1] = v[N-1-m]). Inverse: with w = e^{i pi k / (2N)},
//   G[0] = 2 a[0],  G[k] = w (a[k] - i a[N-k]) for 0 < k < N/2,  G[N/2] = sqrt(2) a[N/2],
// the unscaled inverse real DFT of G is 2 v. Forward: with V the DFT of v, C(k) = Re(V[k] / w), and
// for k > N/2 V[k] is the conjugate of V[N-k]. Both cost one half-length complex FFT plus O(N).
void InverseDct(const TransformPlan* plan, float* coeffs, float* scratch, float* out) {
  const uint32_t n = plan->n, half = n / 2;
  const float* tw = plan->twiddle.data();
  scratch[0] = coeffs[0];  // already 2 a[0]
  scratch[1] = 0.0f;
  for (uint32_t k = 1; k < half; ++k) {
    const float c = tw[2 * k], s = tw[2 * k + 1];
    const float ak = coeffs[k], an = coeffs[n - k];
    scratch[2 * k] = ak * c + an * s;
    scratch[2 * k + 1] = ak * s - an * c;
  }
  scratch[n] = coeffs[half] * (tw[n] + tw[n + 1]);
  scratch[n + 1] = 0.0f;
  fftwf_execute_dft_c2r(plan->plan, reinterpret_cast<fftwf_complex*>(scratch), coeffs);
  for (uint32_t m = 0; m < half; ++m) {
    out[2 * m] = coeffs[m];
    out[2 * m + 1] = coeffs[n - 1 - m];
  }
}

void ForwardRdft(const TransformPlan* plan, float* x, float* scratch, float* packed) {
  // FFTW's r2c gives sum x[n] e^{-2 pi i k n / N} = R(k) - i I(k).
  fftwf_execute_dft_r2c(plan->plan, x, reinterpret_cast<fftwf_complex*>(scratch));
  const uint32_t n = plan->n;
  packed[0] = scratch[0];
  packed[1] = scratch[n];
  for (uint32_t i = 2; i < n; i += 2) {
    packed[i] = scratch[i];
    packed[i + 1] = -scratch[i + 1];
  }
}

void ForwardDct(const TransformPlan* plan, float* x, float* scratch, float* out) {
  const uint32_t n = plan->n, half = n / 2;
  const float* tw = plan->twiddle.data();
  for (uint32_t m = 0; m < half; ++m) {
    out[m] = x[2 * m];
    out[n - 1 - m] = x[2 * m + 1];
  }
  fftwf_execute_dft_r2c(plan->plan, out, reinterpret_cast<fftwf_complex*>(scratch));
  out[0] = scratch[0];
  for (uint32_t k = 1; k < half; ++k) {
    const float c = tw[2 * k], s = tw[2 * k + 1];
    const float vr = scratch[2 * k], vi = scratch[2 * k + 1];
    out[k] = vr * c + vi * s;
    out[n - k] = vr * s - vi * c;
  }
  out[half] = scratch[n] * tw[n];
}

}  // namespace mox::audio
