/* quabmake: writes Quab movies from 32-bit pictures and any number of PCM sound tracks, and remixes
 * the sound of existing Quab files.
 *
 * A compression: QuabMake creates "<output>.tmp" and returns a handle; QuabMakePutVideo once per
 * frame, in order; QuabMakeClose finishes the file and renames it over the output (atomically: an
 * existing output stays intact until the new file is complete). Everything is reported through
 * one message callback:
 *   kind 1, progress: "Compressing" with the status's report_frame holding the frame number (from 0),
 *           then the coding stages ("Compressing Y plane", ... "Encoding alpha plane") with
 *           report_frame -1. A non-zero result asks the compression to stop: the frame being coded is
 *           dropped, no further frames are taken, and close keeps the frames written.
 *   kind 2, an error or a warning (result ignored).
 * Callbacks run on the thread that called QuabMake, QuabMakePutVideo, QuabMakeClose or QuabMix.
 * QuabMakeFlush is the one call that may come from another thread while frames are being written.
 *
 * The library keeps its own memory hooks and clock (MOXSetMemory, moxmalloc, moxfree, MOXTimerRead
 * behave as the media library's functions of the same names, with separate state).
 */
#ifndef MOXTOOLS_QUABMAKE_H
#define MOXTOOLS_QUABMAKE_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

/* The part of a compression handle its caller and its callback may read. */
typedef struct QuabMakeStatus {
  int32_t error;           /* set when a write or the coding of a frame failed; close then deletes */
  int32_t planned_frames;
  int32_t frames_written;
  uint32_t file_length;    /* bytes written so far */
  int32_t report_frame;    /* frame of a "Compressing" message; -1 during the stage messages */
} QuabMakeStatus;

/* A compression handle; it begins with its status. */
typedef struct QuabMakeHandle QuabMakeHandle;
static inline const QuabMakeStatus* QuabMakeGetStatus(const QuabMakeHandle* h) {
  return (const QuabMakeStatus*)(const void*)h;
}

/* Message callback. `source` is the compression handle (QuabMake) or the mix progress (QuabMix). */
typedef int32_t (*QuabMessageFn)(int32_t kind, void* source, const char* text);

/* Sound read callback: places up to `bytes` bytes of PCM into `buffer` and returns how many it
 * placed; fewer than asked (or a negative count) means the sound has ended. `source` is the
 * compression handle or the mix progress. */
typedef int32_t (*QuabReadFn)(void* source, void* user, void* buffer, int32_t bytes);

/* One sound track. */
typedef struct QuabTrack {
  int32_t id;           /* written into the file's track table */
  int32_t rate;         /* samples per second, 1..65535; QuabMix sets it to 0 when the track was used */
  int32_t bits;         /* 8 (unsigned samples) or 16 (signed little-endian) */
  int32_t channels;     /* 1 or 2, interleaved */
  int32_t compression;  /* 0..99: the DCT variant at that level; 100..199: the other variant at value - 100 */
  void* user;           /* passed back to `read` */
  QuabReadFn read;
} QuabTrack;

/* Progress of QuabMix, passed to its callbacks instead of a handle. */
typedef struct QuabMixProgress {
  int32_t frame;        /* frame being copied */
  uint64_t position;    /* bytes written to the output so far */
} QuabMixProgress;

/* Starts a compression into `output` of pictures `width` x `height` (pixels B, G, R, A in memory
 * order; row r at pixels + r * pitch, pitch may be negative). `options`: scale mode (0-7) + 100 for
 * grayscale + 1000 for an alpha plane. `key_interval`: a key frame every that many frames (0 or less:
 * only requested ones; frame 0 is always a key frame). `lookahead` frames are weighed together for
 * the budgets (clamped to 2..64). Returns NULL after a kind-2 message when a value is unusable or
 * the temporary file cannot be made. */
MOX_API QuabMakeHandle* QuabMake(const char* output, int32_t pitch, int32_t width, int32_t height,
                                 int32_t planned_frames, int32_t key_interval, int32_t options,
                                 uint32_t rate_numerator, uint32_t rate_divisor, int32_t track_count,
                                 const QuabTrack* tracks, int32_t lookahead, QuabMessageFn callback);

/* Gives the next frame: its target size and maximum size in bytes (sound and video together for the
 * target; the maximum caps the video), a key frame request, and the pixels. Nothing happens without
 * a handle, after the planned frames, after a stop or after an error. */
MOX_API void QuabMakePutVideo(QuabMakeHandle* handle, int32_t target_bytes, int32_t max_bytes,
                              int32_t key_frame, const void* pixels);

/* Rewrites the header and index and flushes the file to disk, so that the temporary file is a valid
 * movie of the frames written so far. 1 when done, 0 when the file stayed busy for 250 ms. */
MOX_API int32_t QuabMakeFlush(QuabMakeHandle* handle);

/* Finishes (or with `abort`, discards) the compression and frees the handle. Returns the final file
 * size, or 0 when no file was left (abort, error, no frame written). */
MOX_API uint64_t QuabMakeClose(QuabMakeHandle* handle, int32_t abort);

/* 1..32 sets the number of worker threads a compression uses and returns the previous count; other
 * values return the current count. The first use sets it to the processors this process may use. */
MOX_API int32_t QuabMakeSetMaxCPUs(int32_t count);

/* Writes `output`: the Quab movie found at `input_offset` of `input` with its sound tracks replaced,
 * removed or added by `tracks` (matched by ID: a description with a read callback replaces the
 * track, one without removes it; unmatched descriptions with a callback add tracks). Rate numerator
 * and divisor, when both non-zero, replace the movie's frame rate. `sound_offset`: 0 none; -m: m ms of
 * silence before the sound; +f: f - 1 frames of silence. Returns the size of the new file, 0 on
 * failure or stop (the output is then untouched). */
MOX_API uint64_t QuabMix(const char* input, const char* output, int64_t input_offset, uint32_t rate_numerator,
                         uint32_t rate_divisor, int32_t sound_offset, int32_t track_count, QuabTrack* tracks,
                         QuabMessageFn callback);

MOX_EXTERN_C_END

#endif
