// The job file: one job per line, appended under an exclusive lock (flock) so that adds from
// several processes never mix their lines, read under a shared lock.
#pragma once

#include <string>
#include <vector>

namespace mox::batch {

// $XDG_DATA_HOME/moxtools/batch.jobs (an XDG_DATA_HOME that is not an absolute path is ignored),
// else $HOME/.local/share/moxtools/batch.jobs; empty when neither is known.
std::string default_job_file();

// Appends `line` and a line end, first ending an unfinished last line of the file; makes the file
// (mode 0600) and its folder (0700) when missing. False and `error` on failure.
bool append_job(const std::string& path, const std::string& line, std::string* error);

// The jobs of the file in order (every line is a job, numbered from 1; a missing file has none).
// False and `error` when the file exists but cannot be read.
bool read_jobs(const std::string& path, std::vector<std::string>* jobs, std::string* error);

// Empties the job file under its lock (a missing file stays missing).
bool clear_jobs(const std::string& path, std::string* error);

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens (making it when missing, mode 0600) and locks `path` exclusively without waiting: the
// lock of one run of a batch. Not ok when the file cannot be opened or another process holds it
// (`busy` then true).
Fd lock_run_log(const std::string& path, bool* busy, std::string* error);

}  // namespace mox::batch
