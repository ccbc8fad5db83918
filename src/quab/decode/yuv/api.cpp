// The exported C entry points of the YUV converters.
#include "moxtools/yuv.h"

#include "quab/decode/yuv/yuv.hpp"

namespace {

// Both entry points take the same placement arguments; the alpha plane is the only difference.
int32_t blit_entry(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                   const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                   int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags,
                   const uint8_t* alpha) {
  // Each argument is copied into its field, and `blit` runs with default options, so the kernel
  // level comes from the flags and the CPU, and doubled rows use the per-thread timed choice.
  mox::yuv::BlitArgs a;
  a.dst = dst;
  a.dst_x = dst_x;
  a.dst_y = dst_y;
  a.dst_pitch = dst_pitch;
  a.planes = planes;
  a.src_x = src_x;
  a.src_y = src_y;
  a.width = width;
  a.height = height;
  a.y_pitch = y_pitch;
  a.y_rows = y_rows;
  a.flags = flags;
  a.alpha = alpha;
  // `blit` returns false, writing nothing, on any refused argument; C callers see 1 for success
  // and 0 otherwise.
  return mox::yuv::blit(a) ? 1 : 0;
}

}  // namespace

extern "C" {

// Builds the conversion tables on the first call; a type of 0xFFFFFFFF leaves the remembered type
// unchanged.
MOX_API void YUV_init(uint32_t type) { mox::yuv::init(type); }

MOX_API int32_t YUV_blit_32bpp(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                               const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                               int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags) {
  // A null alpha plane makes the fourth byte of every pixel 0.
  return blit_entry(dst, dst_x, dst_y, dst_pitch, planes, src_x, src_y, width, height, y_pitch,
                    y_rows, flags, nullptr);
}

MOX_API int32_t YUV_blit_32abpp(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                                const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                                int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags,
                                const uint8_t* alpha) {
  // A null alpha plane is refused here, before `blit` checks anything else, so this entry never
  // falls back to a zero fourth byte.
  if (!alpha) return 0;
  return blit_entry(dst, dst_x, dst_y, dst_pitch, planes, src_x, src_y, width, height, y_pitch,
                    y_rows, flags, alpha);
}

}  // extern "C"
