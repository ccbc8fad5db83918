// Device-independent bitmaps: 8-bit pictures with their 256-entry colour table, 32-bit ones as
// 24 bits; uncompressed, rows bottom-up and padded to 4 bytes.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SaveBmp(const std::string& name, const Picture& picture, const StillSaveOptions& options,
             std::string* error);

}  // namespace mox::mediaio
