// Hand-made planes pinning the stream's edge cases, the limits a hostile stream may break, and
// where a plane ends.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "quab/common/quab_tables.hpp"
#include "quab/decode/video/quab_video.hpp"
#include "quab/encode/bitstream/quab_bitwriter.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"

namespace mox {
namespace {

enum { kTypes, kSubTypes, kColours, kPatterns, kXOff, kYOff, kIntraDc, kInterDc, kRuns };

int LenBits(int bundle, uint32_t width) {
  const uint32_t blocks = width / 8;
  const uint32_t base[] = {blocks, width / 16, 64 * blocks, 8 * blocks, blocks, blocks, blocks, blocks, 48 * blocks};
  return QuabLengthFieldBits(base[bundle]);
}

// The 23 trees of a plane; all code 0 unless given (types tree, patterns tree).
void Trees(QuabBitWriter& w, const QuabTreeChoice* types = nullptr, const QuabTreeChoice* patterns = nullptr) {
  QuabTreeChoice zero;
  std::iota(zero.perm, zero.perm + 16, 0);
  QuabWriteTree(w, types ? *types : zero);
  for (int i = 0; i < 18; ++i) QuabWriteTree(w, zero);  // sub-types, 16 contexts, colours
  QuabWriteTree(w, patterns ? *patterns : zero);
  for (int i = 0; i < 3; ++i) QuabWriteTree(w, zero);  // offsets, runs
}

void Count(QuabBitWriter& w, int bundle, uint32_t width, uint32_t n) { w.Put(n, LenBits(bundle, width)); }

struct Decoded {
  std::vector<uint8_t> dst, mask;
  QuabPlaneResult r;
};

Decoded Decode(const std::vector<uint8_t>& data, uint32_t width, uint32_t height, uint32_t flags = 0,
               const std::vector<uint8_t>* prev = nullptr, uint32_t work_width = 0) {
  Decoded d;
  d.dst.assign(size_t{width} * height, 0);
  d.mask.assign(size_t{(width + 15) / 16} * ((height + 15) / 16), 0);
  auto work = QuabVideoWork::Create(work_width ? work_width : width);
  QuabPlaneArgs a;
  a.dst = d.dst;
  if (prev) a.prev = *prev;
  a.width = width;
  a.height = height;
  a.pitch = width;
  a.data = data;
  a.mask = d.mask;
  a.mask_pitch = (width + 15) / 16;
  a.handle_flags = flags;
  d.r = QuabDecodePlane(a, *work);
  return d;
}

std::vector<uint8_t> Words(QuabBitWriter& w) { return w.TakeWords(); }

TEST(QuabPlane, TreeCodeZeroCostsFourBitsAndReadsPlainNibbles) {
  QuabBitWriter w;
  Trees(w);  // 23 x 4 bits
  Count(w, kTypes, 8, 1);
  w.Put(1, 1);  // repeat form
  w.Put(6, 4);  // fill
  Count(w, kSubTypes, 8, 0);
  Count(w, kColours, 8, 1);
  w.Put(0, 1);
  w.Put(0xA, 4);  // high nibble, context tree 0 (code 0)
  w.Put(0x5, 4);  // low nibble
  for (int b : {kPatterns, kXOff, kYOff, kIntraDc, kInterDc, kRuns}) Count(w, b, 8, 0);
  EXPECT_EQ(w.bit_count(), 92u + 15 + 9 + 19 + 60);
  const Decoded d = Decode(Words(w), 8, 8);
  EXPECT_FALSE(d.r.damaged);
  EXPECT_EQ(d.r.end, 28u);  // 195 bits: seven words
  for (uint8_t s : d.dst) ASSERT_EQ(s, 0xA5);
  EXPECT_EQ(d.mask[0], 1);
}

TEST(QuabPlane, ExplicitTreeListsEightValuesAndTheRestFollowInIncreasingOrder) {
  QuabTreeChoice t;
  t.code = 1;
  const uint8_t perm[16] = {9, 8, 7, 6, 5, 4, 3, 2, 0, 1, 10, 11, 12, 13, 14, 15};
  std::copy(perm, perm + 16, t.perm);
  EXPECT_EQ(QuabTreeDescriptionBits(perm), 4 + 1 + 3 + 32);
  QuabBitWriter w;
  Trees(w, &t);
  Count(w, kTypes, 16, 2);
  w.Put(0, 1);
  w.Put(0b00101, 5);  // code 1 index 3 ("10100" in stream order) = value 6, fill
  w.Put(0b01111, 5);  // index 8 ("11110") = value 0, the first value not listed: skip
  Count(w, kSubTypes, 16, 0);
  Count(w, kColours, 16, 1);
  w.Put(1, 1);
  w.Put(0x4, 4);
  w.Put(0x2, 4);
  for (int b : {kPatterns, kXOff, kYOff, kIntraDc, kInterDc, kRuns}) Count(w, b, 16, 0);
  std::vector<uint8_t> prev(16 * 8, 0x33);
  const Decoded d = Decode(Words(w), 16, 8, 0, &prev);
  ASSERT_FALSE(d.r.damaged);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(d.dst[y * 16 + x], x < 8 ? 0x42 : 0x33);
}

TEST(QuabPlane, EveryTreeDescriptionFormReadsBackAsWritten) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 60; ++iter) {
    QuabTreeChoice t;
    t.code = 1 + iter % 15;
    std::iota(t.perm, t.perm + 16, 0);
    const int block = iter % 4 == 3 ? 16 : 2 << (iter % 4);  // merge depths 0..3
    for (int g = 0; g < 16; g += block) std::shuffle(t.perm + g, t.perm + g + block, rng);
    if (iter % 5 == 0) std::sort(t.perm + 1 + iter % 7, t.perm + 16);  // explicit lists
    QuabBitWriter w;
    Trees(w, nullptr, &t);
    Count(w, kTypes, 8, 1);
    w.Put(1, 1);
    w.Put(8, 4);  // pattern block
    Count(w, kSubTypes, 8, 0);
    Count(w, kColours, 8, 2);
    w.Put(0, 1);
    w.Put(0x0, 8);
    w.Put(0xFF, 8);
    Count(w, kPatterns, 8, 8);
    const QuabCode& code = kQuabCodes[t.code];
    for (int k = 0; k < 16; ++k) w.Put(code.bits[k], code.length[k]);  // symbol indexes 0..15
    for (int b : {kXOff, kYOff, kIntraDc, kInterDc, kRuns}) Count(w, b, 8, 0);
    const Decoded d = Decode(Words(w), 8, 8);
    ASSERT_FALSE(d.r.damaged) << iter;
    for (int r = 0; r < 8; ++r) {
      const int bits = t.perm[2 * r] | t.perm[2 * r + 1] << 4;
      for (int c = 0; c < 8; ++c) ASSERT_EQ(d.dst[r * 8 + c], (bits >> c) & 1 ? 0xFF : 0x00) << iter;
    }
  }
}

TEST(QuabPlane, RepeatCodeRightAfterARefillRepeatsSkip) {
  QuabBitWriter w;
  Trees(w);
  Count(w, kTypes, 32, 4);
  w.Put(0, 1);
  w.Put(12, 4);  // four times the last value, which starts at 0
  for (int b : {kSubTypes, kColours, kPatterns, kXOff, kYOff, kIntraDc, kInterDc, kRuns}) Count(w, b, 32, 0);
  std::vector<uint8_t> prev(32 * 8);
  std::iota(prev.begin(), prev.end(), 0);
  const Decoded d = Decode(Words(w), 32, 8, 0, &prev);
  ASSERT_FALSE(d.r.damaged);
  EXPECT_EQ(d.dst, prev);
  for (uint8_t m : d.mask) EXPECT_EQ(m, 0);  // skips mark nothing
}

TEST(QuabPlane, DcGroupOfSizeZeroRepeatsThePreviousValue) {
  // Ten intra DCT blocks: DC 1024 then a group of 8 and a group of 1, both with size 0.
  QuabBitWriter w;
  Trees(w);
  Count(w, kTypes, 80, 10);
  w.Put(1, 1);
  w.Put(5, 4);
  for (int b : {kSubTypes, kColours, kPatterns, kXOff, kYOff}) Count(w, b, 80, 0);
  Count(w, kIntraDc, 80, 10);
  w.Put(1024, 11);
  w.Put(0, 4);
  w.Put(0, 4);
  Count(w, kInterDc, 80, 0);
  Count(w, kRuns, 80, 0);
  for (int i = 0; i < 10; ++i) {
    w.Put(0, 4);  // no bit planes
    w.Put(0, 4);  // quantiser 0
  }
  const Decoded d = Decode(Words(w), 80, 8);
  ASSERT_FALSE(d.r.damaged);
  for (uint8_t s : d.dst) ASSERT_EQ(s, 128);
}

std::vector<QuabBlockCoding> Fills(std::initializer_list<int> colours) {
  std::vector<QuabBlockCoding> v;
  for (int c : colours) {
    QuabBlockCoding b;
    b.type = 6;
    b.colour[0] = static_cast<uint8_t>(c);
    v.push_back(b);
  }
  return v;
}

TEST(QuabPlane, OldVersionsReadColoursAsSignAndMagnitude) {
  const auto blocks = Fills({0x80, 0x00, 0x81, 0xFF, 0x01, 0x7F});
  const QuabWriteResult plain = QuabWritePlane({48, 8, false, blocks});
  ASSERT_TRUE(plain.ok);
  const uint8_t old_expect[] = {128, 128, 127, 1, 129, 255};
  const uint8_t new_expect[] = {0x80, 0x00, 0x81, 0xFF, 0x01, 0x7F};
  const Decoded old_d = Decode(plain.bytes, 48, 8, kQuabHandleOldVersion);
  const Decoded new_d = Decode(plain.bytes, 48, 8, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(old_d.dst[i * 8], old_expect[i]) << i;
    EXPECT_EQ(new_d.dst[i * 8], new_expect[i]) << i;
  }
  // The writer codes stored colours for old versions; 0 has no sign-and-magnitude form.
  const auto stored = Fills({128, 127, 1, 255, 200});
  const QuabWriteResult old_w = QuabWritePlane({40, 8, true, stored});
  ASSERT_TRUE(old_w.ok);
  const Decoded back = Decode(old_w.bytes, 40, 8, kQuabHandleOldVersion);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back.dst[i * 8], stored[i].colour[0]);
  EXPECT_FALSE(QuabWritePlane({8, 8, true, Fills({0})}).ok);
}

TEST(QuabPlane, IntraSamplesWrapToZeroAt256) {
  std::vector<QuabBlockCoding> v(2);
  v[0].type = v[1].type = 5;
  v[0].coef[0] = 2044;  // 255
  v[1].coef[0] = 2045;  // 256 -> 0
  const QuabWriteResult w = QuabWritePlane({16, 8, false, v});
  ASSERT_TRUE(w.ok);
  const Decoded d = Decode(w.bytes, 16, 8);
  EXPECT_EQ(d.dst[0], 255);
  EXPECT_EQ(d.dst[8], 0);
}

TEST(QuabPlane, ScaledBlocksCoverTwoColumnsAndOnOddRowsDecodeNothing) {
  std::vector<QuabBlockCoding> v(8);
  v[0].type = 1;
  v[0].sub_type = 6;
  v[0].colour[0] = 7;
  v[2].type = v[3].type = 6;
  v[2].colour[0] = v[3].colour[0] = 9;
  v[6].type = 1;  // odd row, not below a scaled block: codes nothing, skips column 3
  v[7].type = 6;  // never read
  v[7].colour[0] = 99;
  const QuabWriteResult w = QuabWritePlane({32, 16, false, v});
  ASSERT_TRUE(w.ok) << w.error;
  const Decoded d = Decode(w.bytes, 32, 16);
  ASSERT_FALSE(d.r.damaged);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const int expect = x < 16 ? 7 : (y < 8 ? 9 : 0);
      ASSERT_EQ(d.dst[y * 32 + x], expect) << x << "," << y;
    }
  EXPECT_EQ(d.mask[0], 1);
  EXPECT_EQ(d.mask[1], 1);
}

TEST(QuabPlane, TypesTenToFifteenAndEmptySubTypesLeaveTheDestinationAlone) {
  // The destination starts zeroed; the previous picture must not leak in.
  // Row 0 mixes 10 and 11; rows 1 and 3 hold one value of 12-15 each (only a refill of equal
  // values can carry those); row 2 holds scaled blocks whose sub-types code nothing.
  std::vector<QuabBlockCoding> v(6 * 4);
  for (int i = 0; i < 6; ++i) {
    v[i].type = static_cast<uint8_t>(10 + (i * 7 % 3 == 1));
    v[6 + i].type = 13;
  }
  const uint8_t subs[3] = {4, 7, 10};
  for (int i = 0; i < 3; ++i) {
    v[12 + 2 * i].type = 1;
    v[12 + 2 * i].sub_type = subs[i];
  }
  const QuabWriteResult w = QuabWritePlane({48, 32, false, v});
  ASSERT_TRUE(w.ok) << w.error;
  std::vector<uint8_t> prev(48 * 32, 0x55);
  const Decoded d = Decode(w.bytes, 48, 32, 0, &prev);
  ASSERT_FALSE(d.r.damaged);
  for (uint8_t s : d.dst) ASSERT_EQ(s, 0);
  for (uint8_t m : d.mask) EXPECT_EQ(m, 0);
}

TEST(QuabPlane, EndIsTheWordAfterTheLastBitTakenNotAfterWordsOnlyPeekedAt) {
  // Two rows of one fill block each: the plane's last action is the table lookup of the second
  // row's colour, which peeks 7 bits. The unused offset trees are described at lengths that make
  // the plane exactly 256 bits, so that peek looks 3 bits into the following word.
  QuabBitWriter w;
  QuabTreeChoice zero;
  std::iota(zero.perm, zero.perm + 16, 0);
  for (int i = 0; i < 20; ++i) QuabWriteTree(w, zero);  // types .. patterns
  w.Put(1, 4);  // X offsets: code 1, merge form, depth 0, identity: 8 zero bits (15 bits)
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(0, 8);
  w.Put(1, 4);  // Y offsets: code 1, explicit list of three values (20 bits)
  w.Put(1, 1);
  w.Put(2, 3);
  for (int v = 0; v < 3; ++v) w.Put(static_cast<uint32_t>(v), 4);
  QuabWriteTree(w, zero);  // runs
  for (int row = 0; row < 2; ++row) {
    Count(w, kTypes, 8, 1);
    w.Put(1, 1);
    w.Put(6, 4);
    if (row == 0) Count(w, kSubTypes, 8, 0);
    Count(w, kColours, 8, 1);
    w.Put(0, 1);
    const uint32_t colour = row ? 0xC3 : 0x3C;
    w.Put(colour >> 4, 4);  // high nibble first, then the low one
    w.Put(colour & 15, 4);
    if (row == 0)
      for (int b : {kPatterns, kXOff, kYOff, kIntraDc, kInterDc, kRuns}) Count(w, b, 8, 0);
  }
  ASSERT_EQ(w.bit_count(), 256u);
  std::vector<uint8_t> data = w.TakeWords();
  data.resize(data.size() + 8, 0xFF);  // the next plane's words
  const Decoded d = Decode(data, 8, 16);
  ASSERT_FALSE(d.r.damaged);
  EXPECT_EQ(d.dst[0], 0x3C);
  EXPECT_EQ(d.dst[8 * 8], 0xC3);
  EXPECT_EQ(d.r.end, 32u);
}

TEST(QuabPlane, ResidueWithLimitZeroEndsAfterItsFirstChange) {
  // Residue 5 at coded index 0 and 3 at index 1: steps 4, 2, 1. Limit 0 stops right after the
  // first change (+4 at index 0), in the middle of the first pass.
  QuabBlockCoding b;
  b.type = 4;
  b.residue[0] = 5;
  b.residue[1] = 3;
  b.limit = 0;
  QuabBlockCoding full = b;
  full.limit = 127;
  QuabBlockCoding motion;
  motion.type = 2;
  QuabBlockCoding flat;
  flat.type = 7;  // inter DCT whose correction is all 0: the same as a motion block
  const std::vector<QuabBlockCoding> v = {b, full, motion, flat};
  const QuabWriteResult w = QuabWritePlane({32, 8, false, v});
  ASSERT_TRUE(w.ok) << w.error;
  std::vector<uint8_t> prev(32 * 8);
  for (size_t i = 0; i < prev.size(); ++i) prev[i] = static_cast<uint8_t>(10 + i % 32);
  const Decoded d = Decode(w.bytes, 32, 8, 0, &prev);
  ASSERT_FALSE(d.r.damaged);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x) {
      int expect = prev[y * 32 + x];
      if (y == 0 && x == 0) expect += 4;   // first change only
      if (y == 0 && x == 8) expect += 5;   // the whole residue
      if (y == 0 && x == 9) expect += 3;   // coded index 1 is position 1
      ASSERT_EQ(d.dst[y * 32 + x], expect) << x << "," << y;
    }
}

TEST(QuabPlane, RepeatFormsAndRunsOfEqualTypesOfEveryLengthRoundTrip) {
  std::vector<uint8_t> prev(72 * 8 * 24);
  for (size_t i = 0; i < prev.size(); ++i) prev[i] = static_cast<uint8_t>(i * 7);
  for (uint32_t n = 1; n <= 72; ++n) {
    // A fill, then n - 1 skips (plain value, then a pending count of equal values), and rows
    // whose values are all equal (the one-bit repeat forms of every bundle that has one).
    std::vector<QuabBlockCoding> v(size_t{n} * 3);
    v[0].type = 6;
    v[0].colour[0] = 77;
    for (uint32_t c = 0; c < n; ++c) {
      QuabBlockCoding& run = v[n + c];
      run.type = 3;
      run.scan = 5;
      std::fill(run.colour, run.colour + 64, static_cast<uint8_t>(200));
      run.run_count = 4;
      for (int i = 0; i < 4; ++i) run.runs[i] = {true, 16};
      QuabBlockCoding& mv = v[2 * size_t{n} + c];
      mv.type = 2;
      mv.dx = -3;
      mv.dy = 0;
    }
    v[2 * n].dx = 0;  // the first column has nothing to its left
    if (n > 1) v[2 * n + 1].dx = 0;
    for (uint32_t c = 2; c < n; ++c) v[2 * n + c].dx = -3;
    const QuabPlaneCoding coding{8 * n, 24, false, v};
    const QuabWriteResult w = QuabWritePlane(coding);
    ASSERT_TRUE(w.ok) << w.error;
    std::vector<uint8_t> p(prev.begin(), prev.begin() + 8 * n * 24);
    const Decoded d = Decode(w.bytes, 8 * n, 24, 0, &p);
    ASSERT_FALSE(d.r.damaged) << n;
    test::ModelPlane mp{8 * n, 24, 8 * n, p}, expect{8 * n, 24, 8 * n, std::vector<uint8_t>(p.size(), 0)};
    test::ModelDecode(coding, mp, expect);
    ASSERT_EQ(d.dst, expect.samples) << n;
  }
}

// ---- hostile streams ----

std::vector<uint8_t> RunPastTheBlock() {
  QuabBitWriter w;
  Trees(w);
  Count(w, kTypes, 8, 1);
  w.Put(1, 1);
  w.Put(3, 4);
  Count(w, kSubTypes, 8, 0);
  Count(w, kColours, 8, 8);
  w.Put(1, 1);
  w.Put(0x11, 8);
  Count(w, kPatterns, 8, 0);
  for (int b : {kXOff, kYOff, kIntraDc, kInterDc}) Count(w, b, 8, 0);
  Count(w, kRuns, 8, 8);
  w.Put(0, 1);
  for (int i = 0; i < 7; ++i) w.Put(7, 4);  // seven runs of 8 reach 56
  w.Put(15, 4);                             // then 16: past 64
  w.Put(0, 4);                              // scan 0
  for (int i = 0; i < 8; ++i) w.Put(1, 1);
  return w.TakeWords();
}

// One refill of `types_count` equal block types; with `motion`, one offset pair (offset, offset).
std::vector<uint8_t> SimplePlane(uint32_t width, uint32_t types_count, uint32_t type, bool motion = false,
                                 int offset = 0) {
  QuabBitWriter w;
  Trees(w);
  Count(w, kTypes, width, types_count);
  w.Put(1, 1);
  w.Put(type, 4);
  Count(w, kSubTypes, width, 0);
  Count(w, kColours, width, 0);
  Count(w, kPatterns, width, 0);
  for (int b : {kXOff, kYOff}) {
    Count(w, b, width, motion ? 1 : 0);
    if (motion) {
      w.Put(1, 1);
      w.Put(static_cast<uint32_t>(std::abs(offset)), 4);
      if (offset) w.Put(offset < 0, 1);
    }
  }
  for (int b : {kIntraDc, kInterDc, kRuns}) Count(w, b, width, 0);
  return w.TakeWords();
}

TEST(QuabPlane, StreamsBreakingTheLimitsStopThePlaneAsDamaged) {
  std::vector<uint8_t> prev(16 * 8, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t width;
    bool with_prev;
  };
  QuabBitWriter over;
  Trees(over);
  Count(over, kTypes, 8, 1000);  // capacity 516
  QuabBitWriter repeat;
  Trees(repeat);
  Count(repeat, kTypes, 16, 2);
  repeat.Put(0, 1);
  repeat.Put(13, 4);  // 8 repeats in a refill of 2
  const Case cases[] = {
      {"refill count beyond capacity", over.TakeWords(), 8, false},
      {"repeat code beyond the refill", repeat.TakeWords(), 16, false},
      {"run beyond the block", RunPastTheBlock(), 8, false},
      {"value from an empty bundle", SimplePlane(16, 1, 0), 16, true},
      {"displaced block outside the previous plane", SimplePlane(8, 1, 2, true, -1), 8, true},
      {"skip without a previous picture", SimplePlane(8, 1, 0), 8, false},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.data, c.width, 8, 0, c.with_prev ? &prev : nullptr);
    EXPECT_TRUE(d.r.damaged) << c.what;
    EXPECT_LE(d.r.end, c.data.size()) << c.what;
  }
  // The same planes within the limits decode cleanly.
  EXPECT_FALSE(Decode(SimplePlane(16, 2, 0), 16, 8, 0, &prev).r.damaged);
  EXPECT_FALSE(Decode(SimplePlane(8, 1, 2, true, 0), 8, 8, 0, &prev).r.damaged);
}

TEST(QuabPlane, TruncatedAndCorruptedPlanesNeverReachOutsideTheirBuffers) {
  std::mt19937 rng(5);
  test::RandomPlaneOptions opt;
  const auto codings = test::RandomCodings(rng, 48, 32, opt);
  const QuabWriteResult w = QuabWritePlane({48, 32, false, codings});
  ASSERT_TRUE(w.ok);
  std::vector<uint8_t> prev(48 * 32, 9);
  const Decoded cut = Decode(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + w.bytes.size() / 2), 48, 32,
                             0, &prev);
  EXPECT_TRUE(cut.r.damaged);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bad = w.bytes;
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    bad.resize(rng() % (bad.size() + 1));
    const Decoded d = Decode(bad, 48, 32, 0, &prev);
    EXPECT_LE(d.r.end, bad.size());
  }
}

TEST(QuabPlane, AllRefillCountsZeroDecodeNothingAndTheFirstBlockIsDamage) {
  QuabBitWriter w;
  Trees(w);
  for (int b = kTypes; b <= kRuns; ++b) Count(w, b, 8, 0);
  const Decoded d = Decode(Words(w), 8, 8);
  EXPECT_TRUE(d.r.damaged);
  for (uint8_t s : d.dst) EXPECT_EQ(s, 0);
}

}  // namespace
}  // namespace mox
