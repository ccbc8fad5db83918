// The decisions made when a track opens: coding, quality, quantisation, and sizes from time.
#include <gtest/gtest.h>

#include "kivocomp/csfile/track_setup.hpp"

namespace mox::csfile {
namespace {

// Each case pins one branch of coding_for, which picks the coding from the level, the raw choice,
// bits per sample and the rate: level 100 at 16000 Hz gives the DCT transform but 15999 Hz falls
// back to DPCM, level 200 gives RDFT at 44100 Hz but DPCM at 11025 Hz, and 8-bit input, a raw
// choice, level 99 or a negative level all give DPCM.
TEST(CsfileSetup, CodingFromLevelInputAndRawChoice) {
  struct Case {
    int32_t level;
    bool raw;
    uint32_t bits, rate;
    Coding want;
  };
  const Case cases[] = {
      {104, false, 16, 22050, Coding::kTransformDct},   {104, false, 8, 22050, Coding::kDpcm},
      {200, false, 16, 44100, Coding::kTransformRdft},  {200, false, 16, 11025, Coding::kDpcm},
      {204, true, 16, 44100, Coding::kDpcm},            {99, false, 16, 44100, Coding::kDpcm},
      {100, false, 16, 16000, Coding::kTransformDct},   {100, false, 16, 15999, Coding::kDpcm},
      {199, false, 16, 48000, Coding::kTransformDct},   {350, false, 16, 32000, Coding::kTransformRdft},
      {-104, false, 16, 44100, Coding::kDpcm},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coding_for(c.level, c.raw, c.bits, c.rate), c.want) << c.level << " " << c.bits << " " << c.rate;
  }
}

// The quality expectations fit the level's last two digits (104 gives 4, 299 gives 99), with a
// negative level giving 0.
TEST(CsfileSetup, QualityAndQuantiserTables) {
  EXPECT_EQ(quality_for(104), 4u);
  EXPECT_EQ(quality_for(95), 95u);
  EXPECT_EQ(quality_for(299), 99u);
  EXPECT_EQ(quality_for(-7), 0u);
  struct Case {
    uint32_t bits, quality, mask;
    int32_t limit;
  };
  // Quality 0 keeps every bit (mask of all ones, limit 0) at both widths; higher quality clears
  // more low bits from the mask and raises the limit.
  const Case cases[] = {
      {16, 0, 0xFFFF, 0},  {16, 4, 0xFFFF, 1},    {16, 95, 0xF800, 2560}, {16, 99, 0xF800, 2969},
      {16, 50, 0xFF80, 128}, {16, 47, 0xFFC0, 108}, {8, 0, 0xFF, 0},       {8, 4, 0xFF, 0},
      {8, 37, 0xFC, 2},    {8, 55, 0xF8, 7},      {8, 99, 0xE0, 31},       {8, 10, 0xFE, 1},
  };
  for (const Case& c : cases) {
    const Quantiser q = quantiser_for(c.bits, c.quality);
    EXPECT_EQ(q.mask, c.mask) << c.bits << " " << c.quality;
    EXPECT_EQ(q.limit, c.limit) << c.bits << " " << c.quality;
  }
}

TEST(CsfileSetup, SizesFromMillisecondsAreWholeBlocksRoundedUp) {
  EXPECT_EQ(bytes_for_ms(22050, 4, 500), 44100u);  // lead of 500 ms, 16-bit stereo
  EXPECT_EQ(bytes_for_ms(11025, 1, 1), 11u);
  // 11025 Hz with 4-byte blocks for 10 ms is 110.25 samples, 441 bytes, and 444 once rounded up to
  // a multiple of 4; the 1 ms mono case is 11.025 bytes and expects 11.
  EXPECT_EQ(bytes_for_ms(11025, 4, 10), 444u);     // 441 bytes rounded up to whole blocks
  EXPECT_EQ(bytes_for_ms(44100, 2, 0), 0u);
  EXPECT_EQ(bytes_for_ms(44100, 2, -20), 0u);
  // No 32-bit wrap: 30,000 seconds of 44.1 kHz 16-bit stereo.
  EXPECT_EQ(bytes_for_ms(44100, 4, 30'000'000), 5'292'000'000ull);
}

// Arguments are input bytes, delivered rate and block, then input rate and block: 1000 bytes at
// 11025 Hz, block 1 are 1000 samples, four times as many at 44100 Hz, times 4 bytes gives 16000.
TEST(CsfileSetup, InputLengthInDeliveredBytes) {
  EXPECT_EQ(delivered_length(1000, 22050, 4, 22050, 4), 1000u);
  EXPECT_EQ(delivered_length(1003, 22050, 4, 22050, 4), 1000u);    // whole blocks
  EXPECT_EQ(delivered_length(1000, 11025, 2, 22050, 4), 250u);     // half the rate, mono
  EXPECT_EQ(delivered_length(1000, 44100, 4, 11025, 1), 16000u);   // four times the rate, stereo 16-bit
  // An input rate of 0 gives 0 rather than a division.
  EXPECT_EQ(delivered_length(1000, 22050, 4, 0, 4), 0u);
  EXPECT_EQ(delivered_length(uint64_t{1} << 40, 48000, 4, 8000, 1), (uint64_t{1} << 40) * 24);
}

}  // namespace
}  // namespace mox::csfile
