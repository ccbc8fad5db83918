/*
 * Decodes one DPCM audio chunk into a wrap-around PCM ring. A bounded least-significant-bit-first
 * reader feeds byte trees read in pre-order, and each tree turns a walk over bits into one delta
 * byte. dpcm_decode reads the header bits, the trees and the first sample frame in plain bits,
 * then adds decoded deltas per channel until count bytes are written. A writer capped at count
 * guarantees the output size, and any shortfall is filled with silence.
 */
#include "kivo/audio/dpcm.hpp"

#include <array>

namespace mox::kivo {
namespace {

// Least-significant-bit-first reader that never reads past its span; past the end it yields zero
// bits and remembers that it ran out.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> s) : data_(s) {}

  uint32_t bit() {
    const size_t byte = pos_ >> 3;
    if (byte >= data_.size()) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (data_[byte] >> (pos_ & 7)) & 1u;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  bool overrun() const { return overrun_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// A byte tree in pre-order: node i's first child is node i + 1, its second child second[i].
class ByteTree {
 public:
  static constexpr int kMaxNodes = 511;  // 256 leaves at most in a well-formed tree

  // Reads the tree-present bit and the tree; false when the tree is malformed.
  bool read(BitReader& br) {
    present_ = br.bit() != 0;
    if (!present_) return true;
    // pending is a stack of inner nodes still waiting for their second child; a node's index never
    // exceeds count, so it cannot overflow.
    std::array<uint16_t, kMaxNodes> pending{};
    int depth = 0;
    int count = 0;
    for (;;) {
      if (count >= kMaxNodes || br.overrun()) return false;
      const int idx = count++;
      if (br.bit()) {
        inner_[idx] = true;
        pending[depth++] = static_cast<uint16_t>(idx);
        continue;
      }
      inner_[idx] = false;
      value_[idx] = static_cast<uint8_t>(br.bits(8));
      if (depth == 0) break;
      // A finished leaf closes the newest open inner node, whose second child is the next node.
      // For the bits 1, 0 v, 0 w, node 0 is inner, node 1 is leaf v, second_[0] becomes 2, and
      // node 2 is leaf w.
      second_[pending[--depth]] = static_cast<uint16_t>(count);
    }
    br.bit();  // end of tree
    return !br.overrun();
  }

  uint8_t decode(BitReader& br) const {
    if (!present_) return 0;
    int i = 0;
    while (inner_[i]) i = br.bit() ? second_[i] : i + 1;
    return value_[i];
  }

 private:
  bool present_ = false;
  std::array<bool, kMaxNodes> inner_{};
  std::array<uint8_t, kMaxNodes> value_{};
  std::array<uint16_t, kMaxNodes> second_{};
};

// Writes bytes into the ring, wrapping, never more than `limit`.
class RingWriter {
 public:
  RingWriter(uint8_t* ring, uint32_t size, uint32_t pos, uint32_t limit)
      : ring_(ring), size_(size), pos_(pos), left_(limit) {}
  bool put(uint8_t b) {
    if (left_ == 0) return false;
    ring_[pos_] = b;
    if (++pos_ == size_) pos_ = 0;
    --left_;
    return true;
  }
  uint32_t left() const { return left_; }

 private:
  uint8_t* ring_;
  uint32_t size_;
  uint32_t pos_;
  uint32_t left_;
};

}  // namespace

DpcmResult dpcm_decode(std::span<const uint8_t> stream, uint8_t* ring, uint32_t ring_size,
                       uint32_t write_pos, uint32_t count) {
  DpcmResult r;
  if (count == 0 || ring_size == 0 || !ring) return r;
  // Reducing write_pos first keeps every write index inside the ring.
  write_pos %= ring_size;
  BitReader br(stream);
  // Without the data-present bit nothing is written; the chunk is damaged only when even that bit
  // was missing.
  if (!br.bit()) {
    r.damaged = br.overrun();
    return r;
  }
  r.data_present = true;
  const bool stereo = br.bit() != 0;
  const bool wide = br.bit() != 0;
  const int channels = stereo ? 2 : 1;
  const int tree_count = channels * (wide ? 2 : 1);
  RingWriter out(ring, ring_size, write_pos, count);

  std::array<ByteTree, 4> trees;
  bool ok = true;
  for (int i = 0; i < tree_count && ok; ++i) ok = trees[i].read(br);

  if (ok) {
    // First sample frame, stored right channel first.
    std::array<uint32_t, 2> value{};
    // The channel loop counts down so the right channel is read first; 16-bit values take the high
    // byte first.
    for (int c = channels - 1; c >= 0; --c) {
      if (wide) {
        const uint32_t hi = br.bits(8);
        value[c] = (hi << 8) | br.bits(8);
      } else {
        value[c] = br.bits(8);
      }
    }
    ok = !br.overrun();
    bool first = true;
    while (ok && out.left() > 0) {
      for (int c = 0; c < channels; ++c) {
        // The first sample frame is written as read, and only later frames add deltas.
        if (!first) {
          if (wide) {
            const uint32_t lo = trees[2 * c].decode(br);
            const uint32_t hi = trees[2 * c + 1].decode(br);
            value[c] = (value[c] + (lo | (hi << 8))) & 0xFFFFu;
          } else {
            value[c] = (value[c] + trees[c].decode(br)) & 0xFFu;
          }
          if (br.overrun()) {
            ok = false;
            break;
          }
        }
        if (wide) {
          // 16-bit samples are written low byte first.
          out.put(static_cast<uint8_t>(value[c]));
          out.put(static_cast<uint8_t>(value[c] >> 8));
        } else {
          out.put(static_cast<uint8_t>(value[c]));
        }
        r.decoded = count - out.left();
        if (out.left() == 0) break;
      }
      first = false;
    }
  }
  if (out.left() > 0) {
    r.damaged = true;
    // Silence is 0x80 for unsigned 8-bit samples and 0 for signed 16-bit samples; a malformed tree
    // leaves all count bytes silent.
    const uint8_t silence = wide ? 0x00 : 0x80;
    while (out.put(silence)) {
    }
  }
  return r;
}

}  // namespace mox::kivo
