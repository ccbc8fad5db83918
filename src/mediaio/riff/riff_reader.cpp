/*
 * Implements RiffReader's three sources. Each attach first resets to an empty reader, so a failed
 * one leaves nothing attached. read_at clips every request to the size taken at attach time.
 */
#include "mediaio/riff/riff_reader.hpp"

#include <algorithm>
#include <cstring>

namespace mox::riff {

bool RiffReader::open(const char* name) {
  *this = RiffReader();
  platform::File f(name, platform::OpenMode::kRead);
  uint64_t size = 0;
  if (!f.is_open() || !platform::file_size(f.fd(), &size)) return false;
  owned_ = std::move(f);
  size_ = size;
  return true;
}

bool RiffReader::attach_fd(int fd) {
  *this = RiffReader();
  uint64_t size = 0;
  if (fd < 0 || !platform::file_size(fd, &size)) return false;
  borrowed_fd_ = fd;
  size_ = size;
  return true;
}

void RiffReader::attach_memory(std::span<const uint8_t> bytes) {
  *this = RiffReader();
  static const uint8_t kEmpty = 0;
  // A null span still gets a non-null pointer, so an attached empty block counts as open and reads
  // return 0.
  memory_ = bytes.data() ? bytes : std::span<const uint8_t>(&kEmpty, 0);
  size_ = bytes.size();
}

size_t RiffReader::read_at(uint64_t offset, void* dst, size_t n) const {
  if (offset >= size_ || n == 0) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  // A descriptor, owned or borrowed, takes precedence over memory.
  if (const int fd = this->fd(); fd >= 0) return platform::file_read_at(fd, dst, count, offset);
  if (memory_.data() == nullptr) return 0;
  std::memcpy(dst, memory_.data() + offset, count);
  return count;
}

}  // namespace mox::riff
