// Buffers of the Kivo library, counted so that a handle can report its peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "moxtools/memory.h"

namespace mox::kivo {

// Memory in use by one handle and its peak.
struct MemoryMeter {
  uint64_t in_use = 0;
  uint64_t peak = 0;
  void add(uint64_t n) {
    in_use += n;
    if (in_use > peak) peak = in_use;
  }
  void sub(uint64_t n) { in_use = n > in_use ? 0 : in_use - n; }
};

// An owned, zero-initialised byte buffer charged to a meter while it lives.
class CountedBuffer {
 public:
  CountedBuffer() = default;
  ~CountedBuffer() { reset(); }
  CountedBuffer(const CountedBuffer&) = delete;
  CountedBuffer& operator=(const CountedBuffer&) = delete;
  CountedBuffer(CountedBuffer&& o) noexcept { *this = std::move(o); }
  CountedBuffer& operator=(CountedBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      meter_ = std::exchange(o.meter_, nullptr);
    }
    return *this;
  }

  // Allocates `size` zeroed bytes; false when the memory is not there.
  bool allocate(size_t size, MemoryMeter* meter) {
    reset();
    if (size == 0) size = 1;
    if (size >= 0xFFFFFFFFu) return false;
    data_ = static_cast<uint8_t*>(moxmalloc(static_cast<uint32_t>(size)));
    if (!data_) return false;
    std::memset(data_, 0, size);
    size_ = size;
    meter_ = meter;
    if (meter_) meter_->add(size_);
    return true;
  }
  void reset() {
    if (data_) {
      moxfree(data_);
      if (meter_) meter_->sub(size_);
    }
    data_ = nullptr;
    size_ = 0;
    meter_ = nullptr;
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  MemoryMeter* meter_ = nullptr;
};

}  // namespace mox::kivo
