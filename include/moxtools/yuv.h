/* Moxtools media library: YUV 4:2:0 to 32-bit pixel conversion.
 *
 * A plane set is one Y plane followed directly by two chroma planes of half width and half height:
 *   first chroma plane  = planes + y_pitch * y_rows,            pitch y_pitch / 2
 *   second chroma plane = first + (y_pitch / 2) * (y_rows / 2),  pitch y_pitch / 2
 * Without MOX_YUV_CB_FIRST the first chroma plane is Cr and the second Cb. Each chroma sample serves
 * the 2x2 block of luma samples at even row and column (source row r, column x uses chroma sample
 * (r / 2, x / 2)), wherever the converted rectangle starts or ends.
 *
 * Output pixels are 32 bits, in memory blue, green, red and a fourth byte: 0 for YUV_blit_32bpp,
 * the alpha sample for YUV_blit_32abpp. Destination pixel (x, y) is at
 * dst + 4 * x + y * dst_pitch; a bottom-up buffer is passed as a pointer to its last row with a
 * negative pitch. (dst_x, dst_y) is always the top-left written pixel in destination pixels, in
 * every scale mode.
 */
#ifndef MOXTOOLS_YUV_H
#define MOXTOOLS_YUV_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

/* Bits of the flags argument of the converters. */
#define MOX_YUV_CB_FIRST 0x00010000u  /* chroma planes stored Cb first, then Cr */
#define MOX_YUV_GRAYSCALE 0x00020000u /* use the Y plane only */
#define MOX_YUV_NO_SIMD 0x00040000u   /* always use the plain (scalar) routines */
#define MOX_YUV_SCALE_SHIFT 28
#define MOX_YUV_SCALE_MASK 0x70000000u

/* Scale modes (flags bits 28-30).
 * 0 none; 1 height doubled (each row written to two rows); 2 height interlaced (each row written to
 * every other destination row, the rows between untouched); 3 width doubled; 4 width and height
 * doubled; 5 width doubled and height interlaced; 6 source interlaced: only the source lines of
 * one field (even rows of the plane set) are converted, each into every other destination row, and
 * chroma rows are taken from the same field. Mode 7 converts like mode 0. */
#define MOX_YUV_SCALE_NONE 0u
#define MOX_YUV_SCALE_DOUBLE_HEIGHT 1u
#define MOX_YUV_SCALE_INTERLACE_HEIGHT 2u
#define MOX_YUV_SCALE_DOUBLE_WIDTH 3u
#define MOX_YUV_SCALE_DOUBLE_BOTH 4u
#define MOX_YUV_SCALE_DOUBLE_WIDTH_INTERLACE_HEIGHT 5u
#define MOX_YUV_SCALE_SOURCE_INTERLACED 6u

/* Pixel types passed to YUV_init. */
#define MOX_YUV_TYPE_32BPP 3u
#define MOX_YUV_TYPE_32ABPP 5u

/* Builds the conversion tables (once per process) and selects the output type; a type of all ones
 * only ensures the tables exist. The converters build the tables themselves when needed, so calling
 * this first is optional. Safe to call from any thread. */
MOX_API void YUV_init(uint32_t type);

/* Converts the source rectangle (src_x, src_y, width, height, in Y samples) of the plane set to
 * 32-bit pixels at (dst_x, dst_y). Returns 1 when converted; 0 (writing nothing) for null pointers,
 * negative positions, an empty rectangle, a rectangle outside the Y plane or whose chroma samples
 * would lie outside the chroma planes, or a destination pitch too small for one output row. */
MOX_API int32_t YUV_blit_32bpp(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                               const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                               int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags);

/* As YUV_blit_32bpp; the fourth byte of each pixel is the sample of the alpha plane (same pitch and
 * rows as the Y plane) at the same position. */
MOX_API int32_t YUV_blit_32abpp(void* dst, int32_t dst_x, int32_t dst_y, int32_t dst_pitch,
                                const uint8_t* planes, int32_t src_x, int32_t src_y, int32_t width,
                                int32_t height, int32_t y_pitch, int32_t y_rows, uint32_t flags,
                                const uint8_t* alpha);

MOX_EXTERN_C_END

#endif
