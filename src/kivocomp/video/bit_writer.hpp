// Bits written least significant first into bytes, through a 64-bit accumulator. Also a sink for
// the Huffman statistics encoder's trees.
#pragma once

#include <cstdint>
#include <vector>

#include "kivocomp/huffman/huffman_encoder.hpp"

namespace mox::kivocomp::video {

class BitWriter final : public huff::BitSink {
 public:
  uint32_t put_bits(uint32_t value, unsigned n) override {
    put(value, n);
    return value;
  }
  void put(uint32_t value, unsigned n) {
    if (n == 0) return;
    const uint64_t v = n >= 32 ? value : value & ((1u << n) - 1u);
    acc_ |= v << fill_;
    fill_ += n;
    bits_ += n;
    if (fill_ >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc_);
      bytes_.push_back(static_cast<uint8_t>(word));
      bytes_.push_back(static_cast<uint8_t>(word >> 8));
      bytes_.push_back(static_cast<uint8_t>(word >> 16));
      bytes_.push_back(static_cast<uint8_t>(word >> 24));
      acc_ >>= 32;
      fill_ -= 32;
    }
  }
  // Appends every bit another writer holds.
  void append(const BitWriter& other) {
    for (uint8_t b : other.bytes_) put(b, 8);
    uint64_t rest = other.acc_;
    unsigned left = other.fill_;
    while (left > 0) {
      const unsigned n = left > 16 ? 16 : left;
      put(static_cast<uint32_t>(rest), n);
      rest >>= n;
      left -= n;
    }
  }
  uint64_t bit_count() const { return bits_; }
  // Moves the bits out as bytes, zero-padded to a multiple of `multiple` bytes, and empties the writer.
  void take(std::vector<uint8_t>& out, size_t multiple) {
    while (fill_ > 0) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      fill_ = fill_ > 8 ? fill_ - 8 : 0;
    }
    while (bytes_.size() % multiple != 0) bytes_.push_back(0);
    out.swap(bytes_);
    clear();
  }
  void clear() {
    bytes_.clear();
    acc_ = 0;
    fill_ = 0;
    bits_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;
  uint64_t bits_ = 0;
};

}  // namespace mox::kivocomp::video
