// PNG through libpng: 8-bit pictures with their 256-entry palette, 32-bit ones as 24-bit RGB;
// written with a fast filter and compression level.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SavePng(const std::string& name, const Picture& picture, const StillSaveOptions& options,
             std::string* error);

}  // namespace mox::mediaio
