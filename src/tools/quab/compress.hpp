// One run of the Quab compressor: opens the input (and its sound), feeds quabmake, and reports.
#pragma once

#include "tools/quab/settings/quab_settings.hpp"

namespace mox::tool::quab {

// Returns the exit status (kOk, kFailed).
int Compress(const QuabSettings& settings);

}  // namespace mox::tool::quab
