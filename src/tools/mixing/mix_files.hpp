// The checks a mixer makes on its file names before it writes anything.
#pragma once

#include <string>
#include <vector>

namespace mox::tool {

// True when the two names lead to the same file (the same existing file, or the same full path).
bool SameFile(const std::string& a, const std::string& b);

// Empty when OUTPUT may be written; otherwise the reason it may not: it is one of the inputs, its
// temporary name "<output>.tmp" is one of them, it names a directory, or it exists and
// `overwrite` is not set.
std::string CheckOutput(const std::string& output, const std::vector<std::string>& inputs, bool overwrite);

}  // namespace mox::tool
