/* Moxtools media library: buffered bit-addressable file and log. */
#ifndef MOXTOOLS_BITFILE_H
#define MOXTOOLS_BITFILE_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

MOX_EXTERN_C_END

#endif
