#include "kivocomp/csfile/dpcm_writer.hpp"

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
  for (uint32_t i = block; i < bytes; i += 2) {
    uint16_t a, b;
    std::memcpy(&a, pcm + i, 2);
    std::memcpy(&b, pcm + i - block, 2);
    const uint16_t d = static_cast<uint16_t>(a - b);
    std::memcpy(out + i, &d, 2);
  }
}

struct Code {
  uint32_t bits;
  uint32_t length;
};
using CodeTables = std::array<std::array<Code, 256>, 4>;
using Counts = std::array<std::array<uint32_t, 256>, 4>;

// Byte i of the differences is coded with tree i % block; counted here by i % 4 (block divides 4).
void count_bytes(const uint8_t* d, uint32_t begin, uint32_t end, Counts& counts) {
  uint32_t i = begin;
  for (; i < end && (i & 3) != 0; ++i) ++counts[i & 3][d[i]];
  for (; i + 4 <= end; i += 4) {
    ++counts[0][d[i]];
    ++counts[1][d[i + 1]];
    ++counts[2][d[i + 2]];
    ++counts[3][d[i + 3]];
  }
  for (; i < end; ++i) ++counts[i & 3][d[i]];
}

void store_le64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// Codes the differences after the first block. The accumulator keeps fewer than 8 bits between
// codes: after each code its whole bytes are stored (8 bytes written, the pointer moved by the whole
// ones), so no branch depends on the code lengths. Needs 8 bytes of room past the last one written.
template <uint32_t kBlock>
void code_bytes(const uint8_t* d, uint32_t bytes, const CodeTables& tables, BitPacker::Cursor& c) {
  uint8_t* p = c.p;
  uint64_t acc = c.acc;
  unsigned bits = c.bits;
  while (bits >= 8) {
    *p++ = static_cast<uint8_t>(acc);
    acc >>= 8;
    bits -= 8;
  }
  for (uint32_t i = kBlock; i < bytes; i += kBlock) {
    for (uint32_t k = 0; k < kBlock; ++k) {
      const Code e = tables[k][d[i + k]];
      acc |= uint64_t{e.bits} << bits;
      bits += e.length;
      store_le64(p, acc);
      p += bits >> 3;
      acc >>= bits & ~7u;
      bits &= 7;
    }
  }
  c = {p, acc, bits};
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
  Counts counts{};
  count_bytes(d, block, bytes, counts);
  for (uint32_t t = 0; t < block; ++t) {
    trees[t]->init_stats();
    for (uint32_t k = t + block; k < 4; k += block) {
      for (uint32_t s = 0; s < 256; ++s) counts[t][s] += counts[k][s];
    }
    for (uint32_t s = 0; s < 256; ++s) trees[t]->add_stats(s, counts[t][s]);
  }

  // Header bits and trees.
  BitPacker bits;
  if (!out.reserve(out.size() + kTreeBytesBound)) return false;
  bits.attach(out);
  bits.put(1u | (layout.stereo ? 2u : 0u) | (layout.wide ? 4u : 0u), 3);
  CodeTables tables{};
  uint64_t data_bits = 0;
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
  BitPacker::Cursor c = bits.cursor();
  switch (block) {
    case 1: code_bytes<1>(d, bytes, tables, c); break;
    case 2: code_bytes<2>(d, bytes, tables, c); break;
    default: code_bytes<4>(d, bytes, tables, c); break;
  }
  bits.restore(c);
  bits.finish();
  return true;
}

}  // namespace mox::csfile
