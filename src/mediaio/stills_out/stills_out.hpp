// The still writers, each of the shape mediaio/picture/still_out.hpp describes:
//   BMP  SaveBmp   8 or 24 bits (our own)
//   TGA  SaveTga   24 bits always (our own)
//   PCX  SavePcx   8 bits only (our own)
//   PNG  SavePng   8 or 24 bits (libpng)
//   JPEG SaveJpeg  24 bits, quality from the options (libjpeg-turbo)
//   TIFF SaveTiff  8 or 24 bits, LZW (libtiff)
//   GIF  SaveGif   8 bits only (giflib)
// A failure (the picture refused, the file not created, a write failing, a disk filling up) returns
// false with "<name>: <problem>" in `error`; the file is closed but not removed.
#pragma once

#include "mediaio/stills_out/bmp_out.hpp"
#include "mediaio/stills_out/gif_out.hpp"
#include "mediaio/stills_out/jpeg_out.hpp"
#include "mediaio/stills_out/pcx_out.hpp"
#include "mediaio/stills_out/png_out.hpp"
#include "mediaio/stills_out/tga_out.hpp"
#include "mediaio/stills_out/tiff_out.hpp"
