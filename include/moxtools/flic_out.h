/* Moxtools media library: the Flic writer.
 *
 * Writes an FLC animation of 8-bit pictures frame by frame. The file is built under the name with
 * ".tmp" appended and takes its name when closed, so an existing file of that name stays intact
 * until the new one is complete.
 *
 * One thread per writer.
 */
#ifndef MOXTOOLS_FLIC_OUT_H
#define MOXTOOLS_FLIC_OUT_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

typedef struct MOXOFlic MOXOFlic;

/* Creates the file; ".flc" is appended when the name has no extension. The period is negative in
 * 1/100000 s or positive in milliseconds. Null when the file cannot be created, the width is odd,
 * either side is 0 or above 16384, or the period is 0. */
MOX_API MOXOFlic* MOXOFlicCreate(const char* name, int32_t width, int32_t height, int32_t period);

/* Appends a frame of width x height palette indexes (rows of width bytes, top to bottom) with its
 * 768-byte RGB palette, or null to keep the palette of the previous frame. Returns 1, or 0 when a
 * write failed or the frame was refused (the animation holds at most 65535 frames and 4 GiB); after
 * a refusal the file stays a valid animation of the frames before it. */
MOX_API int32_t MOXOFlicPutNext(MOXOFlic* writer, const uint8_t* frame, const uint8_t* palette);

/* Finishes and closes the file, renames it into place and frees the writer. Returns the file size,
 * or 0 when a write failed (no new file is left then, and an old file of the name is untouched).
 * When only the rename fails the animation stays under the temporary name. */
MOX_API uint64_t MOXOFlicClose(MOXOFlic* writer);

MOX_EXTERN_C_END

#endif
