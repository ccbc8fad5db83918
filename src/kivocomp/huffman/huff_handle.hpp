// The C handle of a tree (moxtools/huffman.h): the C++ tree and its sink over the caller's bit
// file. Other writers of the media library that code their own data with handle trees reach the
// tree through it.
#pragma once

#include <memory>

#include "kivocomp/huffman/huffman_encoder.hpp"
#include "moxtools/bitfile.h"

namespace mox::huff {

// Bits into a MOXFILE through its bit cursor.
class MoxFileSink final : public BitSink {
 public:
  MOXFILE* file = nullptr;
  uint32_t put_bits(uint32_t value, unsigned n) override {
    if (n == 0) return 0;
    const uint32_t v = n < 32 ? value & ((1u << n) - 1) : value;
    MOXFilePutBits(file, v, n);
    return v;
  }
};

}  // namespace mox::huff

struct HuffTree {
  std::unique_ptr<mox::huff::Tree> tree;
  mox::huff::MoxFileSink sink;
};
