// A chunk being assembled in memory before it goes to the output in one write, and a bit writer
// (least significant bit first) that appends to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/endian.hpp"
#include "foundation/memory/memory.hpp"
#include "kivocomp/huffman/huffman_encoder.hpp"

namespace mox::csfile {

// A growable byte buffer from the library's allocator.
class ChunkBuffer {
 public:
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  // Makes room for `bytes` bytes in all, keeping the contents; false when memory runs out.
  bool reserve(size_t bytes);
  // Grows the contents to `bytes` bytes (new bytes undefined); false when memory runs out.
  bool resize(size_t bytes);
  bool append(const void* src, size_t bytes);
  // Appends `value` bytes until the size is a multiple of 4.
  bool pad_to_word(uint8_t value);

 private:
  MoxPtr<uint8_t> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Bits into a ChunkBuffer, least significant first. Between attach() and detach() the writer owns
// the buffer's end: put() needs room reserved beforehand; put_bits() (used by the tree writer)
// checks the room and records an overflow instead of writing past it.
class BitPacker final : public huff::BitSink {
 public:
  void attach(ChunkBuffer& buffer) {
    buffer_ = &buffer;
    p_ = buffer.data() + buffer.size();
    end_ = buffer.data() + buffer.capacity();
  }
  // Hands back the whole 32-bit words written; the bits after them stay in the writer.
  void detach() { buffer_->resize(static_cast<size_t>(p_ - buffer_->data())); }
  // Detaches, grows the buffer so that `bytes` more bytes fit after the written words, and
  // attaches again.
  bool grow(size_t bytes) {
    detach();
    if (!buffer_->reserve(buffer_->size() + bytes)) return false;
    attach(*buffer_);
    return true;
  }
  // Bytes free after the written words.
  size_t room() const { return static_cast<size_t>(end_ - p_); }

  // n = 0..32; the bits of value above n must be 0. At least 8 bytes must be free.
  void put(uint32_t value, unsigned n) {
    acc_ |= uint64_t{value} << bits_;
    bits_ += n;
    if (bits_ >= 32) {
      store_le32(p_, static_cast<uint32_t>(acc_));
      p_ += 4;
      acc_ >>= 32;
      bits_ -= 32;
    }
  }
  uint32_t put_bits(uint32_t value, unsigned n) override {
    if (n == 0) return 0;
    const uint32_t v = n < 32 ? value & ((1u << n) - 1) : value;
    if (room() < 8) {
      overflow_ = true;
      return v;
    }
    put(v, n);
    return v;
  }
  bool overflow() const { return overflow_; }

  // The writer's state, for a hot loop that keeps it in locals; handed back with restore().
  struct Cursor {
    uint8_t* p;
    uint64_t acc;
    unsigned bits;
  };
  Cursor cursor() const { return {p_, acc_, bits_}; }
  void restore(const Cursor& c) {
    p_ = c.p;
    acc_ = c.acc;
    bits_ = c.bits;
  }
  // Writes the waiting bits padded with zero bits to whole bytes and detaches. Needs 4 bytes free.
  void finish() {
    for (unsigned written = 0; written < bits_; written += 8) *p_++ = static_cast<uint8_t>(acc_ >> written);
    acc_ = 0;
    bits_ = 0;
    detach();
  }

 private:
  ChunkBuffer* buffer_ = nullptr;
  uint8_t* p_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t acc_ = 0;
  unsigned bits_ = 0;
  bool overflow_ = false;
};

}  // namespace mox::csfile
