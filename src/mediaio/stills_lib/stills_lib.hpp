// The still formats read through the imaging libraries, each with a header-only probe and a load
// (shapes in mediaio/picture/still.hpp):
//   PNG  ProbePng  / LoadPng    (mediaio/stills_lib/png_still.hpp)
//   JPEG ProbeJpeg / LoadJpeg   (mediaio/stills_lib/jpeg_still.hpp)
//   TIFF ProbeTiff / LoadTiff   (mediaio/stills_lib/tiff_still.hpp)
//   GIF  ProbeGif  / LoadGif    (mediaio/stills_lib/gif_still.hpp)
// Each also reads from an open FILE (ProbeXxxStream / LoadXxxStream); PNG and GIF loads can report
// the palette transparency that an 8-bit picture cannot carry (StillDetail).
#pragma once

#include "mediaio/stills_lib/gif_still.hpp"
#include "mediaio/stills_lib/jpeg_still.hpp"
#include "mediaio/stills_lib/png_still.hpp"
#include "mediaio/stills_lib/tiff_still.hpp"
