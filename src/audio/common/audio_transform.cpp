#include "audio/common/audio_transform.hpp"

#include <fftw3.h>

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
      case TransformKind::kInverseDct:
        p = fftwf_plan_r2r_1d(len, in, out, FFTW_REDFT01, flags);
        break;
      case TransformKind::kForwardRdft:
        p = fftwf_plan_dft_r2c_1d(len, in, reinterpret_cast<fftwf_complex*>(out), flags);
        break;
      case TransformKind::kForwardDct:
        p = fftwf_plan_r2r_1d(len, in, out, FFTW_REDFT10, flags);
        break;
    }
  }
  std::free(in);
  std::free(out);
  return p;
}

}  // namespace

const TransformPlan* GetTransformPlan(TransformKind kind, uint32_t n) {
  if (n < 2 || n > (1u << 20)) return nullptr;
  const bool simd = cpu_flags() != 0;
  std::lock_guard<std::mutex> hold(PlannerLock());
  for (const auto& p : PlanCache()) {
    if (p->kind == kind && p->n == n && p->simd == simd) return p.get();
  }
  unsigned flags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
  if (!simd) flags |= FFTW_NO_SIMD;
  fftwf_plan plan = MakePlan(kind, n, flags);
  if (!plan) return nullptr;
  PlanCache().push_back(std::make_unique<TransformPlan>(TransformPlan{kind, n, simd, plan}));
  return PlanCache().back().get();
}

void InverseRdft(const TransformPlan* plan, float* spectrum, float* out) {
  fftwf_execute_dft_c2r(plan->plan, reinterpret_cast<fftwf_complex*>(spectrum), out);
}

void InverseDct(const TransformPlan* plan, float* coeffs, float* out) {
  // FFTW's REDFT01 is y[n] = X[0] + 2 sum_{k>=1} X[k] cos(pi k (n + 1/2) / N).
  fftwf_execute_r2r(plan->plan, coeffs, out);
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

void ForwardDct(const TransformPlan* plan, float* x, float* out) {
  // FFTW's REDFT10 is Y[k] = 2 sum x[n] cos(pi k (n + 1/2) / N) = 2 C(k).
  fftwf_execute_r2r(plan->plan, x, out);
}

}  // namespace mox::audio
