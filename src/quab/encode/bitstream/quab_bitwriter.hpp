// Bit writer producing the layout the plane decoder reads: bits go to the least significant free
// bit of the current byte first (equivalently: 32-bit little-endian words filled from bit 0), a
// field's least significant bit first. Invariant: `acc_` holds the `nacc_` (< 8 after every Put)
// bits not yet stored in `bytes_`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox {

class QuabBitWriter {
 public:
  // Writes the low `bits` bits of value (bits <= 32).
  void Put(uint32_t value, int bits) {
    if (bits == 0) return;
    acc_ |= uint64_t{value & (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1))} << nacc_;
    nacc_ += bits;
    while (nacc_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      nacc_ -= 8;
    }
  }
  void Bit(bool b) { Put(b ? 1u : 0u, 1); }
  // Appends every bit another writer holds.
  void Append(const QuabBitWriter& other) {
    for (uint8_t b : other.bytes_) Put(b, 8);
    Put(static_cast<uint32_t>(other.acc_), other.nacc_);
  }
  size_t bit_count() const { return bytes_.size() * 8 + static_cast<size_t>(nacc_); }
  // Pads with zero bits to a whole number of 32-bit words and returns the bytes.
  std::vector<uint8_t> TakeWords() {
    while (bit_count() % 32) Put(0, static_cast<int>(std::min<size_t>(8, 32 - bit_count() % 32)));
    std::vector<uint8_t> out;
    out.swap(bytes_);
    acc_ = 0;
    nacc_ = 0;
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int nacc_ = 0;
};

}  // namespace mox
