#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace mox::platform {
namespace {

std::atomic<uint64_t> g_reads{0};
std::atomic<uint64_t> g_writes{0};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600;
constexpr uint64_t kUnitsPerSecond = 10000000;

// False only when another holder's lock conflicts. File systems that cannot lock at all (some network
// and FUSE file systems) are used without the share rules rather than refused.
bool lock(int fd, int how) {
  for (;;) {
    if (flock(fd, how | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

}  // namespace

int file_open(const char* name, OpenMode mode) {
  if (!name || !*name) return -1;
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreateExclusive:
    case OpenMode::kCreateShared: flags |= O_RDWR | O_CREAT; break;
  }
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;

  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const bool creating = (mode == OpenMode::kCreateExclusive || mode == OpenMode::kCreateShared);
  if (!lock(fd, creating ? LOCK_EX : LOCK_SH)) {
    ::close(fd);
    return -1;
  }
  if (creating) {
    // Only now, holding the file alone, is it emptied. Devices cannot be truncated and need not be.
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      ::close(fd);
      return -1;
    }
    if (mode == OpenMode::kCreateShared) lock(fd, LOCK_SH);
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

void file_close(int fd) {
  if (fd >= 0) ::close(fd);  // closing also drops the lock
}

namespace {

// Moves n bytes in chunks of at most 1 GiB, starting at offset, until done, end of file or an
// error. Positioned I/O is used where the descriptor allows it; pipes and terminals (ESPIPE) fall
// back to plain sequential I/O. Returns how many bytes were moved.
template <typename Byte, typename PosIO, typename SeqIO>
size_t transfer_at(int fd, Byte* buf, size_t n, uint64_t offset, std::atomic<uint64_t>& counter,
                   PosIO positioned, SeqIO sequential) {
  if (fd < 0 || n == 0) return 0;
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) break;
    size_t chunk = n - done;
    if (chunk > (size_t{1} << 30)) chunk = size_t{1} << 30;
    counter.fetch_add(1, std::memory_order_relaxed);
    ssize_t moved = positioned(fd, buf + done, chunk, static_cast<off_t>(at));
    if (moved < 0 && errno == ESPIPE) moved = sequential(fd, buf + done, chunk);
    if (moved < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (moved == 0) break;
    done += static_cast<size_t>(moved);
  }
  return done;
}

}  // namespace

size_t file_read_at(int fd, void* dst, size_t n, uint64_t offset) {
  return transfer_at(fd, static_cast<uint8_t*>(dst), n, offset, g_reads, ::pread, ::read);
}

size_t file_write_at(int fd, const void* src, size_t n, uint64_t offset) {
  return transfer_at(fd, static_cast<const uint8_t*>(src), n, offset, g_writes, ::pwrite,
                     ::write);
}

bool file_size(int fd, uint64_t* size) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  *size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

bool file_sync(int fd) { return fd >= 0 && fsync(fd) == 0; }

bool file_get_time(int fd, uint64_t* units) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  const int64_t sec = static_cast<int64_t>(st.st_mtim.tv_sec) + kEpochDelta;
  if (sec < 0) {
    *units = 0;
    return true;
  }
  *units = static_cast<uint64_t>(sec) * kUnitsPerSecond + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  return true;
}

bool file_set_time(int fd, uint64_t units) {
  if (fd < 0) return false;
  timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(static_cast<int64_t>(units / kUnitsPerSecond) - kEpochDelta);
  ts[0].tv_nsec = static_cast<long>((units % kUnitsPerSecond) * 100);
  ts[1] = ts[0];
  return futimens(fd, ts) == 0;
}

int file_erase(const char* name) {
  if (!name || !*name) return 2;
  if (::unlink(name) == 0) return 0;
  return errno == ENOENT ? 1 : 2;
}

int file_rename(const char* new_name, const char* existing_name) {
  if (!new_name || !existing_name || !*new_name || !*existing_name) return 2;
  if (renameat2(AT_FDCWD, existing_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return 0;
  if (errno == ENOENT) {
    // Tell a missing source apart from a missing target directory.
    struct stat st {};
    return lstat(existing_name, &st) != 0 ? 1 : 2;
  }
  if (errno != EINVAL && errno != ENOSYS) return 2;
  // File systems without no-replace renames: a hard link fails on an existing target, atomically.
  if (::link(existing_name, new_name) == 0) {
    ::unlink(existing_name);
    return 0;
  }
  if (errno == ENOENT) return 1;
  if (errno == EEXIST) return 2;
  struct stat st {};
  if (lstat(new_name, &st) == 0) return 2;
  if (::rename(existing_name, new_name) == 0) return 0;
  return errno == ENOENT ? 1 : 2;
}

bool file_append(const char* name, const void* data, size_t n) {
  if (!name || !*name) return false;
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && lock(fd, LOCK_SH);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (ok && n > 0) {
    g_writes.fetch_add(1, std::memory_order_relaxed);
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  ::close(fd);
  return ok;
}

IoCounts io_counts() {
  return IoCounts{g_reads.load(std::memory_order_relaxed), g_writes.load(std::memory_order_relaxed)};
}

}  // namespace mox::platform
