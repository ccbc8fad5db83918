// Picture conversion: exact values, edge extension, odd sizes, bottom-up pictures, and every SIMD
// kernel against the scalar one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "quab/encode/convert/quab_convert.hpp"

namespace mox {
namespace {

struct Bgra {
  uint8_t b, g, r, a;
};

// A picture held top-down, w x h, tightly packed.
struct Source {
  uint32_t w, h;
  std::vector<uint8_t> bytes;
  Bgra at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bytes[(size_t{y} * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Source Random(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Source s{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  // Mostly random bytes, with stretches of the extremes, where rounding and sign matter most.
  for (auto& v : s.bytes) {
    const uint32_t k = rng() % 8;
    v = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : rng());
  }
  return s;
}

std::vector<QuabConvertRows> Kernels() {
  std::vector<QuabConvertRows> k = {QuabConvertRowsScalar()};
#if defined(MOX_X86)
  k.push_back(QuabConvertRowsSse2());
  if (cpu_detected_flags() & kCpuAvx2) k.push_back(QuabConvertRowsAvx2());
#endif
  return k;
}

QuabPicture Convert(const QuabConvertRows& rows, const Source& s, uint32_t flags, bool bottom_up = false) {
  QuabPicture pic(QuabPictureGeometry::For(s.w, s.h), flags & kQuabPictureAlpha);
  if (!bottom_up) {
    QuabConvertPicture(rows, s.bytes.data(), ptrdiff_t{s.w} * 4, flags, pic);
    return pic;
  }
  // The same picture stored last row first: the caller passes its top row and a negative pitch.
  std::vector<uint8_t> flipped(s.bytes.size());
  const size_t row = size_t{s.w} * 4;
  for (uint32_t y = 0; y < s.h; ++y) std::copy_n(&s.bytes[y * row], row, &flipped[(s.h - 1 - y) * row]);
  QuabConvertPicture(rows, flipped.data() + (s.h - 1) * row, -static_cast<ptrdiff_t>(row), flags, pic);
  return pic;
}

// The planes as a definition: every buffer sample reads the pixel (or 2x2 block) at its position,
// with coordinates beyond the picture clamped to its last column and row.
int Luma(const Bgra& p) { return ((263 * p.r + 516 * p.g + 100 * p.b) >> 10) + 16; }

void ExpectPlanesMatchDefinition(const Source& s, const QuabPicture& pic, uint32_t flags) {
  const QuabPictureGeometry& g = pic.geometry;
  for (uint32_t y = 0; y < g.y_height; ++y) {
    for (uint32_t x = 0; x < g.y_width; ++x) {
      const Bgra p = s.at(std::min(x, s.w - 1), std::min(y, s.h - 1));
      ASSERT_EQ(pic.plane[kQuabY][y * g.y_width + x], Luma(p)) << x << "," << y;
      if (flags & kQuabPictureAlpha) {
        ASSERT_EQ(pic.plane[kQuabAlpha][y * g.y_width + x], p.a) << x << "," << y;
      }
    }
  }
  if (flags & kQuabPictureGrayscale) return;
  const uint32_t cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
  for (uint32_t cy = 0; cy < g.c_height; ++cy) {
    for (uint32_t cx = 0; cx < g.c_width; ++cx) {
      const uint32_t bx = std::min(cx, cw - 1), by = std::min(cy, ch - 1);
      int sr = 0, sg = 0, sb = 0;
      for (uint32_t j = 0; j < 2; ++j) {
        for (uint32_t i = 0; i < 2; ++i) {
          const Bgra p = s.at(std::min(2 * bx + i, s.w - 1), std::min(2 * by + j, s.h - 1));
          sr += p.r, sg += p.g, sb += p.b;
        }
      }
      const int cr = (450 * sr - 377 * sg - 73 * sb) / 4096 + 128;
      const int cb = (450 * sb - 298 * sg - 152 * sr) / 4096 + 128;
      ASSERT_EQ(pic.plane[kQuabCr][cy * g.c_width + cx], cr & 255) << cx << "," << cy;
      ASSERT_EQ(pic.plane[kQuabCb][cy * g.c_width + cx], cb & 255) << cx << "," << cy;
    }
  }
}

TEST(QuabConvert, ExactValuesOfUniformPictures) {
  // The chroma of red, green and blue has negative numerators: truncation toward zero (not
  // flooring) gives 91, 35, 54, 110, 94 and 61 where flooring would give one less.
  struct Case {
    Bgra pixel;
    int y, cr, cb;
  } cases[] = {
      {{0, 0, 0, 0}, 16, 128, 128},     {{255, 255, 255, 255}, 234, 128, 128}, {{0, 0, 255, 0}, 81, 240, 91},
      {{0, 255, 0, 0}, 144, 35, 54},    {{255, 0, 0, 0}, 40, 110, 240},        {{10, 200, 90, 7}, 140, 94, 61},
  };
  for (const Case& c : cases) {
    Source s{2, 2, {}};
    for (int i = 0; i < 4; ++i) s.bytes.insert(s.bytes.end(), {c.pixel.b, c.pixel.g, c.pixel.r, c.pixel.a});
    for (const QuabConvertRows& k : Kernels()) {
      const QuabPicture pic = Convert(k, s, kQuabPictureAlpha);
      EXPECT_EQ(pic.plane[kQuabY][0], c.y);
      EXPECT_EQ(pic.plane[kQuabCr][0], c.cr);
      EXPECT_EQ(pic.plane[kQuabCb][0], c.cb);
      EXPECT_EQ(pic.plane[kQuabAlpha][0], c.pixel.a);
    }
  }
}

TEST(QuabConvert, SeventeenPixelsWide) {
  // Y is coded 24 samples wide and chroma 16; columns 17 and on repeat column 16, and the ninth
  // chroma column comes from column 16 alone.
  const Source s = Random(17, 6, 1);
  const QuabPicture pic = Convert(QuabConvertRowsScalar(), s, 0);
  const QuabPictureGeometry& g = pic.geometry;
  EXPECT_EQ(g.y_code_width, 24u);
  EXPECT_EQ(g.c_code_width, 16u);
  EXPECT_EQ(g.c_width, 16u);
  for (uint32_t y = 0; y < g.y_height; ++y) {
    const uint8_t* row = &pic.plane[kQuabY][y * g.y_width];
    for (uint32_t x = 17; x < g.y_width; ++x) ASSERT_EQ(row[x], row[16]) << x << "," << y;
  }
  ExpectPlanesMatchDefinition(s, pic, 0);
}

TEST(QuabConvert, EveryKernelMatchesTheDefinitionAtAnySize) {
  // Odd and even sizes around the kernels' step widths (16 and 32 pixels), both pitch signs,
  // with and without chroma and alpha.
  const uint32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {7, 9}, {17, 33}, {24, 24}, {31, 2},
                               {33, 5}, {63, 7}, {64, 8}, {65, 3}, {130, 11}, {640, 48}};
  const uint32_t flag_sets[] = {0, kQuabPictureAlpha, kQuabPictureGrayscale, kQuabPictureGrayscale | kQuabPictureAlpha};
  uint32_t seed = 10;
  for (const auto& size : sizes) {
    const Source s = Random(size[0], size[1], ++seed);
    for (const QuabConvertRows& k : Kernels()) {
      for (const uint32_t flags : flag_sets) {
        for (const bool bottom_up : {false, true}) {
          SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " flags " << flags << " bottom-up "
                                          << bottom_up);
          ExpectPlanesMatchDefinition(s, Convert(k, s, flags, bottom_up), flags);
        }
      }
    }
  }
}

TEST(QuabConvert, SimdKernelsEqualScalarOnUnalignedRows) {
  // Row kernels at every length up to 100 and every byte offset of the rows.
  std::mt19937 rng(7);
  const QuabConvertRows scalar = QuabConvertRowsScalar();
  std::vector<uint8_t> top(4 * 100 + 64), bottom(top.size());
  for (const QuabConvertRows& k : Kernels()) {
    for (uint32_t n = 0; n <= 100; ++n) {
      for (auto& v : top) v = static_cast<uint8_t>(rng());
      for (auto& v : bottom) v = static_cast<uint8_t>(rng() % 3 ? rng() : 255);
      const uint32_t off = n % 13;
      std::vector<uint8_t> want(n + 1, 0xEE), got(n + 1, 0xEE), want2(n + 1, 0xEE), got2(n + 1, 0xEE);
      scalar.luma(&top[off], n, want.data());
      k.luma(&top[off], n, got.data());
      ASSERT_EQ(got, want) << n;  // includes the byte after the row: nothing written past it
      scalar.alpha(&top[off], n, want.data());
      k.alpha(&top[off], n, got.data());
      ASSERT_EQ(got, want) << n;
      const uint32_t blocks = n / 2;
      scalar.chroma(&top[off], &bottom[off], blocks, want.data(), want2.data());
      k.chroma(&top[off], &bottom[off], blocks, got.data(), got2.data());
      ASSERT_EQ(got, want) << n;
      ASSERT_EQ(got2, want2) << n;
    }
  }
}

TEST(QuabConvert, MaskSelectsScalarAndResultsAgree) {
  const Source s = Random(640, 480, 99);
  QuabPicture with_simd(QuabPictureGeometry::For(640, 480), true), without(QuabPictureGeometry::For(640, 480), true);
  QuabConvertPicture(s.bytes.data(), 640 * 4, kQuabPictureAlpha, with_simd);
  {
    ScopedCpuMask scalar(0);
    EXPECT_EQ(QuabSelectConvertRows().luma, QuabConvertRowsScalar().luma);
    QuabConvertPicture(s.bytes.data(), 640 * 4, kQuabPictureAlpha, without);
  }
  for (int p = 0; p < kQuabPlanes; ++p) EXPECT_EQ(with_simd.plane[p], without.plane[p]) << p;
}

}  // namespace
}  // namespace mox
