/*
 * Grows the chunk buffer in blocks from moxmalloc. reserve() is the only step that allocates: it
 * copies the contents into a block at least half again as large, capped at 0xFFFFFF00 bytes.
 * resize, append and pad_to_word each reserve first, so a failed allocation leaves the contents as
 * they were.
 */
#include "kivocomp/csfile/chunk_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace mox::csfile {

bool ChunkBuffer::reserve(size_t bytes) {
  if (bytes <= capacity_) return true;
  // Grow by half again at least; moxmalloc takes 32-bit sizes.
  const size_t want = std::max(bytes, capacity_ + capacity_ / 2);
  const size_t limit = 0xFFFFFF00u;
  // A request above the limit fails rather than getting a smaller block.
  if (bytes > limit) return false;
  const size_t cap = std::min(want, limit);
  MoxPtr<uint8_t> grown(static_cast<uint8_t*>(moxmalloc(static_cast<uint32_t>(cap))));
  if (!grown) return false;
  if (size_) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = cap;
  return true;
}

bool ChunkBuffer::resize(size_t bytes) {
  if (!reserve(bytes)) return false;
  size_ = bytes;
  return true;
}

bool ChunkBuffer::append(const void* src, size_t bytes) {
  if (bytes == 0) return true;
  if (!reserve(size_ + bytes)) return false;
  std::memcpy(data_.get() + size_, src, bytes);
  size_ += bytes;
  return true;
}

bool ChunkBuffer::pad_to_word(uint8_t value) {
  // A size of 10 gives a pad of 2; a size of 12 gives a pad of 0.
  const size_t pad = (4 - size_ % 4) % 4;
  if (!reserve(size_ + pad)) return false;
  std::memset(data_.get() + size_, value, pad);
  size_ += pad;
  return true;
}

}  // namespace mox::csfile
