#include "kivocomp/csfile/dpcm_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace mox::csfile {
namespace {

// Longest code of a byte tree; the tree builder refuses deeper ones.
constexpr uint32_t kMaxCodeBits = 30;
// A bound on the tree descriptions of one stream: per tree the present bit, 511 node bits, 256
// symbols of 8 bits and the end bit; plus the header bits and the first samples.
constexpr size_t kTreeBytesBound = 4 * ((1 + 511 + 256 * 8 + 1 + 7) / 8) + 16;

template <bool kWide, uint32_t kChannels>
void quantise_lossy(const uint8_t* pcm, uint32_t frames, Quantiser q, uint8_t* out) {
  constexpr uint32_t kSample = kWide ? 2 : 1, kBlock = kSample * kChannels;
  constexpr uint32_t kModMask = kWide ? 0xFFFFu : 0xFFu;
  const uint32_t mask = q.mask & kModMask;
  std::array<uint32_t, kChannels> p{};
  for (uint32_t c = 0; c < kChannels; ++c) p[c] = kWide ? load_le16(pcm + c * 2) : pcm[c];
  std::memcpy(out, pcm, kBlock);
  for (uint32_t f = 1; f < frames; ++f) {
    for (uint32_t c = 0; c < kChannels; ++c) {
      const uint32_t at = f * kBlock + c * kSample;
      const uint32_t s = kWide ? load_le16(pcm + at) : pcm[at];
      const uint32_t d = (s - p[c]) & kModMask;
      uint32_t o = d & mask;
      int32_t err;
      if constexpr (kWide) {
        err = std::abs(int32_t{static_cast<int16_t>(p[c] + o)} - int32_t{static_cast<int16_t>(s)});
      } else {
        err = std::abs(static_cast<int32_t>((p[c] + o) & kModMask) - static_cast<int32_t>(s));
      }
      if (err > q.limit) o = d;
      p[c] = (p[c] + o) & kModMask;
      if constexpr (kWide) {
        store_le16(out + at, o);
      } else {
        out[at] = static_cast<uint8_t>(o);
      }
    }
  }
}

// All mask bits set: every offset is the exact difference.
void quantise_exact(const uint8_t* pcm, uint32_t bytes, PcmLayout layout, uint8_t* out) {
  const uint32_t block = layout.block();
  std::memcpy(out, pcm, block);
  if (!layout.wide) {
    for (uint32_t i = block; i < bytes; ++i) out[i] = static_cast<uint8_t>(pcm[i] - pcm[i - block]);
    return;
  }
  for (uint32_t i = block; i < bytes; i += 2) store_le16(out + i, load_le16(pcm + i) - load_le16(pcm + i - block));
}

struct Code {
  uint32_t bits;
  uint32_t length;
};
using CodeTables = std::array<std::array<Code, 256>, 4>;
using Counts = std::array<std::array<uint32_t, 256>, 4>;

// Byte i of the differences is coded with tree i % block; counted here by i % 8 (block divides
// 8), so that runs of one value (the high bytes of quiet sound) do not wait on one counter.
using WideCounts = std::array<std::array<uint32_t, 256>, 8>;
void count_bytes(const uint8_t* d, uint32_t begin, uint32_t end, WideCounts& counts) {
  uint32_t i = begin;
  for (; i < end && (i & 7) != 0; ++i) ++counts[i & 7][d[i]];
  for (; i + 8 <= end; i += 8) {
    for (uint32_t k = 0; k < 8; ++k) ++counts[k][d[i + k]];
  }
  for (; i < end; ++i) ++counts[i & 7][d[i]];
}

void store_le64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// Codes the differences after the first block. The accumulator keeps fewer than 8 bits between
// writes: after each write its whole bytes are stored (8 bytes written, the pointer moved by the
// whole ones), so no branch depends on the code lengths. kGroup codes are joined before they go in
// (their lengths together at most 56, so that 7 waiting bits still fit). Needs 8 bytes of room past
// the last byte written.
struct BitCursor {
  uint8_t* p;
  uint64_t acc;
  unsigned bits;
  void put(uint64_t code, unsigned length) {
    acc |= code << bits;
    bits += length;
    store_le64(p, acc);
    p += bits >> 3;
    acc >>= bits & ~7u;
    bits &= 7;
  }
};

template <uint32_t kBlock, uint32_t kGroup>
void code_bytes(const uint8_t* d, uint32_t bytes, const CodeTables& tables, BitCursor& c) {
  constexpr uint32_t kSpan = kBlock > kGroup ? kBlock : kGroup;
  uint32_t i = kBlock;
  for (; i + kSpan <= bytes; i += kSpan) {
    for (uint32_t g = 0; g < kSpan; g += kGroup) {
      uint64_t code = 0;
      unsigned length = 0;
      for (uint32_t j = 0; j < kGroup; ++j) {
        const Code e = tables[(g + j) % kBlock][d[i + g + j]];
        code |= uint64_t{e.bits} << length;
        length += e.length;
      }
      c.put(code, length);
    }
  }
  for (; i < bytes; ++i) {
    const Code e = tables[i % kBlock][d[i]];
    c.put(e.bits, e.length);
  }
}

// The longest run of `group` codes in a row (trees taken in turn).
uint32_t longest_run(const std::array<uint32_t, 4>& longest, uint32_t block, uint32_t group) {
  uint32_t worst = 0;
  for (uint32_t start = 0; start < block; start += std::min(group, block)) {
    uint32_t sum = 0;
    for (uint32_t j = 0; j < group; ++j) sum += longest[(start + j) % block];
    worst = std::max(worst, sum);
  }
  return worst;
}

template <uint32_t kBlock>
void code_all(const uint8_t* d, uint32_t bytes, const CodeTables& tables, const std::array<uint32_t, 4>& longest,
              BitCursor& c) {
  if (longest_run(longest, kBlock, 4) <= 56) {
    code_bytes<kBlock, 4>(d, bytes, tables, c);
  } else if (longest_run(longest, kBlock, 2) <= 56) {
    code_bytes<kBlock, 2>(d, bytes, tables, c);
  } else {
    code_bytes<kBlock, 1>(d, bytes, tables, c);
  }
}

}  // namespace

void quantise_differences(const uint8_t* pcm, uint32_t bytes, PcmLayout layout, Quantiser q, uint8_t* out) {
  const uint32_t block = layout.block();
  if (bytes < block) return;
  const uint32_t mod_mask = layout.wide ? 0xFFFFu : 0xFFu;
  if ((q.mask & mod_mask) == mod_mask) {
    quantise_exact(pcm, bytes - bytes % block, layout, out);
    return;
  }
  const uint32_t frames = bytes / block;
  if (layout.wide) {
    layout.stereo ? quantise_lossy<true, 2>(pcm, frames, q, out) : quantise_lossy<true, 1>(pcm, frames, q, out);
  } else {
    layout.stereo ? quantise_lossy<false, 2>(pcm, frames, q, out) : quantise_lossy<false, 1>(pcm, frames, q, out);
  }
}

bool DpcmWriter::write(const uint8_t* pcm, uint32_t bytes, PcmLayout layout, Quantiser q,
                       huff::Tree* const trees[4], ChunkBuffer& out) {
  const uint32_t block = layout.block();
  bytes -= bytes % block;
  if (bytes == 0) return false;
  if (!differences_.resize(bytes)) return false;
  uint8_t* d = differences_.data();
  quantise_differences(pcm, bytes, layout, q, d);

  // Statistics.
  WideCounts wide{};
  count_bytes(d, block, bytes, wide);
  Counts counts{};
  for (uint32_t t = 0; t < block; ++t) {
    trees[t]->init_stats();
    for (uint32_t k = t; k < 8; k += block) {
      for (uint32_t s = 0; s < 256; ++s) counts[t][s] += wide[k][s];
    }
    for (uint32_t s = 0; s < 256; ++s) {
      if (counts[t][s]) trees[t]->add_stats(s, counts[t][s]);
    }
  }

  // Header bits and trees.
  BitPacker bits;
  if (!out.reserve(out.size() + kTreeBytesBound)) return false;
  bits.attach(out);
  bits.put(1u | (layout.stereo ? 2u : 0u) | (layout.wide ? 4u : 0u), 3);
  CodeTables tables{};
  uint64_t data_bits = 0;
  std::array<uint32_t, 4> longest{};
  for (uint32_t t = 0; t < block; ++t) {
    trees[t]->set_output(&bits);
    const int32_t built = trees[t]->start_encode();
    trees[t]->set_output(nullptr);
    if (built < 0 || bits.overflow()) return false;
    for (uint32_t s = 0; s < 256; ++s) {
      const uint32_t length = counts[t][s] ? trees[t]->length(s) : 0;
      if (length > kMaxCodeBits) return false;
      tables[t][s] = {length ? trees[t]->code(s) : 0u, length};
      data_bits += uint64_t{counts[t][s]} * length;
      longest[t] = std::max(longest[t], length);
    }
  }

  // First samples, right channel first, high byte first; then the differences.
  if (!bits.grow(static_cast<size_t>(data_bits / 8) + 32)) return false;
  for (int c = layout.stereo ? 1 : 0; c >= 0; --c) {
    if (layout.wide) {
      bits.put(pcm[c * 2 + 1], 8);
      bits.put(pcm[c * 2], 8);
    } else {
      bits.put(pcm[c], 8);
    }
  }
  const BitPacker::Cursor at = bits.cursor();
  BitCursor c{at.p, at.acc, at.bits};
  while (c.bits >= 8) {
    *c.p++ = static_cast<uint8_t>(c.acc);
    c.acc >>= 8;
    c.bits -= 8;
  }
  switch (block) {
    case 1: code_all<1>(d, bytes, tables, longest, c); break;
    case 2: code_all<2>(d, bytes, tables, longest, c); break;
    default: code_all<4>(d, bytes, tables, longest, c); break;
  }
  bits.restore({c.p, c.acc, c.bits});
  bits.finish();
  return true;
}

}  // namespace mox::csfile
