/* Moxtools media library: graphics output (OGFile).
 *
 * Creates an output by file name and takes one frame at a time: a numbered series of still pictures
 * (BMP, JPEG, TGA, TIFF, PCX, GIF, PNG), an AVI file (with an optional PCM sound track) or an FLC
 * animation. Every file is written under its name with ".tmp" appended and renamed into place when
 * complete (a still when written, a movie at close), so a failure never leaves a half file under
 * the output name and never destroys the file that was there.
 *
 * One thread per record. Callers read the record's fields; only the library writes them.
 */
#ifndef MOXTOOLS_OGFILE_H
#define MOXTOOLS_OGFILE_H

#include <stdint.h>
#include "moxtools/export.h"
#include "moxtools/media.h"
#include "moxtools/switches.h"

MOX_EXTERN_C_BEGIN

/* Output kinds, by the name's extension (any case). */
#define OGFILE_FLC 0
#define OGFILE_BMP 1
#define OGFILE_JPG 2
#define OGFILE_TGA 3
#define OGFILE_TIF 4
#define OGFILE_PCX 5
#define OGFILE_GIF 6
#define OGFILE_PNG 7
#define OGFILE_AVI 128

/* Flags of OGFileCreate. */
#define OGFILE_QUIET_TYPE 0x1u     /* no message for an unsupported type; questions as dialogs */
#define OGFILE_OVERWRITE 0x2u      /* overwrite without asking */

typedef struct OGFileState OGFileState;

typedef struct OGFile {
  char pattern[MOX_MAX_PATH];         /* still series: the name with a printf field for the number */
  char description[2 * MOX_MAX_PATH]; /* the single name, or "%s to %s" with the first and last */
  int32_t kind;                       /* OGFILE_... */
  int32_t width, height, pitch;       /* frame size and the caller's row pitch in bytes */
  uint32_t frame_count;               /* as given at creation */
  uint32_t rate_num, rate_den;
  int32_t depth;                      /* bits written: 8 or 24 */
  uint32_t next_frame;                /* from 0 */
  int32_t error;                      /* set by any failed write; stays set */
  uint64_t total_bytes;
  MOXMessageFn message;
  OGFileState* state;
} OGFile;

/* Creates an output; null after reporting why. window: unused on Linux (the AVI coding comes from the
 * profile value "AVICodec" of section "Moxtools": "DIB" (default), "RLE8" (8-bit outputs) or "MJPEG",
 * with the quality of "JPEGLevel", default 100). depth: bits 0-2 nonzero for 8-bit output, else 24. */
MOX_API OGFile* OGFileCreate(void* window, const char* name, uint32_t frame_count, uint32_t rate_num,
                             uint32_t rate_den, int32_t width, int32_t height, int32_t pitch,
                             MOXMessageFn message, uint32_t flags, uint32_t depth);
/* Writes the next frame: with a palette (768 bytes of red, green, blue) the frame is 8-bit indexes,
 * without one 32-bit pixels (blue, green, red, a fourth byte); rows at the record's pitch, top to
 * bottom. Converted to the output's depth; a failure sets `error`. The pictures of a still series are
 * compressed and written on a few writer threads while the caller goes on: a failure to write one is
 * reported (message, `error`) by a later put or at the latest by the close. */
MOX_API void OGFilePut(OGFile* out, const void* frame, const uint8_t* palette);
/* AVI outputs: how many sound bytes of the given format the caller should hand over now (the first
 * call creates the sound track); other kinds answer 0. */
MOX_API uint32_t OGFilePutSoundAmount(OGFile* out, uint32_t rate, uint32_t bits, uint32_t channels);
/* Appends PCM to the AVI sound track. */
MOX_API void OGFilePutSound(OGFile* out, const void* samples, uint32_t bytes);
/* Finishes the output (waiting for a series' pictures) and renames it into place; returns the bytes
 * written (0 after a failure,
 * reported, with the new file kept under its temporary name when the rename failed). Null accepted. */
MOX_API uint64_t OGFileClose(OGFile* out);

MOX_EXTERN_C_END

#endif
