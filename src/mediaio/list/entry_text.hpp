// The text of one list entry: a file name followed by optional " /S", " /E" and " /L" items, and the
// numbered-sequence form of a name ("pic???.bmp*1-3").
//
// An entry is either
//   "any name at all" /S10 /E20 /L2      a quoted name: everything between the quotes, exactly;
//                                        only switch items may follow the closing quote
//   /path/to/clip.avi /S10 /E20 /L2      an unquoted name: everything up to the trailing switch items
// A switch item is "/" + S, E or L (any case) + an optional "-" + decimal digits; items are separated
// by blanks (or written back to back, "/S1/E5"). In an unquoted entry only the blank-separated items
// at the end of the line are switches, so names may hold blanks and "/"; a name that itself ends in
// something like " /S1" must be quoted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mox::mediaio {

struct EntrySwitches {
  bool has_start = false, has_end = false, has_repeat = false;
  int32_t start = 0, end = 0, repeat = 0;  // as written; the last of repeated items counts
};

struct EntryText {
  std::string name;  // never empty after a successful parse
  EntrySwitches sw;
};

// True for one switch item or several written back to back ("/S5", "/e-3", "/S1/E9").
bool IsSwitchToken(std::string_view token);

// Parses one entry. The text must hold no zero byte; surrounding blanks are ignored. On failure the
// result is false and *problem says what is wrong (without naming the file or line).
bool ParseEntryText(std::string_view text, EntryText* out, std::string* problem);

// A name with "?" digit places. The places are the "?" characters of the name from `from` on (a
// resolved name keeps the "?" of its folder part literal). A trailing "*N" or "*N-M" (decimal digits,
// after the first "?") is taken off the name: N is the number of the first member (default 1), M
// caps the last number.
struct SequenceName {
  std::string pattern;  // the name without the "*N-M" suffix
  int64_t offset = 1;   // N
  bool has_cap = false;
  int64_t cap = 0;      // M
};

// True when the name from `from` on holds a "?".
bool IsSequenceName(std::string_view name, size_t from = 0);
// Splits off the "*N-M" suffix (the name must be a sequence name).
SequenceName ParseSequenceName(std::string_view name, size_t from = 0);

// True when the last path component's extension is ".lst", in any case.
bool HasListExtension(std::string_view name);

}  // namespace mox::mediaio
