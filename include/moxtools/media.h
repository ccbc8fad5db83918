/* Moxtools media library: what the media inputs and outputs share.
 *
 * Message callback: every open, read and write of the media layer reports through an optional
 * callback of the caller, with the text and its kind. The answer matters only where a function says
 * so (a nonzero answer to a progress report cancels there). The callback may be null.
 */
#ifndef MOXTOOLS_MEDIA_H
#define MOXTOOLS_MEDIA_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

/* Message kinds. */
#define MOX_MESSAGE_PROGRESS 0 /* progress; a nonzero answer cancels where the caller checks it */
#define MOX_MESSAGE_STATUS 1   /* a status line */
#define MOX_MESSAGE_ERROR 2    /* an error */
#define MOX_MESSAGE_REFUSED 3  /* an overwrite the user refused (no text) */
#define MOX_MESSAGE_WARNING 4  /* a warning the user may answer by cancelling */

typedef uint8_t (*MOXMessageFn)(const char* text, int32_t kind);

MOX_EXTERN_C_END

#endif
