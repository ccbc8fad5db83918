// Frame difficulty: entropies of the coded area, the 3/2 of key frames, the change threshold of
// inter frames, and the planes each kind of file counts.
#include <gtest/gtest.h>

#include <random>

#include "quab/encode/rate/quab_difficulty.hpp"

namespace mox {
namespace {

// A 64x48 picture whose coded area holds: Y half 10s and half 11s (1 bit each: 384 bytes over
// 3072 samples), each chroma plane four values equally often (2 bits: 192 bytes over 768), alpha
// all 200 (0 bytes). Samples outside the coded area (the 17-wide case has them) are noise that
// must not count.
QuabPicture Known(uint32_t width, uint32_t height) {
  QuabPicture pic(QuabPictureGeometry::For(width, height), true);
  std::mt19937 rng(1);
  for (auto& plane : pic.plane) {
    for (auto& v : plane) v = static_cast<uint8_t>(rng());
  }
  for (int p = 0; p < kQuabPlanes; ++p) {
    for (uint32_t y = 0; y < pic.code_height(p); ++y) {
      for (uint32_t x = 0; x < pic.code_width(p); ++x) {
        const uint32_t i = y * pic.code_width(p) + x;
        uint8_t v = 200;
        if (p == kQuabY) v = static_cast<uint8_t>(10 + i % 2);
        if (p == kQuabCr || p == kQuabCb) v = static_cast<uint8_t>(40 * (i % 4));
        pic.plane[p][y * pic.pitch(p) + x] = v;
      }
    }
  }
  return pic;
}

QuabPicture AddToY(const QuabPicture& pic, int delta) {
  QuabPicture out = pic;
  for (auto& v : out.plane[kQuabY]) v = static_cast<uint8_t>(v + delta);
  return out;
}

TEST(QuabDifficulty, KeyFramesCountAllCodedSamplesTimesThreeHalves) {
  const QuabPicture pic = Known(64, 48);
  struct Case {
    uint32_t flags;
    int64_t expect;
  } cases[] = {
      {0, (384 + 192 + 192) * 3 / 2},
      {kQuabPictureGrayscale, 384 * 3 / 2},
      {kQuabPictureAlpha, (384 + 192 + 192 + 0) * 3 / 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuabFrameDifficulty(pic, nullptr, true, c.flags), c.expect) << c.flags;
    EXPECT_EQ(QuabFrameDifficulty(pic, &pic, true, c.flags), c.expect) << c.flags;  // the frame before is not read
  }
}

TEST(QuabDifficulty, CodedAreaOnly) {
  // 17 pixels wide: Y is coded 24 wide in a 32-wide buffer, chroma 16 wide. 24x48 Y samples half
  // and half: 1152 bits; 16x24 chroma samples of four values: 768 bits each.
  const QuabPicture pic = Known(17, 48);
  EXPECT_EQ(QuabFrameDifficulty(pic, nullptr, true, 0), (144 + 96 + 96) * 3 / 2);
}

TEST(QuabDifficulty, InterFramesCountSamplesThatChangeByMoreThanTwo) {
  const QuabPicture before = Known(64, 48);
  struct Case {
    int delta;
    int64_t expect;  // Y changed into values 10 + d and 11 + d, half and half: 384 bytes
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {-2, 0}, {3, 384}, {-3, 384}, {128, 384}};
  for (const Case& c : cases) {
    const QuabPicture pic = AddToY(before, c.delta);
    EXPECT_EQ(QuabFrameDifficulty(pic, &before, false, kQuabPictureAlpha), c.expect) << c.delta;
  }
}

TEST(QuabDifficulty, InterFrameWithoutPictureBeforeComparesWithZero) {
  // Y values 1 and 2 are within 2 of the decoder's zero start; the chroma values 0, 40, 80, 120
  // count only from 40 on: three values equally often, log2(3) bits over 576 samples each.
  const QuabPicture pic = AddToY(Known(64, 48), -9);
  const double chroma_bits = 576 * 1.584962500721156;
  const int64_t chroma = static_cast<int64_t>(chroma_bits / 8 + 0.5);
  EXPECT_EQ(QuabFrameDifficulty(pic, nullptr, false, 0), 2 * chroma);
}

TEST(QuabDifficulty, HistogramCountsEverySampleOnce) {
  // Random widths (the four-way loop and its tail), negative pitch.
  std::mt19937 rng(3);
  for (uint32_t width : {1u, 3u, 4u, 5u, 63u, 640u}) {
    std::vector<uint8_t> a(size_t{width} * 7), b(a.size());
    for (auto& v : a) v = static_cast<uint8_t>(rng() % 8);
    for (auto& v : b) v = static_cast<uint8_t>(rng() % 8);
    uint32_t all[256] = {}, changed[256] = {}, want_all[256] = {}, want_changed[256] = {};
    for (size_t i = 0; i < a.size(); ++i) {
      ++want_all[a[i]];
      if (std::abs(a[i] - b[i]) > 2) ++want_changed[a[i]];
    }
    const ptrdiff_t pitch = -static_cast<ptrdiff_t>(width);
    QuabAddSampleHistogram(&a[6 * width], nullptr, width, 7, pitch, all);
    QuabAddSampleHistogram(&a[6 * width], &b[6 * width], width, 7, pitch, changed);
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(all[v], want_all[v]) << width << " " << v;
      ASSERT_EQ(changed[v], want_changed[v]) << width << " " << v;
    }
  }
}

}  // namespace
}  // namespace mox
