/*
 * Writes list text, quoted names and numbered file series for list and sequence tests.
 */
#include "media_list_writer.hpp"

#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace mox::test {

std::string ListText(const std::vector<std::string>& lines, LineEnd end) {
  std::string text;
  // Every line, the last included, gets the terminator; no lines give an empty string.
  for (const std::string& l : lines) text += l + (end == LineEnd::kCrLf ? "\r\n" : "\n");
  return text;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string NumberedName(const std::string& prefix, int digits, int64_t number, const std::string& suffix) {
  char buf[64];
  // Zero-pads to at least digits characters without truncating: 3 digits of 1234 give 1234.
  std::snprintf(buf, sizeof buf, "%0*" PRId64, digits, number);
  return prefix + buf + suffix;
}

void MakeSeries(const std::string& folder, const std::string& prefix, int digits, int64_t first,
                int64_t last, const std::string& suffix) {
  // Each file holds one byte; first greater than last writes none.
  for (int64_t n = first; n <= last; ++n) {
    WriteFile(folder + "/" + NumberedName(prefix, digits, n, suffix), "x");
  }
}

}  // namespace mox::test
