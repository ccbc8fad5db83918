/* Moxtools Kivo decoding library: open a Kivo file, decode its frames straight into a caller's
 * buffer, play its audio tracks through the sound driver, pace frames against the clock or the
 * sound, and blit pictures to display surfaces.
 *
 * Typical use:
 *   KivoHandle* k = KivoOpen("movie.kvo", KIVO_OPEN_TRACKS, -1);
 *   KivoSetBuffer(k, 0, 0, pitch, lines, pixels, 0);
 *   for (;;) {
 *     KivoDecodeFrame(k);
 *     while (KivoNextDirtyRect(k, 0)) copy k->last_rect to the screen;
 *     KivoAdvanceFrame(k);
 *     while (KivoShouldWait(k)) sleep a little;
 *   }
 *   KivoClose(k);
 *
 * The library is called from one thread. Everything a file holds is treated as untrusted: damaged
 * files either fail to open or decode as far as their data go (see `frame_damaged`). */
#ifndef MOXTOOLS_KIVO_H
#define MOXTOOLS_KIVO_H

#include <stddef.h>
#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

/* ---- KivoOpen flags ---------------------------------------------------------------------- */
#define KIVO_OPEN_FROM_MEMORY 0x10u     /* source is a KivoMemoryImage; implies preloading */
#define KIVO_OPEN_RATE_OVERRIDE 0x80u   /* use the value of KivoSetFrameRateOverride */
#define KIVO_OPEN_FILL_BUFFER 0x100u    /* fill the read-ahead ring before KivoOpen returns */
#define KIVO_OPEN_PRELOAD 0x200u        /* read all frame data at open */
#define KIVO_OPEN_NO_SKIP 0x400u        /* decode late frames instead of skipping them */
#define KIVO_OPEN_SIMULATE 0x800u       /* read no faster than KivoSetReadSpeed says */
#define KIVO_OPEN_FILE_HANDLE 0x1000u   /* source points to an int descriptor at the Kivo data */
#define KIVO_OPEN_TRACK(n) (0x2000u << (n)) /* open audio track n (0..6) */
#define KIVO_OPEN_TRACKS 0xFE000u       /* all seven tracks */
#define KIVO_OPEN_Y_INTERLACE 0x100000u /* show stored lines on every other output line */
#define KIVO_OPEN_Y_DOUBLE 0x200000u    /* show every stored line twice */
#define KIVO_OPEN_NO_Y_SCALE 0x300000u  /* neither, whatever the file says */
#define KIVO_OPEN_Y_SCALE_MASK 0x300000u

/* KivoSetBuffer formats */
#define KIVO_BUFFER_BOTTOM_UP 0x1u
#define KIVO_BUFFER_RGB555 0x80000000u
#define KIVO_BUFFER_RGB565 0xC0000000u

/* KivoRemapColors and KivoBlitterSetPalette target palette layouts */
#define KIVO_PAL_16BIT_SLOTS 0x1u /* each component in a 16-bit slot, low byte read */
#define KIVO_PAL_SWAP_RB 0x2u     /* red and blue exchanged */
#define KIVO_PAL_4BYTE 0x4u       /* 4-byte entries (else 3) */
#define KIVO_PAL_OFFSET1 0x8u     /* with 4-byte entries: components at bytes 1, 2, 3 */

/* Blitter mode flags */
#define KIVO_BLIT_2X 0x2u
#define KIVO_BLIT_SMOOTH 0x4u
#define KIVO_BLIT_INTERLACED 0x8u
#define KIVO_BLIT_RGB555 0x80000000u
#define KIVO_BLIT_RGB565 0xC0000000u

/* The 104-byte file header, field by field. */
typedef struct KivoHeader {
  char signature[4];           /* "KVO2" or "KVO4" */
  uint32_t width;              /* pixels */
  uint32_t height;             /* lines presented (doubled for interlaced or doubled files) */
  uint32_t frame_count;        /* frames, ring frame not counted */
  int32_t frame_rate;          /* >0 ms per frame, <0 minus hundredths of ms, 0 unpaced */
  uint32_t flags;              /* bit 0 ring frame, bit 1 interlaced, bit 2 doubled */
  uint32_t audio_size[7];
  uint32_t tree_block_size;
  uint32_t mono_map_tree_size;
  uint32_t mono_color_tree_size;
  uint32_t full_tree_size;
  uint32_t type_tree_size;
  uint32_t audio_format[7];
  uint32_t reserved;
} KivoHeader;

typedef struct KivoRect {
  int32_t x, y, width, height;
} KivoRect;

struct KivoInternal;

/* An open Kivo file. Callers read the fields; only the library writes them. */
typedef struct KivoHandle {
  KivoHeader header;           /* height doubled for interlaced/doubled output, rate overridden */
  uint32_t palette_changed;    /* the current frame's palette chunk changed the palette */
  uint8_t palette[768];        /* red, green, blue after the current frame, 8 bits each */
  uint32_t current_frame;      /* frame the next decode shows; frame_count for the ring frame */
  KivoRect last_rect;          /* last rectangle returned by KivoNextDirtyRect */
  uint32_t largest_frame;      /* largest frame size in bytes */
  uint32_t highest_rate;       /* most bytes in a one-second window of frames */
  uint32_t highest_rate_frame; /* 1-based first frame of that window */
  uint32_t flags;              /* effective open flags (see KivoOpen) */
  uint32_t frame_damaged;      /* nonzero when the last decode or advance met damaged data */
  uint32_t damaged_frames;     /* how many frames were damaged so far */
  struct KivoInternal* internal;
} KivoHandle;

/* KivoOpen source for KIVO_OPEN_FROM_MEMORY: the whole file image, used in place (the caller
 * keeps it alive and unchanged until KivoClose). */
typedef struct KivoMemoryImage {
  const void* data;
  size_t size;
} KivoMemoryImage;

/* Statistics of a handle; all times in milliseconds. */
typedef struct KivoSummary {
  uint32_t total_time;          /* since the first decode */
  uint32_t frame_duration;      /* hundredths of ms */
  uint32_t open_time;
  uint32_t frames_decoded;
  uint32_t frames_skipped;
  uint32_t sound_skips;         /* of the first open track */
  uint32_t blit_time;
  uint32_t read_time;           /* foreground reading after the open */
  uint32_t video_time;
  uint32_t audio_time;
  uint32_t background_read_time;
  uint32_t read_speed;          /* bytes per second, 0 when no time was spent */
  uint32_t slowest_time;        /* 1000 when 0 */
  uint32_t second_slowest_time; /* 1000 when 0 */
  uint32_t slowest_frame;       /* 1-based */
  uint32_t second_slowest_frame;
  uint32_t average_frame_size;
  uint32_t peak_memory;
  uint32_t ring_size;
  uint32_t ring_highest_fill;
} KivoSummary;

/* Opens a Kivo file. source by flags: a file name (no flag); with KIVO_OPEN_FILE_HANDLE a pointer
 * to an int descriptor positioned at the Kivo data (never closed by the library); with
 * KIVO_OPEN_FROM_MEMORY a pointer to a KivoMemoryImage. extra_buffer is the read-ahead ring size
 * in bytes, -1 to let the library choose. Returns null on failure (the reason goes to the debug
 * output when the "Debug" value of profile section "Kivo" is 1). */
MOX_API KivoHandle* KivoOpen(const void* source, uint32_t flags, int32_t extra_buffer);
/* Frees everything; null does nothing. */
MOX_API void KivoClose(KivoHandle* handle);
/* Decodes the current frame's audio and (unless it is skipped) its video into the buffer of
 * KivoSetBuffer. Returns 1 when the frame was late. */
MOX_API int KivoDecodeFrame(KivoHandle* handle);
/* Moves to the next frame, looping at the end (through the ring frame when there is one). */
MOX_API void KivoAdvanceFrame(KivoHandle* handle);
/* 1 while the next frame is not yet due (one step of background reading per call), else 0. */
MOX_API int KivoShouldWait(KivoHandle* handle);
/* on = 0 pauses the sound, nonzero resumes it; returns 0 only when a track failed to restart. */
MOX_API int KivoPauseSound(KivoHandle* handle, int on);
MOX_API void KivoGetSummary(KivoHandle* handle, KivoSummary* summary);
/* Library-wide settings used by later opens. */
MOX_API void KivoSetReadSpeed(uint32_t bytes_per_second);
/* value > 0: frames per second; 0 or negative: a frame_rate value stored as given. */
MOX_API void KivoSetFrameRateOverride(int32_t value);

/* Makes the decoder emit indices into another palette (count entries, layout KIVO_PAL_*);
 * kept_index maps to itself and is never chosen otherwise (256 or more: none). */
MOX_API void KivoRemapColors(KivoHandle* handle, const void* palette, uint32_t count,
                             uint32_t layout, uint32_t kept_index);

/* Describes the output buffer: the picture's top-left pixel goes to (x, y) of a buffer of `lines`
 * lines of `pitch` bytes. format: KIVO_BUFFER_BOTTOM_UP, KIVO_BUFFER_RGB555/565 for 16-bit output.
 * A null buffer removes the description (decoding then does audio only). Returns 0 on failure. */
MOX_API int KivoSetBuffer(KivoHandle* handle, int32_t x, int32_t y, int32_t pitch, int32_t lines,
                          void* buffer, uint32_t format);
/* Next changed rectangle of the last decoded frame into handle->last_rect: 1, or 0 when none is
 * left. merge_mode 0 merges strips while it pays, 1 gives one bounding rectangle, 2 gives none. */
MOX_API int KivoNextDirtyRect(KivoHandle* handle, int merge_mode);
/* 0 switches the SIMD routines off, 1 back on, anything else only asks; returns 1 when they are
 * used. */
MOX_API int KivoDisableMmx(int choice);

/* Blitters: copy 8-bit pictures to 8-bit or 16-bit surfaces at 1x or 2x. */
typedef struct KivoBlitter KivoBlitter;
MOX_API KivoBlitter* KivoBlitterCreate(uint32_t mode_flags);
MOX_API void KivoBlitterDestroy(KivoBlitter* blitter);
/* Returns 0 when the mode needs a table that was not allocated at creation. */
MOX_API int KivoBlitterSetMode(KivoBlitter* blitter, uint32_t mode_flags);
MOX_API void KivoBlitterSetPalette(KivoBlitter* blitter, const void* palette, uint32_t layout);
MOX_API const char* KivoBlitterName(KivoBlitter* blitter);
MOX_API void KivoBlit(KivoBlitter* blitter, const void* src, int32_t src_pitch, int32_t src_x,
                      int32_t src_y, void* dst, int32_t dst_pitch, int32_t dst_x, int32_t dst_y,
                      int32_t width, int32_t height);

MOX_EXTERN_C_END

#endif
