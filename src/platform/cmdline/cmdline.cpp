// Rebuilding the command text from argv.
//
// The decision between a name and switch text is made against the file system: a switch such as
// "/L4" or "/P/L3" never names an existing path, and its directory part ("/" or "/P") is not an
// existing directory other than the root. Names are always quoted, so the switch readers, which skip
// every "/" inside a double-quoted stretch, never take a piece of a path for a switch.
#include "platform/cmdline/cmdline.hpp"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "moxtools/cmdline.h"

namespace mox {

bool is_switch_argument(const char* arg) {
  if (!arg || arg[0] != '/') return false;
  struct stat st;
  if (::lstat(arg, &st) == 0) return false;  // an existing path (a dangling link counts)
  const char* last = std::strrchr(arg, '/');
  if (last == arg) return true;  // directory part is the root
  std::string dir(arg, static_cast<size_t>(last - arg));
  return !(::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::optional<std::string> command_text(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i] ? argv[i] : "";
    if (i > 1) text += ' ';
    if (is_switch_argument(a)) {
      text += a;
    } else {
      if (std::strchr(a, '"')) return std::nullopt;
      text += '"';
      text += a;
      text += '"';
    }
  }
  return text;
}

}  // namespace mox

extern "C" {

MOX_API int MOXIsSwitchArgument(const char* arg) {
  try {
    return mox::is_switch_argument(arg) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

MOX_API long MOXCommandText(int argc, const char* const* argv, char* dst, size_t cap) {
  if (dst && cap > 0) dst[0] = 0;
  try {
    std::optional<std::string> t = mox::command_text(argv ? argc : 0, argv);
    if (!t) return -1;
    if (dst && t->size() < cap) std::memcpy(dst, t->c_str(), t->size() + 1);
    return static_cast<long>(t->size());
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
