/* Moxtools media library: string, switch and file-name helpers. */
#ifndef MOXTOOLS_SWITCHES_H
#define MOXTOOLS_SWITCHES_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

MOX_EXTERN_C_END

#endif
