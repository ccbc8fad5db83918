/*
 * Reads Quab data from a file opened by name, or from a caller's descriptor whose current position
 * becomes offset 0. read_direct bypasses the ring. read_frame takes what the ring holds from the
 * requested offset and reads the rest straight from the file. read_ahead adds kStep pieces at
 * read_to_ until end_of_data_. set_ring must come before ring use.
 */
#include "quab/decode/reader/quab_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/file.hpp"

namespace mox::quab {

// Only a descriptor opened by open_name is closed here.
QuabFileSource::~QuabFileSource() {
  if (owns_fd_ && fd_ >= 0) platform::file_close(fd_);
}

bool QuabFileSource::open_name(const char* name) {
  fd_ = platform::file_open(name, platform::OpenMode::kRead);
  if (fd_ < 0) return false;
  owns_fd_ = true;
  uint64_t size = 0;
  if (!platform::file_size(fd_, &size)) return false;
  data_size_ = size;
  return true;
}

bool QuabFileSource::open_fd(int fd) {
  if (fd < 0) return false;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  uint64_t size = 0;
  if (at < 0 || !platform::file_size(fd, &size)) return false;
  fd_ = fd;
  owns_fd_ = false;
  base_ = static_cast<uint64_t>(at);
  // A descriptor positioned past the file's end leaves no data.
  data_size_ = size > base_ ? size - base_ : 0;
  return true;
}

bool QuabFileSource::read_direct(uint64_t offset, uint8_t* dst, size_t length) {
  return platform::file_read_at(fd_, dst, length, base_ + offset) == length;
}

void QuabFileSource::set_ring(size_t bytes, uint64_t end_of_data) {
  // For example, 40000 bytes gives a 32768-byte ring; anything under 16384 gives none.
  ring_.assign(bytes / kStep * kStep, 0);
  end_of_data_ = end_of_data;
  reset_ring(read_to_);
}

void QuabFileSource::reset_ring(uint64_t offset) {
  read_pos_ = write_pos_ = count_ = 0;
  buffered_from_ = read_to_ = offset;
}

void QuabFileSource::read_frame(uint64_t offset, uint8_t* dst, size_t length) {
  // Example: buffered from 1000, read to 5000, frame at 3000: 2000 buffered bytes are dropped and
  // copying starts there.
  if (offset >= buffered_from_ && offset <= read_to_) {
    const size_t drop = static_cast<size_t>(offset - buffered_from_);
    read_pos_ = ring_.empty() ? 0 : (read_pos_ + drop) % ring_.size();
    count_ -= drop;
    buffered_from_ = offset;
  } else {
    // Any other offset discards the ring and reading continues from that offset.
    reset_ring(offset);
  }
  size_t done = 0;
  while (done < length && count_ > 0) {
    const size_t piece = std::min({length - done, count_, ring_.size() - read_pos_});
    std::memcpy(dst + done, ring_.data() + read_pos_, piece);
    done += piece;
    count_ -= piece;
    read_pos_ = (read_pos_ + piece) % ring_.size();
    buffered_from_ += piece;
  }
  if (done < length) {
    const size_t want = length - done;
    const size_t got = platform::file_read_at(fd_, dst + done, want, base_ + read_to_);
    if (got < want) {
      failed_ = true;
      // The unread tail is zeroed, so dst never keeps bytes of an earlier frame.
      std::memset(dst + done + got, 0, want - got);
    }
    read_to_ += got;
    // The ring is empty now; it continues where the file was read.
    reset_ring(read_to_);
  }
}

size_t QuabFileSource::read_ahead() {
  if (failed_ || ring_.empty()) return 0;
  // write_pos_ always moves a whole step, so the ring needs room for a full kStep.
  if (ring_.size() - count_ < kStep) return 0;
  // A tail shorter than kStep is never read ahead; read_frame reads it directly.
  if (end_of_data_ <= read_to_ || end_of_data_ - read_to_ < kStep) return 0;
  const size_t got = platform::file_read_at(fd_, ring_.data() + write_pos_, kStep, base_ + read_to_);
  if (got < kStep) failed_ = true;
  write_pos_ = (write_pos_ + kStep) % ring_.size();
  count_ += got;
  read_to_ += got;
  return got;
}

}  // namespace mox::quab
