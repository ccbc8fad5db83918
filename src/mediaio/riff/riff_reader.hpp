// Positional reading of one RIFF file (a WAV, an AVI) for the chunk parsers: a descriptor, owned or
// borrowed, or a block of memory. Its size is taken once, when it is attached; every read is
// bounded by it, so parsers never see bytes past what the file held then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file.hpp"

namespace mox::riff {

class RiffReader {
 public:
  RiffReader() = default;
  RiffReader(RiffReader&&) noexcept = default;
  RiffReader& operator=(RiffReader&&) noexcept = default;
  RiffReader(const RiffReader&) = delete;
  RiffReader& operator=(const RiffReader&) = delete;

  // Opens a named file for reading (closed with the reader); false when it cannot be opened.
  bool open(const char* name);
  // Reads through a caller's descriptor (left open); false when its size cannot be had.
  bool attach_fd(int fd);
  // Reads from a caller's memory, which must outlive the reader.
  void attach_memory(std::span<const uint8_t> bytes);

  bool is_open() const { return fd() >= 0 || memory_.data() != nullptr; }
  uint64_t size() const { return size_; }

  // Copies up to `n` bytes from `offset`; returns the bytes copied, fewer only at the end of the
  // file or after a read error.
  size_t read_at(uint64_t offset, void* dst, size_t n) const;
  bool read_exact(uint64_t offset, void* dst, size_t n) const { return read_at(offset, dst, n) == n; }

 private:
  int fd() const { return owned_.is_open() ? owned_.fd() : borrowed_fd_; }

  platform::File owned_;
  int borrowed_fd_ = -1;
  std::span<const uint8_t> memory_;
  uint64_t size_ = 0;
};

}  // namespace mox::riff
