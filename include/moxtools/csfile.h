/* Moxtools media library: compressed sound writer (CSFile).
 *
 * Produces the audio chunks of one Kivo audio track, one chunk per call, from any sound input SFile
 * opens: raw PCM, PCM coded as Huffman-coded differences (DPCM), or a run of transform-coded
 * packets. It shapes the track in time: a lead of silence, a fixed length, the input looped to fill
 * it, and the whole track repeated. The caller writes each chunk into its frame and marks the track
 * in the Kivo header (compressed unless raw; the transform variant).
 *
 * Sizes are bytes of PCM as the input delivers it. A "block" is one sample of every channel (1, 2 or
 * 4 bytes); sizes computed from milliseconds are whole blocks.
 */
#ifndef MOXTOOLS_CSFILE_H
#define MOXTOOLS_CSFILE_H

#include <stdint.h>
#include "moxtools/bitfile.h"
#include "moxtools/export.h"
#include "moxtools/huffman.h"
#include "moxtools/media.h"
#include "moxtools/sfile.h"

MOX_EXTERN_C_BEGIN


typedef struct CSFile {
  SFile* input;
  void* encoder;                /* the transform encoder, present when the track is transform-coded */
  uint32_t quality;             /* level modulo 100 */
  int32_t raw;                  /* chunks carry plain PCM */
  uint32_t fill_pattern;        /* silence: 0 for 16-bit input, 0x80808080 for 8-bit input */
  uint32_t lead_left, lead;     /* bytes of leading silence still to deliver, and on repeat */
  uint32_t track_left, track;   /* bytes of the track (lead included) still to deliver, and on repeat */
  uint32_t delta_mask;
  int32_t error_limit;
  int32_t loop_input;
  int32_t repeat;
  MOXFILE* output;
  HuffTree* trees[4]; /* byte trees, only without an encoder */
  /* Read by the caller after each CSFilePut. */
  uint32_t last_decoded_bytes; /* PCM bytes the last chunk stands for */
  uint32_t last_chunk_bytes;   /* size of the last chunk written (0: none) */
  uint32_t total_decoded_bytes;
  uint32_t total_chunk_bytes;
  /* The same totals without wrapping, and whether the last CSFilePut failed. */
  uint64_t total_decoded_bytes64;
  uint64_t total_chunk_bytes64;
  int32_t failed;
} CSFile;

/* level / 100 chooses the coding (0 DPCM, 1 transform DCT variant, 2 or more transform RDFT variant)
 * and level % 100 the quality. lead_ms: leading silence. track_ms: the track's length, 0 for the
 * lead plus the whole input. rate, bits, channels, start, end, track, raw_format, raw_offset and
 * message are passed on to SFileOpen; a raw format other than 0 delivers the input at its own rate,
 * bits and channels, and with bit 2 set every chunk is raw. Returns null when the record cannot be
 * allocated or the input does not open. */
MOX_API CSFile* CSFileOpen(const char* name, int32_t level, int32_t loop_input, int32_t repeat, int32_t lead_ms,
                           int32_t track_ms, int32_t rate, int32_t bits, int32_t channels, int32_t start,
                           int32_t end, int32_t track, int32_t raw_format, uint32_t raw_offset,
                           MOXMessageFn message);
/* Sets the output of the chunks (the caller keeps owning it). */
MOX_API void CSFileSetOutput(CSFile* writer, MOXFILE* output);
/* Writes the next chunk, standing for up to `bytes` PCM bytes (one video frame's worth). Writes
 * nothing when no audio is left (last_chunk_bytes 0). Returns 1, or 0 when the chunk could not be
 * made or written: then nothing of it stays in the output and `failed` is set. A transform-coded
 * chunk holds whole packets and may stand for more than `bytes`: callers keep pace with
 * total_decoded_bytes64. */
MOX_API int32_t CSFilePut(CSFile* writer, uint32_t bytes);
/* Closes the input, frees the encoder or trees and the record. The output stays open. Null is
 * accepted. */
MOX_API void CSFileClose(CSFile* writer);
/* Reads "/L" (level, default 104) and "/P" (loop input: 1 when present), each only when its result
 * pointer is not null, then the switches of SFileCommandLine into its eight results. Switches read are
 * removed from the line. */
MOX_API void CSFileCommandline(char* line, int32_t* level, int32_t* loop_input, int32_t* rate, int32_t* bits,
                               int32_t* channels, int32_t* start, int32_t* end, int32_t* track,
                               int32_t* raw_format, uint64_t* raw_offset);

MOX_EXTERN_C_END

#endif
