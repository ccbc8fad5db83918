// The Quab mixer: replaces, adds or removes one sound track of a Quab movie through QuabMix, with
// the sound taken from anything sound input opens. See tools/mixing/mix_command.hpp for the command
// line. The video bytes and key frames stay those of the input; the output appears under its name
// only when complete.
#pragma once

#include "tools/common/tool.hpp"

namespace mox::tool {

extern const ToolInfo kQuabMixInfo;

// The whole program: returns the exit status (kOk, kFailed, kUsage).
int RunQuabMix(int argc, char** argv);

}  // namespace mox::tool
