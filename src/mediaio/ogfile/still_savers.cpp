/*
 * Maps an output kind to the function that writes one still of that format. Movie kinds and
 * unknown kinds get null, which OGFileCreate takes to mean a movie.
 */
#include "mediaio/ogfile/output_writers.hpp"
#include "mediaio/stills_out/stills_out.hpp"
#include "moxtools/ogfile.h"

namespace mox::mediaio {

StillSaver SaverFor(int32_t kind) {
  switch (kind) {
    case OGFILE_BMP: return SaveBmp;
    case OGFILE_JPG: return SaveJpeg;
    case OGFILE_TGA: return SaveTga;
    case OGFILE_TIF: return SaveTiff;
    case OGFILE_PCX: return SavePcx;
    case OGFILE_GIF: return SaveGif;
    case OGFILE_PNG: return SavePng;
    default: return nullptr;
  }
}

}  // namespace mox::mediaio
