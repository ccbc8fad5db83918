// Writes list files and numbered file series for tests of lists and sequences, independently of the
// reader: lines joined with the chosen line end, names quoted on request, series members named with
// printf-style zero padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mox::test {

enum class LineEnd { kCrLf, kLf };

// The lines joined, each followed by the line end (the list editor writes CR LF).
std::string ListText(const std::vector<std::string>& lines, LineEnd end = LineEnd::kCrLf);

// The name in double quotes.
std::string Quoted(const std::string& name);

// Writes `text` to `path` (replacing any file).
void WriteFile(const std::string& path, const std::string& text);

// prefix + number zero-padded to `digits` + suffix: ("pic", 3, 7, ".bmp") gives "pic007.bmp".
std::string NumberedName(const std::string& prefix, int digits, int64_t number, const std::string& suffix);

// Creates small files folder/NumberedName(prefix, digits, n, suffix) for n = first..last.
void MakeSeries(const std::string& folder, const std::string& prefix, int digits, int64_t first,
                int64_t last, const std::string& suffix);

}  // namespace mox::test
