// YUV to 32-bit conversion: values, clamping, scale modes, odd rectangles, chroma order, alpha, and
// every SIMD level against the scalar routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "moxtools/yuv.h"
#include "quab/decode/yuv/yuv.hpp"

namespace {

using mox::yuv::BlitArgs;
using mox::yuv::BlitOptions;
using mox::yuv::DoubleWay;
using mox::yuv::Level;

constexpr uint32_t kGray = MOX_YUV_GRAYSCALE;
constexpr uint32_t kCbFirst = MOX_YUV_CB_FIRST;
constexpr uint32_t kNoSimd = MOX_YUV_NO_SIMD;
// out_width and model read the mode back from bits 28 to 30. They rely on this shift putting it
// there.
constexpr uint32_t mode_flag(uint32_t m) { return m << MOX_YUV_SCALE_SHIFT; }

// ---- Reference conversion, straight from the published formulas --------------------------------

int clampi(int s) { return s < 0 ? 0 : (s > 255 ? 255 : s); }

// The conversion is fixed point with 32768 as one. Luma is clamped to 16..235 and lowered by 16
// first, and each colour sum is clamped on its own. Worked: Y 235 gives c = 219 and l = 219 *
// 38154 / 32768 = 254, because the division truncates. This is the 254 that the "white is 254" row
// expects. The pixel packs blue in the low byte, then green, red and alpha.
uint32_t ref_color(int y, int u, int v, int a) {
  const int c = y <= 16 ? 0 : (y >= 235 ? 219 : y - 16);
  const int l = c * 38154 / 32768;
  const int r = clampi(l + (52299 * v - 6694272) / 32768);
  // Green adds two terms, each divided on its own, so its rounding matches the separate green_cb
  // and green_cr table entries rather than one combined quotient.
  const int g = clampi(l + (1643136 - 12837 * u) / 32768 + (3409792 - 26639 * v) / 32768);
  const int b = clampi(l + (66101 * u - 8460928) / 32768);
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

// Grayscale maps 16..235 onto 0..255 through s = 255 * (Y - 16). Worked: Y 128 gives 28560 / 219 =
// 130, which is 0x82 in each colour byte. From 55845 upward, which is Y 235, the result saturates
// to white.
uint32_t ref_gray(int y, int a) {
  const int s = 255 * y - 4080;
  const uint32_t g = s <= 0 ? 0 : (s < 55845 ? uint32_t(s / 219) * 0x010101u : 0xFFFFFFu);
  return g | uint32_t(a) << 24;
}

// ---- Plane sets -----------------------------------------------------------------------------------

struct Planes {
  // One buffer holds the Y plane, pitch by rows, followed by the two chroma planes, each pitch / 2
  // by rows / 2. An odd pitch or row count therefore leaves the last luma column or row without
  // chroma of its own.
  int pitch, rows;
  std::vector<uint8_t> data;   // Y, first chroma, second chroma
  std::vector<uint8_t> alpha;  // same geometry as Y
  Planes(int p, int n) : pitch(p), rows(n), data(size_t(p) * n + 2 * size_t(p / 2) * (n / 2)), alpha(size_t(p) * n) {}
  uint8_t& y(int r, int x) { return data[size_t(r) * pitch + x]; }
  // first and second index the chroma planes in half-resolution coordinates. first holds Cr unless
  // MOX_YUV_CB_FIRST swaps the order.
  uint8_t& first(int r, int x) { return data[size_t(pitch) * rows + size_t(r) * (pitch / 2) + x]; }
  uint8_t& second(int r, int x) {
    return data[size_t(pitch) * rows + size_t(pitch / 2) * (rows / 2) + size_t(r) * (pitch / 2) + x];
  }
  uint8_t& a(int r, int x) { return alpha[size_t(r) * pitch + x]; }
  void fill_random(std::mt19937& rng) {
    for (auto& b : data) b = uint8_t(rng());
    for (auto& b : alpha) b = uint8_t(rng());
  }
};

// Destination with margins on every side, filled with a marker so stray writes show.
struct Dest {
  // The pitch adds three pixels of margin on the right, and the buffer has two rows above and two
  // below. Any write outside width by height therefore changes bytes that the tests compare whole.
  int width, height, pitch;  // pitch in bytes, > 4 * width
  std::vector<uint8_t> bytes;
  Dest(int w, int h) : width(w), height(h), pitch(4 * w + 12), bytes(size_t(pitch) * (h + 4)) {
    // The marker changes from byte to byte, so a stray write of a constant value shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(0xA5 ^ (i * 7));
  }
  uint8_t* origin() { return bytes.data() + 2 * pitch; }  // two margin rows above
  // memcpy reads the pixel word from the byte buffer without any alignment need.
  uint32_t px(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + size_t(2 + y) * pitch + 4 * size_t(x), 4);
    return v;
  }
  void set(int x, int y, uint32_t v) { std::memcpy(bytes.data() + size_t(2 + y) * pitch + 4 * size_t(x), &v, 4); }
};

// sx, sy and w, h describe the source rectangle in luma samples. dx, dy is the destination corner
// in output pixels. bottom_up makes the blit start at the last row and use a negative pitch.
struct Case {
  uint32_t flags;
  int sx, sy, w, h, dx, dy;
  bool alpha;
  bool bottom_up;
};

// Modes 3, 4 and 5 write each source pixel twice across, and every other mode writes it once.
int out_width(const Case& c) {
  const uint32_t m = (c.flags >> 28) & 7;
  return c.w * ((m == 3 || m == 4 || m == 5) ? 2 : 1);
}

// The model of a blit: where every converted source sample lands.
void model(Planes& p, const Case& c, Dest& d) {
  // In modes 1, 2, 4, 5 and 6, converted rows land two destination rows apart. Modes 1 and 4 also
  // fill the row in between with the same pixels. Modes 3, 4 and 5 double the width. Mode 6
  // converts only (h + 1) / 2 rows.
  const uint32_t m = (c.flags >> 28) & 7;
  const bool wide = m == 3 || m == 4 || m == 5;
  const bool doubled = m == 1 || m == 4;
  const int step = (m == 1 || m == 2 || m == 4 || m == 5 || m == 6) ? 2 : 1;
  const bool gray = c.flags & kGray, cb_first = c.flags & kCbFirst;
  const int count = m == 6 ? (c.h + 1) / 2 : c.h;
  for (int j = 0; j < count; ++j) {
    // Mode 6 sees one field: rows 2k of the plane set, with the chroma rows of that field.
    const int view = m == 6 ? c.sy / 2 + j : c.sy + j;
    // Worked for mode 6 with sy 3 and h 5: view runs 1, 2, 3, so plane rows 2, 4, 6 are read with
    // chroma rows 0, 2, 2. The other modes read the plane row directly and take half of it for the
    // chroma row.
    const int ry = m == 6 ? 2 * view : view;
    const int cy = m == 6 ? 2 * (view / 2) : view / 2;
    for (int i = 0; i < c.w; ++i) {
      const int x = c.sx + i;
      // Without alpha, the model expects a zero top byte.
      const int a = c.alpha ? p.a(ry, x) : 0;
      uint32_t v;
      if (gray) {
        v = ref_gray(p.y(ry, x), a);
      } else {
        // Two neighbouring luma columns share one chroma sample, hence x / 2.
        const int f = p.first(cy, x / 2), s = p.second(cy, x / 2);
        v = ref_color(p.y(ry, x), cb_first ? f : s, cb_first ? s : f, a);
      }
      for (int dr = 0; dr < (doubled ? 2 : 1); ++dr) {
        int row = c.dy + j * step + dr;
        // Mirroring the row matches a blit that starts at the last row with a negative pitch,
        // where output row 0 lands at the bottom.
        if (c.bottom_up) row = d.height - 1 - row;
        for (int dc = 0; dc < (wide ? 2 : 1); ++dc) d.set(c.dx + (wide ? 2 * i + dc : i), row, v);
      }
    }
  }
}

// Runs a case through the internal entry with a given level (and way for doubled rows).
bool run(Planes& p, const Case& c, Dest& d, const BlitOptions& o) {
  // run fills the arguments of the internal entry. For bottom_up, dst points at the last row and
  // the pitch is negated.
  BlitArgs a;
  a.dst = c.bottom_up ? d.origin() + size_t(d.height - 1) * d.pitch : d.origin();
  a.dst_pitch = c.bottom_up ? -d.pitch : d.pitch;
  a.dst_x = c.dx;
  a.dst_y = c.dy;
  a.planes = p.data.data();
  a.src_x = c.sx;
  a.src_y = c.sy;
  a.width = c.w;
  a.height = c.h;
  a.y_pitch = p.pitch;
  a.y_rows = p.rows;
  a.flags = c.flags;
  // A null alpha pointer gives the output whose top byte the tests expect to be zero.
  a.alpha = c.alpha ? p.alpha.data() : nullptr;
  return mox::yuv::blit(a, o);
}

// The same through the exported functions.
int32_t run_api(Planes& p, const Case& c, Dest& d) {
  // This goes through the exported C functions, which choose the level themselves. The level can
  // only be steered through the flags and the CPU mask.
  uint8_t* dst = c.bottom_up ? d.origin() + size_t(d.height - 1) * d.pitch : d.origin();
  const int32_t pitch = c.bottom_up ? -d.pitch : d.pitch;
  if (c.alpha)
    return YUV_blit_32abpp(dst, c.dx, c.dy, pitch, p.data.data(), c.sx, c.sy, c.w, c.h, p.pitch, p.rows, c.flags,
                           p.alpha.data());
  return YUV_blit_32bpp(dst, c.dx, c.dy, pitch, p.data.data(), c.sx, c.sy, c.w, c.h, p.pitch, p.rows, c.flags);
}

// Scalar is always in the list. The SIMD levels join only when the CPU reports them, so a machine
// without AVX2 runs fewer comparisons.
std::vector<Level> levels() {
  std::vector<Level> l{Level::kScalar};
  const uint32_t f = mox::cpu_detected_flags();
  if (f & mox::kCpuSse2) l.push_back(Level::kSse2);
  if (f & mox::kCpuAvx2) l.push_back(Level::kAvx2);
  return l;
}

// force_level makes blit use level l instead of choosing one. The default way leaves the choice
// between reconverting and copying doubled rows to the timed policy.
BlitOptions at(Level l, DoubleWay w = DoubleWay::kTimed) {
  BlitOptions o;
  o.force_level = true;
  o.level = l;
  o.way = w;
  return o;
}

// The CPU mask under which the exported functions choose level l.
uint32_t mask_for(Level l) {
  // AVX2 is reached through the all-SIMD mask and SSE2 through its own bit. An empty mask leaves
  // only scalar.
  return l == Level::kScalar ? 0u : (l == Level::kSse2 ? uint32_t(mox::kCpuSse2) : uint32_t(mox::kCpuAllSimd));
}

const char* name(Level l) { return l == Level::kScalar ? "scalar" : (l == Level::kSse2 ? "sse2" : "avx2"); }

// ---- Values ---------------------------------------------------------------------------------------

TEST(YuvTables, MatchTheFormulas) {
  // YUV_init fills the shared tables, which are then compared entry by entry with the same
  // formulas ref_color and ref_gray use.
  YUV_init(MOX_YUV_TYPE_32ABPP);
  const auto& t = mox::yuv::tables();
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(t.red_cr[v], (52299 * v - 6694272) / 32768);
    EXPECT_EQ(t.green_cr[v], (3409792 - 26639 * v) / 32768);
    EXPECT_EQ(t.green_cb[v], (1643136 - 12837 * v) / 32768);
    EXPECT_EQ(t.blue_cb[v], (66101 * v - 8460928) / 32768);
    EXPECT_EQ(t.luma4[v], 4 * t.luma[v]);
    EXPECT_EQ(t.gray[v], ref_gray(v, 0));
  }
  // Clamping luma before scaling makes Y 235 and Y 255 both 254, and Y 0 and Y 16 both 0.
  EXPECT_EQ(t.luma[235], 254);
  EXPECT_EQ(t.luma[255], 254);
  EXPECT_EQ(t.luma[16], 0);
  EXPECT_EQ(t.luma[0], 0);
  EXPECT_EQ(t.blue_cb[0], -258);  // below -256: the reason sums are clamped whatever their range
  // Worked: 255 * 218 / 219 = 253.8, which truncates to 253.
  EXPECT_EQ(t.gray[234], 253u * 0x010101u);
}

struct Known {
  const char* what;
  uint8_t y, first, second;  // chroma in stored order: Cr, Cb (Cb, Cr with MOX_YUV_CB_FIRST)
  uint32_t flags;
  uint32_t bgr0;  // expected pixel as a little-endian word: blue in the low byte
};

// Worked rows: Cr 255 at Y 16 gives red (52299 * 255 - 6694272) / 32768 = 202, which is 0xCA. Cb 0
// gives blue -258, clamped to 0, while green is 50 + 0 = 0x32, matching 0x00003200.
const Known kKnown[] = {
    {"black", 16, 128, 128, 0, 0x00000000},
    {"white is 254", 235, 128, 128, 0, 0x00FEFEFE},
    {"Y 255 like 235", 255, 128, 128, 0, 0x00FEFEFE},
    {"Y 0 like 16", 0, 128, 128, 0, 0x00000000},
    {"red 202, green -103 clamped", 16, 255, 128, 0, 0x00CA0000},
    {"blue sum -258 clamps to 0", 16, 128, 0, 0, 0x00003200},
    {"blue sum 510 clamps to 255", 235, 128, 255, 0, 0x00FECDFF},
    {"red sum -204 clamps to 0", 16, 0, 128, 0, 0x00006800},
    {"chroma order swapped: blue", 16, 255, 128, kCbFirst, 0x000000FF},
    {"gray 128 is 0x828282", 128, 0, 255, kGray, 0x00828282},
    {"gray 235 is white", 235, 0, 0, kGray, 0x00FFFFFF},
    {"gray 16 is black", 16, 255, 255, kGray, 0x00000000},
};

// Every pixel of a uniform 16 x 16 picture must equal the known value at each forced level, with
// and without alpha. One pixel read after the exported call then covers the automatic choice.
TEST(YuvConvert, KnownValuesOnEveryPath) {
  YUV_init(MOX_YUV_TYPE_32BPP);
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.what);
    Planes p(16, 16);
    // The fill also writes the chroma planes. The loop below replaces all 8 x 8 samples of both
    // chroma planes with the row's values.
    std::fill(p.data.begin(), p.data.end(), k.y);
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x) {
        p.first(r, x) = k.first;
        p.second(r, x) = k.second;
      }
    std::fill(p.alpha.begin(), p.alpha.end(), uint8_t(0x5C));
    for (bool alpha : {false, true}) {
      const uint32_t expect = k.bgr0 | (alpha ? 0x5C000000u : 0u);
      const Case c{k.flags, 0, 0, 16, 16, 0, 0, alpha, false};
      for (Level l : levels()) {
        Dest d(16, 16);
        ASSERT_TRUE(run(p, c, d, at(l)));
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) ASSERT_EQ(d.px(x, y), expect) << name(l) << " at " << x << "," << y;
      }
      Dest d(16, 16);
      // The exported functions return 1 when they convert.
      ASSERT_EQ(run_api(p, c, d), 1);
      EXPECT_EQ(d.px(5, 7), expect);
    }
  }
}

// Without MOX_YUV_CB_FIRST, first holds Cr. The reference call therefore passes Cb = x / 2 and Cr
// = r / 2.
TEST(YuvConvert, EveryChromaPairAndLumaMatchesTheFormula) {
  // 512 x 512 luma: chroma sample (r, x) holds Cr = r, Cb = x, so every pair occurs once; the luma
  // values of each 2x2 block sweep all 256 values over the picture.
  Planes p(512, 512);
  for (int r = 0; r < 256; ++r)
    for (int x = 0; x < 256; ++x) {
      p.first(r, x) = uint8_t(r);
      p.second(r, x) = uint8_t(x);
    }
  for (int r = 0; r < 512; ++r)
    for (int x = 0; x < 512; ++x) p.y(r, x) = uint8_t(r * 3 + x * 5 + (r >> 3));
  for (Level l : levels()) {
    SCOPED_TRACE(name(l));
    Dest d(512, 512);
    ASSERT_TRUE(run(p, {0, 0, 0, 512, 512, 0, 0, false, false}, d, at(l)));
    for (int r = 0; r < 512; ++r)
      for (int x = 0; x < 512; ++x)
        ASSERT_EQ(d.px(x, r), ref_color(p.y(r, x), x / 2, r / 2, 0)) << x << "," << r;
  }
}

TEST(YuvConvert, GrayscaleOfEveryLumaValue) {
  Planes p(256, 2);  // grayscale reads no chroma: the planes may be absent (no chroma rows needed)
  for (int x = 0; x < 256; ++x) {
    p.y(0, x) = uint8_t(x);
    p.y(1, x) = uint8_t(255 - x);
    // Alpha differs on each pixel, so the top byte is checked per pixel at every level.
    p.a(0, x) = uint8_t(x * 7);
    p.a(1, x) = uint8_t(x * 11);
  }
  for (Level l : levels()) {
    Dest d(256, 2);
    ASSERT_TRUE(run(p, {kGray, 0, 0, 256, 2, 0, 0, true, false}, d, at(l)));
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(d.px(x, 0), ref_gray(x, uint8_t(x * 7))) << name(l) << " " << x;
      ASSERT_EQ(d.px(x, 1), ref_gray(255 - x, uint8_t(x * 11))) << name(l) << " " << x;
    }
  }
}

// ---- Geometry -------------------------------------------------------------------------------------

// Every scale mode with even and odd starts, odd sizes, sizes around the SIMD step widths, both
// destination orientations, grayscale, alpha and chroma order.
std::vector<Case> geometry_cases() {
  // There are 8 rectangles in each of the 8 modes, 64 cases in all. With 8 rectangles per mode, n
  // % 4 follows the rectangle's place, so each rectangle keeps its extra flags in every mode.
  // Alpha and bottom_up cycle on 3 and 5 and so shift from mode to mode. Widths such as 33, 47,
  // 64, 65 and 77 sit around the SIMD steps, and 1 x 1 and 2 x 2 cover the smallest sizes.
  std::vector<Case> cases;
  const struct {
    int sx, sy, w, h, dx, dy;
  } rects[] = {
      {0, 0, 80, 40, 0, 0},  {1, 1, 77, 37, 3, 1}, {3, 2, 1, 1, 0, 5},   {0, 1, 2, 2, 1, 0},
      {5, 3, 33, 6, 2, 2},   {2, 0, 64, 3, 0, 1},  {7, 5, 65, 35, 1, 3}, {1, 0, 47, 1, 0, 0},
  };
  const uint32_t extras[] = {0, kCbFirst, kGray, kGray | kCbFirst};
  int n = 0;
  for (uint32_t m = 0; m < 8; ++m)
    for (const auto& r : rects) {
      const uint32_t extra = extras[n % 4];
      cases.push_back({mode_flag(m) | extra, r.sx, r.sy, r.w, r.h, r.dx, r.dy, (n % 3) == 1, (n % 5) == 2});
      ++n;
    }
  return cases;
}

// The 96 x 48 planes hold every rectangle in the list. The farthest reach is 1 + 77 = 78 columns
// and 5 + 35 = 40 rows, and the chroma of mode 6 still stays inside.
TEST(YuvBlit, ScaleModesOddRectanglesMatchTheModel) {
  std::mt19937 rng(1234);
  Planes p(96, 48);
  p.fill_random(rng);
  for (const Case& c : geometry_cases()) {
    SCOPED_TRACE(::testing::Message() << "flags " << std::hex << c.flags << std::dec << " rect " << c.sx << ","
                                      << c.sy << " " << c.w << "x" << c.h << " at " << c.dx << "," << c.dy
                                      << (c.alpha ? " alpha" : "") << (c.bottom_up ? " bottom-up" : ""));
    // dy + 2h + 1 rows cover the widest case: with step 2 and doubling, the last row written is dy
    // + 2h - 1.
    const int dw = c.dx + out_width(c), dh = c.dy + 2 * c.h + 1;
    Dest expect(dw, dh);
    model(p, c, expect);
    for (Level l : levels()) {
      for (DoubleWay w : {DoubleWay::kReconvert, DoubleWay::kCopy}) {
        Dest d(dw, dh);
        // Both doubled-row ways are forced in turn. Each is compared with the model over the whole
        // buffer, margins included.
        ASSERT_TRUE(run(p, c, d, at(l, w)));
        ASSERT_EQ(d.bytes, expect.bytes) << name(l) << (w == DoubleWay::kCopy ? " copy" : " reconvert");
      }
    }
  }
}

// Scale mode 6 converts one field of an interlaced source: plane rows 0, 2, 4, ... with chroma rows
// 0, 0, 2, 2, ... of that field, into every other destination row; the rows between stay untouched
// and the size is not doubled.
TEST(YuvBlit, SourceInterlacedConvertsOneFieldIntoEveryOtherRow) {
  Planes p(16, 8);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 16; ++x) p.y(r, x) = uint8_t(30 + 20 * r);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x) {
      p.first(r, x) = uint8_t(100 + 40 * r);  // Cr differs per chroma row
      p.second(r, x) = 128;
    }
  Dest untouched(16, 8);
  const uint8_t* marker_row = untouched.origin();
  for (Level l : levels()) {
    SCOPED_TRACE(name(l));
    // The mask steers the exported function. The select_level check confirms it will pick level l
    // before its output is judged.
    mox::ScopedCpuMask mask(mask_for(l));
    ASSERT_EQ(mox::yuv::select_level(0), l);
    Dest d(16, 8);
    // On an 8-row picture, mode 6 writes destination rows 0, 2, 4 and 6 only.
    ASSERT_EQ(YUV_blit_32bpp(d.origin(), 0, 0, d.pitch, p.data.data(), 0, 0, 16, 8, 16, 8, mode_flag(6)), 1);
    for (int row = 0; row < 8; ++row) {
      if (row % 2 == 1) {
        // A fresh Dest holds the same marker bytes, so it serves as the image of an untouched row.
        EXPECT_EQ(0, std::memcmp(d.origin() + row * d.pitch, marker_row + row * d.pitch, d.pitch)) << row;
        continue;
      }
      // Destination rows 0, 2, 4 and 6 take chroma rows 0, 0, 2 and 2. Column 3 reads chroma
      // column 1.
      const int src_row = row, chroma_row = 2 * (row / 4);
      EXPECT_EQ(d.px(3, row), ref_color(p.y(src_row, 3), 128, p.first(chroma_row, 1), 0)) << row;
    }
    // Row 4 takes chroma row 2, not chroma row 1 (its own row in the full picture).
    EXPECT_NE(d.px(0, 4), ref_color(p.y(4, 0), 128, p.first(1, 0), 0));
  }
}

// The whole picture is converted once at scalar level as the reference. Each random sub-rectangle,
// written at its own coordinates, must match that reference inside and leave the marker outside,
// at every level.
TEST(YuvBlit, AnySubRectangleEqualsThatPartOfTheWholePicture) {
  std::mt19937 rng(99);
  Planes p(64, 32);
  p.fill_random(rng);
  for (uint32_t extra : {0u, kCbFirst, kGray}) {
    Dest whole(64, 32);
    ASSERT_TRUE(run(p, {extra, 0, 0, 64, 32, 0, 0, true, false}, whole, at(Level::kScalar)));
    for (int i = 0; i < 40; ++i) {
      const int sx = int(rng() % 64), sy = int(rng() % 32);
      const int w = 1 + int(rng() % (64 - sx)), h = 1 + int(rng() % (32 - sy));
      for (Level l : levels()) {
        // A new Dest holds only the marker, which is the value every pixel outside the rectangle
        // must keep.
        const Dest fresh(64, 32);
        Dest part(64, 32);
        ASSERT_TRUE(run(p, {extra, sx, sy, w, h, sx, sy, true, false}, part, at(l)));
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 64; ++x) {
            const bool inside = x >= sx && x < sx + w && y >= sy && y < sy + h;
            ASSERT_EQ(part.px(x, y), inside ? whole.px(x, y) : fresh.px(x, y))
                << name(l) << " rect " << sx << "," << sy << " " << w << "x" << h << " at " << x << "," << y;
          }
      }
    }
  }
}

// ---- SIMD against scalar --------------------------------------------------------------------------

void fill_pattern(Planes& p, int kind, std::mt19937& rng) {
  // Kinds 1 to 4 drive the sums to their clamping ends: all 0, all 255, and alternating bytes.
  // Kind 4 sets luma in pairs of 255 and 16 and chroma alternating between 0 and 255.
  const size_t ys = size_t(p.pitch) * p.rows;
  for (size_t i = 0; i < p.data.size(); ++i) {
    uint8_t v;
    switch (kind) {
      case 0: v = uint8_t(rng()); break;
      case 1: v = 0; break;
      case 2: v = 255; break;
      case 3: v = (i & 1) ? 255 : 0; break;                      // alternating extremes
      default: v = i < ys ? ((i >> 1) & 1 ? 255 : 16) : ((i & 1) ? 0 : 255);  // blue and red sums at their ends
    }
    p.data[i] = v;
  }
  for (auto& a : p.alpha) a = uint8_t(rng());
}

TEST(YuvSimd, EveryLevelEqualsScalarOnRandomAndExtremeInput) {
  std::mt19937 rng(7);
  Planes p(160, 40);
  for (int kind = 0; kind < 5; ++kind) {
    fill_pattern(p, kind, rng);
    for (int i = 0; i < 120; ++i) {
      Case c;
      // Source corners stay below 100 and 20, so widths and heights up to the plane edge vary
      // widely. dx and dy of at most 2 move the destination.
      c.sx = int(rng() % 100);
      c.sy = int(rng() % 20);
      c.w = 1 + int(rng() % (160 - c.sx));
      c.h = 1 + int(rng() % (40 - c.sy));
      c.dx = int(rng() % 3);
      c.dy = int(rng() % 3);
      // About a quarter of the cases are grayscale, and about half swap the chroma order.
      c.flags = mode_flag(rng() % 8) | ((rng() & 1) ? kCbFirst : 0) | ((rng() % 4 == 0) ? kGray : 0);
      c.alpha = rng() & 1;
      c.bottom_up = rng() % 4 == 0;
      const int dw = c.dx + out_width(c), dh = c.dy + 2 * c.h + 1;
      Dest ref(dw, dh);
      ASSERT_TRUE(run(p, c, ref, at(Level::kScalar)));
      for (Level l : levels()) {
        Dest d(dw, dh);
        ASSERT_TRUE(run(p, c, d, at(l)));
        ASSERT_EQ(d.bytes, ref.bytes) << name(l) << " kind " << kind << " case " << i;
      }
    }
  }
}

// The exported functions pick their kernels from the flags and the shared CPU mask.
TEST(YuvSimd, FlagAndCpuMaskSelectTheRoutines) {
  // kNoSimd forces scalar whatever the mask allows. Inside each block, the scoped mask limits what
  // select_level may pick.
  EXPECT_EQ(mox::yuv::select_level(kNoSimd), Level::kScalar);
  {
    mox::ScopedCpuMask none(0);
    EXPECT_EQ(mox::yuv::select_level(0), Level::kScalar);
  }
  const uint32_t f = mox::cpu_detected_flags();
  if (f & mox::kCpuSse2) {
    mox::ScopedCpuMask sse2(mox::kCpuSse2);
    EXPECT_EQ(mox::yuv::select_level(0), Level::kSse2);
    EXPECT_EQ(mox::yuv::select_level(kNoSimd), Level::kScalar);
  }
  if (f & mox::kCpuAvx2) {
    mox::ScopedCpuMask all(mox::kCpuAllSimd);
    EXPECT_EQ(mox::yuv::select_level(0), Level::kAvx2);
  }

  std::mt19937 rng(5);
  Planes p(128, 32);
  p.fill_random(rng);
  for (uint32_t m = 0; m < 8; ++m) {
    // The odd 121 x 29 rectangle from (3, 1) ends at column 124 of 128. Alpha is on in modes 0, 3
    // and 6.
    const Case c{mode_flag(m) | (m & 1 ? kCbFirst : 0), 3, 1, 121, 29, 1, 1, m % 3 == 0, false};
    const int dw = c.dx + out_width(c), dh = c.dy + 2 * c.h + 1;
    Dest forced(dw, dh);
    Case no_simd = c;
    no_simd.flags |= kNoSimd;
    // The kNoSimd output is the reference that every mask must reproduce byte for byte.
    ASSERT_EQ(run_api(p, no_simd, forced), 1);
    for (uint32_t mask : {0u, uint32_t(mox::kCpuSse2), uint32_t(mox::kCpuAllSimd)}) {
      mox::ScopedCpuMask scoped(mask);
      Dest d(dw, dh);
      ASSERT_EQ(run_api(p, c, d), 1);
      ASSERT_EQ(d.bytes, forced.bytes) << "mode " << m << " mask " << mask;
    }
  }
}

// ---- Doubled rows ---------------------------------------------------------------------------------

TEST(YuvBlit, TimedChoiceNeverChangesTheOutput) {
  std::mt19937 rng(11);
  Planes p(96, 32);
  p.fill_random(rng);
  // Modes 1 and 4 are the modes that fill doubled rows, which is where the timed choice applies.
  for (uint32_t m : {1u, 4u}) {
    const Case c{mode_flag(m), 1, 1, 93, 31, 0, 0, true, false};
    const int dw = out_width(c), dh = 2 * c.h + 1;
    Dest expect(dw, dh);
    model(p, c, expect);
    // Enough calls to pass through a measuring phase and into the chosen way.
    for (int call = 0; call < 24; ++call) {
      Dest d(dw, dh);
      ASSERT_EQ(run_api(p, c, d), 1);
      ASSERT_EQ(d.bytes, expect.bytes) << "mode " << m << " call " << call;
    }
    // timed_way reports the way currently chosen for mode m. It must have settled on a real way,
    // not the timed placeholder.
    const DoubleWay w = mox::yuv::timed_way(m);
    EXPECT_TRUE(w == DoubleWay::kReconvert || w == DoubleWay::kCopy);
  }
}

// Random geometry, valid or not, against buffers of exactly the size the arguments describe: the
// sanitizer build catches any access outside them, and every valid call converts.
TEST(YuvBlit, RandomGeometryStaysInsideExactBuffers) {
  // Each draw picks a plane size, a mode, flags and a rectangle that may stick out by one on any
  // side. valid restates the rule the functions must apply.
  std::mt19937 rng(2024);
  int converted = 0;
  for (int i = 0; i < 400; ++i) {
    const int yp = 1 + int(rng() % 70), rows = 1 + int(rng() % 40);
    const uint32_t mode = rng() % 8;
    const bool gray = rng() % 3 == 0, alpha = rng() & 1;
    const uint32_t flags = mode_flag(mode) | (gray ? kGray : 0) | ((rng() & 1) ? kCbFirst : 0);
    const int sx = int(rng() % (yp + 2)) - 1, sy = int(rng() % (rows + 2)) - 1;
    // Mostly rectangles that fit, some that do not.
    const bool fit = rng() % 4 != 0;
    const int w = fit ? 1 + int(rng() % std::max(1, yp - sx)) : int(rng() % (yp + 2));
    const int h = fit ? 1 + int(rng() % std::max(1, rows - sy)) : int(rng() % (rows + 2));
    const int dx = int(rng() % 4), dy = int(rng() % 4);
    // Without grayscale, the rectangle must also stay within the part covered by chroma, which is
    // the size rounded down to even. Worked: a pitch of 31 allows columns up to 30 only.
    const bool valid = sx >= 0 && sy >= 0 && w > 0 && h > 0 && sx + w <= yp && sy + h <= rows &&
                       (gray || (sx + w <= yp / 2 * 2 && sy + h <= rows / 2 * 2));
    // The buffers are exactly the size the arguments describe. There is no chroma when gray, and
    // the destination pitch is just dx plus the output width, in pixels.
    std::vector<uint8_t> planes(size_t(yp) * rows + (gray ? 0 : 2 * size_t(yp / 2) * (rows / 2)));
    for (auto& b : planes) b = uint8_t(rng());
    std::vector<uint8_t> alpha_plane(size_t(yp) * rows, 0x33);
    const bool wide = mode == 3 || mode == 4 || mode == 5;
    const int out_w = std::max(w, 1) * (wide ? 2 : 1);
    const int pitch = 4 * (dx + out_w);
    // Last destination row written: converted rows, spaced by two in modes 1, 2, 4, 5, 6.
    const int count = mode == 6 ? (std::max(h, 0) + 1) / 2 : std::max(h, 0);
    const int step = (mode == 1 || mode == 2 || mode == 4 || mode == 5 || mode == 6) ? 2 : 1;
    // Rows needed: dy, plus count - 1 steps, plus one row, or two where modes 1 and 4 fill the
    // following row. Worked: mode 6 with h 5 and dy 1 gives count 3, so 1 + 2 * 2 + 1 = 6 rows.
    const int out_rows = dy + std::max(count - 1, 0) * step + (mode == 1 || mode == 4 ? 2 : 1);
    std::vector<uint8_t> dst(size_t(pitch) * out_rows);
    const int32_t got =
        alpha ? YUV_blit_32abpp(dst.data(), dx, dy, pitch, planes.data(), sx, sy, w, h, yp, rows, flags,
                                alpha_plane.data())
              : YUV_blit_32bpp(dst.data(), dx, dy, pitch, planes.data(), sx, sy, w, h, yp, rows, flags);
    ASSERT_EQ(got, valid ? 1 : 0) << "case " << i << ": " << yp << "x" << rows << " rect " << sx << "," << sy << " "
                                  << w << "x" << h << " mode " << mode << (gray ? " gray" : "");
    converted += got;
  }
  EXPECT_GT(converted, 150);  // the draw must exercise the valid side too
}

// The policy alone, with made-up timings: measure both ways, keep the faster, measure again later.
TEST(YuvBlit, TimedChoiceKeepsTheFasterWay) {
  using mox::yuv::TimedChoice;
  // Each starting order runs two periods. The first finds the faster way. The second swaps which
  // way is faster, so the choice must be measured again and follow the change.
  for (DoubleWay faster : {DoubleWay::kCopy, DoubleWay::kReconvert}) {
    TimedChoice t;
    for (int period = 0; period < 2; ++period) {
      if (period == 1) faster = faster == DoubleWay::kCopy ? DoubleWay::kReconvert : DoubleWay::kCopy;
      int seen[3] = {0, 0, 0};
      for (uint32_t call = 0; call < TimedChoice::kPeriod; ++call) {
        const DoubleWay w = t.next();
        ASSERT_NE(w, DoubleWay::kTimed);
        // Calls before kMeasured form the measuring phase and may return either way. From then on,
        // every call must return the faster way.
        if (call >= TimedChoice::kMeasured) {
          ASSERT_EQ(w, faster) << "call " << call;
        }
        ++seen[int(w)];
        // The faster way takes 3 ns per pixel, the other 5; frame sizes vary.
        const double px = 1000.0 * (1 + call % 3);
        // The cost per pixel stays 3 or 5 while frames range from 1000 to 3000 pixels. A choice
        // made on total time alone could therefore pick the wrong way.
        t.record(w, (w == faster ? 3.0 : 5.0) * px, px);
      }
      EXPECT_EQ(seen[int(DoubleWay::kReconvert)] + seen[int(DoubleWay::kCopy)], int(TimedChoice::kPeriod));
      // The slower way must have been tried in at least half of the measuring calls of each
      // period.
      EXPECT_GE(seen[int(faster == DoubleWay::kCopy ? DoubleWay::kReconvert : DoubleWay::kCopy)],
                int(TimedChoice::kMeasured / 2));
      EXPECT_EQ(t.way(), faster);
    }
  }
}

// ---- Refused arguments ----------------------------------------------------------------------------

TEST(YuvBlit, RefusesBadArgumentsWithoutWriting) {
  // Each bad call, through both exported functions, must return 0 and leave the whole destination,
  // margins included, as it was built.
  Planes p(32, 16);
  std::fill(p.data.begin(), p.data.end(), uint8_t(100));
  Dest d(40, 40);
  const auto fresh = d.bytes;
  uint8_t* dst = d.origin();
  const uint8_t* y = p.data.data();
  struct Bad {
    const char* what;
    void* dst;
    int32_t dx, dy, pitch;
    const uint8_t* planes;
    int32_t sx, sy, w, h, yp, rows;
    uint32_t flags;
  };
  // Worked: "wider than the pitch" reaches column 30 + 3 = 33 of 32. "chroma column" needs 31
  // columns, but an odd pitch of 31 has chroma for 30 only. "huge" pushes 0x7FFFFFF0 + 0x20 past
  // the int32 range. "destination row too short" gives 16 bytes to 8 pixels of 4 bytes. "doubled
  // width" needs 30 + 16 pixels, where the 172-byte pitch holds 43.
  const Bad bad[] = {
      {"null destination", nullptr, 0, 0, d.pitch, y, 0, 0, 8, 8, 32, 16, 0},
      {"null planes", dst, 0, 0, d.pitch, nullptr, 0, 0, 8, 8, 32, 16, 0},
      {"negative source x", dst, 0, 0, d.pitch, y, -1, 0, 8, 8, 32, 16, 0},
      {"negative destination y", dst, 0, -2, d.pitch, y, 0, 0, 8, 8, 32, 16, 0},
      {"zero width", dst, 0, 0, d.pitch, y, 0, 0, 0, 8, 32, 16, 0},
      {"negative height", dst, 0, 0, d.pitch, y, 0, 0, 8, -3, 32, 16, 0},
      {"wider than the pitch", dst, 0, 0, d.pitch, y, 30, 0, 3, 8, 32, 16, 0},
      {"below the last row", dst, 0, 0, d.pitch, y, 0, 10, 8, 7, 32, 16, 0},
      {"chroma column outside an odd pitch", dst, 0, 0, d.pitch, y, 0, 0, 31, 8, 31, 16, 0},
      {"chroma row outside odd rows", dst, 0, 0, d.pitch, y, 0, 0, 8, 15, 32, 15, 0},
      {"huge rectangle", dst, 0, 0, d.pitch, y, 0x7FFFFFF0, 0, 0x20, 8, 32, 16, 0},
      {"destination row too short", dst, 0, 0, 16, y, 0, 0, 8, 8, 32, 16, 0},
      {"doubled width too wide", dst, 30, 0, d.pitch, y, 0, 0, 8, 8, 32, 16, mode_flag(3)},
      {"zero pitch", dst, 0, 0, d.pitch, y, 0, 0, 8, 8, 0, 16, 0},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(YUV_blit_32bpp(b.dst, b.dx, b.dy, b.pitch, b.planes, b.sx, b.sy, b.w, b.h, b.yp, b.rows, b.flags), 0)
        << b.what;
    EXPECT_EQ(YUV_blit_32abpp(b.dst, b.dx, b.dy, b.pitch, b.planes, b.sx, b.sy, b.w, b.h, b.yp, b.rows, b.flags,
                              p.alpha.data()),
              0)
        << b.what;
    EXPECT_EQ(d.bytes, fresh) << b.what;
  }
  // The alpha entry also refuses a null alpha plane, and the destination stays unchanged.
  EXPECT_EQ(YUV_blit_32abpp(dst, 0, 0, d.pitch, y, 0, 0, 8, 8, 32, 16, 0, nullptr), 0) << "null alpha";
  EXPECT_EQ(d.bytes, fresh);
  // Grayscale reads no chroma, so odd rows and an odd pitch are fine there.
  EXPECT_EQ(YUV_blit_32bpp(dst, 0, 0, d.pitch, y, 0, 0, 31, 15, 31, 15, kGray), 1);
}

}  // namespace
