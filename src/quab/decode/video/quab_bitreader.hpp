// Bit reader of coded Quab planes: 32-bit little-endian words, bits taken from the least
// significant end of each word on, which is the same as a byte stream read least significant bit
// first. The reader keeps a bit position; it peeks up to 25 bits with one unaligned 64-bit load
// when eight bytes remain and assembles the tail byte by byte otherwise. Past the end of the data
// it yields zero bits and remembers that it overran, so a truncated plane never reads outside its
// bytes; the plane decoder reports such a plane as damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mox {

class QuabBitReader {
 public:
  QuabBitReader(const uint8_t* data, size_t size) : data_(data), size_(size), limit_(size * 8) {}

  // Next n bits (n <= 25) without taking them.
  uint32_t Peek(int n) const {
    const size_t byte = pos_ >> 3;
    uint64_t v;
    if (byte + 8 <= size_) {
      std::memcpy(&v, data_ + byte, 8);
      v = Le64(v);
    } else {
      v = 0;
      for (size_t i = 0; i < 8 && byte + i < size_; ++i) v |= uint64_t{data_[byte + i]} << (8 * i);
    }
    return static_cast<uint32_t>(v >> (pos_ & 7)) & ((1u << n) - 1);
  }
  void Skip(int n) { pos_ += static_cast<size_t>(n); }
  uint32_t Read(int n) {
    const uint32_t v = Peek(n);
    pos_ += static_cast<size_t>(n);
    return v;
  }
  bool Bit() { return Read(1) != 0; }

  bool overran() const { return pos_ > limit_; }
  size_t bit_position() const { return pos_; }
  // Bytes up to the word after the last word from which a bit was taken.
  size_t end_bytes() const {
    const size_t words = (pos_ + 31) / 32;
    return words * 4;
  }

 private:
  static uint64_t Le64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
  }
  const uint8_t* data_;
  size_t size_;
  size_t limit_;
  size_t pos_ = 0;
};

}  // namespace mox
