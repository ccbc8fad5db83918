/*
 * Turns a job's words into one shell line. shell_quote wraps a word in single quotes, and job_line
 * joins the quoted words with spaces after an optional cd into the folder, refusing any text with
 * a line break or a NUL.
 */
#include "tools/moxbatch/jobs/job_line.hpp"

namespace mox::batch {
namespace {

// The explicit length 3 keeps the NUL in the set of characters searched for.
bool fits_one_line(std::string_view s) { return s.find_first_of(std::string_view("\n\r\0", 3)) == s.npos; }

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<std::string> job_line(const std::vector<std::string>& argv, const std::string& dir) {
  if (argv.empty() || !fits_one_line(dir)) return std::nullopt;
  std::string line;
  if (!dir.empty()) line = "cd -- " + shell_quote(dir) + " &&";
  for (const std::string& word : argv) {
    if (!fits_one_line(word)) return std::nullopt;
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  return line;
}

}  // namespace mox::batch
