// Row kernels of the YUV to 32-bit converter (blue, green, red, alpha 0xFF), BT.601 limited range.
//
// Model: R = 1.164383 (Y - 16) + 1.596027 (V - 128)
//        G = 1.164383 (Y - 16) - 0.391762 (U - 128) - 0.812968 (V - 128)
//        B = 1.164383 (Y - 16) + 2.017232 (U - 128)
// each clamped to 0..255. The fixed-point form every kernel computes exactly, in 1/32 units so
// that all of it fits signed 16-bit lanes (the high-half multiplies floor, >> is arithmetic):
//   yt = (Y * 257 * kY) >> 16                        kY  = 9502   (1.164383 * 32 * 65536 / 257)
//   c(X) = (X - 128) * 256                          (a signed 16-bit value)
//   rt = (c(V) * kRV) >> 16                          kRV = 13075  (1.596027 * 32 * 256)
//   gt = ((c(U) * kGU) >> 16) + ((c(V) * kGV) >> 16) kGU = 3209, kGV = 6660
//   bt = (c(U) * kBU) >> 16                          kBU = 16525  (2.017232 * 32 * 256)
//   R = clamp((yt + rt + kBias) >> 5), G = clamp((yt - gt + kBias) >> 5), B = clamp((yt + bt + kBias) >> 5)
//   kBias = -580 = round(-16 * 1.164383 * 32) + 16 (the black level and the rounding half)
// Every intermediate lies in -8843..17119. The result is within one step of the rounded model.
// (A 32-bit multiply-add form with 13 fraction bits was dropped: twice the instructions per pixel
// for no visible gain.)
#pragma once

#include <cstdint>

namespace mox::y4m {

inline constexpr int kY = 9502, kRV = 13075, kGU = 3209, kGV = 6660, kBU = 16525, kBias = -580;

// One output row of `width` pixels. `half`: chroma sample i serves pixels 2i and 2i + 1 (4:2:0 and
// 4:2:2); `full`: one chroma sample per pixel (4:4:4); `mono`: luma only (grey).
using ChromaRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, uint32_t width);
using MonoRowFn = void (*)(const uint8_t* y, uint8_t* dst, uint32_t width);

struct YuvRowKernels {
  ChromaRowFn half = nullptr;
  ChromaRowFn full = nullptr;
  MonoRowFn mono = nullptr;
};

enum class YuvLevel : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The kernels of one level (a level the build or processor lacks gives the best one below it).
YuvRowKernels yuv_row_kernels(YuvLevel level);
// The best level the CPU mask allows.
YuvLevel yuv_best_level();

void init_yuv_rows_scalar(YuvRowKernels& k);
#if defined(MOX_X86)
void init_yuv_rows_sse2(YuvRowKernels& k);
void init_yuv_rows_avx2(YuvRowKernels& k);
#endif

// The scalar pixel, for the SIMD kernels' ragged ends.
inline void yuv_pixel(uint8_t y, uint8_t u, uint8_t v, uint8_t* d) {
  const int32_t yt = static_cast<int32_t>((uint32_t{y} * 257u * kY) >> 16) + kBias;
  const int32_t cu = (int32_t{u} - 128) * 256, cv = (int32_t{v} - 128) * 256;
  const int32_t rt = (cv * kRV) >> 16;
  const int32_t gt = ((cu * kGU) >> 16) + ((cv * kGV) >> 16);
  const int32_t bt = (cu * kBU) >> 16;
  auto clamp = [](int32_t s) { return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s)); };
  d[0] = clamp((yt + bt) >> 5);
  d[1] = clamp((yt - gt) >> 5);
  d[2] = clamp((yt + rt) >> 5);
  d[3] = 0xFF;
}

inline void yuv_grey_pixel(uint8_t y, uint8_t* d) {
  const int32_t s = (static_cast<int32_t>((uint32_t{y} * 257u * kY) >> 16) + kBias) >> 5;
  d[0] = d[1] = d[2] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
  d[3] = 0xFF;
}

}  // namespace mox::y4m
