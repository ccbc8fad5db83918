// Huffman statistics encoder: the writing side of the Kivo byte trees and 16-bit value trees.
//
// A caller feeds every symbol it will code to a tree (add_stat), then start_encode() builds the
// code and writes the tree description, then encode() codes the same symbols in the same order.
// Value trees code 16-bit symbols; each leaf value is written with two byte trees (low byte,
// high byte), and three escape symbols stand for the three most recently coded values.
//
// Bits go to a BitSink, least significant bit first. The exported C functions (huffman.h) use a
// sink over the media library's buffered bit file; the test file writers use MemoryBitSink.
//
// Tie order matters: which of several equally good codes comes out is fixed by the sorted
// insertion rule in the .cpp, so that the same statistics always give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mox::huff {

class BitSink {
 public:
  virtual ~BitSink() = default;
  // Writes the low n bits of value (n = 0..32), first bit = bit 0. Returns what the underlying
  // writer returns (MemoryBitSink: the value).
  virtual uint32_t put_bits(uint32_t value, unsigned n) = 0;
};

// Bits collected in memory.
class MemoryBitSink final : public BitSink {
 public:
  uint32_t put_bits(uint32_t value, unsigned n) override;
  uint64_t bit_count() const { return bits_; }
  // The bytes written so far, the last partial byte padded with zero bits.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Pads with zero bits to a multiple of `bytes` bytes.
  void pad_to_multiple(size_t bytes);
  void clear() {
    bytes_.clear();
    bits_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

inline constexpr uint8_t kNotInTree = 255;

// Whether the calling thread's tree-building work area is allocated (only inside start_encode).
bool work_area_live();  // length of an escape symbol left out of the tree

class Tree {
 public:
  // A byte tree (symbols 0..255) or a value tree (16-bit symbols with its two byte trees).
  // Returns null when memory runs out.
  static std::unique_ptr<Tree> create(bool byte_tree);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void set_output(BitSink* sink);
  void init_stats();
  void init_lasts();
  void add_stat(uint32_t symbol);
  // The same as `count` calls of add_stat(symbol); a byte tree adds the count at once.
  void add_stats(uint32_t symbol, uint32_t count);
  // Builds the code and writes the tree description. Returns the node memory size in bytes
  // (12 for a tree without statistics, 20 for one symbol, 8 x leaves + 8 otherwise), or -1 when a
  // code would be deeper than 30 bits or a first subtree is too large.
  int32_t start_encode();
  // Writes the code of `symbol` (escape codes where shorter). Returns the sink's result.
  uint32_t encode(uint32_t symbol);

  bool is_byte_tree() const { return low_ == nullptr; }
  bool too_deep() const { return too_deep_; }
  // After start_encode: code length of a symbol (kNotInTree for an escape left out; 0 for the
  // only symbol of a one-symbol tree or for symbols never counted), its bit-reversed code, the
  // escape symbols.
  uint8_t length(uint32_t symbol) const { return lengths_[symbol & mask()]; }
  uint32_t code(uint32_t symbol) const { return codes_[symbol & mask()]; }
  uint32_t escape(int i) const { return escapes_[i]; }
  uint32_t recent(int i) const { return recent_[i]; }

 private:
  Tree() = default;
  uint32_t mask() const { return is_byte_tree() ? 0xFFu : 0xFFFFu; }
  uint32_t put(uint32_t value, unsigned n);
  void put_symbol(uint32_t symbol);
  void list_symbols(uint32_t symbols);
  bool assign_codes(uint32_t root);
  bool check_size(uint32_t root) const;
  void write_subtree(uint32_t node);
  void write_byte_subtree(uint32_t root);

  uint32_t node_bytes_ = 0;  // node memory of the tree being written (8 per inner node)
  BitSink* sink_ = nullptr;
  std::unique_ptr<Tree> low_, high_;
  uint32_t recent_[3] = {0, 0, 0};
  uint32_t escapes_[3] = {0, 0, 0};   // escape counters while gathering, then escape symbols
  std::unique_ptr<uint8_t[]> table_;  // lengths (256 / 65536 bytes), then codes
  uint8_t* lengths_ = nullptr;
  uint32_t* codes_ = nullptr;  // counts while gathering, then codes
  bool has_stats_ = false;
  bool too_deep_ = false;
  // The sorted list of the listed symbols, back to front in list_[list_front_, list_end_) (see
  // list_symbols), and what building it needs.
  std::vector<uint64_t> list_;
  size_t list_front_ = 0, list_end_ = 0;
  std::vector<uint64_t> leaves_, sorted_, scratch_;
  struct Group {
    uint32_t weight, start, size, head, count;
  };
  std::vector<Group> groups_;
  std::vector<uint32_t> group_of_;
  // The same list while nodes are joined: a chain of links in a pool (listed entries, then the
  // inner nodes as they are made).
  struct Link {
    uint64_t key;  // weight << 32 | item
    uint32_t prev, next;
  };
  std::vector<Link> links_;
  // Per inner node while codes are assigned: code | depth << 32.
  std::vector<uint64_t> inner_paths_;
};

}  // namespace mox::huff
