// PNG stills written by libpng's own writer in every colour type and depth, interlaced or not:
// the probe's header facts and every loaded pixel, palettes exactly as stored.
#include "mediaio/stills_lib/png_still.hpp"

#include <gtest/gtest.h>

#include "mediaio_stills_lib/stills_test_util.hpp"
#include "support/stills/still_writers.hpp"

namespace mox::mediaio {
namespace {

using testing::PngSpec;

// One PNG layout with what the reader must report. bits is the source_bits the probe and the load
// both give, indexed says whether the load returns indexes, and alpha whether the file carries
// alpha.
struct PngCase {
  const char* label;
  int colour_type, depth;
  bool interlaced;
  uint32_t bits;  // expected source bits
  bool indexed, alpha;
};

// Samples per pixel for each PNG colour type: 2 (RGB) has 3, 4 (grey with alpha) has 2, 6 (RGBA)
// has 4, and palette or grey has 1.
uint32_t Channels(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Sample values run from 0 to 2^depth - 1; depth 4 gives 0..15. Palette files get one entry for
// each possible value, so every index drawn from the samples is valid.
PngSpec Spec(const PngCase& c, uint32_t w, uint32_t h) {
  PngSpec s;
  s.colour_type = c.colour_type;
  s.depth = c.depth;
  s.interlaced = c.interlaced;
  const uint32_t max = (1u << c.depth) - 1;
  s.samples = testing::sample_pattern(w, h, Channels(c.colour_type), max, 7);
  if (c.colour_type == 3) {
    for (uint32_t i = 0; i <= max; ++i) {
      // Entries are computed as uint8_t, so large values wrap. For example, i = 7 gives 7 * 37 + 1
      // = 260, stored as 4.
      s.palette.insert(s.palette.end(), {uint8_t(i * 37 + 1), uint8_t(255 - i), uint8_t(i * 11 + 5)});
    }
  }
  return s;
}

class PngStill : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngStill, ProbesAndLoadsExactly) {
  const PngCase& c = GetParam();
  // The odd width leaves rows of 1, 2 and 4-bit depths ending partway through a byte.
  const uint32_t w = 37, h = 23;
  const PngSpec spec = Spec(c, w, h);
  testing::TempDir dir;
  const std::string name = dir.file("a.png");
  testing::write_bytes(name, testing::png_file(spec));

  StillInfo info;
  ASSERT_TRUE(ProbePng(name, &info));
  EXPECT_EQ(info.width, w);
  EXPECT_EQ(info.height, h);
  EXPECT_EQ(info.source_bits, c.bits);
  EXPECT_EQ(info.has_alpha, c.alpha);

  // Each file loads twice. The picture has alpha only when the file carries it and the caller
  // asked for it.
  for (bool load_alpha : {false, true}) {
    Picture p;
    std::string error;
    ASSERT_TRUE(LoadPng(name, load_alpha, &p, &error)) << error;
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_EQ(p.indexed, c.indexed);
    EXPECT_EQ(p.source_bits, c.bits);
    EXPECT_EQ(p.has_alpha, c.alpha && load_alpha);
    const testing::Samples& s = spec.samples;
    // 16-bit samples come back as their high byte, so 0xABCD becomes 0xAB.
    const int shift = c.depth == 16 ? 8 : 0;
    if (c.indexed) {
      ExpectIndexes(p, [&](uint32_t x, uint32_t y) { return uint8_t(s.at(x, y, 0)); });
      // The loaded palette always has 256 entries. Palette files give the stored entries, grey
      // files a ramp of i * 255 / (levels - 1) (depth 4, index 5 gives 85), and every entry past
      // levels is zero.
      const uint32_t levels = 1u << c.depth;
      for (uint32_t i = 0; i < 256; ++i) {
        std::array<uint8_t, 3> e{0, 0, 0};
        if (c.colour_type == 3 && i < levels) e = {spec.palette[3 * i], spec.palette[3 * i + 1], spec.palette[3 * i + 2]};
        if (c.colour_type == 0 && i < levels) e.fill(uint8_t(i * 255 / (levels - 1)));
        ASSERT_EQ(p.palette[3 * i], e[0]) << i;
        ASSERT_EQ(p.palette[3 * i + 1], e[1]) << i;
        ASSERT_EQ(p.palette[3 * i + 2], e[2]) << i;
      }
    } else {
      ExpectPixels(p, [&](uint32_t x, uint32_t y) {
        auto v = [&](uint32_t ch) { return uint8_t(s.at(x, y, ch) >> shift); };
        // Colour types 2 and 6 have bit 2 set. Grey types do not, so their one sample is copied
        // into red, green and blue.
        const bool colour = c.colour_type & 2;
        const uint8_t r = v(0), g = colour ? v(1) : r, b = colour ? v(2) : r;
        // Alpha is the last sample: channel 3 for RGBA and channel 1 for grey with alpha.
        const uint8_t a = c.alpha && load_alpha ? v(colour ? 3 : 1) : 0xFF;
        return Bgra{b, g, r, a};
      });
    }
  }
}

// Expected results by layout: grey16 does not load as indexes and reports 24 bits, and both alpha
// layouts report 32 bits at either depth.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PngStill,
    ::testing::Values(PngCase{"palette1", 3, 1, false, 1, true, false},
                      PngCase{"palette2", 3, 2, true, 2, true, false},
                      PngCase{"palette4", 3, 4, false, 4, true, false},
                      PngCase{"palette8", 3, 8, true, 8, true, false},
                      PngCase{"grey1", 0, 1, false, 1, true, false},
                      PngCase{"grey4", 0, 4, true, 4, true, false},
                      PngCase{"grey8", 0, 8, false, 8, true, false},
                      PngCase{"grey16", 0, 16, true, 24, false, false},
                      PngCase{"greyalpha8", 4, 8, false, 32, false, true},
                      PngCase{"greyalpha16", 4, 16, true, 32, false, true},
                      PngCase{"rgb8", 2, 8, false, 24, false, false},
                      PngCase{"rgb8i", 2, 8, true, 24, false, false},
                      PngCase{"rgb16", 2, 16, false, 24, false, false},
                      PngCase{"rgba8", 6, 8, true, 32, false, true},
                      PngCase{"rgba16", 6, 16, false, 32, false, true}),
    [](const ::testing::TestParamInfo<PngCase>& i) { return std::string(i.param.label); });

// Six palette entries and two alpha values. The stream loader keeps the 18 stored bytes and zeroes
// the rest of the palette. has_alpha stays false, and transparency is reported only in detail,
// with entries past the stored count read as 0xFF.
TEST(PngStill, ShortPaletteAndTransparencyAreReportedAsStored) {
  PngSpec spec;
  spec.colour_type = 3;
  spec.depth = 8;
  // Samples run from 0 to 5, so every index has one of the six stored entries.
  spec.samples = testing::sample_pattern(9, 5, 1, 5, 3);
  spec.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  spec.palette_alpha = {0, 128};
  std::vector<uint8_t> bytes = testing::png_file(spec);
  // fmemopen gives a FILE over the bytes in memory, which LoadPngStream reads in place of a named
  // file; it is closed after the load.
  std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(f, nullptr);
  Picture p;
  StillDetail detail;
  std::string error;
  ASSERT_TRUE(LoadPngStream(f, true, &p, &error, &detail)) << error;
  std::fclose(f);
  EXPECT_TRUE(p.indexed);
  EXPECT_FALSE(p.has_alpha);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(p.palette[i], i + 1);
  for (int i = 18; i < 768; ++i) ASSERT_EQ(p.palette[i], 0);
  EXPECT_EQ(detail.palette_alpha_count, 2u);
  EXPECT_EQ(detail.palette_alpha[0], 0);
  EXPECT_EQ(detail.palette_alpha[1], 128);
  EXPECT_EQ(detail.palette_alpha[2], 0xFF);
}

}  // namespace
}  // namespace mox::mediaio
