// The user's settings file: an INI file of [sections] and key=value lines.
//
// Location: $MOXTOOLS_PROFILE when set and not empty, else $XDG_CONFIG_HOME/moxtools/moxtools.ini
// (when XDG_CONFIG_HOME is an absolute path), else ~/.config/moxtools/moxtools.ini.
//
// Reading never fails: a missing, unreadable or malformed file (or a line that is not a section or a
// key=value pair) simply gives the default. Sections and keys match without regard to case; blanks
// around names and values are dropped, and a value wrapped in a pair of matching quotes loses them.
// Writing rewrites the whole file through a temporary file in the same directory that is renamed
// over the old one, so a crash never leaves a half-written profile; lines it does not understand
// (comments included) are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mox::platform {

// The path of the profile as described above (empty when no home directory can be found).
std::string profile_path();

std::string profile_get_string(std::string_view section, std::string_view key, std::string_view def);

// The value read as a decimal integer (optional sign, digits; reading stops at the first other
// character, text without digits gives 0); `def` when the key is missing or its value empty.
int32_t profile_get_int(std::string_view section, std::string_view key, int32_t def);

// Sets a value. A missing value (nullopt) deletes the key; a missing key deletes the whole section.
// Returns false when the names are unusable (empty section, a key with "=" or a line break, a section
// with "]" or a line break, a value with a line break) or the file cannot be written.
bool profile_write_string(std::string_view section, std::optional<std::string_view> key,
                          std::optional<std::string_view> value);

// The names of all sections, and of all keys of one section, in file order.
std::vector<std::string> profile_sections();
std::vector<std::string> profile_keys(std::string_view section);

}  // namespace mox::platform
