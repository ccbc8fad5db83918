// Still-image writers: every format provides a function of this shape
//   bool SaveXxx(const std::string& name, const Picture& picture, const StillSaveOptions& options,
//                std::string* error);
// writing an 8-bit picture (indexes and palette) or a 32-bit one (written as 24-bit RGB; alpha is
// not written). Formats that take only one depth convert: 8-bit pictures are expanded through
// their palette for 24-bit-only formats; 32-bit pictures are refused by 8-bit-only formats.
#pragma once

#include <string>

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

struct StillSaveOptions {
  int jpeg_quality = 100;  // 1..100
};

}  // namespace mox::mediaio
