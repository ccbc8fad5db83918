// Row kernels of the YUV converter: one or two luma rows that share one chroma row become 32-bit
// pixels (blue, green, red, fourth byte), optionally with every pixel written twice side by side.
//
// Every implementation must give exactly the bytes of the scalar one: the scalar kernels read the
// tables; the SIMD kernels compute the same truncating fixed-point products arithmetically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quab/decode/yuv/yuv.hpp"

namespace mox::yuv {

struct RowJob {
  const uint8_t* luma[2];   // luma rows, starting at the first converted sample
  const uint8_t* alpha[2];  // alpha rows at the same position, or null (fourth byte 0)
  const uint8_t* cb;        // chroma sample serving the first converted sample
  const uint8_t* cr;
  uint8_t* dst[2];          // destination rows, at the first output pixel
  int rows;                 // 1 or 2
  int count;                // luma samples per row (> 0)
  bool odd_start;           // the first sample has an odd column: it is the right half of a pair
};

using RowFn = void (*)(const RowJob&);

// Kernels indexed by [grayscale][wide]; alpha is taken from the job.
struct RowKernels {
  RowFn fn[2][2];
};

void init_row_kernels_scalar(RowKernels& k);
#if defined(MOX_X86)
void init_row_kernels_sse2(RowKernels& k);
void init_row_kernels_avx2(RowKernels& k);
#endif

// Converts samples [from, count) of every row of the job with the tables; SIMD kernels use it for
// the ragged ends. `from` may be any column.
void convert_span_scalar(const RowJob& job, int from, int to, bool gray, bool wide);

inline uint8_t clamp_byte(int32_t s) { return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s)); }

}  // namespace mox::yuv
