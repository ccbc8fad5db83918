// Counts what the library asks its allocator for while it lives (through the memory hooks), and
// refuses any single request above a limit, so that a buffer sized from a hostile field fails the
// test instead of taking the machine's memory. Blocks still come from the standard heap.
#pragma once

#include <cstddef>

#include "moxtools/memory.h"

namespace mox::testing {

class CountedHeap {
 public:
  explicit CountedHeap(size_t limit) {
    limit_ = limit;
    asked_ = 0;
    refused_ = 0;
    MOXSetMemory(&alloc, nullptr);
  }
  ~CountedHeap() { MOXSetMemory(nullptr, nullptr); }
  CountedHeap(const CountedHeap&) = delete;
  CountedHeap& operator=(const CountedHeap&) = delete;

  // Raw bytes of the requests served (each includes the allocator's own header), and the requests
  // refused.
  static size_t asked() { return asked_; }
  static int refused() { return refused_; }

 private:
  static void* alloc(size_t bytes) {
    if (bytes > limit_) {
      ++refused_;
      return MOX_ALLOC_FAIL;
    }
    asked_ += bytes;
    return nullptr;  // the standard heap serves it
  }

  static inline size_t limit_ = 0, asked_ = 0;
  static inline int refused_ = 0;
};

}  // namespace mox::testing
