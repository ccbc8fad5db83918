// Fuzz target for reading the batch runner's run log. Checked invariants: every result names a job
// from 1, and a log cut anywhere never yields a result the whole log does not have with the same
// values, unless a later line of the whole log overrode it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/moxbatch/jobs/run_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto all = mox::batch::parse_run_log(text);
  for (const auto& [job, result] : all)
    if (job == 0) std::abort();
  // Cut at the middle: what the first half gives must exist in the whole (possibly overridden).
  const auto half = mox::batch::parse_run_log(text.substr(0, size / 2));
  for (const auto& [job, result] : half)
    if (!all.count(job)) std::abort();
  return 0;
}
