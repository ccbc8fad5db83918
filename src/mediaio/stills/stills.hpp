// The still-picture readers of the suite's own: bitmaps, Targa, Paintbrush and RLA pictures, each
// a probe on the header and a full load of the shapes still.hpp describes, and the same on a file
// image in memory.
#pragma once

#include "mediaio/stills/bmp.hpp"
#include "mediaio/stills/pcx.hpp"
#include "mediaio/stills/rla.hpp"
#include "mediaio/stills/tga.hpp"
