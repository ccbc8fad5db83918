/* Moxtools media library: graphics input (GFile).
 *
 * One open call on a still picture, a movie, a numbered sequence or a list file gives frames one
 * after another, already scaled, cropped, colour-adjusted and rate-converted. Frames are delivered
 * as 32-bit pixels (blue, green, red and a fourth byte: alpha where the source has it, else 255) or
 * as 8-bit palette indexes with the palette, rows top to bottom, rows padded to 4 bytes.
 *
 * One thread per record. Callers read the record's fields; only the library writes them.
 */
#ifndef MOXTOOLS_GFILE_H
#define MOXTOOLS_GFILE_H

#include <stdint.h>
#include "moxtools/export.h"
#include "moxtools/media.h"
#include "moxtools/switches.h"

MOX_EXTERN_C_BEGIN

/* Kind codes. */
#define GFILE_BMP 3
#define GFILE_GIF 4
#define GFILE_TIF 5
#define GFILE_JPEG 6
#define GFILE_TGA 7
#define GFILE_PNG 8
#define GFILE_PCX 9
#define GFILE_AVI 32
#define GFILE_QUICKTIME 33
#define GFILE_FLIC 128
#define GFILE_KIVO 129
#define GFILE_RAW_FRAMES 130
#define GFILE_QUAB 131
#define GFILE_RLA 132
#define GFILE_Y4M 133 /* YUV4MPEG2 streams, from a file or "-" (standard input) */
#define GFILE_LIST 256
#define GFILE_SOUND_ONLY 512

/* Flags of GFileOpen. */
#define GFILE_ANALYSIS_MASK 0x7u       /* 0: 32-bit delivery; 1..7: 8-bit with analysis mode value - 1 */
#define GFILE_QUICKTIME_FIRST 0x100u   /* try movies before the later still probes; load alpha of stills */
#define GFILE_HALVE_HEIGHT 0x200u
#define GFILE_HALVE_WIDTH 0x400u
#define GFILE_FIELD_1 0x800u
#define GFILE_FIELD_2 0x1000u
#define GFILE_FIELD_BLEND 0x2000u
#define GFILE_FILTER_LINEAR 0x4000u
#define GFILE_FILTER_BOX 0x8000u

typedef struct GFileState GFileState; /* back-end, list, buffers */

typedef struct GFile {
  char name[MOX_MAX_PATH];
  char kind_name[16];
  int32_t truecolour;       /* 1: 32-bit pixels; 0: 8-bit palette indexes */
  int32_t kind;             /* GFILE_... */
  int32_t window_width, window_height;
  int32_t source_width, source_height;
  int32_t has_sound, has_alpha;
  uint32_t flags;
  int32_t frame_time;       /* -(100000 x output den / output num): the output period in 1/100000 s */
  uint32_t output_num, output_den, input_num, input_den, source_num, source_den;
  uint32_t frames;          /* source frames selected */
  uint32_t frame_index;     /* next source frame, 0-based within the selection */
  uint32_t output_frames;
  int32_t scaled_width, scaled_height;
  int32_t requested_width, requested_height;
  int32_t filter;           /* 0 cubic, 1 linear, 2 box */
  int32_t bits_per_pixel;   /* of the source (8, 16, 24, 32); 32 when scaled */
  uint8_t* output;          /* the delivered frame */
  int32_t output_pitch;
  uint64_t file_bytes;
  uint8_t palette[768];     /* of the delivered frame (8-bit output) */
  int32_t at_end;
  int32_t window_x, window_y;
  uint8_t source_palette[768];
  MOXMessageFn message;
  int32_t first_frame;      /* start frame - 1 */
  int32_t palette_first, palette_count, palette_reserved, palette_mode, palette_source_mode;
  uint32_t frames_per_palette;
  char palette_file[MOX_MAX_PATH];
  char title[256];
  uint32_t output_frame;    /* output frames delivered */
  GFileState* state;
} GFile;

/* Opens a picture, movie, sequence or list; null after reporting why (kind 2). Arguments as the
 * record's fields: input and output rates (0: the file's / the input's), requested size (size rules:
 * 0 the source size, -1 keeps the aspect, -2 to -1000 that multiple, below -1000 thousandths),
 * window offset and size (0: the scaled size), start and end frame (1-based, 0 = first / last),
 * palette parameters, palette file (null or empty: none), title (null: "Processing"). */
MOX_API GFile* GFileOpen(const char* name, uint32_t flags, uint32_t input_num, uint32_t input_den,
                         uint32_t output_num, uint32_t output_den, int32_t requested_width,
                         int32_t requested_height, int32_t window_x, int32_t window_y, int32_t window_width,
                         int32_t window_height, int32_t start, int32_t end, uint32_t frames_per_palette,
                         int32_t palette_first, int32_t palette_count, int32_t palette_reserved,
                         int32_t palette_mode, int32_t palette_source_mode, const char* palette_file,
                         const char* title, MOXMessageFn message);
/* Delivers the next output frame into `output` (and `palette`). median: 3x3 median per channel;
 * soften: two 16-bit amounts in 1/25600 of the frame size (low horizontal, high vertical); limit is
 * capped at 128 and passed on; brightness in percent (100 unchanged); gamma (1.0 unchanged); black:
 * pixels whose red, green and blue are all at or below it become black. Returns 1, or 0 when
 * cancelled through the progress message or the frame could not be made. */
MOX_API int32_t GFileGet(GFile* file, int32_t median, uint32_t soften, int32_t limit, int32_t brightness,
                         float gamma, int32_t black);
/* Back to the first frame. */
MOX_API void GFileReset(GFile* file);
/* Releases everything. Null is accepted. */
MOX_API void GFileClose(GFile* file);

/* Palette reduction: reads up to the palette source's frames-per-palette frames (the source is a
 * GFile delivering 32-bit frames; its analysis mode and palette parameters are those of the record it
 * stands for), bins their colours at 6 bits per channel (the margins of the window counted as black),
 * and writes the quantised colours into the palette's range, reordered against `previous` (the last
 * delivered 8-bit frame with its geometry, may be null) so that frequently used indexes change least.
 * Returns the frames analysed, 0x10000 when the source reached its end, or 0 when cancelled. */
MOX_API uint32_t GFileBestPalette(GFile* source, uint8_t* palette, const uint8_t* previous, int32_t width,
                                  int32_t height, int32_t pitch, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom, int32_t median, uint32_t soften, int32_t limit,
                                  int32_t brightness, float gamma, int32_t black);

/* Reads the graphics switches of a command line, removing each switch it reads, into the results
 * (each may be null), in this order:
 *   /S /E start and end frame; /X /Y window offset; /W /H window size; /( /) requested width and
 *   height (fractions: with a negative part and n + d != 0, n * 1000 / d - 1000, else n / d or 0);
 *   /F input rate and /A output rate as numerator and denominator pairs (below -1500 a period in
 *   1/100000 s, otherwise negative a period in ms; 0 / 0 when absent); /Z flags (1000 or more sets
 *   the movies-first bit, then 200 or more the box filter, else 100 or more the linear filter; the low
 *   three bits of the rest the analysis mode); /; more flags (1 field 1, 2 field 2, 8 blend); /Q colour
 *   count (256; 0 or above 256 gives 256); /I first palette index ((256 - Q) / 2, lowered so I + Q <=
 *   256); /U frames per palette (65536); /[ brightness (100); /] gamma (1/1, as a float); /~ /: /{ /}
 *   /$ plain numbers (0); /D /T plain numbers stored as bytes (0); /& palette file name (MOX_MAX_PATH
 *   bytes). */
MOX_API void GFileCommandLine(char* line, int32_t* start, int32_t* end, int32_t* window_x, int32_t* window_y,
                              int32_t* window_width, int32_t* window_height, int32_t* requested_width,
                              int32_t* requested_height, int32_t* input_num, uint32_t* input_den,
                              int32_t* output_num, uint32_t* output_den, uint32_t* flags, int32_t* colour_count,
                              int32_t* palette_first, int32_t* frames_per_palette, int32_t* brightness,
                              float* gamma, int32_t* tilde, int32_t* colon, int32_t* brace_open,
                              int32_t* brace_close, int32_t* dollar, uint8_t* d_value, uint8_t* t_value,
                              char* palette_file);

MOX_EXTERN_C_END

#endif
