// The Flic writer as graphics output uses it: the period from the rate, the width rounded up to a
// multiple of 4 with index 0 in the added columns, refusals of what a Flic cannot hold.
#include <gtest/gtest.h>

#include <string>

#include "mediaio/flic/flic_source.hpp"
#include "mediaio/ogfile/output_writers.hpp"
#include "support/flic/flic_frames.hpp"
#include "support/temp_dir.hpp"

namespace mox::mediaio {
namespace {

// Builds a w×h picture from the shared helpers: its pixels vary with t and its palette with seed,
// so a caller can change either one alone.
Picture indexed(uint32_t w, uint32_t h, uint32_t t, uint32_t seed) {
  Picture p;
  p.Resize(w, h, true);
  p.pixels = test::smooth_picture(w, h, t);
  p.palette = test::test_palette(seed);
  return p;
}

TEST(FlicMovieWriter, PadsTheWidthAndKeepsTheRate) {
  struct Case {
    uint32_t w, h, num, den;
    uint32_t stored_width;
    int32_t period;
  };
  // Widths round up to a multiple of 4 (318 to 320, 7 to 8, 2 to 4). The period is minus the frame
  // time in 1/100000 s, rounded: 15/1 gives 100000/15 = 6666.7, so -6667; 30000/1001 gives 3336.7,
  // so -3337; 1/2 gives 200000.
  for (const Case& c : {Case{318, 200, 15, 1, 320, -6667}, Case{320, 200, 30000, 1001, 320, -3337},
                        Case{7, 3, 25, 1, 8, -4000}, Case{2, 2, 1, 2, 4, -200000}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    testing::TempDir dir;
    MovieRequest request;
    request.name = dir.file("out.flc.tmp");
    request.width = c.w;
    request.height = c.h;
    request.rate = {c.num, c.den};
    std::string error;
    auto movie = CreateFlicWriter(request, &error);
    ASSERT_TRUE(movie) << error;
    std::vector<Picture> frames;
    for (uint32_t i = 0; i < 4; ++i) {
      // Seed i / 2 gives palettes 0, 0, 1, 1, so some frames share a palette and some change it.
      frames.push_back(indexed(c.w, c.h, i, i / 2));
      ASSERT_TRUE(movie->Put(frames.back()));
    }
    uint64_t bytes = 0;
    ASSERT_TRUE(movie->Finish(&bytes, &error)) << error;
    auto src = flic::FlicSource::Open(request.name);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->width(), c.stored_width);
    EXPECT_EQ(src->height(), c.h);
    EXPECT_EQ(src->period(), c.period);
    Picture got;
    for (uint32_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(src->ReadFrame(i, &got));
      EXPECT_EQ(got.palette, frames[i].palette);
      // Stored rows are stored_width long. Source columns must come through unchanged, and the
      // added columns must read 0.
      for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.stored_width; ++x)
          ASSERT_EQ(got.pixels[y * c.stored_width + x], x < c.w ? frames[i].pixels[y * c.w + x] : 0)
              << i << " " << x << "," << y;
    }
  }
}

TEST(FlicMovieWriter, RefusesWhatAFlicCannotHold) {
  testing::TempDir dir;
  MovieRequest request;
  request.name = dir.file("out.flc.tmp");
  request.width = 8;
  request.height = 8;
  request.rate = {15, 1};
  std::string error;
  MovieRequest truecolour = request;
  truecolour.eight_bit = false;
  EXPECT_FALSE(CreateFlicWriter(truecolour, &error));
  // Rates with a zero term are refused. So are 200001/1, under half of 1/100000 s per frame, and
  // 1/30000, which is 30000 s per frame.
  for (FrameRate r : {FrameRate{0, 1}, FrameRate{1, 0}, FrameRate{200001, 1}, FrameRate{1, 30000}}) {
    MovieRequest s = request;
    s.rate = r;
    EXPECT_FALSE(CreateFlicWriter(s, &error)) << r.num << "/" << r.den;
  }
  auto movie = CreateFlicWriter(request, &error);
  ASSERT_TRUE(movie);
  // pixels32 is resized with false rather than true, so it is not the kind indexed() makes. It and
  // the 6-wide picture are refused, and the matching picture is still taken afterwards.
  Picture wrong_size = indexed(6, 8, 0, 0), pixels32;
  pixels32.Resize(8, 8, false);
  EXPECT_FALSE(movie->Put(wrong_size));
  EXPECT_FALSE(movie->Put(pixels32));
  EXPECT_TRUE(movie->Put(indexed(8, 8, 0, 0)));
  uint64_t bytes = 0;
  EXPECT_TRUE(movie->Finish(&bytes, &error));
  // A file with no frames closes at the 128-byte header alone, so a larger size shows that the
  // frame was written.
  EXPECT_GT(bytes, 128u);
}

}  // namespace
}  // namespace mox::mediaio
