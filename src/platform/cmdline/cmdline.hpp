// The command text of a program, rebuilt from argv (see moxtools/cmdline.h for the rule).
#pragma once

#include <optional>
#include <string>

namespace mox {

bool is_switch_argument(const char* arg);

// The command text of argv[1..argc-1]; nothing when a name cannot be quoted.
std::optional<std::string> command_text(int argc, const char* const* argv);

}  // namespace mox
