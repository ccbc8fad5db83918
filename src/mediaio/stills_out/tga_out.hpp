// Targa pictures: always 24-bit true colour, uncompressed, rows bottom-up (8-bit pictures are
// expanded through their palette).
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SaveTga(const std::string& name, const Picture& picture, const StillSaveOptions& options,
             std::string* error);

}  // namespace mox::mediaio
