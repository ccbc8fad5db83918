/*
 * Manages the job file and the run-log lock with flock. append_job adds a line under an exclusive
 * lock, read_jobs reads every line under a shared lock, and clear_jobs truncates under an
 * exclusive lock. lock_run_log takes a non-blocking exclusive lock that lasts as long as the
 * caller keeps the returned Fd, since Fd closes its descriptor when destroyed. The helpers retry
 * on EINTR and turn errno into messages.
 */
#include "tools/moxbatch/jobs/job_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mox::batch {
namespace {

// Callers use it right after the call that failed, so errno still holds that call's error.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Waits for the lock and restarts when a signal interrupts flock; any other error gives false.
bool lock(int fd, int how) {
  while (flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a return of 0
// ends with false, so the loop cannot spin without progress.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

// Closes its own descriptor before taking the other's and leaves the source at -1, so only one
// owner ever closes it; self-assignment changes nothing.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

std::string default_job_file() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only absolute values are used: a relative XDG_DATA_HOME or HOME falls through, and with
  // neither the result is empty.
  if (data && data[0] == '/') return std::string(data) + "/moxtools/batch.jobs";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/moxtools/batch.jobs";
  return {};
}

bool append_job(const std::string& path, const std::string& line, std::string* error) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::filesystem::create_directories(dir, ec);
      if (ec) {
        *error = "cannot make the folder " + dir.string() + ": " + ec.message();
        return false;
      }
      // The mode is set only on a folder made here, and an error from it is not reported.
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    }
  }
  // O_APPEND puts each write at the current end even if another process wrote meanwhile; O_RDWR is
  // needed for the pread of the last byte below.
  Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.ok()) return *error = failure("cannot open", path), false;
  if (!lock(fd.get(), LOCK_EX)) return *error = failure("cannot lock", path), false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return *error = failure("cannot read", path), false;
  std::string text;
  // The last byte is read under the lock: a file holding just "a" (size 1) gets "\n" first, so the
  // new job starts a line of its own.
  if (st.st_size > 0) {
    char last = '\n';
    if (pread(fd.get(), &last, 1, st.st_size - 1) != 1) return *error = failure("cannot read", path), false;
    if (last != '\n') text += '\n';
  }
  text += line;
  text += '\n';
  // One write of the whole line under the lock: a reader never sees half a job.
  if (!write_all(fd.get(), text.data(), text.size())) return *error = failure("cannot write", path), false;
  return true;
}

bool read_jobs(const std::string& path, std::vector<std::string>* jobs, std::string* error) {
  jobs->clear();
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    // A missing job file means no jobs, and the list is left empty.
    if (errno == ENOENT) return true;
    return *error = failure("cannot open", path), false;
  }
  if (!lock(fd.get(), LOCK_SH)) return *error = failure("cannot lock", path), false;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return *error = failure("cannot read", path), false;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // Splits at each '\n': a last line without a line end is still a job and a final '\n' adds no
  // empty one, but "a\n\nb" gives "a", "", "b".
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    jobs->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool clear_jobs(const std::string& path, std::string* error) {
  // Opened without O_CREAT, so a missing file is not made; truncation waits for the exclusive
  // lock, so it does not cut into an append or a read in progress.
  Fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return true;
    return *error = failure("cannot open", path), false;
  }
  if (!lock(fd.get(), LOCK_EX)) return *error = failure("cannot lock", path), false;
  if (ftruncate(fd.get(), 0) != 0) return *error = failure("cannot empty", path), false;
  return true;
}

Fd lock_run_log(const std::string& path, bool* busy, std::string* error) {
  *busy = false;
  Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    *error = failure("cannot open", path);
    return fd;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; the opened
  // descriptor is then closed with fd, and an empty Fd is returned.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    *error = *busy ? "another run of this batch is using " + path : failure("cannot lock", path);
    return Fd();
  }
  return fd;
}

}  // namespace mox::batch
