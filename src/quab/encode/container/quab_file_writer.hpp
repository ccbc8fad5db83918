// A buffered file for writing a movie: bytes are appended through a write buffer, and earlier bytes
// (the header and tables) are patched in place with positioned writes. Positions are 64-bit.
//
// The first failed write marks the file as failed for good: every later call does nothing and
// reports failure, and the operating system's reason is kept for the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file.hpp"

namespace mox::quab {

class QuabFileWriter {
 public:
  // Creates `name` anew (emptied when it exists, mode 0666 less the umask), readable by others while
  // it is written; a file another writer holds is refused. Null-free: check is_open().
  QuabFileWriter(const char* name, size_t buffer_bytes);
  QuabFileWriter(const QuabFileWriter&) = delete;
  QuabFileWriter& operator=(const QuabFileWriter&) = delete;

  bool is_open() const { return file_.is_open(); }
  bool failed() const { return failed_; }
  int error_number() const { return errno_; }

  // Appends bytes at the end.
  bool Append(std::span<const uint8_t> bytes);
  bool Append32(uint32_t value);
  // Writes bytes at `offset`, which must lie before the end; the buffer is written out first.
  bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  // Writes out the buffer, then with `sync` asks the kernel to put the file on the device.
  bool Drain(bool sync);
  // Bytes written so far (the end of the file once the buffer is written out).
  uint64_t end() const { return flushed_ + buffer_.size(); }
  // Closes the descriptor (the buffer is not written out).
  void Close() { file_.reset(); }

 private:
  bool Fail();

  platform::File file_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
  uint64_t flushed_ = 0;
  bool failed_ = false;
  int errno_ = 0;
};

}  // namespace mox::quab
