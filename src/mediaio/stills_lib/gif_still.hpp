// GIF stills through giflib: the first image only, as an 8-bit picture the size of the logical
// screen with the image at its place (the rest filled with the transparent index when there is
// one, else the background index; a screen too small for the image grows to hold it). The palette
// is the image's own colour table, else the global one, else a grey ramp. Interlaced images are
// put back in row order. The transparent index of the first image goes to StillDetail.
#pragma once

#include <cstdio>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still.hpp"
#include "mediaio/stills_lib/still_stream.hpp"

namespace mox::mediaio {

// Reads the screen descriptor and the global colour table. False when the file is not a GIF file.
bool ProbeGif(const std::string& name, StillInfo* info);
bool LoadGif(const std::string& name, bool load_alpha, Picture* out, std::string* error);

// The same on an open file, read from its current position; `detail` may be null.
bool ProbeGifStream(std::FILE* file, StillInfo* info);
bool LoadGifStream(std::FILE* file, bool load_alpha, Picture* out, std::string* error,
                   StillDetail* detail = nullptr);

}  // namespace mox::mediaio
