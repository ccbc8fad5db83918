/*
 * Reads the job runner's log into the latest exit value and signal for each sequence number. Every
 * complete line is split at its first eight tabs; a line whose fields 0, 6 or 7 are not whole
 * numbers, or whose sequence is 0, is skipped.
 */
#include "tools/moxbatch/jobs/run_log.hpp"

#include <charconv>
#include <vector>

namespace mox::batch {
namespace {

template <typename T>
bool whole_number(std::string_view s, T* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::map<uint32_t, JobResult> parse_run_log(std::string_view text) {
  std::map<uint32_t, JobResult> results;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A last line without its line end was being written when the run stopped: not a result.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Only the first eight fields are cut out; the command after them may hold tabs and is never
    // read.
    while (fields.size() < 8) {
      const size_t tab = line.find('\t', start);
      if (tab == std::string_view::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() < 8) continue;
    uint32_t seq = 0;
    JobResult r;
    if (!whole_number(fields[0], &seq) || seq == 0 || !whole_number(fields[6], &r.exit_value) ||
        !whole_number(fields[7], &r.signal))
      continue;
    results[seq] = r;
  }
  return results;
}

}  // namespace mox::batch
