// What the plane writer reports per element: the bits spent on each kind of value (trees, refill
// counts, values) and the number of values the decoder takes. Block bit fields that are no bundle
// values belong to no element, so element bits plus those fields make up the whole plane.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "quab/common/quab_bundles.hpp"
#include "quab/common/quab_tables.hpp"
#include "quab/encode/bitstream/quab_bitwriter.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"

namespace mox {
namespace {

// Bits a block writes outside the bundles: scan index and run flags, coefficient planes and
// quantiser, residue limit and residue bits.
uint64_t FieldBits(const QuabBlockCoding& b, int type) {
  QuabBitWriter w;
  switch (type) {
    case 3: return 4 + b.run_count;
    case 4: {
      int16_t decoded[64];
      EXPECT_TRUE(QuabWriteResidue(w, b.residue, b.limit, decoded));
      return 7 + w.bit_count();
    }
    case 5:
    case 7:
      EXPECT_TRUE(QuabWriteCoefficients(w, b.coef));
      return 4 + w.bit_count();
    default: return 0;
  }
}

uint32_t Colours(const QuabBlockCoding& b, int type) {
  switch (type) {
    case 3: {
      uint32_t n = 0;
      int i = 0;
      for (int s = 0; s < b.run_count; ++s) {
        n += b.runs[s].repeat ? 1 : b.runs[s].length;
        i += b.runs[s].length;
      }
      return n + (i == 63);
    }
    case 6: return 1;
    case 8: return 2;
    case 9: return 64;
    default: return 0;
  }
}

struct Expected {
  uint64_t field_bits = 0;
  QuabElementStats stats;  // values only
};

// Walks the blocks in decoding order the way the decoder reads them.
Expected Walk(const std::vector<QuabBlockCoding>& blocks, uint32_t width, uint32_t height) {
  Expected e;
  uint32_t* v = e.stats.values;
  const uint32_t cols = width / 8;
  std::vector<bool> covered(cols + 1, false), next(cols + 1, false);
  for (uint32_t r = 0; r < height / 8; ++r) {
    const bool odd = r & 1;
    for (uint32_t c = 0; c < cols; ++c) {
      const QuabBlockCoding& b = blocks[r * cols + c];
      ++v[kQuabElemBlockType];
      if (odd && covered[c]) {
        ++c;
        continue;
      }
      int type = b.type;
      if (type == 1) {
        ++c;
        if (odd) continue;
        next[c - 1] = true;
        ++v[kQuabElemSubType];
        type = b.sub_type;
      }
      if (type == 2 || type == 4 || type == 7) ++v[kQuabElemMotion];
      if (type == 5) ++v[kQuabElemIntraDc];
      if (type == 7) ++v[kQuabElemInterDc];
      if (type == 8) v[kQuabElemPattern] += 8;
      if (type == 3) v[kQuabElemRun] += b.run_count;
      v[kQuabElemColour] += Colours(b, type);
      e.field_bits += FieldBits(b, type);
    }
    if (odd) {
      covered.assign(cols + 1, false);
    } else {
      covered = next;
      next.assign(cols + 1, false);
    }
  }
  return e;
}

TEST(QuabWriterStats, ElementBitsAndBlockFieldsMakeUpTheWholePlane) {
  std::mt19937 rng(11);
  const struct {
    uint32_t width, height;
    test::RandomPlaneOptions opt;
  } cases[] = {
      {48, 32, {}},
      {96, 48, {false, true, false, 2}},
      {40, 24, {true, false, true, 10}},
      {176, 144, {}},
  };
  for (const auto& c : cases) {
    for (int iter = 0; iter < 8; ++iter) {
      const auto blocks = test::RandomCodings(rng, c.width, c.height, c.opt);
      const QuabWriteResult w = QuabWritePlane({c.width, c.height, c.opt.old_colours, blocks});
      ASSERT_TRUE(w.ok) << w.error;
      const Expected e = Walk(blocks, c.width, c.height);
      uint64_t sum = e.field_bits;
      for (int k = 0; k < kQuabElements; ++k) {
        sum += w.stats.bits[k];
        EXPECT_EQ(w.stats.values[k], e.stats.values[k]) << c.width << "x" << c.height << " element " << k;
      }
      EXPECT_EQ(sum, w.bits) << c.width << "x" << c.height << " iteration " << iter;
    }
  }
}

// The cheapest tree for the given symbol counts, as the writer picks it: description plus data.
uint64_t TreeBits(std::initializer_list<std::pair<int, uint32_t>> symbols) {
  uint32_t counts[16] = {};
  for (auto [value, n] : symbols) counts[value] += n;
  return QuabChooseTree(counts).bits;
}

int LengthBits(int bundle, uint32_t width) { return QuabLengthFieldBits(QuabLengthBase(bundle, width)); }

TEST(QuabWriterStats, PlaneOfFillsSpendsOnlyOnTypesAndColours) {
  // Three fills in one row: types in the one-value form (flag + 4 bits), colours listed one by one
  // (flag, then high nibble under the running context and low nibble for each).
  std::vector<QuabBlockCoding> blocks(3);
  const uint8_t colours[3] = {0xA5, 0xA7, 0x15};
  for (int i = 0; i < 3; ++i) {
    blocks[i].type = 6;
    blocks[i].colour[0] = colours[i];
  }
  const QuabWriteResult w = QuabWritePlane({24, 8, false, blocks});
  ASSERT_TRUE(w.ok) << w.error;
  const QuabElementStats& s = w.stats;
  EXPECT_EQ(s.values[kQuabElemBlockType], 3u);
  EXPECT_EQ(s.values[kQuabElemColour], 3u);
  for (int k : {kQuabElemSubType, kQuabElemPattern, kQuabElemMotion, kQuabElemIntraDc, kQuabElemInterDc, kQuabElemRun})
    EXPECT_EQ(s.values[k], 0u) << k;

  EXPECT_EQ(s.bits[kQuabElemBlockType], TreeBits({}) + LengthBits(kTypes, 24) + 1 + 4);
  // Context 0 codes 0xA, context 0xA codes 0xA then 0x1; the low-nibble tree codes 5, 7, 5.
  uint64_t colour_trees = TreeBits({{0xA, 1}}) + TreeBits({{0xA, 1}, {0x1, 1}}) + TreeBits({{5, 2}, {7, 1}});
  colour_trees += 14 * TreeBits({});
  EXPECT_EQ(s.bits[kQuabElemColour], colour_trees + LengthBits(kColours, 24) + 1);
  // Empty bundles: their tree (when they have one) and one zero count each.
  EXPECT_EQ(s.bits[kQuabElemSubType], TreeBits({}) + LengthBits(kSubTypes, 24));
  EXPECT_EQ(s.bits[kQuabElemMotion], 2 * TreeBits({}) + LengthBits(kXOff, 24) + LengthBits(kYOff, 24));
  EXPECT_EQ(s.bits[kQuabElemIntraDc], uint64_t(LengthBits(kIntraDc, 24)));
  uint64_t total = 0;
  for (uint64_t b : s.bits) total += b;
  EXPECT_EQ(total, w.bits);
}

TEST(QuabWriterStats, ScaledAreasCountTheTypeValuesOfTheirCoveredOddRowBlocks) {
  // 32x16: a scaled fill over columns 0-1 of both rows, fills elsewhere. Row 0 takes three type
  // values (scaled, fill, fill), row 1 three (the scaled value for the covered pair, fill, fill).
  std::vector<QuabBlockCoding> blocks(8);
  for (auto& b : blocks) {
    b.type = 6;
    b.colour[0] = 40;
  }
  blocks[0].type = 1;
  blocks[0].sub_type = 6;
  const QuabWriteResult w = QuabWritePlane({32, 16, false, blocks});
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.stats.values[kQuabElemBlockType], 6u);
  EXPECT_EQ(w.stats.values[kQuabElemSubType], 1u);
  EXPECT_EQ(w.stats.values[kQuabElemColour], 5u);
}

}  // namespace
}  // namespace mox
