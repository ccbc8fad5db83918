// Sound allowance: the PCM of the next frames (at most what is still to come) at each track's
// coded-to-PCM ratio, exact in 64 bits.
#include <gtest/gtest.h>

#include <vector>

#include "quab/encode/rate/quab_sound_allowance.hpp"

namespace mox {
namespace {

TEST(QuabSoundAllowance, Table) {
  const QuabSoundEstimate stereo44{1000000, 176400, 45, 10};  // a fresh 44.1 kHz stereo track
  const QuabSoundEstimate ending{1000, 176400, 45, 10};       // 1000 bytes still to come
  const QuabSoundEstimate learnt{1 << 30, 88200, 8820000, 1102500};  // 1/8 after some sound
  const QuabSoundEstimate done{0, 176400, 45, 10};
  struct Case {
    std::vector<QuabSoundEstimate> tracks;
    uint32_t frames, numerator, divisor;
    int64_t expect;
  } cases[] = {
      {{}, 4, 30, 1, 0},
      // 176400 * 4 / 30 = 23520 bytes of PCM, * 10 / 45 = 5226.
      {{stereo44}, 4, 30, 1, 5226},
      // 29.97 frames/s: 176400 * 4 * 1001 / 30000 = 23543 (truncated), * 10 / 45 = 5231.
      {{stereo44}, 4, 30000, 1001, 5231},
      // Only 1000 bytes to come: 222.
      {{stereo44, ending}, 4, 30, 1, 5226 + 222},
      {{done}, 64, 30, 1, 0},
      // 88200 * 10 / 25 = 35280 PCM bytes at 1/8.
      {{learnt}, 10, 25, 1, 4410},
      {{stereo44}, 4, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuabSoundAllowance(c.tracks, c.frames, c.numerator, c.divisor), c.expect)
        << c.frames << " " << c.numerator << "/" << c.divisor;
  }
}

TEST(QuabSoundAllowance, ProductsBeyondSixtyFourBitsStayExact) {
  // 262140 bytes/s * 64 frames * 4294967295 / 1 = 72056494509523200 bytes of PCM (fits 63 bits),
  // times K = 3000000000 exceeds 2^63 before the division by P = 10000000000.
  const QuabSoundEstimate t{INT64_MAX, 262140, 10000000000, 3000000000};
  EXPECT_EQ(QuabSoundAllowance(std::vector<QuabSoundEstimate>{t}, 64, 1, 4294967295u), 21616948352856960);
}

}  // namespace
}  // namespace mox
