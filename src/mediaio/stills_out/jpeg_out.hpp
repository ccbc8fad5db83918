// JPEG through libjpeg-turbo at options.jpeg_quality (1..100): 24-bit colour always (8-bit
// pictures expanded through their palette); no chroma subsampling from quality 90 up.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SaveJpeg(const std::string& name, const Picture& picture, const StillSaveOptions& options,
              std::string* error);

}  // namespace mox::mediaio
