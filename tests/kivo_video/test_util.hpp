// Helpers for the Kivo video tests: hand-built tree blocks and bit streams, and a small decoder
// driver over whole files made by the writer.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "kivo/video/kivo_video.hpp"
#include "kivocomp/huffman/huffman_encoder.hpp"
#include "support/kivo/kivo_writer.hpp"

namespace kt {

using namespace mox::kivo;

// LSB-first bit collector.
struct Bits {
  mox::huff::MemoryBitSink sink;
  Bits& put(uint32_t v, unsigned n) {
    sink.put_bits(v, n);
    return *this;
  }
  std::vector<uint8_t> bytes(size_t pad_to = 4) {
    sink.pad_to_multiple(pad_to);
    return sink.bytes();
  }
};

// Shape of a hand-made value tree: a leaf (value) or an inner node with two children.
struct Shape {
  bool leaf = true;
  uint16_t value = 0;
  std::shared_ptr<Shape> first, second;
};
using ShapeP = std::shared_ptr<Shape>;
inline ShapeP leaf(uint16_t v) {
  auto s = std::make_shared<Shape>();
  s->value = v;
  return s;
}
inline ShapeP inner(ShapeP a, ShapeP b) {
  auto s = std::make_shared<Shape>();
  s->leaf = false;
  s->first = std::move(a);
  s->second = std::move(b);
  return s;
}
// A chain: leaf values[0] at depth 1, values[1] at depth 2, ..., the last two share the bottom.
inline ShapeP chain(const std::vector<uint16_t>& values) {
  ShapeP s = leaf(values.back());
  for (size_t i = values.size() - 1; i-- > 0;) s = inner(leaf(values[i]), s);
  return s;
}
// Balanced tree over the values (count a power of two for equal depths).
inline ShapeP balanced(const std::vector<uint16_t>& v, size_t lo, size_t hi) {
  if (hi - lo == 1) return leaf(v[lo]);
  const size_t mid = (lo + hi) / 2;
  return inner(balanced(v, lo, mid), balanced(v, mid, hi));
}
inline ShapeP balanced(const std::vector<uint16_t>& v) {
  return balanced(v, 0, v.size());
}

// A complete byte tree of depth 8 whose leaf reached by branch bits b0..b7 holds sum(b_i << i):
// every byte is then coded as its own 8 bits, least significant first.
// Writes the complete byte tree with values (pre-order, first child = bit clear).
inline void write_complete_byte_tree(Bits& b, unsigned depth, uint32_t prefix) {
  if (depth == 8) {
    b.put(0, 1).put(prefix, 8);
    return;
  }
  b.put(1, 1);
  write_complete_byte_tree(b, depth + 1, prefix);
  write_complete_byte_tree(b, depth + 1, prefix | (1u << depth));
}

inline void write_shape(Bits& b, const ShapeP& s) {
  if (s->leaf) {
    b.put(0, 1).put(s->value & 0xFF, 8).put(s->value >> 8, 8);
    return;
  }
  b.put(1, 1);
  write_shape(b, s->first);
  write_shape(b, s->second);
}

// A present value tree with complete byte trees, the escapes and the shape.
inline void write_value_tree(Bits& b, const ShapeP& s, std::array<uint16_t, 3> esc) {
  b.put(1, 1);                                                  // present
  b.put(1, 1), write_complete_byte_tree(b, 0, 0), b.put(0, 1);  // low-byte tree + end bit
  b.put(1, 1), write_complete_byte_tree(b, 0, 0), b.put(0, 1);  // high-byte tree + end bit
  for (uint16_t e : esc) b.put(e & 0xFF, 8).put(e >> 8, 8);
  write_shape(b, s);
  b.put(0, 1);  // end
}

// Code (bits, count) of the first leaf with this value.
inline bool code_of(const ShapeP& s, uint16_t v, uint32_t code, unsigned depth, uint32_t& out_code,
                    unsigned& out_len) {
  if (s->leaf) {
    if (s->value != v) return false;
    out_code = code;
    out_len = depth;
    return true;
  }
  return code_of(s->first, v, code, depth + 1, out_code, out_len) ||
         code_of(s->second, v, code | (1u << depth), depth + 1, out_code, out_len);
}
inline void put_value(Bits& b, const ShapeP& s, uint16_t v) {
  uint32_t c = 0;
  unsigned n = 0;
  if (!code_of(s, v, 0, 0, c, n)) throw std::runtime_error("value not in shape");
  b.put(c, n);
}
inline uint32_t leaf_count(const ShapeP& s) {
  return s->leaf ? 1 : leaf_count(s->first) + leaf_count(s->second);
}

// A header for hand-made streams.
inline Header make_header(uint32_t w, uint32_t h, Variant v, const std::array<ShapeP, 4>& shapes) {
  Header hd;
  hd.variant = v;
  hd.width = w;
  hd.height = h;
  hd.frame_count = 1;
  uint32_t* sizes[4] = {&hd.mono_map_tree_size, &hd.mono_color_tree_size, &hd.full_tree_size,
                        &hd.type_tree_size};
  for (int i = 0; i < 4; ++i) *sizes[i] = shapes[i] ? 8 * leaf_count(shapes[i]) + 8 : 12;
  return hd;
}

// Tree block for the four shapes (null = absent tree).
inline std::vector<uint8_t> tree_block(const std::array<ShapeP, 4>& shapes,
                                       const std::array<std::array<uint16_t, 3>, 4>& esc) {
  Bits b;
  for (int i = 0; i < 4; ++i) {
    if (shapes[i]) {
      write_value_tree(b, shapes[i], esc[i]);
    } else {
      b.put(0, 1);
    }
  }
  return b.bytes();
}

// A parsed writer file.
struct Opened {
  Header header;
  FrameTables tables;
  TreeSet trees;
  std::vector<uint8_t> bytes;

  explicit Opened(std::vector<uint8_t> file) : bytes(std::move(file)) {
    std::span<const uint8_t> all(bytes);
    if (parse_header(all, header) != Error::kNone) throw std::runtime_error("header");
    if (parse_tables(header, all.subspan(kHeaderBytes), tables) != Error::kNone)
      throw std::runtime_error("tables");
    if (check_layout(header, tables, all.size()) != Error::kNone) throw std::runtime_error("layout");
    const auto tb = all.subspan(tree_block_offset(header), header.tree_block_size);
    if (build_trees(tb, header, trees) != Error::kNone) throw std::runtime_error("trees");
  }
  std::span<const uint8_t> frame(size_t i) const {
    return std::span<const uint8_t>(bytes).subspan(frame_data_offset(header) + tables.frame_offset(i),
                                                   tables.frame_size(i));
  }
  FrameChunks chunks(size_t i) const { return split_frame(frame(i), tables.types[i]); }
};

}  // namespace kt
