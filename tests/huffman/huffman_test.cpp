// Huffman statistics encoder: exact bits for the small cases, escape rules, failure returns, and
// randomized encoder -> Kivo tree decoder round trips.
#include "moxtools/huffman.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "kivo/video/kivo_video.hpp"
#include "kivocomp/huffman/huffman_encoder.hpp"
#include "moxtools/bitfile.h"

using mox::huff::MemoryBitSink;
using mox::huff::Tree;

namespace {

// Bits of a sink as a string of '0'/'1' in writing order.
std::string bit_string(const MemoryBitSink& s) {
  // Bits are read least significant first within each byte, so the string follows the order in
  // which the sink was written.
  std::string out;
  for (uint64_t i = 0; i < s.bit_count(); ++i) out += ((s.bytes()[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return out;
}
// Emits v least significant bit first, the order in which the expected strings below place
// multi-bit fields.
std::string bits_of(uint32_t v, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += ((v >> i) & 1) ? '1' : '0';
  return out;
}

// Creates a tree, points it at the sink and resets its statistics, the order every test here uses
// before adding counts.
std::unique_ptr<Tree> make(bool byte_tree, MemoryBitSink& sink) {
  auto t = Tree::create(byte_tree);
  t->set_output(&sink);
  t->init_stats();
  return t;
}

}  // namespace

TEST(Huffman, TreeWithoutStatisticsWritesOneZeroBit) {
  for (bool byte_tree : {true, false}) {
    MemoryBitSink sink;
    auto t = make(byte_tree, sink);
    // With no counts the tree writes only an absent flag.
    EXPECT_EQ(t->start_encode(), 12);
    EXPECT_EQ(bit_string(sink), "0");
  }
}

TEST(Huffman, OneSymbolValueTree) {
  MemoryBitSink sink;
  auto t = make(false, sink);
  for (int i = 0; i < 3; ++i) t->add_stat(0x1234);
  // Three copies of one value still build full byte trees and three escape values before the
  // single leaf.
  EXPECT_EQ(t->start_encode(), 20);
  // present, low-byte tree (present, leaf, 0x34, end), high-byte tree (present, leaf, 0x12, end),
  // escapes 0, 1, 2 (16 bits each), leaf, the symbol (0 bits through one-leaf byte trees), end.
  const std::string want = "1" + ("1" + std::string("0") + bits_of(0x34, 8) + "0") +
                           ("1" + std::string("0") + bits_of(0x12, 8) + "0") + bits_of(0, 16) +
                           bits_of(1, 16) + bits_of(2, 16) + "0" + "0";
  EXPECT_EQ(bit_string(sink), want);
  const uint64_t before = sink.bit_count();
  t->encode(0x1234);
  EXPECT_EQ(sink.bit_count(), before);  // a one-symbol tree codes in 0 bits
}

TEST(Huffman, CountsFiveAndThreeGiveOneBitCodesLargerFirst) {
  MemoryBitSink sink;
  auto t = make(true, sink);
  for (int i = 0; i < 5; ++i) t->add_stat(10);
  for (int i = 0; i < 3; ++i) t->add_stat(20);
  // Two symbols join under one node, so each takes one bit and the heavier symbol 10 gets code 0.
  EXPECT_EQ(t->start_encode(), 24);  // 8 x 2 leaves + 8
  EXPECT_EQ(t->length(10), 1);
  EXPECT_EQ(t->length(20), 1);
  EXPECT_EQ(t->code(10), 0u);
  EXPECT_EQ(t->code(20), 1u);
  // Leaf 10 is written before leaf 20, each carrying its 8-bit value least significant bit first.
  EXPECT_EQ(bit_string(sink), "1" + std::string("1") + "0" + bits_of(10, 8) + "0" + bits_of(20, 8) + "0");
}

// After the first add_stat(7) each repeat counts as a match with recent slot 0; 31 matches leave
// escape 0 out of the tree and 32 bring it in.
TEST(Huffman, EscapeNeedsThirtyTwoHitsToEnterTheTree) {
  for (int hits : {31, 32}) {
    MemoryBitSink sink;
    auto t = make(false, sink);
    t->add_stat(7);
    for (int i = 0; i < hits; ++i) t->add_stat(7);  // each a match with recent value 0
    t->add_stat(9);
    ASSERT_GT(t->start_encode(), 0);
    // Value 0 is never added, so it is the first unused value and becomes escape 0.
    EXPECT_EQ(t->escape(0), 0u);
    if (hits == 31) {
      EXPECT_EQ(t->length(0), mox::huff::kNotInTree);
      // A match with a recent value is then coded as the plain symbol.
      t->encode(7);
      const uint64_t before = sink.bit_count();
      t->encode(7);
      EXPECT_EQ(sink.bit_count() - before, t->length(7));
    } else {
      EXPECT_NE(t->length(0), mox::huff::kNotInTree);
      EXPECT_GT(t->length(0), 0);
    }
  }
}

TEST(Huffman, EscapeSymbolsAreTheFirstUnusedValues) {
  MemoryBitSink sink;
  auto t = make(false, sink);
  // With 0, 1, 2 and 4 used, the escapes take the gaps in order: 3, 5, then 6.
  for (uint32_t s : {0u, 1u, 2u, 4u}) t->add_stat(s);
  ASSERT_GT(t->start_encode(), 0);
  EXPECT_EQ(t->escape(0), 3u);
  EXPECT_EQ(t->escape(1), 5u);
  EXPECT_EQ(t->escape(2), 6u);
}

TEST(Huffman, ValueEqualToRecentOneCodesAsShorterEscape) {
  MemoryBitSink sink;
  auto t = make(false, sink);
  const uint32_t a = 0x101, b = 0x202, c = 0x303;
  // Alternating a and b fifty times makes each value match recent slot 1 often enough for escape 1
  // to code shorter than a itself.
  for (int i = 0; i < 50; ++i) {
    t->add_stat(a);
    t->add_stat(b);
  }
  t->add_stat(c);
  ASSERT_GT(t->start_encode(), 0);
  ASSERT_LT(t->length(t->escape(1)), t->length(a));
  t->encode(a);
  t->encode(b);
  const uint64_t before = sink.bit_count();
  t->encode(a);  // a = recent[1]
  EXPECT_EQ(sink.bit_count() - before, t->length(t->escape(1)));
  // Encoding a from slot 1 pushes a to the front and shifts the rest down without removing the old
  // copy, so the list reads a, b, a.
  EXPECT_EQ(t->recent(0), a);
  EXPECT_EQ(t->recent(1), b);
  EXPECT_EQ(t->recent(2), a);
}

TEST(Huffman, TooDeepReturnsMinusOneAndFreesTheWorkArea) {
  MemoryBitSink sink;
  auto t = make(true, sink);
  // Fibonacci counts make every merge join the previous subtree with the next symbol, so the
  // deepest code grows by one per symbol and 34 symbols go past the depth the encoder accepts.
  uint32_t f0 = 1, f1 = 1;
  for (uint32_t s = 0; s < 34; ++s) {
    for (uint32_t i = 0; i < f0; ++i) t->add_stat(s);
    const uint32_t f2 = f0 + f1;
    f0 = f1;
    f1 = f2;
  }
  EXPECT_EQ(t->start_encode(), -1);
  EXPECT_TRUE(t->too_deep());
  EXPECT_FALSE(mox::huff::work_area_live());
}

// Encoder -> decoder: random symbol streams with locality, coded as the mono-map tree of a tree
// block, then decoded with the Kivo value tree (escape leaves and cache included).
TEST(Huffman, RandomValueStreamsDecodeBack) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 60; ++iter) {
    // Streams hold 1 to 3000 symbols from pools of 1 to 4 values on every third pass, otherwise up
    // to 400; odd passes keep values under 300.
    std::vector<uint16_t> syms(1 + rng() % 3000);
    std::vector<uint16_t> pool(1 + rng() % (iter % 3 == 0 ? 4 : 400));
    for (auto& p : pool) p = static_cast<uint16_t>(rng() % (iter % 2 ? 300 : 65536));
    for (size_t i = 0; i < syms.size(); ++i) {
      const uint32_t r = rng() % 10;
      // From index 3 on, 4 draws in 10 copy one of the three previous symbols (r % 3 picks 1, 2 or
      // 3 back), so recent-value escapes are exercised.
      syms[i] = (i >= 3 && r < 4) ? syms[i - 1 - r % 3] : pool[rng() % pool.size()];
    }
    auto t = Tree::create(false);
    MemoryBitSink tree_bits, code_bits;
    t->set_output(&tree_bits);
    t->init_stats();
    for (uint16_t s : syms) t->add_stat(s);
    const int32_t size = t->start_encode();
    ASSERT_GT(size, 0);
    // The value tree is followed by three 0 bits, each an absent tree, so build_trees gets a full
    // tree block; the returned size goes into the header as the mono-map tree's size.
    for (int i = 0; i < 3; ++i) tree_bits.put_bits(0, 1);  // three absent trees
    tree_bits.pad_to_multiple(4);
    t->set_output(&code_bits);
    // The recent values are reset before encoding so they start from the state reset_cache gives
    // the decoder.
    t->init_lasts();
    for (uint16_t s : syms) t->encode(s);
    code_bits.pad_to_multiple(4);

    mox::kivo::Header h;
    h.mono_map_tree_size = static_cast<uint32_t>(size);
    mox::kivo::TreeSet trees;
    ASSERT_EQ(mox::kivo::build_trees(tree_bits.bytes(), h, trees), mox::kivo::Error::kNone);
    auto& vt = trees.mono_map();
    vt.reset_cache();
    size_t pos = 0;
    const auto& bytes = code_bits.bytes();
    // Reads bits least significant first, matching how the sink packs them.
    auto next = [&] {
      const uint32_t bit = (bytes[pos / 8] >> (pos % 8)) & 1;
      ++pos;
      return bit;
    };
    for (size_t i = 0; i < syms.size(); ++i) ASSERT_EQ(vt.decode_slow(next), syms[i]) << iter << " at " << i;
    // The decoder must not read past the bits the encoder wrote.
    EXPECT_LE(pos, code_bits.bit_count());
  }
}

// The C functions write through a MOXFILE exactly what the tree writes to memory.
// The tree building as plainly written: the list kept sorted by weight (largest first) with the
// sorted-insertion rule, the two last entries joined until one is left, codes from the root.
struct PlainCodes {
  // Indexed by symbol; entries stay zero for symbols with no count.
  std::vector<uint8_t> length;
  std::vector<uint32_t> code;
};
PlainCodes plain_codes(const std::vector<uint32_t>& counts) {
  std::vector<uint32_t> items, weights, first, second;
  // Finds the first entry lighter than w; if that entry's weight equals the last entry's, the old
  // entry moves to the end and the new one takes its place, e.g. weights 9, 5, 5 with 7 inserted
  // give 9, 7, 5, 5 with the first 5 now last; otherwise an ordinary insert.
  auto insert = [&](uint32_t item, uint32_t w) {
    size_t pos = 0;
    while (pos < weights.size() && weights[pos] >= w) ++pos;
    if (pos == weights.size()) {
      items.push_back(item);
      weights.push_back(w);
    } else if (weights[pos] == weights.back()) {
      items.push_back(items[pos]);
      weights.push_back(weights[pos]);
      items[pos] = item;
      weights[pos] = w;
    } else {
      items.insert(items.begin() + static_cast<ptrdiff_t>(pos), item);
      weights.insert(weights.begin() + static_cast<ptrdiff_t>(pos), w);
    }
  };
  for (uint32_t s = 0; s < counts.size(); ++s) {
    if (counts[s]) insert(s, counts[s]);
  }
  // The two lightest entries are joined: the second to last becomes the 0 child, the last the 1
  // child, and the node is numbered 65536 plus its index so it cannot clash with a symbol.
  while (items.size() >= 2) {
    const uint32_t b = items.back(), bw = weights.back();
    items.pop_back();
    weights.pop_back();
    const uint32_t a = items.back(), aw = weights.back();
    items.pop_back();
    weights.pop_back();
    first.push_back(a);
    second.push_back(b);
    insert(65536 + static_cast<uint32_t>(first.size() - 1), aw + bw);
  }
  PlainCodes out{std::vector<uint8_t>(counts.size()), std::vector<uint32_t>(counts.size())};
  // Bit depth of the code is set for the second child, so the root's choice lands in bit 0.
  std::function<void(uint32_t, uint32_t, uint32_t)> walk = [&](uint32_t node, uint32_t code, uint32_t depth) {
    if (node < 65536) {
      out.length[node] = static_cast<uint8_t>(depth);
      out.code[node] = code;
      return;
    }
    walk(first[node - 65536], code, depth + 1);
    walk(second[node - 65536], code | (1u << depth), depth + 1);
  };
  // With no counted symbol every length and code stays 0; a single symbol gets length 0.
  if (!items.empty()) walk(items[0], 0, 0);
  return out;
}

// Many ties, few ties, few symbols, all equal: the same codes as the plain building.
TEST(Huffman, ByteTreeCodesFollowTheSortedInsertionRule) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<uint32_t> counts(256, 0);
    // Six kinds of counts: few values with many ties, wider ranges, powers of two, all equal to 7,
    // and an exponential spread.
    const int kind = iter % 6;
    const uint32_t used = 2 + rng() % 255;
    for (uint32_t i = 0; i < used; ++i) {
      const uint32_t s = rng() % 256;
      switch (kind) {
        case 0: counts[s] = 1 + rng() % 3; break;
        case 1: counts[s] = 1 + rng() % 40; break;
        case 2: counts[s] = 1 + rng() % 100000; break;
        case 3: counts[s] = 1u << (rng() % 16); break;
        case 4: counts[s] = 7; break;
        default: counts[s] = 1 + static_cast<uint32_t>(std::exp(double(rng() % 1000) / 100.0)); break;
      }
    }
    MemoryBitSink sink;
    auto t = make(true, sink);
    // Symbols left at zero are passed too, so add_stats must ignore a zero count.
    for (uint32_t s = 0; s < 256; ++s) t->add_stats(s, counts[s]);
    ASSERT_GT(t->start_encode(), 0);
    const PlainCodes want = plain_codes(counts);
    for (uint32_t s = 0; s < 256; ++s) {
      if (!counts[s]) continue;
      ASSERT_EQ(t->length(s), want.length[s]) << "case " << iter << " symbol " << s;
      ASSERT_EQ(t->code(s), want.code[s]) << "case " << iter << " symbol " << s;
    }
  }
}

// Counting at once is counting one by one.
TEST(Huffman, AddStatsCountsAtOnce) {
  MemoryBitSink a_sink, b_sink;
  auto a = make(true, a_sink), b = make(true, b_sink);
  const uint32_t counts[] = {5, 0, 9, 1, 1, 30};
  for (uint32_t s = 0; s < 6; ++s) {
    a->add_stats(s * 40, counts[s]);
    for (uint32_t i = 0; i < counts[s]; ++i) b->add_stat(s * 40);
  }
  // Equal size and equal bits, including symbol 40 whose count is 0.
  EXPECT_EQ(a->start_encode(), b->start_encode());
  EXPECT_EQ(bit_string(a_sink), bit_string(b_sink));
}

// Each C call is paired with the same C++ call in the same order, and both C trees write into one
// file just as both C++ trees write into one sink, so the interleaved output must match byte for
// byte.
TEST(Huffman, CApiWritesThroughTheBitFile) {
  const std::string path = ::testing::TempDir() + "huffman_capi.bin";
  MOXFILE* f = MOXFileCreate(4096, path.c_str());
  ASSERT_NE(f, nullptr);
  HuffTree* v = HuffOpen(HUFF_VALUE_TREE);
  HuffTree* b = HuffOpen(HUFF_BYTE_TREE);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(b, nullptr);
  HuffSetOutput(v, f);
  HuffSetOutput(b, f);
  MemoryBitSink sink;
  auto tv = make(false, sink);
  auto tb = make(true, sink);
  HuffInitStats(v);
  HuffInitStats(b);
  std::mt19937 rng(3);
  std::vector<uint32_t> syms(500);
  for (auto& s : syms) s = rng() % 40 * 257;
  for (uint32_t s : syms) {
    HuffAddStat(v, s);
    HuffAddStat(b, s);
    tv->add_stat(s);
    tb->add_stat(s);
  }
  EXPECT_EQ(HuffStartEncode(v), tv->start_encode());
  EXPECT_EQ(HuffStartEncode(b), tb->start_encode());
  // Recent values are reset only for the value trees, on both sides alike.
  HuffInitLasts(v);
  tv->init_lasts();
  for (uint32_t s : syms) {
    HuffEncode(v, s);
    HuffEncode(b, s);
    tv->encode(s);
    tb->encode(s);
  }
  HuffClose(v);
  HuffClose(b);
  HuffClose(nullptr);
  // The file is closed before it is read back, so all its bits are on disk.
  MOXFileClose(f);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  EXPECT_EQ(got, sink.bytes());
  // Null trees are harmless.
  EXPECT_EQ(HuffStartEncode(nullptr), -1);
  HuffAddStat(nullptr, 1);
}
