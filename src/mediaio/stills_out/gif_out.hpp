// GIF through giflib: 8-bit pictures with their 256-entry palette. 32-bit pictures are
// refused.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SaveGif(const std::string& name, const Picture& picture, const StillSaveOptions& options,
             std::string* error);

}  // namespace mox::mediaio
