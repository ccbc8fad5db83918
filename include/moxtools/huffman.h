/* Moxtools media library: Huffman statistics encoder. */
#ifndef MOXTOOLS_HUFFMAN_H
#define MOXTOOLS_HUFFMAN_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

MOX_EXTERN_C_END

#endif
