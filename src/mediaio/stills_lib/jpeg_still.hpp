// JPEG stills through libjpeg-turbo. Grey files load as 8-bit pictures with a grey ramp; colour
// files (YCbCr, RGB, and CMYK/YCCK converted without colour management) as 32-bit BGRA with alpha
// 0xFF. A file that ends early keeps what was decoded (the rest is grey), as the library does; a
// damaged header, an unsupported colour space or a progressive file of absurdly many scans fails.
#pragma once

#include <cstdio>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"

namespace mox::mediaio {

// Reads the markers up to the first scan. False when the file is not a JPEG file.
bool ProbeJpeg(const std::string& name, StillInfo* info);
bool LoadJpeg(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on an open file, read from its current position.
bool ProbeJpegStream(std::FILE* file, StillInfo* info);
bool LoadJpegStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error);

}  // namespace mox::mediaio
