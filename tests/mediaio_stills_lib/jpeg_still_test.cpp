// JPEG stills written by libjpeg-turbo's own writer: grey, colour (baseline and progressive) and
// CMYK, loaded within the tolerance of lossy coding.
#include "mediaio/stills_lib/jpeg_still.hpp"

#include <gtest/gtest.h>

#include "mediaio_stills_lib/stills_test_util.hpp"
#include "support/stills/still_writers.hpp"

namespace mox::mediaio {
namespace {

// channels chooses the layout: 1 is grey, 3 is colour and 4 is CMYK. progressive switches the
// writer to progressive coding.
struct JpegCase {
  const char* label;
  uint32_t channels;
  bool progressive;
};

class JpegStill : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegStill, ProbesAndLoadsWithinTolerance) {
  const JpegCase& c = GetParam();
  testing::JpegSpec spec;
  spec.samples = testing::smooth_pattern(48, 30, c.channels);
  // Quality 100 keeps coding losses inside the tolerances checked below: 3 for grey and 4 for
  // colour.
  spec.quality = 100;
  spec.progressive = c.progressive;
  testing::TempDir dir;
  const std::string name = dir.file("a.jpg");
  testing::write_bytes(name, testing::jpeg_file(spec));

  StillInfo info;
  ASSERT_TRUE(ProbeJpeg(name, &info));
  EXPECT_EQ(info.width, 48u);
  EXPECT_EQ(info.height, 30u);
  // Grey reports 8 source bits; colour and CMYK both report 24.
  EXPECT_EQ(info.source_bits, c.channels == 1 ? 8u : 24u);
  EXPECT_FALSE(info.has_alpha);

  Picture p;
  std::string error;
  ASSERT_TRUE(LoadJpeg(name, true, &p, &error)) << error;
  EXPECT_FALSE(p.has_alpha);
  const testing::Samples& s = spec.samples;
  if (c.channels == 1) {
    // A grey JPEG loads as 8-bit indexes with an identity grey ramp, so each index is the grey
    // level itself. Only the red entry of each palette slot is checked.
    ASSERT_TRUE(p.indexed);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.palette[3 * i], i);
    for (uint32_t y = 0; y < 30; ++y) {
      for (uint32_t x = 0; x < 48; ++x) ASSERT_NEAR(p.pixels[y * 48 + x], s.at(x, y, 0), 3) << x << "," << y;
    }
    return;
  }
  ExpectPixels(
      p,
      [&](uint32_t x, uint32_t y) {
        // Samples are stored R, G, B, so the expected pixel lists them in reverse to match BGRA
        // order.
        if (c.channels == 3) return Bgra{uint8_t(s.at(x, y, 2)), uint8_t(s.at(x, y, 1)), uint8_t(s.at(x, y, 0)), 0xFF};
        // Written as stored by an Adobe writer: inverted inks.
        auto ink = [&](uint32_t ch) { return uint32_t(s.at(x, y, ch)); };
        // Each output channel is the ink times K divided by 255, rounded. For example, ink 200
        // with K 128 gives (25600 + 127) / 255 = 100.
        auto mix = [&](uint32_t ch) { return uint8_t((ink(ch) * ink(3) + 127) / 255); };
        return Bgra{mix(2), mix(1), mix(0), 0xFF};
      },
      4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegStill,
                         ::testing::Values(JpegCase{"grey", 1, false}, JpegCase{"colour", 3, false},
                                           JpegCase{"progressive", 3, true}, JpegCase{"cmyk", 4, false}),
                         [](const ::testing::TestParamInfo<JpegCase>& i) { return std::string(i.param.label); });

}  // namespace
}  // namespace mox::mediaio
