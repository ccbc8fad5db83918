/* Moxtools media library: sound input (SFile).
 *
 * One open call on a WAV file, a raw PCM file, the sound track of an AVI, Kivo or Quab file, a
 * sound file of another common format, or a list or numbered sequence of such files gives a uniform
 * source of PCM at the sample rate, sample size and channel count the caller asks for, cut to a
 * start and end time. Output is 16-bit signed little-endian or 8-bit unsigned, stereo interleaved
 * left then right.
 *
 * One thread per record. Callers read the record's fields; only the library writes them.
 */
#ifndef MOXTOOLS_SFILE_H
#define MOXTOOLS_SFILE_H

#include <stdint.h>
#include "moxtools/export.h"
#include "moxtools/media.h"
#include "moxtools/switches.h"

MOX_EXTERN_C_BEGIN

/* Source kinds. */
#define SFILE_WAVE 1 /* WAV or raw PCM */
#define SFILE_KIVO 2
#define SFILE_AVI 3
#define SFILE_LIST 4
#define SFILE_QUICKTIME 5 /* movie files, through the movie back-end */
#define SFILE_QUAB 6
#define SFILE_OTHER 7 /* other sound formats (FLAC, Ogg Vorbis and Opus, MP3, AIFF, ...) */

typedef struct SFileSource SFileSource; /* source handles, read-ahead and conversion state */

typedef struct SFile {
  char name[MOX_MAX_PATH]; /* the file name as opened */
  char kind_name[16];      /* "Wave", "AVI", "QuickTime", "Kivo" (track found by searching), "List", or empty */
  int32_t at_end;          /* 1 when no more sound remains */
  int32_t out_rate, out_bits, out_channels, out_bytes_per_frame; /* what SFileGet delivers */
  int32_t src_rate, src_bits, src_channels, src_bytes_per_frame; /* what the file holds */
  int32_t source_kind;     /* SFILE_WAVE ... */
  MOXMessageFn message;
  uint64_t bytes_left;     /* source bytes still to deliver */
  SFileSource* source;
} SFile;

/* Opens a sound source, or returns null after reporting why (kind 2).
 * rate: 0 = the source rate. bits: 8 or 16, anything else the source bits. channels: 1 or 2,
 * anything else the source channels.
 * start, end: a positive value is milliseconds; -n is frame n of the file's video (start: the start
 * of frame n, end: the end of frame n); 0 and 0 select the whole sound.
 * track: Kivo audio track 1 to 7 (0 = the first with sound, 8 or more = 7); AVI, movie and Quab
 * files: 0 and 1 are the first audio stream, n the n-th.
 * raw_format: 0 for self-describing files; otherwise raw PCM with rate raw_format / 8, bit 0 stereo,
 * bit 1 16-bit, starting at the 64-bit offset raw_offset_high:raw_offset_low (limited to the file's
 * size - 1). */
MOX_API SFile* SFileOpen(const char* name, int32_t rate, int32_t bits, int32_t channels, int32_t start,
                         int32_t end, int32_t track, int32_t raw_format, uint32_t raw_offset_low,
                         uint32_t raw_offset_high, MOXMessageFn message);
/* Fills buffer with converted sample frames: the request is rounded down to whole output sample
 * frames; fewer bytes come back at the end, 0 at the end. */
MOX_API int64_t SFileGet(SFile* sound, void* buffer, int64_t bytes);
/* Back to the start of the selection. */
MOX_API void SFileReset(SFile* sound);
/* Releases everything. Null is accepted. */
MOX_API void SFileClose(SFile* sound);

/* Reads the sound switches of a command line, removing each switch it reads from the line, into
 * the given results (each may be null):
 * /R output rate (0), /B bits (0), /C channels (0), /S and /E start and end (0, 0), /T track (0),
 * raw format from /Y layout 1-5 and /D raw rate (11025): D * 8 + (Y - 1), 0 without a valid /Y;
 * /K raw offset (0; read only with /Y). */
MOX_API void SFileCommandLine(char* line, int32_t* rate, int32_t* bits, int32_t* channels, int32_t* start,
                              int32_t* end, int32_t* track, int32_t* raw_format, uint64_t* raw_offset);

MOX_EXTERN_C_END

#endif
