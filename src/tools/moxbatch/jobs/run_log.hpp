// The run log that the job runner keeps: a header line, then one tab-separated line per finished
// job: sequence number (the job's line in the job file, from 1), host, start time, run time, bytes
// sent and received, exit value, signal, command. Reading it is bounds-checked: it is outside
// input, and a run that was cut off may have left half a line.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace mox::batch {

struct JobResult {
  int32_t exit_value = 0;
  int32_t signal = 0;
  bool succeeded() const { return exit_value == 0 && signal == 0; }
};

// The last result of every job the log names (a rerun of a failed job overrides its earlier line);
// the header and lines that do not parse are skipped.
std::map<uint32_t, JobResult> parse_run_log(std::string_view text);

}  // namespace mox::batch
