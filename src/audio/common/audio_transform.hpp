// The codec's four transforms on single-precision floats, computed with FFTW.
//
// Definitions (N = transform length, 0 <= n < N):
//   inverse real DFT  x[n] = (a[0] + a[1] cos(pi n)) / 2
//                            + sum_{k=1}^{N/2-1} a[2k] cos(2 pi k n / N) + a[2k+1] sin(2 pi k n / N)
//   inverse DCT       x[n] = sum_{k=0}^{N-1} a[k] cos(pi k (n + 1/2) / N)   (a[0] not halved)
//   forward real DFT  R(k) = sum x[n] cos(2 pi k n / N), I(k) = sum x[n] sin(2 pi k n / N),
//                     packed a[0] = R(0), a[1] = R(N/2), a[2k] = R(k), a[2k+1] = I(k)
//   forward DCT       C(k) = sum x[n] cos(pi k (n + 1/2) / N)
//
// The transform length N must be even (every length the codec uses is). Plans are made with
// FFTW_ESTIMATE (reproducible on one machine), once per kind and size, under one
// lock, and live for the whole process; executing a plan needs no lock. Every array handed to these
// functions must be 64-byte aligned (the plans are made for such arrays). The CPU mask switches FFTW's
// own SIMD code off for plans fetched while SIMD is masked.
#pragma once

#include <cstdint>

namespace mox::audio {

enum class TransformKind : uint32_t { kInverseRdft, kInverseDct, kForwardRdft, kForwardDct };

struct TransformPlan;

// Null only when FFTW cannot make the plan (out of memory).
const TransformPlan* GetTransformPlan(TransformKind kind, uint32_t n);

// Inverse real DFT. `spectrum` holds N + 2 floats laid out as N/2 + 1 complex values
// (re, im) = (R(k), -I(k)), with R(0) and R(N/2) in entries 0 and N and zero imaginary parts at both
// ends; it is destroyed. Writes 2 x[n] to `out` (the factor is exact and folds into the output scale).
void InverseRdft(const TransformPlan* plan, float* spectrum, float* out);

// Inverse DCT: `coeffs` (N floats, destroyed) with coeffs[0] already doubled; writes 2 x[n] to `out`.
// `scratch` holds N + 2 floats.
void InverseDct(const TransformPlan* plan, float* coeffs, float* scratch, float* out);

// Forward real DFT of `x` (N floats, destroyed) into `packed` (N floats, layout above). `scratch` holds
// N + 2 floats.
void ForwardRdft(const TransformPlan* plan, float* x, float* scratch, float* packed);

// Forward DCT of `x` (N floats, kept): writes C(k) to `out` (N floats). `scratch` holds N + 2 floats.
void ForwardDct(const TransformPlan* plan, float* x, float* scratch, float* out);

}  // namespace mox::audio
