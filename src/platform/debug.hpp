// Debug traces: written to stderr, but only when the setting "Debug" of section "Kivo" in the user's
// profile has the low byte 1. The setting is read once per process, on first use.
#pragma once

#include <string_view>

namespace mox::platform {

bool debug_enabled();

// Writes `text` as it is (no line end added) when debugging is on.
void debug_output(std::string_view text);

// Replaces the setting read from the profile (tests, and programs with their own switch for it).
void debug_set_enabled(bool on);

// Forgets the setting so that the next use reads the profile again.
void debug_reload();

}  // namespace mox::platform
