/* Moxtools media library: YUV to RGB blitters. */
#ifndef MOXTOOLS_YUV_H
#define MOXTOOLS_YUV_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

MOX_EXTERN_C_END

#endif
