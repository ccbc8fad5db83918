/*
 * Buffers appended bytes: buffer_ holds the bytes from file offset buffer_offset_ on, used_ of
 * them filled, and Flush writes them with positioned writes. Once failed_ is set no more writes
 * are made, yet offsets keep advancing as if they succeeded, so position() and the offsets given
 * to Patch stay consistent. Create must come first; Finish flushes and closes.
 */
#include "mediaio/avi_out/avi_out_file.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/endian.hpp"

namespace mox::mediaio {

bool AviOutFile::Create(const std::string& name) {
  file_ = platform::File(name.c_str(), platform::OpenMode::kCreateExclusive);
  failed_ = !file_.is_open();
  buffer_.resize(kBufferBytes);
  used_ = 0;
  buffer_offset_ = 0;
  return !failed_;
}

void AviOutFile::Flush() {
  if (used_ == 0) return;
  // The offset advances even after a failure, keeping position() where it would have been.
  if (!failed_ && platform::file_write_at(file_.fd(), buffer_.data(), used_, buffer_offset_) != used_) failed_ = true;
  buffer_offset_ += used_;
  used_ = 0;
}

uint8_t* AviOutFile::Claim(size_t n) {
  if (failed_ || !file_.is_open()) return nullptr;
  // When the free room is short the buffer is flushed, and grown if one request exceeds its whole
  // size, so the returned pointer always has n bytes; used_ only grows at Commit.
  if (buffer_.size() - used_ < n) {
    Flush();
    if (failed_) return nullptr;
    if (buffer_.size() < n) buffer_.resize(n);
  }
  return buffer_.data() + used_;
}

void AviOutFile::Append(const void* data, size_t n) {
  if (n == 0) return;
  // Pieces of half the buffer or more are written directly after a flush, saving a copy.
  if (n >= buffer_.size() / 2) {  // large pieces go straight to the file
    Flush();
    if (!failed_ && platform::file_write_at(file_.fd(), data, n, buffer_offset_) != n) failed_ = true;
    buffer_offset_ += n;
    return;
  }
  uint8_t* p = Claim(n);
  if (!p) {
    buffer_offset_ += n;  // keeps offsets consistent; the file is failed anyway
    return;
  }
  std::memcpy(p, data, n);
  used_ += n;
}

void AviOutFile::AppendZeros(size_t n) {
  while (n > 0) {
    // Zeros go in steps of a quarter of the buffer, so Claim never has to grow it for them.
    const size_t k = std::min(n, buffer_.size() / 4);
    uint8_t* p = Claim(k);
    if (!p) {
      // After a failure the remaining zeros are only counted, as in Append.
      buffer_offset_ += n;
      return;
    }
    std::memset(p, 0, k);
    used_ += k;
    n -= k;
  }
}

void AviOutFile::Append32(uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  Append(b, 4);
}

void AviOutFile::AppendFourCC(const char (&s)[5]) { Append(s, 4); }

void AviOutFile::Patch(uint64_t offset, const void* data, size_t n) {
  const auto* src = static_cast<const uint8_t*>(data);
  // The part still in the buffer is changed there, the rest in the file.
  if (offset + n > buffer_offset_) {
    const uint64_t from = std::max(offset, buffer_offset_);
    const size_t skip = static_cast<size_t>(from - offset);
    const size_t k = std::min<uint64_t>(n - skip, buffer_offset_ + used_ - from);
    std::memcpy(buffer_.data() + (from - buffer_offset_), src + skip, k);
    n = skip;
  }
  if (n > 0 && !failed_ && platform::file_write_at(file_.fd(), src, n, offset) != n) failed_ = true;
}

void AviOutFile::Patch32(uint64_t offset, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  Patch(offset, b, 4);
}

bool AviOutFile::Finish() {
  Flush();
  // Closing resets the file handle; a later Claim then returns null.
  if (file_.is_open()) file_.reset();
  return !failed_;
}

}  // namespace mox::mediaio
