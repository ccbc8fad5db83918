// The two inner loops of resampling, with a scalar kernel and SIMD twins that give identical
// results (all integer arithmetic, no overflow, the same saturation).
//
// Column pass: out[b] = sat16((sum_k weights[k] x rows[k][b] + 2^(shift-1) - 1) >> shift) for
// every byte b of a row of `bytes` bytes; `taps` is even.
// Row pass: for each output pixel p, channel ch:
//   out[4p + ch] = clamp255((sum_k w[p][k] x src[4 (starts[p] + k) + ch] + 2^19 - 1) >> 20)
// where w[p][k] is the k-th int16 of `weights` row p (taps per row, even) and `src` holds
// 16-bit channels; `src` must be readable for starts[p] + taps pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mox::mediaio {

using ResampleColumnFn = void (*)(const uint8_t* const* rows, const int16_t* weights, uint32_t taps,
                                  size_t bytes, int shift, int16_t* out);
using ResampleRowFn = void (*)(const int16_t* src, const int32_t* starts, const int16_t* weights,
                               uint32_t taps, size_t count, uint8_t* out);

void ResampleColumnScalar(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t bytes,
                          int shift, int16_t* out);
void ResampleRowScalar(const int16_t* src, const int32_t* starts, const int16_t* weights, uint32_t taps,
                       size_t count, uint8_t* out);
#if defined(MOX_X86)
void ResampleColumnSse2(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t bytes,
                        int shift, int16_t* out);
void ResampleRowSse2(const int16_t* src, const int32_t* starts, const int16_t* weights, uint32_t taps,
                     size_t count, uint8_t* out);
void ResampleColumnAvx2(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t bytes,
                        int shift, int16_t* out);
void ResampleRowAvx2(const int16_t* src, const int32_t* starts, const int16_t* weights, uint32_t taps,
                     size_t count, uint8_t* out);
#endif

struct ResampleKernels {
  ResampleColumnFn column;
  ResampleRowFn row;
};

// The column pass over bytes [from, to) of the row: the scalar loop, and the SIMD twins' tail.
inline void ResampleColumnBytes(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t from,
                                size_t to, int shift, int16_t* out) {
  const int32_t round = (int32_t{1} << (shift - 1)) - 1;
  for (size_t b = from; b < to; ++b) {
    int32_t acc = 0;
    for (uint32_t k = 0; k < taps; ++k) acc += int32_t{weights[k]} * rows[k][b];
    out[b] = int16_t(std::clamp<int32_t>((acc + round) >> shift, INT16_MIN, INT16_MAX));
  }
}

// The kernels for the current processor features and SIMD mask.
ResampleKernels SelectResampleKernels();

}  // namespace mox::mediaio
