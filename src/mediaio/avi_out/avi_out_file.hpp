// The output file of the AVI writer: appends through a large buffer, hands out room in that buffer
// so frames are converted straight into it, and rewrites bytes already written (sizes, headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace mox::mediaio {

class AviOutFile {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  // Creates (or empties) the named file, which nobody else may open while it is written.
  bool Create(const std::string& name);

  // The offset the next appended byte gets.
  uint64_t position() const { return buffer_offset_ + used_; }

  // Room for `n` bytes at the end of the file; Commit(k) then appends the first k of them.
  // Null after a write failure.
  uint8_t* Claim(size_t n);
  void Commit(size_t n) { used_ += n; }

  void Append(const void* data, size_t n);
  void AppendZeros(size_t n);
  void Append32(uint32_t v);
  void AppendFourCC(const char (&s)[5]);

  // Rewrites `n` bytes at `offset` (anywhere before position()).
  void Patch(uint64_t offset, const void* data, size_t n);
  void Patch32(uint64_t offset, uint32_t v);

  // Writes what the buffer holds and closes the file; false when any write failed.
  bool Finish();
  bool failed() const { return failed_; }

 private:
  void Flush();

  platform::File file_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t buffer_offset_ = 0;  // the file offset of buffer_[0]
  bool failed_ = false;
};

}  // namespace mox::mediaio
