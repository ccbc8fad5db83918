// TIFF through libtiff: 8-bit pictures with their palette, 32-bit ones as 24-bit RGB; LZW
// (with horizontal differencing for RGB).
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SaveTiff(const std::string& name, const Picture& picture, const StillSaveOptions& options,
              std::string* error);

}  // namespace mox::mediaio
