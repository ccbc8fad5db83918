#include "quab/common/quab_transform.hpp"

namespace mox {
namespace {

constexpr int64_t kA1 = 2896, kA2 = 2217, kA3 = 3784, kA4 = -5352;

inline int64_t Mul(int64_t a, int64_t x) { return (a * x) >> 11; }

// One-dimensional transform of s[0], s[stride], ..., s[7 * stride] into d[0..7].
inline void Butterfly(const int64_t* s, int stride, int64_t* d) {
  const int64_t s0 = s[0], s1 = s[stride], s2 = s[2 * stride], s3 = s[3 * stride];
  const int64_t s4 = s[4 * stride], s5 = s[5 * stride], s6 = s[6 * stride], s7 = s[7 * stride];
  const int64_t a0 = s0 + s4, a1 = s0 - s4, a2 = s2 + s6, a3 = Mul(kA1, s2 - s6);
  const int64_t a4 = s5 + s3, a5 = s5 - s3, a6 = s1 + s7, a7 = s1 - s7;
  const int64_t b0 = a4 + a6;
  const int64_t b1 = Mul(kA3, a5 + a7);
  const int64_t b2 = Mul(kA4, a5) - b0 + b1;
  const int64_t b3 = Mul(kA1, a6 - a4) - b2;
  const int64_t b4 = Mul(kA2, a7) + b3 - b1;
  d[0] = a0 + a2 + b0;
  d[1] = a1 + a3 - a2 + b2;
  d[2] = a1 - a3 + a2 + b3;
  d[3] = a0 - a2 - b4;
  d[4] = a0 - a2 + b4;
  d[5] = a1 - a3 + a2 - b3;
  d[6] = a1 + a3 - a2 - b2;
  d[7] = a0 + a2 - b0;
}

}  // namespace

void QuabInverseTransformRaw(const int16_t* K, const int32_t* table, int32_t* out) {
  int64_t F[64];
  for (int p = 0; p < 64; ++p) {
    // 32-bit signed multiply (wrapping), arithmetic shift.
    const auto prod = static_cast<int32_t>(static_cast<uint32_t>(int32_t{K[p]}) * static_cast<uint32_t>(table[p]));
    F[p] = prod >> 11;
  }
  int64_t mid[64];  // [row * 8 + column]
  for (int c = 0; c < 8; ++c) {
    bool ac = false;
    for (int r = 1; r < 8; ++r) ac |= K[r * 8 + c] != 0;
    if (!ac) {
      for (int r = 0; r < 8; ++r) mid[r * 8 + c] = F[c];
      continue;
    }
    int64_t d[8];
    Butterfly(F + c, 8, d);
    for (int r = 0; r < 8; ++r) mid[r * 8 + c] = d[r];
  }
  for (int r = 0; r < 8; ++r) {
    int64_t d[8];
    Butterfly(mid + r * 8, 1, d);
    for (int j = 0; j < 8; ++j) out[r * 8 + j] = static_cast<int32_t>(static_cast<uint64_t>((d[j] + 127) >> 8));
  }
}

void QuabInverseTransform(const int16_t* K, const int32_t* table, QuabIdctForm form, uint8_t* dst,
                          ptrdiff_t pitch) {
  int32_t s[64];
  QuabInverseTransformRaw(K, table, s);
  switch (form) {
    case QuabIdctForm::kPut:
      for (int r = 0; r < 8; ++r) {
        uint8_t* row = dst + r * pitch;
        for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(s[r * 8 + c]);
      }
      break;
    case QuabIdctForm::kAdd:
      for (int r = 0; r < 8; ++r) {
        uint8_t* row = dst + r * pitch;
        for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(row[c] + s[r * 8 + c]);
      }
      break;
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
