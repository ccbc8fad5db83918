// Output description and dirty rectangles.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kivo/blit/kivo_blit.hpp"

namespace mox::kivo {
namespace {

struct BufferCase {
  const char* name;
  PictureInfo pic;
  int32_t x, y, pitch, lines;
  uint32_t format;
  // expected
  int32_t bpp;
  int64_t dest_line;          // buffer line of stored line 0
  int64_t line1_line;         // buffer line of stored line 1
  int64_t copy_line;          // buffer line of stored line 0's copy, -1 if none
  int32_t block_rows, lines_per_block_minus_one;
};

TEST(SetBuffer, Layouts) {
  const BufferCase cases[] = {
      {"top-down 8-bit", {16, 8, false, false, false}, 4, 2, 40, 12, 0, 1, 2, 3, -1, 2, 3},
      {"bottom-up 8-bit", {16, 8, false, false, false}, 4, 2, 40, 12, 1, 1, 9, 8, -1, 2, 3},
      {"interlaced", {16, 16, true, false, false}, 0, 1, 16, 20, 0, 1, 1, 3, -1, 2, 3},
      {"doubled", {16, 16, false, true, false}, 0, 1, 16, 20, 0, 1, 1, 3, 2, 2, 7},
      {"doubled bottom-up", {16, 16, false, true, false}, 0, 1, 16, 20, 1, 1, 18, 16, 17, 2, 7},
      {"both flags count as neither", {16, 8, true, true, false}, 0, 0, 16, 8, 0, 1, 0, 1, -1, 2, 3},
      {"16-bit 5-6-5", {16, 8, false, false, true}, 2, 0, 40, 8, 0xC0000000u, 2, 0, 1, -1, 2, 3},
      {"16-bit 5-5-5 bottom-up", {16, 8, false, false, false}, 2, 0, 40, 8, 0x80000001u, 2, 7, 6, -1, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buf(size_t(c.pitch) * c.lines);
    OutputDesc out;
    ASSERT_TRUE(set_buffer(out, c.pic, BufferSpec{c.x, c.y, c.pitch, c.lines, buf.data(), c.format}));
    EXPECT_TRUE(out.set);
    EXPECT_EQ(out.bytes_per_pixel, c.bpp);
    EXPECT_EQ(out.block_bytes, 4 * c.bpp);
    EXPECT_EQ(out.dest, buf.data() + c.dest_line * c.pitch + c.x * c.bpp);
    EXPECT_EQ(out.buffer + out.origin, out.dest);
    EXPECT_EQ(out.buffer_bytes, buf.size());
    EXPECT_EQ(out.dest + out.stored_line_step, buf.data() + c.line1_line * c.pitch + c.x * c.bpp);
    if (c.copy_line >= 0)
      EXPECT_EQ(out.dest + out.copy_offset, buf.data() + c.copy_line * c.pitch + c.x * c.bpp);
    else
      EXPECT_EQ(out.copy_offset, 0);
    EXPECT_EQ(out.blocks_per_row, 4);
    EXPECT_EQ(out.block_rows, c.block_rows);
    EXPECT_EQ(out.lines_per_block_minus_one, c.lines_per_block_minus_one);
    EXPECT_EQ(out.block_row_step, 4 * out.stored_line_step);
    EXPECT_EQ(out.row_end_stride, out.block_row_step - 4 * out.block_bytes);
    EXPECT_EQ(out.mode_byte, uint8_t((c.pic.kvo4 ? 2 : 0) | (c.format & 0xC0000000u) >> 24));
    EXPECT_EQ(out.change_map.size(), size_t(out.change_groups()) + 1);
    // The last pixel of the last stored line (and its copy) lies inside the buffer.
    const uint8_t* last = out.dest + (out.stored_lines - 1) * out.stored_line_step +
                          (out.width - 1) * out.bytes_per_pixel + out.copy_offset;
    EXPECT_GE(last, buf.data());
    EXPECT_LE(last + out.bytes_per_pixel, buf.data() + buf.size());
  }
}

TEST(SetBuffer, RejectsWhatDoesNotFit) {
  std::vector<uint8_t> buf(64 * 64);
  const PictureInfo pic{16, 8, false, false, false};
  const struct {
    const char* name;
    PictureInfo pic;
    BufferSpec request;
  } cases[] = {
      {"negative x", pic, {-1, 0, 64, 64, buf.data(), 0}},
      {"negative y", pic, {0, -1, 64, 64, buf.data(), 0}},
      {"pitch too small", pic, {0, 0, 15, 64, buf.data(), 0}},
      {"16-bit pitch too small", pic, {1, 0, 32, 64, buf.data(), 0x80000000u}},
      {"too few lines", pic, {0, 57, 64, 64, buf.data(), 0}},
      {"zero pitch", pic, {0, 0, 0, 64, buf.data(), 0}},
      {"bit 30 alone", pic, {0, 0, 64, 64, buf.data(), 0x40000000u}},
      {"empty picture", {0, 8, false, false, false}, {0, 0, 64, 64, buf.data(), 0}},
      {"huge picture", {16, 1 << 20, false, false, false}, {0, 0, 64, 64, buf.data(), 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputDesc out;
    ASSERT_TRUE(set_buffer(out, pic, BufferSpec{0, 0, 64, 64, buf.data(), 0}));
    EXPECT_FALSE(set_buffer(out, c.pic, c.request));
    EXPECT_FALSE(out.set);
  }
  OutputDesc out;
  EXPECT_TRUE(set_buffer(out, pic, BufferSpec{0, 0, 64, 64, nullptr, 0}));
  EXPECT_FALSE(out.set);
}

TEST(SetBuffer, KeepsColourTable) {
  std::vector<uint8_t> buf(64 * 64);
  OutputDesc out;
  const PictureInfo pic{16, 8, false, false, false};
  ASSERT_TRUE(set_buffer(out, pic, {0, 0, 64, 64, buf.data(), 0xC0000000u}));
  out.color16[7] = 0x1234;
  out.color16_pack = Pack16::k565;
  ASSERT_TRUE(set_buffer(out, pic, {0, 0, 64, 64, nullptr, 0}));
  ASSERT_TRUE(set_buffer(out, pic, {4, 4, 64, 64, buf.data(), 0x80000000u}));
  EXPECT_EQ(out.color16[7], 0x1234);
  EXPECT_EQ(out.color16_pack, Pack16::k565);  // built for another packing: the decoder rebuilds
  EXPECT_EQ(out.pack, Pack16::k555);
}

// ---- dirty rectangles -------------------------------------------------------------------------

struct Frame {
  std::vector<uint8_t> buf;
  OutputDesc out;
  Frame(PictureInfo pic, int32_t x, int32_t y, int32_t pitch, int32_t lines, uint32_t format = 0)
      : buf(size_t(pitch) * lines) {
    EXPECT_TRUE(set_buffer(out, pic, BufferSpec{x, y, pitch, lines, buf.data(), format}));
  }
  // Marks the groups holding these blocks (raster block indices).
  void mark(const std::vector<int>& blocks) {
    for (int b : blocks) out.change_map[size_t(b / 16)] = 1;
  }
};

std::vector<Rect> all_rects(Frame& f, int mode, bool palette_changed) {
  DirtyRects d;
  d.mark_pending();
  std::vector<Rect> rs;
  Rect r;
  while (d.next(f.out, mode, palette_changed, &r)) {
    rs.push_back(r);
    if (rs.size() > 10000) break;
  }
  EXPECT_EQ(d.pending(), DirtyRects::kNone);
  EXPECT_FALSE(d.next(f.out, mode, palette_changed, &r));
  return rs;
}

bool same(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(DirtyRects, HandCases) {
  const struct {
    const char* name;
    PictureInfo pic;
    int32_t x, y;
    std::vector<int> blocks;
    int mode;
    bool palette;
    std::vector<Rect> want;
  } cases[] = {
      {"palette-only frame", {64, 32, false, false, false}, 8, 8, {}, 0, true, {{0, 0, 0, 0}}},
      {"palette-only frame, mode 1", {64, 32, false, false, false}, 8, 8, {}, 1, true, {{0, 0, 0, 0}}},
      {"nothing changed", {64, 32, false, false, false}, 8, 8, {}, 0, false, {}},
      {"mode 2 gives nothing", {64, 32, false, false, false}, 8, 8, {0}, 2, true, {}},
      // 64 px = 16 blocks per row: one group per block row.
      {"mode 1 corners", {64, 32, false, false, false}, 8, 8, {0, 127}, 1, false, {{8, 8, 64, 32}}},
      {"mode 0 corners stay apart", {64, 32, false, false, false}, 8, 8, {0, 127}, 0, false,
       {{8, 8, 64, 4}, {8, 36, 64, 4}}},
      {"adjacent rows merge", {64, 32, false, false, false}, 0, 0, {16, 32}, 0, false, {{0, 4, 64, 8}}},
      // 32 px = 8 blocks per row: group 0 covers rows 0 and 1.
      {"group over a row end", {32, 16, false, false, false}, 0, 0, {0}, 0, false, {{0, 0, 32, 8}}},
      {"doubled lines 4-7", {64, 32, false, true, false}, 0, 0, {16}, 0, false, {{0, 8, 64, 8}}},
      {"interlaced lines 4-7", {64, 32, true, false, false}, 0, 4, {16}, 1, false, {{0, 12, 64, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(c.pic, c.x, c.y, 128, 80);
    f.mark(c.blocks);
    const auto got = all_rects(f, c.mode, c.palette);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(same(got[i], c.want[i])) << i << ": " << got[i].x << "," << got[i].y << " "
                                           << got[i].width << "x" << got[i].height;
    }
  }
}

// Left edges move left to a multiple of 8 unless that crosses the picture's left edge; widths round
// up to a multiple of 8 unless that leaves the picture.
TEST(DirtyRects, Alignment) {
  const struct {
    const char* name;
    int32_t pic_w, pic_x;
    int group;  // the one marked group
    std::vector<Rect> want;
  } cases[] = {
      // 64 blocks per row: group 0 is x 0..63 of row 0, group 1 is x 64..127.
      {"left edge off the grid stays", 256, 3, 0, {{3, 0, 64, 4}}},
      {"inner left edge moves, width grows", 256, 3, 1, {{64, 0, 72, 4}}},
      // 15 blocks per row: group 0 is all of row 0 plus the first block of row 1. The full row
      // cannot grow past the right edge; the one-block strip grows from 4 to 8 pixels.
      {"right edge limits rounding", 60, 3, 0, {{3, 0, 60, 4}, {3, 4, 8, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f({c.pic_w, 8, false, false, false}, c.pic_x, 0, 600, 8);
    f.out.change_map[size_t(c.group)] = 1;
    const auto got = all_rects(f, 0, false);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same(got[i], c.want[i])) << i << ": " << got[i].x << "," << got[i].y << " "
                                           << got[i].width << "x" << got[i].height;
  }
}

// Random change maps: every marked block is covered, everything returned lies inside the picture
// and, for mode 1, one rectangle is the aligned bounding box of the marked blocks.
TEST(DirtyRects, RandomMapsAreCovered) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 300; ++iter) {
    const int32_t bw = 1 + int32_t(rng() % 40), bh = 1 + int32_t(rng() % 20);
    const int kind = int(rng() % 3);  // plain, interlaced, doubled
    const int32_t stored = bh * 4, shown = kind ? stored * 2 : stored;
    const int32_t px = int32_t(rng() % 13), py = int32_t(rng() % 5);
    Frame f({bw * 4, shown, kind == 1, kind == 2, false}, px, py, px + bw * 4 + 3, py + shown + 2,
            rng() % 2 ? kFormatBottomUp : 0);
    const int groups = f.out.change_groups();
    const int density = int(rng() % 4);
    for (int g = 0; g < groups; ++g) f.out.change_map[size_t(g)] = (int(rng() % 4) < density) ? 1 : 0;
    for (int mode = 0; mode < 2; ++mode) {
      SCOPED_TRACE(::testing::Message() << "iter " << iter << " mode " << mode);
      const auto rs = all_rects(f, mode, false);
      int32_t minx = 1 << 30, miny = 1 << 30, maxx = -1, maxy = -1;
      bool any = false;
      for (int32_t b = 0; b < bw * bh; ++b) {
        if (!f.out.change_map[size_t(b / 16)]) continue;
        any = true;
        const int32_t x = px + (b % bw) * 4, y0 = (b / bw) * 4 * (kind ? 2 : 1) + py;
        const int32_t y1 = y0 + 4 * (kind ? 2 : 1);
        minx = std::min(minx, x), maxx = std::max(maxx, x + 4);
        miny = std::min(miny, y0), maxy = std::max(maxy, y1);
        bool covered = false;
        for (const auto& r : rs)
          covered |= r.x <= x && x + 4 <= r.x + r.width && r.y <= y0 && y1 <= r.y + r.height;
        EXPECT_TRUE(covered) << "block " << b;
      }
      EXPECT_EQ(any, !rs.empty());
      for (const auto& r : rs) {
        EXPECT_GE(r.x, px);
        EXPECT_GE(r.y, py);
        EXPECT_LE(r.x + r.width, px + bw * 4);
        EXPECT_LE(r.y + r.height, py + shown);
        EXPECT_GT(r.width, 0);
        EXPECT_GT(r.height, 0);
      }
      if (mode == 1 && any) {
        ASSERT_EQ(rs.size(), 1u);
        EXPECT_EQ(rs[0].y, miny);
        EXPECT_EQ(rs[0].y + rs[0].height, maxy);
        const int32_t l = (minx & ~7) >= px ? (minx & ~7) : minx;
        int32_t w = maxx - l;
        if (l + ((w + 7) & ~7) <= px + bw * 4) w = (w + 7) & ~7;
        EXPECT_EQ(rs[0].x, l);
        EXPECT_EQ(rs[0].width, w);
      }
    }
  }
}

// A walk that pauses with four listed rectangles continues where it stopped, and rectangles come
// out first in, first out.
TEST(DirtyRects, ManyStripsComeOutInOrder) {
  // 64 x 64 picture, 16 blocks per row: mark every other block row.
  Frame f({64, 64, false, false, false}, 0, 0, 64, 64);
  for (int row = 0; row < 16; row += 2) f.out.change_map[size_t(row)] = 1;
  const auto rs = all_rects(f, 0, false);
  ASSERT_EQ(rs.size(), 8u);
  for (size_t i = 0; i < rs.size(); ++i) EXPECT_TRUE(same(rs[i], Rect{0, int32_t(i) * 8, 64, 4}));
}

TEST(DirtyRects, UnsetDescriptionAndNewFrame) {
  Frame f({64, 32, false, false, false}, 0, 0, 64, 32);
  f.mark({0});
  DirtyRects d;
  Rect r;
  EXPECT_FALSE(d.next(f.out, 0, false, &r));  // nothing pending before a decode
  d.mark_pending();
  EXPECT_TRUE(d.next(f.out, 0, false, &r));
  d.mark_pending();  // a new decode restarts the walk
  EXPECT_TRUE(d.next(f.out, 0, false, &r));
  EXPECT_FALSE(d.next(f.out, 0, false, &r));
  OutputDesc none;
  d.mark_pending();
  EXPECT_FALSE(d.next(none, 0, true, &r));
  // A map shorter than the picture is read only as far as it goes.
  f.out.change_map.assign(1, 1);
  d.mark_pending();
  ASSERT_TRUE(d.next(f.out, 1, false, &r));
  EXPECT_TRUE(same(r, Rect{0, 0, 64, 4}));
  EXPECT_FALSE(d.next(f.out, 1, false, &r));
}

}  // namespace
}  // namespace mox::kivo
