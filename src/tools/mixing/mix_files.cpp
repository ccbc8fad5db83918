/*
 * Decides whether a mixer may write its output: SameFile matches two names by device and inode
 * when both exist, else by weakly canonical path. CheckOutput uses it to refuse an output, or its
 * "<output>.tmp" name, that matches an input, and then refuses a directory or an existing file.
 */
#include "tools/mixing/mix_files.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace mox::tool {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  const auto pa = std::filesystem::weakly_canonical(a, ea), pb = std::filesystem::weakly_canonical(b, eb);
  // When either path cannot be made canonical, the raw strings are compared, so "a" and "./a" then
  // count as different.
  if (ea || eb) return a == b;
  return pa == pb;
}

std::string CheckOutput(const std::string& output, const std::vector<std::string>& inputs, bool overwrite) {
  const std::string temporary = output + ".tmp";
  for (const std::string& in : inputs) {
    if (in.empty()) continue;
    if (SameFile(output, in)) return "\"" + output + "\" is an input of the mix: choose another output name";
    if (SameFile(temporary, in))
      return "\"" + in + "\" is an input of the mix and the temporary name of the output: choose another output name";
  }
  struct stat st {};
  if (stat(output.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "\"" + output + "\" is a directory";
    if (!overwrite) return "\"" + output + "\" exists: not overwriting it (/o replaces it)";
  }
  return {};
}

}  // namespace mox::tool
