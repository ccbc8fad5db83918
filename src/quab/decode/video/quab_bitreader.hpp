// Bit reader of coded Quab planes: 32-bit little-endian words, bits taken from the least
// significant end of each word on. The reader caches up to 63 bits in `buf_` (bit 0 = next bit)
// and loads one more word whenever a request needs more bits than it holds. Past the end of the
// data it loads zero words and reports that it overran, so a truncated plane never reads outside
// its bytes; the plane decoder reports such a plane as damaged. Invariant: the bits taken so far
// are next_ * 8 - avail_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mox {

class QuabBitReader {
 public:
  QuabBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Next n bits (n <= 32) without taking them.
  uint32_t Peek(int n) {
    if (avail_ < n) Refill();
    return static_cast<uint32_t>(buf_) & Mask(n);
  }
  // Takes n bits already peeked at.
  void Skip(int n) {
    buf_ >>= n;
    avail_ -= n;
  }
  uint32_t Read(int n) {
    if (avail_ < n) Refill();
    const uint32_t v = static_cast<uint32_t>(buf_) & Mask(n);
    buf_ >>= n;
    avail_ -= n;
    return v;
  }
  bool Bit() {
    if (avail_ == 0) Refill();
    const bool b = buf_ & 1;
    buf_ >>= 1;
    --avail_;
    return b;
  }

  size_t bit_position() const { return next_ * 8 - static_cast<size_t>(avail_); }
  bool overran() const { return bit_position() > size_ * 8; }
  // Bytes up to the word after the last word from which a bit was taken (words only peeked at
  // do not count).
  size_t end_bytes() const { return (bit_position() + 31) / 32 * 4; }

 private:
  static uint32_t Mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }
  void Refill() {
    uint32_t w = 0;
    if (next_ + 4 <= size_) {
      w = uint32_t{data_[next_]} | uint32_t{data_[next_ + 1]} << 8 | uint32_t{data_[next_ + 2]} << 16 |
          uint32_t{data_[next_ + 3]} << 24;
    } else {
      for (size_t i = 0; i < 4 && next_ + i < size_; ++i) w |= uint32_t{data_[next_ + i]} << (8 * i);
    }
    buf_ |= uint64_t{w} << avail_;
    avail_ += 32;
    next_ += 4;
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint64_t buf_ = 0;
  int avail_ = 0;
};

}  // namespace mox
