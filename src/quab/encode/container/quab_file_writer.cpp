/*
 * Puts one write buffer in front of positioned writes: appends collect in buffer_ and are written
 * at flushed_, the count of bytes already on disk, while patches go straight to earlier offsets
 * after a drain. The first failure latches failed_ and keeps its errno, and every writing method
 * checks that latch first, so after one failure nothing more is written.
 */
#include "quab/encode/container/quab_file_writer.hpp"

#include <errno.h>

#include <algorithm>

#include "foundation/endian.hpp"

namespace mox::quab {

QuabFileWriter::QuabFileWriter(const char* name, size_t buffer_bytes)
    : file_(name, platform::OpenMode::kCreateShared), capacity_(std::max<size_t>(buffer_bytes, 4096)) {
  if (!file_.is_open()) {
    // An open failure keeps errno but leaves failed_ clear; later calls return false through the
    // is_open checks.
    errno_ = errno;
    return;
  }
  buffer_.reserve(capacity_);
}

bool QuabFileWriter::Fail() {
  if (!failed_) {
    failed_ = true;
    errno_ = errno ? errno : EIO;
  }
  return false;
}

bool QuabFileWriter::Drain(bool sync) {
  if (failed_ || !file_.is_open()) return false;
  if (!buffer_.empty()) {
    // Cleared so that Fail keeps only an errno this write sets; a short write that sets none is
    // reported as EIO.
    errno = 0;
    if (platform::file_write_at(file_.fd(), buffer_.data(), buffer_.size(), flushed_) != buffer_.size())
      return Fail();
    flushed_ += buffer_.size();
    buffer_.clear();
  }
  if (sync && !platform::file_sync(file_.fd())) return Fail();
  return true;
}

bool QuabFileWriter::Append(std::span<const uint8_t> bytes) {
  if (failed_ || !file_.is_open()) return false;
  while (!bytes.empty()) {
    // A full buffer is drained before more is taken, so buffer_ never grows past the reserved
    // capacity_.
    if (buffer_.size() == capacity_ && !Drain(false)) return false;
    // Large pieces bypass the buffer once it is empty.
    if (buffer_.empty() && bytes.size() >= capacity_) {
      errno = 0;
      // Written at flushed_, after everything already drained, so the byte order is kept.
      if (platform::file_write_at(file_.fd(), bytes.data(), bytes.size(), flushed_) != bytes.size())
        return Fail();
      flushed_ += bytes.size();
      return true;
    }
    const size_t take = std::min(bytes.size(), capacity_ - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(take));
    bytes = bytes.subspan(take);
  }
  return true;
}

bool QuabFileWriter::Append32(uint32_t value) {
  uint8_t b[4];
  store_le32(b, value);
  return Append(b);
}

bool QuabFileWriter::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!Drain(false)) return false;
  // Patches may only cover bytes already on disk: with 100 bytes flushed, 8 bytes at offset 96 are
  // refused with EINVAL and the file is marked failed.
  if (offset + bytes.size() > flushed_) {
    errno = EINVAL;
    return Fail();
  }
  errno = 0;
  if (platform::file_write_at(file_.fd(), bytes.data(), bytes.size(), offset) != bytes.size()) return Fail();
  return true;
}

}  // namespace mox::quab
