// GIF stills written by giflib's own writer: global and local palettes, interlaced rows, an image
// smaller than its screen with a transparent index, and only the first of several images.
#include "mediaio/stills_lib/gif_still.hpp"

#include <gtest/gtest.h>

#include "mediaio_stills_lib/stills_test_util.hpp"
#include "support/stills/still_writers.hpp"

namespace mox::mediaio {
namespace {

using testing::GifSpec;

// Builds entries times 3 bytes, with entry i set to (i * seed, i + seed, 255 - i) truncated to 8
// bits. With seed 3, entry 2 is (6, 5, 253). The global (seed 3) and local (seed 9) palettes
// differ, so the test can tell which one the reader used.
std::vector<uint8_t> Palette(uint32_t entries, uint32_t seed) {
  std::vector<uint8_t> p;
  for (uint32_t i = 0; i < entries; ++i) p.insert(p.end(), {uint8_t(i * seed), uint8_t(i + seed), uint8_t(255 - i)});
  return p;
}

// Screen size, the image's placement and size within it, interlacing, use of a local palette, the
// transparent index (-1 for none), and the palette size.
struct GifCase {
  const char* label;
  uint32_t screen_w, screen_h, left, top, w, h;
  bool interlaced, local;
  int transparent;
  uint32_t entries;
};

class GifStill : public ::testing::TestWithParam<GifCase> {};

// Writes a file with a second image and checks the decoded picture is the screen-sized first
// image. Pixels outside the placed rectangle hold the transparent index, or else the background
// index 2.
TEST_P(GifStill, LoadsTheFirstImage) {
  const GifCase& c = GetParam();
  GifSpec spec;
  spec.screen_width = c.screen_w;
  spec.screen_height = c.screen_h;
  spec.left = c.left;
  spec.top = c.top;
  spec.width = c.w;
  spec.height = c.h;
  spec.interlaced = c.interlaced;
  spec.transparent = c.transparent;
  spec.background = 2;
  spec.global_palette = Palette(c.entries, 3);
  if (c.local) spec.local_palette = Palette(c.entries, 9);
  const testing::Samples s = testing::sample_pattern(c.w, c.h, 1, c.entries - 1, 4);
  for (uint16_t v : s.values) spec.indexes.push_back(uint8_t(v));
  spec.second_image = true;
  testing::TempDir dir;
  const std::string name = dir.file("a.gif");
  testing::write_bytes(name, testing::gif_file(spec));

  StillInfo info;
  ASSERT_TRUE(ProbeGif(name, &info));
  EXPECT_EQ(info.width, c.screen_w);
  EXPECT_EQ(info.height, c.screen_h);
  // The smallest bit count with 2^bits at least entries: 8 entries give 3 bits, 2 give 1, 256 give
  // 8.
  uint32_t bits = 1;
  while ((1u << bits) < c.entries) ++bits;
  EXPECT_EQ(info.source_bits, bits);
  EXPECT_FALSE(info.has_alpha);

  std::vector<uint8_t> bytes = testing::read_bytes(name);
  // Loads from an in-memory stream as well, so the stream reader and its detail output are checked
  // along with the path reader below.
  std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  Picture p;
  StillDetail detail;
  std::string error;
  ASSERT_TRUE(LoadGifStream(f, true, &p, &error, &detail)) << error;
  std::fclose(f);
  EXPECT_EQ(p.width, c.screen_w);
  EXPECT_EQ(p.height, c.screen_h);
  EXPECT_EQ(detail.transparent_index, c.transparent);
  const uint8_t fill = uint8_t(c.transparent >= 0 ? c.transparent : 2);
  ExpectIndexes(p, [&](uint32_t x, uint32_t y) {
    if (x < c.left || y < c.top || x >= c.left + c.w || y >= c.top + c.h) return fill;
    return uint8_t(s.at(x - c.left, y - c.top, 0));
  });
  const std::vector<uint8_t>& pal = c.local ? spec.local_palette : spec.global_palette;
  // The palette is 768 bytes, filled from the palette in use and zero beyond its stored entries.
  for (uint32_t i = 0; i < 768; ++i) ASSERT_EQ(p.palette[i], i < pal.size() ? pal[i] : 0) << i;

  Picture q;
  // Loading by name without alpha must give the same indexes as the stream load.
  ASSERT_TRUE(LoadGif(name, false, &q, &error)) << error;
  EXPECT_EQ(q.pixels, p.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GifStill,
    ::testing::Values(GifCase{"global", 31, 17, 0, 0, 31, 17, false, false, -1, 256},
                      GifCase{"local", 31, 17, 0, 0, 31, 17, false, true, -1, 16},
                      GifCase{"interlaced", 20, 29, 0, 0, 20, 29, true, false, -1, 4},
                      GifCase{"placed_transparent", 40, 30, 5, 7, 20, 13, true, true, 3, 8},
                      GifCase{"two_colours", 9, 9, 1, 1, 7, 7, false, false, -1, 2}),
    [](const ::testing::TestParamInfo<GifCase>& i) { return std::string(i.param.label); });

}  // namespace
}  // namespace mox::mediaio
