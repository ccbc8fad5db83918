// Raw frame files from the test writer: frames without their row padding and with a grey ramp,
// in any order; the period's reversed sign; counts cut to the frames present; refused headers.
#include "mediaio/rawframes/raw_frames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/rawframes/raw_frames_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::mediaio {
namespace {

// Fills a w×h frame with the bytes i*13 + seed*101, keeping only their low eight bits, so each
// frame number gives a different pattern. For seed 1 the first bytes are 101, 114 and 127.
std::vector<uint8_t> frame(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> f(size_t(w) * h);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 13 + seed * 101);
  return f;
}

// Frame i uses seed i. The period and the count field keep the writer's defaults.
test::RawFramesSpec movie(uint32_t w, uint32_t h, uint32_t frames) {
  test::RawFramesSpec s;
  s.width = w;
  s.height = h;
  for (uint32_t i = 0; i < frames; ++i) s.frames.push_back(frame(w, h, i));
  return s;
}

TEST(RawFrames, FramesComeBackWithoutPaddingInAnyOrder) {
  // A spread of odd and even widths. Each frame must come back as exactly w*3 bytes, with any row
  // padding the file holds dropped.
  for (uint32_t w : {1u, 3u, 4u, 5u, 8u, 13u}) {
    SCOPED_TRACE(w);
    const test::RawFramesSpec spec = movie(w, 3, 4);
    testing::TempDir dir;
    testing::write_bytes(dir.file("m.raw"), test::build_raw_frames(spec));
    auto src = RawFramesSource::Open(dir.file("m.raw"));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->width(), w);
    EXPECT_EQ(src->height(), 3u);
    EXPECT_EQ(src->frame_count(), 4u);
    EXPECT_EQ(src->source_bits(), 8u);
    Picture pic;
    // The indices come out of order and 3 is read twice, which shows that a read does not depend
    // on the frame read before it.
    for (uint32_t i : {2u, 0u, 3u, 3u, 1u}) {
      ASSERT_TRUE(src->ReadFrame(i, &pic));
      EXPECT_TRUE(pic.indexed);
      EXPECT_EQ(pic.pixels, spec.frames[i]);
      // The palette is a grey ramp: entry e has red, green and blue all equal to e. Four entries
      // across the range are sampled.
      for (int e : {0, 1, 128, 255}) {
        EXPECT_EQ(pic.palette[3 * e], e);
        EXPECT_EQ(pic.palette[3 * e + 1], e);
        EXPECT_EQ(pic.palette[3 * e + 2], e);
      }
    }
    // Index 4 equals frame_count, one past the last frame, so it must be refused.
    EXPECT_FALSE(src->ReadFrame(4, &pic));
  }
}

TEST(RawFrames, PeriodSignIsTheReverseOfTheUsualOne) {
  struct Case {
    int32_t stored, period;
    uint32_t num, den;
  };
  const Case cases[] = {
      {4000, -4000, 25, 1},     // positive: 1/100000 s
      {3337, -3337, 100000, 3337},
      {-40, 40, 25, 1},         // negative: milliseconds
      {-1001, 1001, 1000, 1001},
      {0, 0, 0, 0},             // no usable rate
  };
  // Each case pairs the stored field with the period and reduced rate the reader reports. For
  // example, 4000 in units of 1/100000 s gives 100000/4000 = 25/1, and -40 ms gives 1000/40 =
  // 25/1. 3337 and 1001 share no factor with their numerators, so those rates stay unreduced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    test::RawFramesSpec spec = movie(4, 2, 1);
    spec.period = c.stored;
    const std::vector<uint8_t> bytes = test::build_raw_frames(spec);
    auto src = RawFramesSource::OpenMemory(bytes);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->period(), c.period);
    EXPECT_EQ(src->rate().num, c.num);
    EXPECT_EQ(src->rate().den, c.den);
    // Only a zero field leaves the rate unusable.
    EXPECT_EQ(src->rate().usable(), c.stored != 0);
  }
}

TEST(RawFrames, CountIsCutToTheWholeFramesPresent) {
  struct Case {
    uint32_t field, given;
    int cut;  // bytes removed from the end
    uint32_t count;
  };
  // A count field above the frames present is cut to them (10 gives 3), and one below them wins
  // (2). Removing one byte leaves the last frame partial, so it is not counted (3 gives 2). Zero
  // stays zero, and the largest possible field still yields the one frame present.
  const Case cases[] = {{10, 3, 0, 3}, {2, 3, 0, 2}, {3, 3, 1, 2}, {0, 3, 0, 0}, {0xFFFFFFFF, 1, 0, 1}};
  for (const Case& c : cases) {
    test::RawFramesSpec spec = movie(6, 5, c.given);
    spec.count_field = c.field;
    std::vector<uint8_t> bytes = test::build_raw_frames(spec);
    // The cut happens after building, so the header keeps its count field while the tail of the
    // last frame goes missing.
    bytes.resize(bytes.size() - c.cut);
    auto src = RawFramesSource::OpenMemory(bytes);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->frame_count(), c.count);
    Picture pic;
    // The first index past the reported count must be refused, even when the count field claimed
    // more.
    EXPECT_EQ(src->ReadFrame(c.count, &pic), false);
    if (c.count) {
      ASSERT_TRUE(src->ReadFrame(c.count - 1, &pic));
      EXPECT_EQ(pic.pixels, spec.frames[c.count - 1]);
    }
  }
}

TEST(RawFrames, RefusesHeadersNoFrameCanHave) {
  struct Case {
    const char* what;
    uint32_t w, h;
    size_t keep;
    bool opens;
  };
  const Case cases[] = {{"good", 4, 4, 0, true},        {"width 0", 0, 4, 0, false},
                        {"height 0", 4, 0, 0, false},    {"too wide", 16385, 1, 0, false},
                        {"too tall", 1, 0x80000000, 0, false}, {"short header", 4, 4, 19, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RawFramesSpec spec;
    spec.width = c.w;
    spec.height = c.h;
    // The spec holds no frames, so count_field 1 is what makes the header claim one.
    spec.count_field = 1;
    std::vector<uint8_t> bytes = test::build_raw_frames(spec);
    // A nonzero keep truncates the file, header included. Otherwise 64 zero bytes are appended, so
    // the claimed frame's data is present for the sizes that should open.
    bytes.resize(c.keep ? c.keep : bytes.size() + 64);
    EXPECT_EQ(bool(RawFramesSource::OpenMemory(bytes)), c.opens);
  }
  std::vector<uint8_t> wrong = test::build_raw_frames(movie(4, 4, 1));
  // Changing byte 3 of an otherwise valid file's leading identifying bytes must be enough to have
  // it refused.
  wrong[3] = 'C';
  EXPECT_FALSE(RawFramesSource::OpenMemory(wrong));
}

TEST(RawFramesCorpus, WritesSeedFilesWhenAsked) {
  const char* env = std::getenv("MOX_WRITE_RAWFRAMES_CORPUS");
  // The test is opt-in: without the variable it is skipped, and the variable's value names the
  // directory the seeds go into.
  if (!env) GTEST_SKIP() << "set MOX_WRITE_RAWFRAMES_CORPUS to write the fuzz seeds";
  test::RawFramesSpec a = movie(5, 3, 3);
  testing::write_bytes(std::string(env) + "/padded.raw", test::build_raw_frames(a));
  // The second seed claims 7 frames while holding 2 and stores a millisecond period, so fuzzing
  // starts from a cut count and the negative-sign period.
  test::RawFramesSpec b = movie(8, 2, 2);
  b.period = -40;
  b.count_field = 7;
  testing::write_bytes(std::string(env) + "/short.raw", test::build_raw_frames(b));
}

}  // namespace
}  // namespace mox::mediaio
