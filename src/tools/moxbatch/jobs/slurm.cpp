/*
 * Builds the text of a Slurm job-array script: #SBATCH lines sized by the job count and the
 * optional limit on tasks at once, then shell lines that take line N of the job file with sed and
 * exec it with /bin/sh.
 */
#include "tools/moxbatch/jobs/slurm.hpp"

#include "tools/moxbatch/jobs/job_line.hpp"

namespace mox::batch {

std::string slurm_script(const SlurmOptions& o) {
  std::string s = "#!/bin/sh\n";
  s += "#SBATCH --job-name=" + o.job_name + "\n";
  s += "#SBATCH --array=1-";
  s += std::to_string(o.jobs);
  // With 5 jobs and a limit of 2 this gives --array=1-5%2; a limit of 0 leaves the % part out.
  if (o.max_running) {
    s += '%';
    s += std::to_string(o.max_running);
  }
  s += '\n';
  s += "#SBATCH --output=" + o.job_name + "-%A_%a.out\n";
  for (const std::string& e : o.extra) s += "#SBATCH " + e + "\n";
  s += "# Made by moxbatch: array task N runs job N, line N of the job file.\n";
  s += "jobs=" + shell_quote(o.job_file) + "\n";
  s += "task=\"${SLURM_ARRAY_TASK_ID:?run this script with sbatch, as a job array}\"\n";
  s += "line=$(sed -n \"${task}p\" \"$jobs\")\n";
  s += "if [ -z \"$line\" ]; then\n";
  s += "  echo \"moxbatch: the job file $jobs has no job $task\" >&2\n";
  s += "  exit 1\n";
  s += "fi\n";
  s += "exec /bin/sh -c \"$line\"\n";
  return s;
}

}  // namespace mox::batch
