// Kivo trees and frame decoding: randomized writer -> decoder round trips in every output layout,
// hand-made streams for the edge cases, and hostile input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "foundation/cpu/cpu.hpp"
#include "kivo/palette/kivo_palette.hpp"
#include "test_util.hpp"

using namespace mox::kivo;
using namespace mox::kivo::testing;
using kt::Bits;
using kt::Opened;

namespace {

// Reference change map from the runs a frame was coded with.
std::vector<uint8_t> expected_map(const std::vector<Run>& runs, uint32_t total, uint8_t fill) {
  std::vector<uint8_t> map(change_map_bytes(total), fill);
  uint32_t g = 0, pos = 0;
  for (const Run& r : runs) {
    if (pos >= total) break;
    const uint32_t e = std::min<uint32_t>(pos + kRunLengths[r.length_index], total);
    if (r.type == kUnchanged) {
      while (g < e / 16) map[g++] = 0;
    } else {
      while (g <= (e - 1) / 16) map[g++] = 1;
    }
    pos = e;
  }
  // The 0 after the last marked position; the decoder clears the rest of the map too.
  while (g < map.size()) map[g++] = 0;
  return map;
}

// A random animation: each frame changes a random part of the previous picture with blocks of
// every kind.
KivoFileSpec random_spec(uint32_t seed) {
  std::mt19937 rng(seed);
  KivoFileSpec desc;
  desc.variant = (rng() & 1) ? Variant::kKvo4 : Variant::kKvo2;
  desc.width = 4 * (1 + rng() % 20);
  desc.height = 4 * (1 + rng() % 12);
  desc.coding_seed = rng() % 3 == 0 ? 0 : rng() | 1;
  desc.ring_frame = (rng() % 4) == 0;
  const int frames = 1 + static_cast<int>(rng() % 5) + (desc.ring_frame ? 1 : 0);
  std::vector<uint8_t> colors(2 + rng() % 40);
  for (auto& c : colors) c = static_cast<uint8_t>(rng());
  std::vector<uint8_t> pic(size_t{desc.width} * desc.height, 0);
  auto col = [&] { return colors[rng() % colors.size()]; };
  for (int f = 0; f < frames; ++f) {
    FrameSpec& fs = desc.frames.emplace_back();
    if (f == 0 || rng() % 3 == 0) fs.palette = random_palette(rng());
    const int change = static_cast<int>(rng() % 4);
    for (uint32_t by = 0; by < desc.height / 4; ++by)
      for (uint32_t bx = 0; bx < desc.width / 4; ++bx) {
        if (f > 0 && static_cast<int>(rng() % 4) >= change + 1) continue;
        const int kind = static_cast<int>(rng() % 5);
        const uint8_t a = col(), b = col(), c = col(), d = col();
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            uint8_t v = a;
            switch (kind) {
              case 0:
                v = a;
                break;
              case 1:
                v = (rng() & 1) ? a : b;
                break;
              case 2:
                v = col();
                break;
              case 3:
                v = (j < 2 ? (i < 2 ? a : b) : (i < 2 ? c : d));
                break;  // double pattern
              case 4:
                v = static_cast<uint8_t>((j / 2) * 4 + i == 0 ? a : (i & 1) ? b : c);
                break;  // half
            }
            pic[size_t{4 * by + j} * desc.width + 4 * bx + i] = v;
          }
      }
    fs.picture = pic;
  }
  return desc;
}

struct Layout {
  const char* name;
  uint8_t bpp;
  bool doubled, interlaced, bottom_up;
};

// Decodes every frame into a buffer of the given layout and checks the pixels against the model.
void verify_layout(const WrittenKivo& file, const Layout& lay, BitReaderKind reader) {
  Opened o(file.bytes);
  const uint32_t w = o.header.width, h = o.header.height;
  const uint32_t out_lines = (lay.doubled || lay.interlaced) ? 2 * h : h;
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(w) * lay.bpp + 8;  // some slack per line
  std::vector<uint8_t> buf(static_cast<size_t>(pitch) * out_lines, 0xEE);
  std::vector<uint8_t> map(change_map_bytes(o.header.block_count()) + 4, 0xAA);
  std::array<uint16_t, 256> colors{};
  OutputTarget t;
  t.buffer = buf;
  t.line_step = (lay.interlaced ? 2 : 1) * pitch;
  t.origin = 0;
  if (lay.bottom_up) {
    t.origin = pitch * (out_lines - 1);
    t.line_step = -t.line_step;
  }
  t.blocks_per_row = w / 4;
  t.block_rows = h / 4;
  t.bytes_per_pixel = lay.bpp;
  t.doubled = lay.doubled;
  t.colors16 = colors.data();
  t.change_map = map;
  // The 8-bit model picture starts at zero; prime the buffer with the model of "before frame 0".
  for (uint32_t y = 0; y < out_lines; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool written = !lay.interlaced || (y % 2 == 0);
      if (!written) continue;
      uint8_t* p = buf.data() + (lay.bottom_up ? out_lines - 1 - y : y) * pitch + x * lay.bpp;
      std::memset(p, 0, lay.bpp);
    }
  for (size_t f = 0; f < o.tables.count(); ++f) {
    const FrameChunks c = o.chunks(f);
    ASSERT_FALSE(c.damaged);
    for (int i = 0; i < 256; ++i) colors[i] = static_cast<uint16_t>(0x1000 + i * 7);
    std::fill(map.begin(), map.end(), 0xAA);
    const FrameResult r = decode_frame_with(reader, c.video, o.trees, o.header.variant, t);
    ASSERT_FALSE(r.damaged) << lay.name << " frame " << f;
    const auto& model = file.pictures[f];
    for (uint32_t y = 0; y < out_lines; ++y) {
      const uint8_t* line = buf.data() + (lay.bottom_up ? out_lines - 1 - y : y) * pitch;
      uint32_t stored = y;
      bool untouched = false;
      if (lay.doubled) stored = y / 2;
      if (lay.interlaced) {
        stored = y / 2;
        untouched = (y % 2) == 1;
      }
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t want = model[size_t{stored} * w + x];
        if (untouched) {
          ASSERT_EQ(line[x * lay.bpp], 0xEE) << lay.name << " interlaced line " << y << " was written";
        } else if (lay.bpp == 1) {
          ASSERT_EQ(line[x], want) << lay.name << " frame " << f << " x " << x << " y " << y;
        } else {
          uint16_t got;
          std::memcpy(&got, line + 2 * x, 2);
          ASSERT_EQ(got, 0x1000 + want * 7) << lay.name << " frame " << f;
        }
      }
      // The slack at the end of each line is never written.
      for (ptrdiff_t x = ptrdiff_t{w} * lay.bpp; x < pitch; ++x) ASSERT_EQ(line[x], 0xEE);
    }
    const auto want_map = expected_map(file.runs[f], o.header.block_count(), 0xAA);
    ASSERT_TRUE(std::equal(want_map.begin(), want_map.end(), map.begin()))
        << lay.name << " change map, frame " << f;
    for (size_t i = want_map.size(); i < map.size(); ++i)
      ASSERT_EQ(map[i], 0xAA) << "written past the change map";
  }
}

const Layout kLayouts[] = {
    {"8-bit", 1, false, false, false},           {"16-bit", 2, false, false, false},
    {"8-bit doubled", 1, true, false, false},    {"16-bit doubled", 2, true, false, false},
    {"8-bit interlaced", 1, false, true, false}, {"16-bit interlaced bottom-up", 2, false, true, true},
    {"8-bit bottom-up", 1, false, false, true},
};

}  // namespace

TEST(KivoVideo, RandomRoundTripsInEveryLayoutAndReader) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    const WrittenKivo file = write_kivo(random_spec(seed));
    for (const Layout& lay : kLayouts) {
      verify_layout(file, lay, BitReaderKind::kWord64);
      verify_layout(file, lay, BitReaderKind::kWord32);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(KivoVideo, ReadersAgreeOnGarbage) {
  // Random trees from a random file, random video bytes: both readers give the same pixels,
  // change map, damage flag and block count.
  std::mt19937 rng(7);
  for (int iter = 0; iter < 200; ++iter) {
    const WrittenKivo file = write_kivo(random_spec(1000 + iter % 20));
    Opened o(file.bytes);
    std::vector<uint8_t> video(rng() % 200);
    for (auto& b : video) b = static_cast<uint8_t>(rng());
    Picture8 a(o.header.width, o.header.height), b(o.header.width, o.header.height);
    const FrameResult ra =
        decode_frame_with(BitReaderKind::kWord64, video, o.trees, o.header.variant, a.target());
    const FrameResult rb =
        decode_frame_with(BitReaderKind::kWord32, video, o.trees, o.header.variant, b.target());
    ASSERT_EQ(ra.damaged, rb.damaged);
    ASSERT_EQ(ra.blocks_done, rb.blocks_done);
    ASSERT_EQ(a.pixels, b.pixels);
    ASSERT_EQ(a.change_map, b.change_map);
  }
}

TEST(KivoVideo, SimdSwitchSelectsReaderWithSameResult) {
  const WrittenKivo file = write_kivo(random_spec(5));
  Opened o(file.bytes);
  Picture8 a(o.header.width, o.header.height), b(o.header.width, o.header.height);
  EXPECT_FALSE(decode_frame(o.chunks(0).video, o.trees, o.header.variant, a.target()).damaged);
  {
    mox::ScopedCpuMask off(0);  // every SIMD level off: the 32-bit reader runs
    EXPECT_FALSE(decode_frame(o.chunks(0).video, o.trees, o.header.variant, b.target()).damaged);
  }
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.pixels, file.pictures[0]);
}

// ---- hand-made streams ----

namespace {

// A file-less decoder setup over hand-made trees.
struct Hand {
  Header h;
  TreeSet trees;
  Hand(uint32_t w, uint32_t hgt, Variant v, const std::array<kt::ShapeP, 4>& shapes,
       const std::array<std::array<uint16_t, 3>, 4>& esc) {
    h = kt::make_header(w, hgt, v, shapes);
    const auto block = kt::tree_block(shapes, esc);
    const Error e = build_trees(block, h, trees);
    if (e != Error::kNone) throw std::runtime_error(error_text(e));
  }
};

constexpr std::array<uint16_t, 3> kNoEsc = {0xFFF0, 0xFFF1, 0xFFF2};
constexpr std::array<uint16_t, 3> kEsc200 = {200, 201, 202};
constexpr std::array<uint16_t, 3> kEsc50 = {50, 60, 50};
uint16_t tcode(BlockType t, uint32_t len, uint8_t color = 0) {
  return static_cast<uint16_t>(t | (run_length_index(len) << 2) | (color << 8));
}

}  // namespace

TEST(KivoVideo, UnchangedRunOf2048LeavesPictureAndMarksNothing) {
  // One type code, unchanged x 2048, as the only leaf: the video data is zero bits long.
  Hand hd(64, 64, Variant::kKvo2, {nullptr, nullptr, nullptr, kt::leaf(tcode(kUnchanged, 2048))},
          {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  Picture8 p(64, 64);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i * 13);
  const auto before = p.pixels;
  std::fill(p.change_map.begin(), p.change_map.end(), 0xAA);
  const std::vector<uint8_t> video(4, 0);  // a frame of size 4
  const FrameResult r = decode_frame(video, hd.trees, hd.h.variant, p.target());
  EXPECT_FALSE(r.damaged);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.blocks_done, 256u);
  EXPECT_EQ(p.pixels, before);
  for (size_t g = 0; g < 16; ++g) EXPECT_EQ(p.change_map[g], 0) << g;
  EXPECT_EQ(p.change_map[16], 0);
}

TEST(KivoVideo, SolidRunOverRowEndContinuesOnNextRow) {
  // 16x8: 4 blocks per row. unchanged 2, solid(9) x 4 (blocks 2..5), unchanged rest.
  auto type = kt::balanced({tcode(kUnchanged, 2), tcode(kSolid, 4, 9), tcode(kUnchanged, 2048), 0x7777});
  Hand hd(16, 8, Variant::kKvo2, {nullptr, nullptr, nullptr, type}, {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  Bits b;
  kt::put_value(b, type, tcode(kUnchanged, 2));
  kt::put_value(b, type, tcode(kSolid, 4, 9));
  kt::put_value(b, type, tcode(kUnchanged, 2048));
  Picture8 p(16, 8);
  const FrameResult r = decode_frame(b.bytes(), hd.trees, hd.h.variant, p.target());
  ASSERT_FALSE(r.damaged);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t block = (y / 4) * 4 + x / 4;
      EXPECT_EQ(p.pixels[y * 16 + x], (block >= 2 && block <= 5) ? 9 : 0) << x << "," << y;
    }
  EXPECT_EQ(p.change_map[0], 1);
  EXPECT_EQ(p.change_map[1], 0);
}

TEST(KivoVideo, TwoColorMasksZeroAndAllOnes) {
  auto type = kt::leaf(tcode(kTwoColor, 2));
  auto colors = kt::leaf(0x3412);  // low 0x12, high 0x34
  auto masks = kt::balanced({0x0000, 0xFFFF});
  Hand hd(8, 4, Variant::kKvo2, {masks, colors, nullptr, type}, {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  Bits b;
  kt::put_value(b, masks, 0x0000);  // colours take 0 bits (one leaf)
  kt::put_value(b, masks, 0xFFFF);
  Picture8 p(8, 4);
  ASSERT_FALSE(decode_frame(b.bytes(), hd.trees, hd.h.variant, p.target()).damaged);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(p.pixels[y * 8 + x], x < 4 ? 0x12 : 0x34);
}

TEST(KivoVideo, PictureOf8x4HasTwoBlocksInOneRow) {
  KivoFileSpec desc;
  desc.width = 8;
  desc.height = 4;
  std::vector<uint8_t> pic(32);
  for (size_t i = 0; i < 32; ++i) pic[i] = static_cast<uint8_t>(i);
  desc.frames.emplace_back().picture = pic;
  const WrittenKivo file = write_kivo(desc);
  Opened o(file.bytes);
  EXPECT_EQ(o.header.blocks_per_row(), 2u);
  EXPECT_EQ(o.header.block_rows(), 1u);
  Picture8 p(8, 4);
  const FrameResult r = decode_frame(o.chunks(0).video, o.trees, o.header.variant, p.target());
  EXPECT_EQ(r.blocks_done, 2u);
  EXPECT_EQ(p.pixels, pic);
}

// KVO4 full-block modes: bit 1 = double; bits 0,1 = half; bits 0,0 = normal, read once per run.
// Reading two mode bits for "double" would shift every value of the run by one bit.
TEST(KivoVideo, Kvo4FullBlockModesReadOncePerRun) {
  auto type = kt::balanced({tcode(kFullBlock, 2), tcode(kFullBlock, 1), tcode(kUnchanged, 2048), 0x7777});
  auto full = kt::balanced({0x0201, 0x0403, 0x0605, 0x0807});
  Hand hd(12, 8, Variant::kKvo4, {nullptr, nullptr, full, type}, {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  Bits b;
  // Blocks 0,1: double run of 2 (a, b per block).
  kt::put_value(b, type, tcode(kFullBlock, 2));
  b.put(1, 1);
  for (uint16_t v : {0x0201, 0x0403, 0x0605, 0x0807}) kt::put_value(b, full, v);
  // Block 2: half (bits 0, 1): a0, b0, a2, b2.
  kt::put_value(b, type, tcode(kFullBlock, 1));
  b.put(0, 1).put(1, 1);
  for (uint16_t v : {0x0201, 0x0403, 0x0605, 0x0807}) kt::put_value(b, full, v);
  // Block 3 (second block row, first block): normal (bits 0, 0): 8 values.
  kt::put_value(b, type, tcode(kFullBlock, 1));
  b.put(0, 2);
  for (int j = 0; j < 4; ++j) {
    kt::put_value(b, full, 0x0807);  // a: right pair
    kt::put_value(b, full, 0x0201);  // b: left pair
  }
  kt::put_value(b, type, tcode(kUnchanged, 2048));
  Picture8 p(12, 8);
  const FrameResult r = decode_frame(b.bytes(), hd.trees, hd.h.variant, p.target());
  ASSERT_FALSE(r.damaged);
  auto at = [&](uint32_t x, uint32_t y) { return p.pixels[y * 12 + x]; };
  const uint8_t normal_row[4] = {1, 2, 7, 8};
  // Block 0, double: rows 0-1 = 1 1 2 2, rows 2-3 = 3 3 4 4.
  const uint8_t dbl0[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
  const uint8_t dbl1[4][4] = {{5, 5, 6, 6}, {5, 5, 6, 6}, {7, 7, 8, 8}, {7, 7, 8, 8}};
  // Block 2, half: row 0 = b0 lo, b0 hi, a0 lo, a0 hi = 3 4 1 2; row 2 = 7 8 5 6; rows repeat.
  const uint8_t half[4][4] = {{3, 4, 1, 2}, {3, 4, 1, 2}, {7, 8, 5, 6}, {7, 8, 5, 6}};
  for (uint32_t j = 0; j < 4; ++j)
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(at(i, j), dbl0[j][i]);
      EXPECT_EQ(at(4 + i, j), dbl1[j][i]);
      EXPECT_EQ(at(8 + i, j), half[j][i]);
      EXPECT_EQ(at(i, 4 + j), normal_row[i]);
    }
}

TEST(KivoVideo, Kvo2FullBlocksReadNoModeBits) {
  auto type = kt::balanced({tcode(kFullBlock, 1), tcode(kUnchanged, 2048)});
  auto full = kt::balanced({0x0201, 0x0403});
  Hand hd(4, 4, Variant::kKvo2, {nullptr, nullptr, full, type}, {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  Bits b;
  kt::put_value(b, type, tcode(kFullBlock, 1));
  for (int j = 0; j < 4; ++j) {
    kt::put_value(b, full, 0x0403);
    kt::put_value(b, full, 0x0201);
  }
  Picture8 p(4, 4);
  ASSERT_FALSE(decode_frame(b.bytes(), hd.trees, hd.h.variant, p.target()).damaged);
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(std::vector<uint8_t>(p.pixels.begin() + 4 * j, p.pixels.begin() + 4 * j + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Escape leaves and the recently-used cache.
TEST(KivoVideo, EscapeLeafRulesAndCacheOrder) {
  // Escape values 50, 60, 50: a leaf of value 50 is escape 0 (the first match wins), 60 is
  // escape 1. Regular leaves 1, 2.
  auto colors = kt::balanced({1, 2, 50, 60});
  Hand hd(4, 4, Variant::kKvo2, {nullptr, colors, nullptr, kt::leaf(0)}, {kNoEsc, kEsc50, kNoEsc, kNoEsc});
  ValueTree& t = hd.trees.mono_color();
  EXPECT_EQ(t.regular_leaf_count(), 2u);
  t.reset_cache();
  Bits b;
  for (uint16_t v : {1, 2, 60, 50, 50, 2}) kt::put_value(b, colors, v);
  const auto bytes = b.bytes();
  size_t pos = 0;
  auto next = [&] {
    const uint32_t bit = (bytes[pos / 8] >> (pos % 8)) & 1;
    ++pos;
    return bit;
  };
  EXPECT_EQ(t.decode_slow(next), 1);  // cache 1 0 0
  EXPECT_EQ(t.decode_slow(next), 2);  // cache 2 1 0
  // Escape 1 gives last[1] = 1; it becomes last[0] and also stays in last[2].
  EXPECT_EQ(t.decode_slow(next), 1);
  EXPECT_EQ(t.last(0), 1);
  EXPECT_EQ(t.last(1), 2);
  EXPECT_EQ(t.last(2), 1);
  // Escape 0 gives last[0]: the cache does not change.
  EXPECT_EQ(t.decode_slow(next), 1);
  EXPECT_EQ(t.decode_slow(next), 1);
  EXPECT_EQ(t.last(0), 1);
  EXPECT_EQ(t.last(1), 2);
  EXPECT_EQ(t.last(2), 1);
  EXPECT_EQ(t.decode_slow(next), 2);
  EXPECT_EQ(t.last(0), 2);
  EXPECT_EQ(t.last(1), 1);
  EXPECT_EQ(t.last(2), 2);
}

// An escape leaf yields the cached value even when it equals the tree's inner-node marker (here 0:
// no ordinary leaf is 0 and the cache starts at 0), on the table path and on the long-code path.
TEST(KivoVideo, CachedValueEqualToMarkerIsNotTakenForAnInnerNode) {
  std::vector<uint16_t> deep;
  for (uint16_t v = 1; v <= 15; ++v) deep.push_back(v);
  deep.push_back(200);  // escape 0 at depth 15 (longer than the 12-bit table)
  auto map_tree = kt::chain(deep);
  auto colors = kt::balanced({200, 0x0505});  // escape 0 at depth 1 (table path)
  auto type = kt::leaf(tcode(kTwoColor, 1));
  Hand hd(4, 4, Variant::kKvo2, {map_tree, colors, nullptr, type}, {kEsc200, kEsc200, kNoEsc, kNoEsc});
  EXPECT_EQ(hd.trees.mono_map().marker(), 0);
  EXPECT_EQ(hd.trees.mono_color().marker(), 0);
  Bits b;
  kt::put_value(b, colors, 200);    // -> last[0] = 0: colours 0 / 0
  kt::put_value(b, map_tree, 200);  // -> last[0] = 0: mask 0
  for (auto reader : {BitReaderKind::kWord64, BitReaderKind::kWord32}) {
    Picture8 p(4, 4);
    std::fill(p.pixels.begin(), p.pixels.end(), 0x99);
    const FrameResult r = decode_frame_with(reader, b.bytes(), hd.trees, hd.h.variant, p.target());
    ASSERT_FALSE(r.damaged);
    for (uint8_t v : p.pixels) EXPECT_EQ(v, 0);
    EXPECT_EQ(hd.trees.mono_map().last(0), 0);
  }
}

TEST(KivoVideo, InterlacedOutputLeavesOddLinesAlone) {
  KivoFileSpec desc;
  desc.width = 8;
  desc.height = 8;
  desc.interlaced = true;
  desc.frames.emplace_back().picture = std::vector<uint8_t>(64, 5);
  const WrittenKivo file = write_kivo(desc);
  Opened o(file.bytes);
  EXPECT_TRUE(o.header.interlaced());
  EXPECT_EQ(o.header.presented_height(), 16u);
  std::vector<uint8_t> buf(8 * 16, 0xEE);
  std::vector<uint8_t> map(change_map_bytes(4));
  OutputTarget t;
  t.buffer = buf;
  t.line_step = 16;
  t.blocks_per_row = 2;
  t.block_rows = 2;
  t.change_map = map;
  ASSERT_FALSE(decode_frame(o.chunks(0).video, o.trees, o.header.variant, t).damaged);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(buf[y * 8 + x], (y % 2) ? 0xEE : 5) << y;
}

// ---- hostile input ----

TEST(KivoVideo, StreamEndingEarlyStopsAtThatBlock) {
  KivoFileSpec desc;
  desc.width = 64;
  desc.height = 64;
  desc.coding_seed = 3;
  std::vector<uint8_t> pic(64 * 64);
  std::mt19937 rng(3);
  for (auto& v : pic) v = static_cast<uint8_t>(rng() % 50);
  desc.frames.emplace_back().picture = pic;
  const WrittenKivo file = write_kivo(desc);
  Opened o(file.bytes);
  const auto video = o.chunks(0).video;
  uint32_t last_done = 0;
  for (size_t cut = 0; cut < video.size(); cut += 1 + cut / 8) {
    // Copy the cut bytes so that ASan sees any read past them.
    std::vector<uint8_t> part(video.begin(), video.begin() + cut);
    Picture8 p(64, 64);
    std::fill(p.change_map.begin(), p.change_map.end(), 0xAA);
    const FrameResult r = decode_frame(part, o.trees, o.header.variant, p.target());
    if (!r.damaged) {
      // Only zero padding was cut.
      EXPECT_EQ(r.blocks_done, 256u);
      EXPECT_EQ(p.pixels, pic);
      continue;
    }
    EXPECT_LT(r.blocks_done, 256u);
    EXPECT_GE(r.blocks_done, last_done);
    // Groups written up to the stop, nothing of an earlier frame after it.
    for (uint32_t g = 0; g < 17; ++g) {
      const bool reached = r.blocks_done > 16 * g;
      ASSERT_EQ(p.change_map[g], reached ? 1 : 0) << "group " << g << " cut " << cut;
    }
    last_done = r.blocks_done;
    // Blocks before the stop are correct.
    for (uint32_t blk = 0; blk < r.blocks_done; ++blk)
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const size_t at = (blk / 16 * 4 + j) * 64 + blk % 16 * 4 + i;
          ASSERT_EQ(p.pixels[at], pic[at]);
        }
  }
}

TEST(KivoVideo, AbsentTreesAndBadOutputAreDamage) {
  Hand hd(8, 8, Variant::kKvo2, {nullptr, nullptr, nullptr, nullptr}, {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  Picture8 p(8, 8);
  EXPECT_TRUE(decode_frame(std::vector<uint8_t>(8, 0xFF), hd.trees, hd.h.variant, p.target()).damaged);
  // A type tree that asks for two-colour blocks without the trees for them.
  Hand h2(8, 8, Variant::kKvo2, {nullptr, nullptr, nullptr, kt::leaf(tcode(kTwoColor, 4))},
          {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  FrameResult r = decode_frame(std::vector<uint8_t>(8, 0), h2.trees, h2.h.variant, p.target());
  EXPECT_TRUE(r.damaged);
  EXPECT_EQ(r.blocks_done, 0u);
  // Output descriptions that do not fit their buffer are refused before anything is written.
  OutputTarget t = p.target();
  t.buffer = std::span<uint8_t>(p.pixels).first(63);
  EXPECT_TRUE(decode_frame({}, h2.trees, h2.h.variant, t).bad_output);
  t = p.target();
  t.line_step = -8;
  EXPECT_TRUE(decode_frame({}, h2.trees, h2.h.variant, t).bad_output);
  t.origin = 56;
  EXPECT_FALSE(decode_frame({}, hd.trees, hd.h.variant, t).bad_output);
  t = p.target();
  t.change_map = std::span<uint8_t>(p.change_map).first(1);
  EXPECT_TRUE(decode_frame({}, h2.trees, h2.h.variant, t).bad_output);
  t = p.target();
  t.bytes_per_pixel = 2;
  EXPECT_TRUE(decode_frame({}, h2.trees, h2.h.variant, t).bad_output);  // no colour table
}

TEST(KivoVideo, HostileTreeBlocksAreRefused) {
  Header h = kt::make_header(8, 8, Variant::kKvo2, {nullptr, nullptr, nullptr, nullptr});
  TreeSet trees;
  // Four absent trees take four bits.
  EXPECT_EQ(build_trees(std::vector<uint8_t>{0x00}, h, trees), Error::kNone);
  EXPECT_EQ(build_trees({}, h, trees), Error::kBadTree);
  // A tree whose bits run past the block.
  auto shape = kt::balanced({1, 2, 3, 4});
  auto block = kt::tree_block({shape, nullptr, nullptr, nullptr}, {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  h.mono_map_tree_size = 8 * 4 + 8;
  EXPECT_EQ(build_trees(block, h, trees), Error::kNone);
  for (size_t cut = 0; cut + 1 < block.size(); ++cut)
    EXPECT_EQ(build_trees(std::span<const uint8_t>(block).first(cut), h, trees), Error::kBadTree);
  // Node memory smaller than the tree.
  h.mono_map_tree_size = 8 * 4 + 7;
  EXPECT_EQ(build_trees(block, h, trees), Error::kTreeMemoryTooSmall);
  // All-ones: an endless chain of inner nodes runs out of bits instead of recursing.
  std::vector<uint8_t> ones(1 << 16, 0xFF);
  EXPECT_EQ(build_trees(ones, h, trees), Error::kBadTree);
}

// Writes the seed files of the frame-decoding fuzz target into $KIVO_CORPUS_DIR (run by hand with
// --gtest_also_run_disabled_tests).
TEST(KivoVideo, DISABLED_WriteFuzzCorpus) {
  const char* dir = std::getenv("KIVO_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  for (uint32_t seed : {3u, 8u, 21u, 34u, 55u}) {
    KivoFileSpec desc = random_spec(seed);
    desc.width = std::min<uint32_t>(desc.width, 32);
    desc.height = std::min<uint32_t>(desc.height, 24);
    for (auto& f : desc.frames) {
      std::vector<uint8_t> pic(size_t{desc.width} * desc.height);
      for (size_t i = 0; i < pic.size(); ++i) pic[i] = (*f.picture)[i % f.picture->size()];
      f.picture = pic;
    }
    desc.interlaced = seed % 2;
    const WrittenKivo file = write_kivo(desc);
    ASSERT_TRUE(write_file(std::string(dir) + "/seed" + std::to_string(seed) + ".kvo", file.bytes));
  }
  // A hand-made file with deep trees (codes past both lookup tables), escapes equal to the marker,
  // two frames: a valid stream and random bits.
  std::vector<uint16_t> deep;
  for (uint16_t v = 1; v <= 24; ++v) deep.push_back(v);
  deep.push_back(200);
  const std::array<kt::ShapeP, 4> shapes = {kt::chain(deep), kt::balanced({200, 0x0505, 0x0706, 0x0102}),
                                            kt::chain({0x0101, 0x0202, 0x0303, 0x0404, 0x0505}),
                                            kt::balanced({tcode(kTwoColor, 2), tcode(kFullBlock, 3),
                                                          tcode(kSolid, 1, 9), tcode(kUnchanged, 2048)})};
  Header h = kt::make_header(16, 8, Variant::kKvo4, shapes);
  const auto trees = kt::tree_block(shapes, {kEsc200, kEsc200, kNoEsc, kNoEsc});
  h.tree_block_size = static_cast<uint32_t>(trees.size());
  h.frame_count = 2;
  Bits v;
  kt::put_value(v, shapes[3], tcode(kTwoColor, 2));
  for (int i = 0; i < 2; ++i) kt::put_value(v, shapes[1], 200), kt::put_value(v, shapes[0], 200);
  kt::put_value(v, shapes[3], tcode(kFullBlock, 3));
  v.put(1, 1);
  for (int i = 0; i < 6; ++i) kt::put_value(v, shapes[2], 0x0505);
  kt::put_value(v, shapes[3], tcode(kSolid, 1, 9));
  kt::put_value(v, shapes[3], tcode(kUnchanged, 2048));
  const auto f0 = v.bytes();
  std::vector<uint8_t> f1(32);
  std::mt19937 rng(5);
  for (auto& b : f1) b = static_cast<uint8_t>(rng());
  const auto head = serialize_header(h);
  std::vector<uint8_t> file;
  file.reserve(8192);
  file.insert(file.end(), head.begin(), head.end());
  for (const std::vector<uint8_t>* f : {&f0, static_cast<const std::vector<uint8_t>*>(&f1)}) {
    uint8_t w[4];
    store_le32(w, static_cast<uint32_t>(f->size()));
    file.insert(file.end(), w, w + 4);
  }
  file.push_back(0);
  file.push_back(0);
  file.insert(file.end(), trees.begin(), trees.end());
  file.insert(file.end(), f0.begin(), f0.end());
  file.insert(file.end(), f1.begin(), f1.end());
  Opened o(file);
  Picture8 p(16, 8);
  ASSERT_FALSE(decode_frame(o.chunks(0).video, o.trees, o.header.variant, p.target()).damaged);
  ASSERT_TRUE(write_file(std::string(dir) + "/deep_trees.kvo", file));
}

// A picture whose sides are not multiples of 4: the blocks cover 8 x 4 of 10 x 6; the rest of the
// picture is never written.
TEST(KivoVideo, PictureSidesNotMultiplesOfFourDecodeTheWholeBlocks) {
  Hand hd(10, 6, Variant::kKvo2, {nullptr, nullptr, nullptr, kt::leaf(tcode(kSolid, 59, 7))},
          {kNoEsc, kNoEsc, kNoEsc, kNoEsc});
  EXPECT_EQ(hd.h.block_count(), 2u);
  Picture8 p(10, 6);
  std::fill(p.pixels.begin(), p.pixels.end(), 0xEE);
  const FrameResult r = decode_frame({}, hd.trees, hd.h.variant, p.target());
  EXPECT_FALSE(r.damaged);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 10; ++x)
      EXPECT_EQ(p.pixels[y * 10 + x], (x < 8 && y < 4) ? 7 : 0xEE) << x << "," << y;
}

// Long codes near the end of the data: codes of up to 25 bits (past both lookup tables) read
// through the wide and the narrow reader give the same pixels, damage and block count for every
// length of the stream.
TEST(KivoVideo, ReadersAgreeOnLongCodesAtTheDataEnd) {
  std::vector<uint16_t> deep;
  for (uint16_t v = 1; v <= 24; ++v) deep.push_back(static_cast<uint16_t>(v * 0x0101));
  deep.push_back(200);
  auto type = kt::chain({tcode(kFullBlock, 1), tcode(kTwoColor, 1), tcode(kFullBlock, 2), tcode(kSolid, 3, 4),
                         tcode(kTwoColor, 4), tcode(kUnchanged, 2)});
  for (Variant variant : {Variant::kKvo2, Variant::kKvo4}) {
    Hand hd(32, 16, variant, {kt::chain(deep), kt::chain(deep), kt::chain(deep), type},
            {kEsc200, kEsc200, kEsc200, kNoEsc});
    std::mt19937 rng(17);
    for (int iter = 0; iter < 300; ++iter) {
      std::vector<uint8_t> video(1 + rng() % 120);
      for (auto& b : video) b = (rng() % 10 < 8) ? 0xFF : static_cast<uint8_t>(rng());
      Picture8 a(32, 16), b(32, 16);
      const FrameResult ra = decode_frame_with(BitReaderKind::kWord64, video, hd.trees, variant, a.target());
      const FrameResult rb = decode_frame_with(BitReaderKind::kWord32, video, hd.trees, variant, b.target());
      ASSERT_EQ(ra.damaged, rb.damaged) << iter;
      ASSERT_EQ(ra.blocks_done, rb.blocks_done) << iter;
      ASSERT_EQ(a.pixels, b.pixels) << iter;
      ASSERT_EQ(a.change_map, b.change_map) << iter;
    }
  }
}
