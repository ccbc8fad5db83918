// TIFF stills written by libtiff's own writer: palettes, grey and RGB(A) in strips and tiles,
// compressed or not, 8 and 16 bits, alpha associated or not (never premultiplied on reading), and
// separate planes through the library's conversion.
#include "mediaio/stills_lib/tiff_still.hpp"

#include <gtest/gtest.h>

#include "mediaio_stills_lib/stills_test_util.hpp"
#include "support/stills/still_writers.hpp"

namespace mox::mediaio {
namespace {

using testing::TiffSpec;

// One libtiff layout plus the source_bits the reader must report. By the case labels, extra 1 is
// associated alpha, 2 is unassociated alpha and 0 is none; tile 0 means strips.
struct TiffCase {
  const char* label;
  uint16_t photometric, bits, channels, extra;
  uint32_t tile;
  uint16_t compression;
  bool separate;
  uint32_t source_bits;
};

// The fixed 45 by 37 size and 5 rows per strip leave a last strip of 2 rows (37 = 7 * 5 + 2). A
// width of 45 is not a multiple of 16 or 32, so tiled cases end in partial tiles.
TiffSpec Spec(const TiffCase& c) {
  TiffSpec s;
  s.photometric = c.photometric;
  s.bits = c.bits;
  s.extra = c.extra;
  s.tile = c.tile;
  s.compression = c.compression;
  s.separate_planes = c.separate;
  s.rows_per_strip = 5;
  const uint32_t max = c.bits == 16 ? 65535 : (1u << c.bits) - 1;
  s.samples = testing::sample_pattern(45, 37, c.channels, max, 5);
  if (c.photometric == 3) {
    // The colormap holds all reds, then all greens, then all blues, n 16-bit values each. Each
    // value is an 8-bit level times 257, so shifting right by 8 gives the level back: 200 * 257 =
    // 51400, and 51400 >> 8 = 200.
    const uint32_t n = 1u << c.bits;
    s.colormap.resize(3 * n);
    for (uint32_t i = 0; i < n; ++i) {
      s.colormap[i] = uint16_t((i * 41 + 3) % 256 * 257);
      s.colormap[n + i] = uint16_t((255 - i) * 257);
      s.colormap[2 * n + i] = uint16_t((i * 7) % 256 * 257);
    }
  }
  return s;
}

class TiffStill : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffStill, ProbesAndLoadsExactly) {
  const TiffCase& c = GetParam();
  const TiffSpec spec = Spec(c);
  testing::TempDir dir;
  const std::string name = dir.file("a.tif");
  testing::write_bytes(name, testing::tiff_file(spec));

  StillInfo info;
  ASSERT_TRUE(ProbeTiff(name, &info));
  EXPECT_EQ(info.width, 45u);
  EXPECT_EQ(info.height, 37u);
  EXPECT_EQ(info.source_bits, c.source_bits);
  EXPECT_EQ(info.has_alpha, c.extra != 0);

  // Files of 8 source bits or fewer load as indexes. grey16 reports 24 bits and loads as 32-bit
  // pixels.
  const bool indexed = c.source_bits <= 8;
  for (bool load_alpha : {false, true}) {
    Picture p;
    std::string error;
    ASSERT_TRUE(LoadTiff(name, load_alpha, &p, &error)) << error;
    EXPECT_EQ(p.indexed, indexed);
    EXPECT_EQ(p.source_bits, c.source_bits);
    EXPECT_EQ(p.has_alpha, load_alpha && c.extra != 0);
    const testing::Samples& s = spec.samples;
    if (indexed) {
      ExpectIndexes(p, [&](uint32_t x, uint32_t y) { return uint8_t(s.at(x, y, 0)); });
      const uint32_t n = 1u << c.bits;
      for (uint32_t i = 0; i < n; ++i) {
        if (c.photometric == 3) {
          ASSERT_EQ(p.palette[3 * i], spec.colormap[i] >> 8);
          ASSERT_EQ(p.palette[3 * i + 1], spec.colormap[n + i] >> 8);
          ASSERT_EQ(p.palette[3 * i + 2], spec.colormap[2 * n + i] >> 8);
        } else {
          // Grey files load with a ramp palette that photometric 0 reverses: at 1 bit, index 0
          // gives 255 and index 1 gives 0. Only the red entry is checked.
          const uint8_t g = uint8_t(i * 255 / (n - 1));
          ASSERT_EQ(p.palette[3 * i], c.photometric == 0 ? 255 - g : g) << i;
        }
      }
      continue;
    }
    // 16-bit samples come back as their high byte, as in the PNG test.
    const int shift = c.bits == 16 ? 8 : 0;
    const bool colour = c.photometric == 2;
    ExpectPixels(p, [&](uint32_t x, uint32_t y) {
      auto v = [&](uint32_t ch) { return uint8_t(s.at(x, y, ch) >> shift); };
      const uint8_t r = v(0), g = colour ? v(1) : r, b = colour ? v(2) : r;
      // Associated and unassociated alpha are both expected unchanged, with the colour samples
      // also taken as stored.
      const uint8_t a = c.extra && load_alpha ? v(colour ? 3 : 1) : 0xFF;
      return Bgra{b, g, r, a};
    });
  }
}

// The columns are label, photometric, bits, channels, extra, tile, compression, separate and
// source_bits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffStill,
    ::testing::Values(TiffCase{"palette8", 3, 8, 1, 0, 0, 1, false, 8},
                      TiffCase{"palette4_lzw", 3, 4, 1, 0, 0, 5, false, 4},
                      TiffCase{"palette4_tiled", 3, 4, 1, 0, 16, 1, false, 4},
                      TiffCase{"grey8", 1, 8, 1, 0, 0, 8, false, 8},
                      TiffCase{"white_is_zero1", 0, 1, 1, 0, 0, 1, false, 1},
                      TiffCase{"grey16", 1, 16, 1, 0, 0, 1, false, 24},
                      TiffCase{"grey_alpha", 1, 8, 2, 2, 0, 1, false, 32},
                      TiffCase{"rgb8", 2, 8, 3, 0, 0, 1, false, 24},
                      TiffCase{"rgb8_lzw", 2, 8, 3, 0, 0, 5, false, 24},
                      TiffCase{"rgb16", 2, 16, 3, 0, 0, 8, false, 24},
                      TiffCase{"rgba_unassociated", 2, 8, 4, 2, 0, 1, false, 32},
                      TiffCase{"rgba_associated", 2, 8, 4, 1, 0, 5, false, 32},
                      TiffCase{"rgba_tiled", 2, 8, 4, 2, 16, 8, false, 32},
                      TiffCase{"rgb16_tiled", 2, 16, 3, 0, 32, 1, false, 24},
                      TiffCase{"rgb_separate_planes", 2, 8, 3, 0, 0, 1, true, 24}),
    [](const ::testing::TestParamInfo<TiffCase>& i) { return std::string(i.param.label); });

// A TIFF with cut and flipped data must not let the library print to stderr. When the probe passes
// but the load fails, the error text must name the file.
TEST(TiffStill, LibraryComplaintsBecomeTheErrorText) {
  TiffSpec spec;
  spec.samples = testing::sample_pattern(40, 40, 3, 255);
  spec.compression = 5;
  std::vector<uint8_t> bytes = testing::tiff_file(spec);
  // Cut into the picture data: the header and directory stay readable.
  bytes.resize(bytes.size() - 1000);
  // XOR from byte 8 on leaves the TIFF standard's 8-byte header as written.
  for (size_t i = 8; i < 1000; ++i) bytes[i] ^= 0x5A;
  testing::TempDir dir;
  const std::string name = dir.file("cut.tif");
  testing::write_bytes(name, bytes);
  StillInfo info;
  Picture p;
  std::string error;
  ::testing::internal::CaptureStderr();
  const bool probed = ProbeTiff(name, &info);
  const bool loaded = LoadTiff(name, false, &p, &error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The probe or the load may fail depending on which bytes were hit; the error text is only
  // checked when the probe passed and the load failed.
  if (probed && !loaded) {
    EXPECT_NE(error.find(name + ": "), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace mox::mediaio
