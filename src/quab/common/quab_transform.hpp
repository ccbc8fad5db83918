// Dequantisation and integer inverse 8x8 transform of DCT blocks, shared by the decoder and by the
// encoder's reconstruction so that both pictures stay identical.
//
// F[p] = (K[p] * T[p]) >> 11 with a 32-bit multiply; then columns, then rows go through a fixed-
// point butterfly whose products are (a * x) >> 11; a row output d becomes the sample (d + 127) >> 8.
// Only the low 8 bits of a sample are kept (no clamping anywhere). All arithmetic is 32-bit and
// wraps on overflow (only hostile coefficients get there), so results never depend on the build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox {

enum class QuabIdctForm : uint8_t {
  kPut,        // store the samples (intra blocks)
  kAdd,        // add the samples to the prediction already in dst (inter blocks), wrapping to 8 bits
  kScaledPut,  // store each sample into the 2x2 square it stands for (16x16 area at dst)
};

// K: 64 coefficients in position order (row * 8 + column); table: one row of a dequantisation table.
void QuabInverseTransform(const int16_t* K, const int32_t* table, QuabIdctForm form, uint8_t* dst,
                          ptrdiff_t pitch);

// The 64 transform outputs as integers before the low 8 bits are taken, with the fastest kernel
// the processor and the SIMD mask allow.
void QuabInverseTransformRaw(const int16_t* K, const int32_t* table, int32_t* out);

// The kernels: the scalar one, and a SIMD twin that gives identical outputs for every input.
using QuabInverseTransformFn = void (*)(const int16_t* K, const int32_t* table, int32_t* out);
void QuabInverseTransformRawScalar(const int16_t* K, const int32_t* table, int32_t* out);
#if defined(MOX_X86)
void QuabInverseTransformRawAvx2(const int16_t* K, const int32_t* table, int32_t* out);
#endif
// The kernel for the current processor features and SIMD mask (callers may keep it per plane).
QuabInverseTransformFn QuabSelectInverseTransform();

// As QuabInverseTransform, with a kernel already chosen.
void QuabInverseTransformWith(QuabInverseTransformFn kernel, const int16_t* K, const int32_t* table,
                              QuabIdctForm form, uint8_t* dst, ptrdiff_t pitch);

}  // namespace mox
