// PNG stills through libpng. Palettised files (and grey ones of 8 bits or fewer) load as 8-bit
// pictures with their palette exactly as stored (grey as an even ramp of its levels); every other
// file loads as 32-bit BGRA, 16-bit channels reduced to their high byte. A palette's "tRNS" alpha
// goes to StillDetail; the transparency of grey and RGB files without an alpha channel is ignored.
#pragma once

#include <cstdio>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"
#include "mediaio/stills_lib/still_stream.hpp"

namespace mox::mediaio {

// Reads the signature and the header chunks. False when the file is not a PNG file.
bool ProbePng(const std::string& name, StillInfo* info);
bool LoadPng(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on an open file, read from its current position; `detail` may be null.
bool ProbePngStream(std::FILE* file, StillInfo* info);
bool LoadPngStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error,
                   StillDetail* detail = nullptr);

}  // namespace mox::mediaio
