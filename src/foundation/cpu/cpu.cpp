/*
 * Detects the processor's SIMD features once, caches them in a function-local static, and combines
 * them with a process-wide mask. The mask starts from the MOXTOOLS_NO_SIMD variable and is read
 * and replaced atomically with relaxed ordering. Non-x86 or non-GCC builds detect no features, so
 * every kernel takes its scalar path.
 */
#include "foundation/cpu/cpu.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace mox {
namespace {

uint32_t detect() {
  uint32_t flags = 0;
#if defined(MOX_X86) && defined(__GNUC__)
  __builtin_cpu_init();
  flags |= kCpuSse2;  // the x86-64 baseline
  if (__builtin_cpu_supports("ssse3")) flags |= kCpuSsse3;
  if (__builtin_cpu_supports("sse4.1")) flags |= kCpuSse41;
  if (__builtin_cpu_supports("avx2")) flags |= kCpuAvx2;
#endif
  return flags;
}

uint32_t initial_mask() {
  const char* env = std::getenv("MOXTOOLS_NO_SIMD");
  // Any non-empty value other than "0" clears the mask; an unset, empty or "0" value allows every
  // feature.
  return (env && *env && std::strcmp(env, "0") != 0) ? 0u : kCpuAllSimd;
}

std::atomic<uint32_t>& mask_cell() {
  static std::atomic<uint32_t> mask{initial_mask()};
  return mask;
}

}  // namespace

uint32_t cpu_detected_flags() {
  static const uint32_t detected = detect();
  return detected;
}

uint32_t cpu_flags() { return cpu_detected_flags() & mask_cell().load(std::memory_order_relaxed); }

void cpu_set_mask(uint32_t allowed) { mask_cell().store(allowed, std::memory_order_relaxed); }

uint32_t cpu_mask() { return mask_cell().load(std::memory_order_relaxed); }

}  // namespace mox
