// Blitters: every mode against a reference written from the rules, the smoothing tables, the
// palette layouts, and SIMD rows against the scalar ones byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "kivo/blit/dsp/blit_rows.hpp"
#include "kivo/blit/kivo_blit.hpp"

namespace mox::kivo {
namespace {

// Fill value for destination bytes that should stay unwritten, so any stray write by a blitter
// shows up as a byte mismatch.
constexpr uint8_t kCanary = 0xCD;

// Builds 256 RGB triples (768 bytes) from the generator, then copies 20 random entries over others
// so the palette holds duplicate colours.
std::vector<uint8_t> random_palette(std::mt19937& rng) {
  std::vector<uint8_t> p(768);
  for (auto& v : p) v = uint8_t(rng());
  // Some repeated colours, so ties are exercised.
  for (int i = 0; i < 20; ++i) std::memcpy(&p[3 * (rng() % 256)], &p[3 * (rng() % 256)], 3);
  return p;
}

// Truncates each channel to its top bits. For 5-6-5, red is 5 bits at shift 11, green 6 at shift 5
// and blue 5 at shift 0. For 5-5-5, red sits at shift 10 and bit 15 stays zero. For example, white
// gives 0xFFFF and 0x7FFF.
uint16_t ref_pack(const uint8_t* c, bool is565) {
  if (is565) return uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
  return uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
}

// Nearest entry to the average, ties going to the lowest red, then the lowest index.
uint8_t ref_smooth8(const std::vector<uint8_t>& pal, int a, int b) {
  // An equal pair maps to itself without searching, so the diagonal never depends on the tie rule.
  if (a == b) return uint8_t(a);
  // Per-channel average with truncating integer division, e.g. 255 and 0 give 127.
  const int r = (pal[3 * a] + pal[3 * b]) / 2, g = (pal[3 * a + 1] + pal[3 * b + 1]) / 2,
            bl = (pal[3 * a + 2] + pal[3 * b + 2]) / 2;
  // best = -1 makes the first entry always taken, so best_d needs no real start value.
  int best = -1, best_d = 0;
  for (int k = 0; k < 256; ++k) {
    const int d = (pal[3 * k] - r) * (pal[3 * k] - r) + (pal[3 * k + 1] - g) * (pal[3 * k + 1] - g) +
                  (pal[3 * k + 2] - bl) * (pal[3 * k + 2] - bl);
    // A strictly smaller distance wins. An equal distance replaces only on a lower red. Because k
    // rises and equal red never replaces, the lowest index wins among full ties.
    if (best < 0 || d < best_d || (d == best_d && pal[3 * k] < pal[3 * best])) best = k, best_d = d;
  }
  return uint8_t(best);
}

// Averages two packed colours channel by channel after clearing each channel's low bit, so the
// halved sum stays inside the channel. For example, red 7 and 4 give (6+4)/2 = 5. Even two equal
// colours come back with low bits cleared.
uint16_t ref_smooth16(uint16_t a, uint16_t b, bool is565) {
  // 5-6-5 has a 6-bit green and red at shift 11. 5-5-5 has a 5-bit green and red at shift 10.
  const int gbits = is565 ? 6 : 5, rshift = is565 ? 11 : 10;
  auto comp = [](uint16_t v, int shift, int bits) { return (v >> shift) & ((1 << bits) - 1); };
  auto avg = [&](int shift, int bits) {
    return (((comp(a, shift, bits) & ~1) + (comp(b, shift, bits) & ~1)) / 2) << shift;
  };
  return uint16_t(avg(rshift, 5) | avg(5, gbits) | avg(0, 5));
}

// An 8-bit index picture whose rows are pitch bytes apart. at() does no bounds check beyond the
// vector's.
struct Picture {
  int32_t w, h, pitch;
  std::vector<uint8_t> px;
  uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * pitch + x]; }
};

Picture random_picture(std::mt19937& rng, int32_t w, int32_t h, int kind) {
  // The pitch is five bytes wider than the width, so a blitter that steps by width instead of
  // pitch reads the wrong rows.
  Picture p{w, h, w + 5, std::vector<uint8_t>(size_t(w + 5) * h)};
  // Kind 0 is random, kind 1 alternates 0 and 255 by buffer byte (so the phase shifts between rows
  // when the pitch is odd), and kind 2 is all 255.
  for (size_t i = 0; i < p.px.size(); ++i) {
    switch (kind) {
      case 0: p.px[i] = uint8_t(rng()); break;
      case 1: p.px[i] = (i & 1) ? 255 : 0; break;
      default: p.px[i] = 255; break;
    }
  }
  return p;
}

// Expected destination of one blit, from the rules.
std::vector<uint8_t> reference_blit(uint32_t flags, const std::vector<uint8_t>& pal,
                                    const Picture& src, int32_t sx, int32_t sy, int32_t dpitch,
                                    int32_t dlines, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  // Starts every byte as canary, matching the blitter's buffer, so bytes a mode must skip are
  // compared too.
  std::vector<uint8_t> dst(size_t(dpitch) * dlines, kCanary);
  // Bit 31 selects 16-bit output. Bits 31 and 30 together select 5-6-5; bit 31 alone means 5-5-5.
  const bool is16 = (flags & 0x80000000u) != 0, is565 = (flags & 0xC0000000u) == 0xC0000000u;
  const int bpp = is16 ? 2 : 1;
  auto put = [&](int32_t x, int32_t y, uint16_t v) {
    uint8_t* d = &dst[size_t(y) * dpitch + size_t(x) * bpp];
    if (is16) std::memcpy(d, &v, 2); else *d = uint8_t(v);
  };
  auto colour = [&](uint8_t i) -> uint16_t { return is16 ? ref_pack(&pal[3 * i], is565) : i; };
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t i = 0; i < w; ++i) {
      const int32_t x = sx + i, y = sy + j;
      const uint8_t P = src.at(x, y);
      if (flags & kBlitSmooth) {
        // Up and left neighbours come from the source picture, even outside the blit rectangle.
        // They clamp to the pixel itself at the picture's top row or left column.
        const uint8_t U = src.at(x, y > 0 ? y - 1 : y), L = src.at(x > 0 ? x - 1 : 0, y);
        auto S = [&](uint8_t a, uint8_t b) -> uint16_t {
          return is16 ? ref_smooth16(colour(a), colour(b), is565) : ref_smooth8(pal, a, b);
        };
        // Each source pixel becomes a 2x2 block. Top-left blends left with up, top-right blends
        // pixel with up, and bottom-left blends pixel with left. Bottom-right is the plain colour,
        // so in 8-bit mode a corner pixel at (0,0) gives four copies of itself.
        put(dx + 2 * i, dy + 2 * j, S(L, U));
        put(dx + 2 * i + 1, dy + 2 * j, S(P, U));
        put(dx + 2 * i, dy + 2 * j + 1, S(P, L));
        put(dx + 2 * i + 1, dy + 2 * j + 1, colour(P));
      } else if (flags & (kBlit2x | kBlitInterlaced)) {
        // Interlaced mode writes only the first line of each pair, so the second line keeps the
        // canary. 2x writes both lines.
        for (int k = 0; k < ((flags & kBlitInterlaced) ? 1 : 2); ++k) {
          put(dx + 2 * i, dy + 2 * j + k, colour(P));
          put(dx + 2 * i + 1, dy + 2 * j + k, colour(P));
        }
      } else {
        put(dx + i, dy + j, colour(P));
      }
    }
  }
  return dst;
}

// Twelve modes: 8-bit, 16-bit 5-5-5 and 16-bit 5-6-5, each at 1x, 2x, interlaced and smooth.
const uint32_t kAllModes[] = {0,
                              kBlit2x,
                              kBlitInterlaced,
                              kBlitSmooth,
                              0x80000000u,
                              0x80000000u | kBlit2x,
                              0x80000000u | kBlitInterlaced,
                              0x80000000u | kBlitSmooth,
                              0xC0000000u,
                              0xC0000000u | kBlit2x,
                              0xC0000000u | kBlitInterlaced,
                              0xC0000000u | kBlitSmooth};

TEST(Blitter, EveryModeMatchesReference) {
  std::mt19937 rng(11);
  const auto pal = random_palette(rng);
  const struct {
    int32_t sw, sh, sx, sy, w, h, dx, dy;
  } rects[] = {
      {37, 11, 0, 0, 37, 11, 0, 0},  // whole picture, odd sizes
      {37, 11, 5, 3, 19, 7, 3, 1},   // inner rectangle: smoothing reads the row above/column left
      {64, 8, 1, 0, 33, 8, 2, 5},
      {1, 1, 0, 0, 1, 1, 1, 1},
  };
  for (uint32_t flags : kAllModes) {
    auto b = Blitter::create(flags);
    ASSERT_TRUE(b);
    b->set_palette_rgb(pal.data());
    // Each case runs with SIMD masked off and again with all SIMD allowed; both runs must produce
    // the same reference bytes.
    for (int simd = 0; simd < 2; ++simd) {
      ScopedCpuMask mask(simd ? kCpuAllSimd : 0u);
      for (const auto& r : rects) {
        for (int kind = 0; kind < 3; ++kind) {
          SCOPED_TRACE(::testing::Message() << b->name() << " simd " << simd << " rect " << r.sw
                                            << "x" << r.sh << "+" << r.sx << " kind " << kind);
          const Picture src = random_picture(rng, r.sw, r.sh, kind);
          // Mode indices 0 and 6 are the unscaled layouts, and all others double. For example,
          // 16-bit smooth is index 9, 9 % 6 = 3, so scale is 2.
          const int bpp = (flags & 0x80000000u) ? 2 : 1, scale = b->mode_index() % 6 ? 2 : 1;
          // Leaves 7 spare pixels right of the written area and 3 spare lines below it, so
          // overruns land on canary bytes. For example, the second rect in 16-bit 2x gives (3 + 38
          // + 7) * 2 = 96 bytes.
          const int32_t dpitch = (r.dx + scale * r.w + 7) * bpp, dlines = r.dy + scale * r.h + 3;
          const auto want =
              reference_blit(flags, pal, src, r.sx, r.sy, dpitch, dlines, r.dx, r.dy, r.w, r.h);
          std::vector<uint8_t> got(want.size(), kCanary);
          b->blit(src.px.data(), src.pitch, r.sx, r.sy, got.data(), dpitch, r.dx, r.dy, r.w, r.h);
          ASSERT_EQ(got, want);
        }
      }
    }
  }
}

TEST(Blitter, BottomUpDestination) {
  // A negative pitch from the last line draws the picture upside down in memory.
  std::mt19937 rng(3);
  const auto pal = random_palette(rng);
  const Picture src = random_picture(rng, 21, 5, 0);
  // Covers 8-bit 2x, 16-bit 5-6-5 interlaced and 8-bit smooth.
  for (uint32_t flags : {kBlit2x, 0xC0000000u | kBlitInterlaced, kBlitSmooth}) {
    auto b = Blitter::create(flags);
    b->set_palette_rgb(pal.data());
    const int bpp = (flags & 0x80000000u) ? 2 : 1;
    // 42 pixels and 10 lines are exactly twice the 21x5 picture, so the doubled output fills the
    // buffer.
    const int32_t pitch = 42 * bpp, lines = 10;
    std::vector<uint8_t> up(size_t(pitch) * lines, kCanary), down(up.size(), kCanary);
    b->blit(src.px.data(), src.pitch, 0, 0, up.data(), pitch, 0, 0, 21, 5);
    // Starts at the last line and steps backwards through memory with a negative pitch.
    b->blit(src.px.data(), src.pitch, 0, 0, down.data() + size_t(lines - 1) * pitch, -pitch, 0, 0,
            21, 5);
    // Line y of the top-down buffer must equal line lines-1-y of the bottom-up one, canary lines
    // included.
    for (int y = 0; y < lines; ++y)
      EXPECT_EQ(0, std::memcmp(&up[size_t(y) * pitch], &down[size_t(lines - 1 - y) * pitch], pitch))
          << b->name() << " line " << y;
  }
}

TEST(Blitter, SmoothingTables) {
  // All black: every pair of different indices maps to the lowest black index (0).
  std::vector<uint8_t> black(768, 0);
  auto b8 = Blitter::create(kBlitSmooth);
  b8->set_palette_rgb(black.data());
  // All entries are at distance zero with equal red, so every unequal pair resolves to index 0.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) ASSERT_EQ(b8->smooth8(uint8_t(a), uint8_t(c)), a == c ? a : 0);

  // Black only from index 9 on, the rest white: the average of two blacks is index 9; the average
  // of black and white (127) is nearer to black, first black is 9.
  std::vector<uint8_t> mixed(768, 255);
  // Byte 27 is entry 9 (three bytes per entry), so entries 0 to 8 are white and 9 to 255 black.
  std::fill(mixed.begin() + 27, mixed.end(), 0);
  b8->set_palette_rgb(mixed.data());
  EXPECT_EQ(b8->smooth8(10, 200), 9);
  // The average is 127 per channel. The distance to black is 3*127², smaller than 3*128² to white,
  // so the first black entry, 9, wins.
  EXPECT_EQ(b8->smooth8(0, 200), 9);
  // Two whites average to white, and index 0 is the lowest white.
  EXPECT_EQ(b8->smooth8(1, 2), 0);

  std::mt19937 rng(5);
  for (int round = 0; round < 2; ++round) {
    const auto pal = random_palette(rng);
    b8->set_palette_rgb(pal.data());
    // Reusing one blitter over two palettes checks that each set_palette_rgb rebuilds the table
    // fully.
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c)
        ASSERT_EQ(b8->smooth8(uint8_t(a), uint8_t(c)), ref_smooth8(pal, a, c)) << a << "," << c;
    for (uint32_t pack : {0x80000000u, 0xC0000000u}) {
      auto b16 = Blitter::create(pack | kBlitSmooth);
      b16->set_palette_rgb(pal.data());
      const bool is565 = pack == 0xC0000000u;
      for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
          ASSERT_EQ(b16->smooth16(uint8_t(a), uint8_t(c)),
                    ref_smooth16(ref_pack(&pal[3 * a], is565), ref_pack(&pal[3 * c], is565), is565));
    }
  }
}

TEST(Blitter, PackingAndWhite) {
  EXPECT_EQ(pack16(255, 255, 255, Pack16::k565), 0xFFFF);
  EXPECT_EQ(pack16(255, 255, 255, Pack16::k555), 0x7FFF);
  // 0x08>>3 gives red 1, 0x04>>2 gives green 1 in 6 bits, and 0x10>>3 gives blue 2.
  EXPECT_EQ(pack16(0x08, 0x04, 0x10, Pack16::k565), (1 << 11) | (1 << 5) | 2);
  // In 5-5-5, green drops three bits, so 0x08 is needed for green 1.
  EXPECT_EQ(pack16(0x08, 0x08, 0x10, Pack16::k555), (1 << 10) | (1 << 5) | 2);
}

TEST(Blitter, ModesAndTables) {
  const struct {
    uint32_t create, mode;
    bool ok;
    int index;
  } cases[] = {
      {0, kBlit2x, true, 1},
      {0, kBlitInterlaced | kBlit2x, true, 2},
      {0, kBlitSmooth, false, 0},               // no smoothing table
      {0, 0x80000000u, false, 0},               // no 16-bit table
      {kBlitSmooth, kBlitSmooth | kBlit2x, true, 3},
      {kBlitSmooth, 0xC0000000u | kBlitSmooth, false, 3},  // byte table only
      {0xC0000000u | kBlitSmooth, 0x80000000u | kBlitInterlaced, true, 8},
      {0xC0000000u | kBlitSmooth, 0x80000000u | kBlitSmooth, true, 9},
      {0xC0000000u | kBlitSmooth, kBlitSmooth, false, 9},   // word table only
      {0x80000000u, 0x40000000u, false, 6},
  };
  // A blitter can switch only to modes whose tables it built. A failed set_mode leaves the mode
  // index as it was, e.g. staying at 3 or 9.
  for (const auto& c : cases) {
    auto b = Blitter::create(c.create);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->set_mode(c.mode), c.ok) << c.create << " -> " << c.mode;
    EXPECT_EQ(b->mode_index(), c.index);
  }
  // Bit 30 without bit 31 is refused at creation.
  EXPECT_FALSE(Blitter::create(0x40000000u));
}

TEST(Blitter, PaletteRebuildsOnlyOnChange) {
  std::mt19937 rng(9);
  const auto pal = random_palette(rng);
  auto b = Blitter::create(0x80000000u | kBlit2x);
  int calls = 0;
  // The hook counts its calls through the context pointer.
  b->set_service_hook([](void* c) { ++*static_cast<int*>(c); }, &calls);
  b->set_palette_rgb(pal.data());
  EXPECT_EQ(b->palette_version(), 1u);
  // One table build brings two hook calls.
  EXPECT_EQ(calls, 2);  // before and after building
  b->set_palette_rgb(pal.data());
  // An identical palette leaves the version unchanged.
  EXPECT_EQ(b->palette_version(), 1u);
  // After request_rebuild, even an identical palette bumps the version.
  b->request_rebuild();
  b->set_palette_rgb(pal.data());
  EXPECT_EQ(b->palette_version(), 2u);
  // Entry 200 starts at byte 600, and the table is 5-5-5 as created.
  EXPECT_EQ(b->color16()[200], ref_pack(&pal[600], false));
  // A packing change through set_mode rebuilds the colour table.
  ASSERT_TRUE(b->set_mode(0xC0000000u | kBlit2x));
  EXPECT_EQ(b->color16()[200], ref_pack(&pal[600], true));
}

TEST(Blitter, PaletteLayouts) {
  std::mt19937 rng(1);
  const auto pal = random_palette(rng);
  for (uint32_t layout = 0; layout < 16; ++layout) {
    SCOPED_TRACE(layout);
    // Bit 2 selects 4-byte entries. Bit 0 doubles every byte offset, so only even bytes carry
    // data.
    const size_t entry = (layout & 4) ? 4 : 3, scale = (layout & 1) ? 2 : 1;
    size_t r = 0, g = 1, b = 2;
    // With 4-byte entries, bit 3 puts a leading byte before red, green and blue.
    if ((layout & 4) && (layout & 8)) r = 1, g = 2, b = 3;
    // Bit 1 swaps the red and blue positions.
    if (layout & 2) std::swap(r, b);
    // Unused bytes hold 0x77 and must be ignored by the reader.
    std::vector<uint8_t> laid(256 * entry * scale, 0x77);
    for (size_t i = 0; i < 256; ++i) {
      laid[(i * entry + r) * scale] = pal[3 * i];
      laid[(i * entry + g) * scale] = pal[3 * i + 1];
      laid[(i * entry + b) * scale] = pal[3 * i + 2];
    }
    uint8_t rgb[768];
    read_palette_layout(laid.data(), layout, rgb);
    EXPECT_EQ(0, std::memcmp(rgb, pal.data(), 768));
  }
}

TEST(Blitter, NamesAndSimdSwitch) {
  auto b = Blitter::create(0xC0000000u | kBlitInterlaced);
  // The value returned here is used at the end to restore the SIMD setting.
  const bool had = simd_choice(2);
  EXPECT_FALSE(simd_choice(0));
  EXPECT_STREQ(b->name(), "16-bit 2x Interlaced");
  const bool on = simd_choice(1);
  // Enabling succeeds only when the CPU reports SSE2.
  EXPECT_EQ(on, (cpu_flags() & kCpuSse2) != 0);
  EXPECT_STREQ(b->name(), on ? "16-bit 2x Interlaced using MMX" : "16-bit 2x Interlaced");
  {
    // A zero mask turns SIMD off for this scope only.
    ScopedCpuMask mask(0);
    EXPECT_FALSE(simd_active());
  }
  // The name follows the new mode.
  b->set_mode(0x80000000u);
  EXPECT_STREQ(b->name(), "16-bit 1x");
  simd_choice(had ? 1 : 0);
}

// ---- SIMD rows == scalar rows ---------------------------------------------------------------------

std::vector<dsp::BlitRowKernels> kernel_levels() {
  // Scalar kernels are always included. SSE2 is added when detected, and AVX2 only together with
  // SSE2.
  std::vector<dsp::BlitRowKernels> v{dsp::blit_row_kernels(0)};
  const uint32_t have = cpu_detected_flags();
  if (have & kCpuSse2) v.push_back(dsp::blit_row_kernels(kCpuSse2));
  if ((have & kCpuSse2) && (have & kCpuAvx2)) v.push_back(dsp::blit_row_kernels(kCpuSse2 | kCpuAvx2));
  return v;
}

TEST(BlitRows, SimdMatchesScalar) {
  std::mt19937 rng(13);
  std::vector<uint32_t> color32(256);
  for (auto& c : color32) {
    const uint16_t v = uint16_t(rng());
    // Each entry repeats a 16-bit value in both halves, e.g. 0x1234 becomes 0x12341234, the
    // doubled pixel pair a 16-bit row writes.
    c = uint32_t(v) * 0x10001u;
  }
  const auto levels = kernel_levels();
  // Widths sit on both sides of 8, 16, 32 and 64, plus zero and long rows, to catch vector tails.
  const int32_t widths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 640, 641};
  // Spare bytes past each row so overruns land on canary.
  constexpr size_t kPad = 48;
  for (int32_t w : widths) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> src(size_t(w) + kPad, 0);
      for (int32_t i = 0; i < w; ++i)
        src[size_t(i)] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(i & 1 ? 255 : 0) : 255;
      // Offsets 1 and 3 misalign the destination.
      for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
        for (int lines = 1; lines <= 2; ++lines) {
          std::vector<std::vector<uint8_t>> out8, out16;
          for (const auto& k : levels) {
            // The second output line starts at the buffer's midpoint; the first half is line one.
            std::vector<uint8_t> d8(2 * (kPad + 2 * size_t(w)), kCanary);
            std::vector<uint8_t> d16(2 * (kPad + 4 * size_t(w)), kCanary);
            uint8_t* a8 = d8.data() + offset;
            // A null second line asks for one-line output.
            k.row2x8(src.data(), a8, lines == 2 ? a8 + d8.size() / 2 : nullptr, w);
            uint8_t* a16 = d16.data() + offset;
            k.row2x16(src.data(), color32.data(), a16, lines == 2 ? a16 + d16.size() / 2 : nullptr, w);
            out8.push_back(d8);
            out16.push_back(d16);
          }
          // Every SIMD level must equal the scalar result across the whole buffer, canaries
          // included.
          for (size_t l = 1; l < levels.size(); ++l) {
            ASSERT_EQ(out8[l], out8[0]) << levels[l].level << " width " << w << " offset " << offset;
            ASSERT_EQ(out16[l], out16[0]) << levels[l].level << " width " << w << " offset " << offset;
          }
          // The scalar rows themselves follow the rule and stay in their bytes.
          for (int32_t i = 0; i < w; ++i) {
            // Byte 2i of the 8-bit row is source pixel i.
            ASSERT_EQ(out8[0][offset + 2 * size_t(i)], src[size_t(i)]);
            uint32_t v;
            // Each source pixel fills four bytes with its colour entry.
            std::memcpy(&v, &out16[0][offset + 4 * size_t(i)], 4);
            ASSERT_EQ(v, color32[src[size_t(i)]]);
          }
          // The byte just past the row keeps the canary.
          ASSERT_EQ(out8[0][offset + 2 * size_t(w)], kCanary);
          ASSERT_EQ(out16[0][offset + 4 * size_t(w)], kCanary);
        }
      }
    }
  }
}

}  // namespace
}  // namespace mox::kivo
