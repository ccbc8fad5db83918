// TIFF stills through libtiff (first directory only). Palette files and grey ones of 8 bits or
// fewer load as 8-bit pictures (the palette as stored, its 16-bit entries by their high byte; grey
// as an even ramp, inverted for white-is-zero); grey with alpha, 16-bit grey and RGB(A) of 8 or 16
// bits per sample load as 32-bit BGRA from strips or tiles, the alpha exactly as stored
// (unassociated alpha is not premultiplied). Any other layout the library can convert (YCbCr,
// CMYK, separate planes, ...) goes through its RGBA conversion, which premultiplies unassociated
// alpha. The library's errors and warnings never reach stderr: the first error is the error text.
#pragma once

#include <cstdio>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// Reads the header and the first directory. False when the file is not a TIFF file.
bool ProbeTiff(const std::string& name, StillInfo* info);
bool LoadTiff(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on an open, seekable file (read from its start).
bool ProbeTiffStream(std::FILE* file, StillInfo* info);
bool LoadTiffStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error);

}  // namespace mox::mediaio
