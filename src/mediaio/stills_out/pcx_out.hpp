// Paintbrush pictures: 8-bit indexes in one run-length coded plane with the 256-colour palette
// at the end. 32-bit pictures are refused.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

bool SavePcx(const std::string& name, const Picture& picture, const StillSaveOptions& options,
             std::string* error);

}  // namespace mox::mediaio
