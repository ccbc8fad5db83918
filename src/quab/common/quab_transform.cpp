/*
 * Dequantises an 8x8 block, runs the column and then the row pass of a fixed-point butterfly, and
 * writes the samples in one of three forms. The scalar kernel skips the butterfly for a block with
 * no AC coefficients, for a column with no AC and for a row whose last seven values are zero. Each
 * shortcut gives the butterfly's own result, because a butterfly fed only its first input copies
 * that input to all eight outputs. QuabSelectInverseTransform picks the kernel from the CPU flags.
 * QuabInverseTransformRaw and QuabInverseTransform select it again on every call, while
 * QuabInverseTransformWith reuses a kernel the caller already holds.
 */
#include "quab/common/quab_transform.hpp"

#include "foundation/cpu/cpu.hpp"

namespace mox {
namespace {

// 32-bit arithmetic that wraps like the machine's (no undefined overflow on hostile input).
inline int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// The product wraps in 32 bits before the arithmetic shift, so a hostile factor gives the same
// result on every build.
inline int32_t Mul(int32_t a, int32_t x) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(x)) >> 11;
}

// Fixed factors of the butterfly, always applied through Mul.
constexpr int32_t kA1 = 2896, kA2 = 2217, kA3 = 3784, kA4 = -5352;

// One-dimensional transform of s[0], s[stride], ..., s[7 * stride] into d[0..7].
inline void Butterfly(const int32_t* s, int stride, int32_t* d) {
  const int32_t s0 = s[0], s1 = s[stride], s2 = s[2 * stride], s3 = s[3 * stride];
  const int32_t s4 = s[4 * stride], s5 = s[5 * stride], s6 = s[6 * stride], s7 = s[7 * stride];
  const int32_t a0 = Add(s0, s4), a1 = Sub(s0, s4), a2 = Add(s2, s6), a3 = Mul(kA1, Sub(s2, s6));
  const int32_t a4 = Add(s5, s3), a5 = Sub(s5, s3), a6 = Add(s1, s7), a7 = Sub(s1, s7);
  const int32_t b0 = Add(a4, a6);
  const int32_t b1 = Mul(kA3, Add(a5, a7));
  const int32_t b2 = Add(Sub(Mul(kA4, a5), b0), b1);
  const int32_t b3 = Sub(Mul(kA1, Sub(a6, a4)), b2);
  const int32_t b4 = Sub(Add(Mul(kA2, a7), b3), b1);
  // The even-part terms a1p and a1m pair with b2 and b3 to give outputs 1, 6, 2 and 5.
  const int32_t a1p = Sub(Add(a1, a3), a2), a1m = Add(Sub(a1, a3), a2);
  d[0] = Add(Add(a0, a2), b0);
  d[1] = Add(a1p, b2);
  d[2] = Add(a1m, b3);
  d[3] = Sub(Sub(a0, a2), b4);
  d[4] = Add(Sub(a0, a2), b4);
  d[5] = Sub(a1m, b3);
  d[6] = Sub(a1p, b2);
  d[7] = Sub(Add(a0, a2), b0);
}

}  // namespace

void QuabInverseTransformRawScalar(const int16_t* K, const int32_t* table, int32_t* out) {
  int32_t F[64];
  uint32_t any_ac = 0;
  for (int p = 0; p < 64; ++p) {
    F[p] = static_cast<int32_t>(static_cast<uint32_t>(int32_t{K[p]}) * static_cast<uint32_t>(table[p])) >> 11;
    // The cast to 16 bits keeps the full coefficient, so any nonzero AC value sets a bit here.
    if (p) any_ac |= static_cast<uint16_t>(K[p]);
  }
  // With F[0] = 1000 every sample is (1000 + 127) >> 8 = 4, which is what both passes would
  // compute.
  if (!any_ac) {
    // DC only: every column repeats F[0] and every row its first value.
    const int32_t v = Add(F[0], 127) >> 8;
    for (int p = 0; p < 64; ++p) out[p] = v;
    return;
  }
  int32_t mid[64];  // [row * 8 + column]
  for (int c = 0; c < 8; ++c) {
    bool ac = false;
    // The test reads K rather than F: a zero K means a zero F. A nonzero K whose F rounds to zero
    // still goes through the butterfly, which gives the same result.
    for (int r = 1; r < 8; ++r) ac |= K[r * 8 + c] != 0;
    if (!ac) {
      for (int r = 0; r < 8; ++r) mid[r * 8 + c] = F[c];
      continue;
    }
    int32_t d[8];
    Butterfly(F + c, 8, d);
    for (int r = 0; r < 8; ++r) mid[r * 8 + c] = d[r];
  }
  for (int r = 0; r < 8; ++r) {
    const int32_t* m = mid + r * 8;
    int32_t* o = out + r * 8;
    // The row test reads the column-pass outputs, since a row can hold zeros only after the column
    // pass.
    if ((m[1] | m[2] | m[3] | m[4] | m[5] | m[6] | m[7]) == 0) {
      // Only the first value: the butterfly gives it at every output.
      const int32_t v = Add(m[0], 127) >> 8;
      for (int j = 0; j < 8; ++j) o[j] = v;
      continue;
    }
    int32_t d[8];
    Butterfly(m, 1, d);
    for (int j = 0; j < 8; ++j) o[j] = Add(d[j], 127) >> 8;
  }
}

// Without MOX_X86, or without AVX2 reported, the scalar kernel is used.
QuabInverseTransformFn QuabSelectInverseTransform() {
#if defined(MOX_X86)
  if (cpu_flags() & kCpuAvx2) return QuabInverseTransformRawAvx2;
#endif
  return QuabInverseTransformRawScalar;
}

void QuabInverseTransformRaw(const int16_t* K, const int32_t* table, int32_t* out) {
  QuabSelectInverseTransform()(K, table, out);
}

void QuabInverseTransform(const int16_t* K, const int32_t* table, QuabIdctForm form, uint8_t* dst,
                          ptrdiff_t pitch) {
  QuabInverseTransformWith(QuabSelectInverseTransform(), K, table, form, dst, pitch);
}

void QuabInverseTransformWith(QuabInverseTransformFn kernel, const int16_t* K, const int32_t* table,
                              QuabIdctForm form, uint8_t* dst, ptrdiff_t pitch) {
  int32_t s[64];
  kernel(K, table, s);
  switch (form) {
    case QuabIdctForm::kPut:
      for (int r = 0; r < 8; ++r) {
        uint8_t* row = dst + r * pitch;
        // Only the low 8 bits of each sample are stored; values outside 0..255 wrap.
        for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(s[r * 8 + c]);
      }
      break;
    case QuabIdctForm::kAdd:
      for (int r = 0; r < 8; ++r) {
        uint8_t* row = dst + r * pitch;
        for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(row[c] + s[r * 8 + c]);
      }
      break;
    // Output row r lands on rows 2r and 2r + 1, so dst must have room for 16 rows of 16 bytes.
    case QuabIdctForm::kScaledPut:
      for (int r = 0; r < 8; ++r) {
        uint8_t* row0 = dst + 2 * r * pitch;
        uint8_t* row1 = row0 + pitch;
        for (int c = 0; c < 8; ++c) {
          const auto v = static_cast<uint8_t>(s[r * 8 + c]);
          row0[2 * c] = row0[2 * c + 1] = row1[2 * c] = row1[2 * c + 1] = v;
        }
      }
      break;
  }
}

}  // namespace mox
