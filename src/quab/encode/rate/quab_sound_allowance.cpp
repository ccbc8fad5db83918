#include "quab/encode/rate/quab_sound_allowance.hpp"

#include <algorithm>

#include "quab/encode/rate/quab_rate_math.hpp"

namespace mox {

int64_t QuabSoundAllowance(std::span<const QuabSoundEstimate> tracks, uint32_t frames, uint32_t numerator,
                           uint32_t divisor) {
  if (numerator == 0) return 0;
  int64_t sum = 0;
  for (const QuabSoundEstimate& t : tracks) {
    // bytes_per_second * frames * divisor stays below 2^63 for any rate a track can have; MulDiv
    // forms it in 128 bits regardless.
    const int64_t span = quab_rate::MulDiv(t.bytes_per_second, int64_t{frames} * divisor, numerator);
    const int64_t pcm = std::max<int64_t>(0, std::min(t.pcm_to_come, span));
    const int64_t coded = quab_rate::MulDiv(pcm, std::max<int64_t>(t.coded, 0), std::max<int64_t>(t.pcm_taken, 1));
    sum = quab_rate::SaturatingAdd(sum, coded);
  }
  return sum;
}

}  // namespace mox
