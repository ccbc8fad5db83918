/* The media library's public interface: include this one header. */
#ifndef MOXTOOLS_MOXUTIL_H
#define MOXTOOLS_MOXUTIL_H

#include "moxtools/memory.h"
#include "moxtools/bitfile.h"
#include "moxtools/switches.h"
#include "moxtools/cmdline.h"
#include "moxtools/ui.h"
#include "moxtools/huffman.h"
#include "moxtools/yuv.h"

#endif
