// Processor features and the one switch that turns SIMD off for the whole library.
//
// Kernels pick their implementation through mox::cpu_flags(): the detected features minus the mask.
// The mask starts from the environment (MOXTOOLS_NO_SIMD=1 forces every scalar path) and can be
// lowered at run time by the API's "disable MMX" calls and by tests that compare both paths.
#pragma once

#include <cstdint>

namespace mox {

enum CpuFlag : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuSsse3 = 1u << 1,
  kCpuSse41 = 1u << 2,
  kCpuAvx2 = 1u << 3,
  kCpuAllSimd = 0xFFFFFFFFu,
};

// Detected features, filtered by the mask.
uint32_t cpu_flags();

// Features the processor has, ignoring the mask.
uint32_t cpu_detected_flags();

// Keeps only the features in `allowed`; cpu_set_mask(0) forces scalar code everywhere.
void cpu_set_mask(uint32_t allowed);
uint32_t cpu_mask();

// Restores the mask for the duration of a scope (tests run each kernel at every level).
class ScopedCpuMask {
 public:
  explicit ScopedCpuMask(uint32_t allowed) : saved_(cpu_mask()) { cpu_set_mask(allowed); }
  ~ScopedCpuMask() { cpu_set_mask(saved_); }
  ScopedCpuMask(const ScopedCpuMask&) = delete;
  ScopedCpuMask& operator=(const ScopedCpuMask&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace mox
