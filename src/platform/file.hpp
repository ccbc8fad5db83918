// Operating-system files for the rest of the suite: descriptors with 64-bit offsets, positional reads
// and writes, share rules, time stamps, erase and rename.
//
// Share rules use advisory whole-file locks (flock), honoured by every Moxtools program:
//   - open for reading or for reading and writing takes a shared lock and fails while someone holds
//     the file exclusively;
//   - create-exclusive takes an exclusive lock for as long as the file is open, so nobody else opens
//     it meanwhile; the file is emptied only once the lock is held, so a refused create never
//     destroys another program's file;
//   - create-shared empties the file under an exclusive lock and then keeps a shared one, so readers
//     may open it while it is being written.
// Every open asks the kernel for sequential read-ahead. Directories are refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox::platform {

enum class OpenMode {
  kRead,             // existing file, read only
  kReadWrite,        // existing file, read and write
  kCreateExclusive,  // new empty file (replacing any), nobody else may open it while open
  kCreateShared,     // new empty file (replacing any), others may open it for reading
};

// Returns a descriptor, or -1.
int file_open(const char* name, OpenMode mode);
void file_close(int fd);

// Positional transfer at `offset`; they loop over short transfers and retry on EINTR. A read returns
// the bytes read (fewer only at the end of the file or on an error); a write returns the bytes
// written (fewer only on an error). Descriptors that cannot seek (pipes) transfer sequentially.
size_t file_read_at(int fd, void* dst, size_t n, uint64_t offset);
size_t file_write_at(int fd, const void* src, size_t n, uint64_t offset);

// The size of the file; false on failure.
bool file_size(int fd, uint64_t* size);

// Asks the kernel to write its cached data of the file to the device.
bool file_sync(int fd);

// Last-write time in 100-nanosecond units since 1601-01-01 UTC; false on failure.
bool file_get_time(int fd, uint64_t* units);
// Sets the last-access and last-write times (Linux keeps no settable creation time).
bool file_set_time(int fd, uint64_t units);

// 0 on success, 1 when the file (or the existing name) does not exist, 2 on any other failure.
// Rename never replaces an existing file of the new name.
int file_erase(const char* name);
int file_rename(const char* new_name, const char* existing_name);

// Appends `n` bytes at the end of the named file in one write, creating the file when missing. Fails
// (false) while another program holds the file exclusively.
bool file_append(const char* name, const void* data, size_t n);

// Counts of the read and write calls made to the operating system, for tests that check when the
// buffered file layer touches the disk.
struct IoCounts {
  uint64_t reads;
  uint64_t writes;
};
IoCounts io_counts();

// Owning wrapper around a descriptor.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const char* name, OpenMode mode) : fd_(file_open(name, mode)) {}
  ~File() { reset(); }
  File(File&& o) noexcept : fd_(o.release()) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) file_close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace mox::platform
