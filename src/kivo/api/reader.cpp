/*
 * Turns a file descriptor or a memory image into positioned reads of Kivo data, and serves frame
 * data in sequence through a read-ahead ring. RingReader::init sizes the ring, and align may be
 * called once after opening. read and seek then serve each frame, while background_step fills free
 * ring space between frames. Every byte goes through physical_read, which can slow reads to a
 * simulated speed and adds their bytes and time to foreground or background statistics.
 */
#include "kivo/api/reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "kivo/sound/clock.hpp"
#include "platform/file.hpp"

namespace mox::kivo {

ByteSource::~ByteSource() { close_file(); }

// A failed lseek counts the data as starting at file offset 0. The function returns true in every
// case; a size that cannot be known is left unlimited, and short reads report the end.
bool ByteSource::open_fd(int fd, bool owned) {
  fd_ = fd;
  owned_ = owned;
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  start_ = here < 0 ? 0 : static_cast<uint64_t>(here);
  uint64_t total = 0;
  if (platform::file_size(fd, &total) && total >= start_) {
    size_ = total - start_;
  } else {
    size_ = UINT64_MAX;  // not a regular file: reads will tell
  }
  return true;
}

void ByteSource::open_memory(const uint8_t* data, size_t size) {
  mem_ = data;
  size_ = size;
}

void ByteSource::close_file() {
  if (fd_ >= 0 && owned_) platform::file_close(fd_);
  fd_ = -1;
  owned_ = false;
}

size_t ByteSource::read_at(uint64_t offset, uint8_t* dst, size_t n) const {
  if (mem_) {
    if (offset >= size_) return 0;
    // Reads in memory are clamped to the image; at or past its end they return 0.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::memcpy(dst, mem_ + offset, k);
    return k;
  }
  if (fd_ < 0) return 0;
  return platform::file_read_at(fd_, dst, n, start_ + offset);
}

bool RingReader::init(ByteSource* src, uint64_t data_offset, uint64_t total, uint32_t capacity,
                      MemoryMeter* meter) {
  src_ = src;
  data_offset_ = data_offset;
  total_ = total;
  capacity_ = capacity;
  // The extra block lets a block be loaded at any write index below capacity without wrapping
  // mid-copy.
  if (!ring_.allocate(size_t{capacity} + kRingBlock, meter)) return false;
  empty();
  pos_ = 0;
  return true;
}

void RingReader::empty() {
  rp_ = wp_ = held_ = 0;
  // A logical end beyond every index keeps rp_ from wrapping until background_step records a real
  // end.
  lend_ = capacity_ + kRingBlock;
}

size_t RingReader::physical_read(uint64_t offset, uint8_t* dst, size_t n, ReadStats& stats,
                                 bool background) {
  const uint32_t start = clock_ms();
  const size_t got = src_->read_at(data_offset_ + offset, dst, n);
  // Example: 4096 bytes at 409600 bytes per second must take 10 ms. The sleep falls inside the
  // measured time, so the statistics show the simulated speed.
  if (speed_ > 0) {
    // Wait until the simulated device would have delivered these bytes.
    const uint64_t due = uint64_t(got) * 1000 / speed_;
    while (uint32_t(clock_ms() - start) < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (counting_) {
    const uint32_t spent = clock_ms() - start;
    if (background) {
      stats.bg_bytes += got;
      stats.bg_time += spent;
    } else {
      stats.fg_bytes += got;
      stats.fg_time += spent;
    }
  }
  return got;
}

void RingReader::consume(uint32_t n) {
  rp_ += n;
  held_ -= n;
  pos_ += n;
  // A drained ring restarts at index 0, which the last-piece step in read relies on.
  if (held_ == 0) {
    empty();
  } else if (rp_ >= lend_) {
    rp_ = 0;
  }
}

// Example with an empty ring and n = 10000: one direct read of 8192 bytes, then one 4096-byte
// block into the ring. Of that block, 1808 bytes are copied out and the remaining 2288 stay held
// for the next frame.
bool RingReader::read(uint8_t* dst, uint32_t n, ReadStats& stats) {
  uint32_t got = 0;
  uint8_t* ring = ring_.data();
  // What the ring holds first.
  while (got < n && held_ > 0) {
    const uint32_t seg = std::min({held_, lend_ - rp_, n - got});
    std::memcpy(dst + got, ring + rp_, seg);
    got += seg;
    consume(seg);
  }
  // Large remainders go straight to the destination, in whole blocks.
  while (n - got > kRingBlock) {
    const uint32_t k = std::min<uint32_t>(16384, (n - got) & ~(kRingBlock - 1));
    const size_t r = physical_read(pos_, dst + got, k, stats, false);
    got += static_cast<uint32_t>(r);
    pos_ += r;
    if (r < k) return false;
  }
  // The last piece through one block at the start of the (empty) ring.
  if (got < n) {
    const uint32_t need = n - got;
    const size_t r = physical_read(pos_, ring, kRingBlock, stats, false);
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(r, need));
    std::memcpy(dst + got, ring, take);
    pos_ += take;
    if (r > take) {
      rp_ = take;
      wp_ = static_cast<uint32_t>(r);
      held_ = static_cast<uint32_t>(r) - take;
      stats.highest_fill = std::max(stats.highest_fill, held_);
    }
    if (take < need) return false;
  }
  return true;
}

void RingReader::seek(uint64_t offset, ReadStats& stats) {
  // Offsets already held are reached by consuming the bytes before them; backward and distant
  // seeks discard the ring.
  if (offset >= pos_ && offset - pos_ < held_) {
    consume(static_cast<uint32_t>(offset - pos_));
    return;
  }
  empty();
  pos_ = offset;
  const uint64_t file_pos = src_->file_position(data_offset_ + offset);
  // Loads only up to the next file block boundary. A file position of 10000 lies 1808 bytes into
  // its block, so 2288 bytes are read; an aligned position reads a whole block.
  const uint32_t rest = kRingBlock - static_cast<uint32_t>(file_pos % kRingBlock);
  const size_t r = physical_read(offset, ring_.data(), rest, stats, false);
  wp_ = held_ = static_cast<uint32_t>(r);
  stats.highest_fill = std::max(stats.highest_fill, held_);
}

void RingReader::align(ReadStats& stats) {
  const uint64_t file_pos = src_->file_position(data_offset_ + pos_ + held_);
  // Acts only on an empty ring whose end is off a boundary; seek then reloads the partial block.
  if (file_pos % kRingBlock == 0 || held_ != 0) return;
  seek(pos_, stats);
}

uint32_t RingReader::background_step(ReadStats& stats) {
  const uint64_t next = pos_ + held_;
  if (next >= total_) return 0;
  // Needs a block of free space within capacity and, once the data have wrapped, a block that does
  // not reach the unread bytes at rp_.
  if (capacity_ - std::min(capacity_, held_) < kRingBlock) return 0;
  if (held_ > 0 && wp_ <= rp_ && wp_ + kRingBlock > rp_) return 0;
  const size_t r = physical_read(next, ring_.data() + wp_, kRingBlock, stats, true);
  wp_ += static_cast<uint32_t>(r);
  held_ += static_cast<uint32_t>(r);
  // Reaching capacity fixes the logical end where the data stop, and writing resumes at index 0.
  if (wp_ >= capacity_) {
    lend_ = wp_;
    wp_ = 0;
  }
  stats.highest_fill = std::max(stats.highest_fill, held_);
  return static_cast<uint32_t>(r);
}

}  // namespace mox::kivo
