/* Moxtools media library: memory hooks, allocator, clock and number helpers. */
#ifndef MOXTOOLS_MEMORY_H
#define MOXTOOLS_MEMORY_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

MOX_EXTERN_C_END

#endif
