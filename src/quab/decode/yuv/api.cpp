// The exported C entry points of the YUV converters.
#include "moxtools/yuv.h"

#include "quab/decode/yuv/yuv.hpp"

extern "C" {

MOX_API void YUV_init(uint32_t type) { mox::yuv::init(type); }

MOX_API int32_t YUV_blit_32bpp(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                               const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                               int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags) {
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
  return mox::yuv::blit(a) ? 1 : 0;
}

MOX_API int32_t YUV_blit_32abpp(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                                const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                                int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags,
                                const uint8_t* alpha) {
  if (!alpha) return 0;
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
  return mox::yuv::blit(a) ? 1 : 0;
}

}  // extern "C"
