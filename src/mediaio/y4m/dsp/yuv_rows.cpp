// Scalar row kernels (the reference) and the choice of level.
#include "mediaio/y4m/dsp/yuv_rows.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox::y4m {
namespace {

void half_scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) yuv_pixel(y[x], u[x / 2], v[x / 2], dst + 4 * x);
}

void full_scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) yuv_pixel(y[x], u[x], v[x], dst + 4 * x);
}

void mono_scalar(const uint8_t* y, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) yuv_grey_pixel(y[x], dst + 4 * x);
}

}  // namespace

void init_yuv_rows_scalar(YuvRowKernels& k) {
  k.half = half_scalar;
  k.full = full_scalar;
  k.mono = mono_scalar;
}

YuvRowKernels yuv_row_kernels(YuvLevel level) {
  YuvRowKernels k;
  init_yuv_rows_scalar(k);
#if defined(MOX_X86)
  const uint32_t f = cpu_flags();
  if (level >= YuvLevel::kSse2 && (f & kCpuSse2)) init_yuv_rows_sse2(k);
  if (level >= YuvLevel::kAvx2 && (f & kCpuAvx2)) init_yuv_rows_avx2(k);
#else
  (void)level;
#endif
  return k;
}

YuvLevel yuv_best_level() {
  const uint32_t f = cpu_flags();
  if (f & kCpuAvx2) return YuvLevel::kAvx2;
  if (f & kCpuSse2) return YuvLevel::kSse2;
  return YuvLevel::kScalar;
}

}  // namespace mox::y4m
