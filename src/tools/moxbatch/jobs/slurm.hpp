// A Slurm job-array script for a job file: task N runs line N of the file with /bin/sh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mox::batch {

struct SlurmOptions {
  std::string job_file;             // absolute path
  uint32_t jobs = 0;                // lines of the job file, at least 1
  uint32_t max_running = 0;         // tasks at once, 0 = no limit
  std::string job_name = "moxbatch";
  std::vector<std::string> extra;   // more "#SBATCH" options, one line each, without line breaks
};

std::string slurm_script(const SlurmOptions& options);

}  // namespace mox::batch
