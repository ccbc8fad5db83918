// The bytes the sound tracks are expected to take over the next frames, set aside before the
// video budgets are shared out.
#pragma once

#include <cstdint>
#include <span>

namespace mox {

// What a track has done so far, in bytes of 16-bit PCM.
struct QuabSoundEstimate {
  int64_t pcm_to_come = 0;       // PCM still to come
  int64_t bytes_per_second = 0;  // rate * channels * 2
  int64_t pcm_taken = 45;        // PCM taken from the caller so far (starts at 45)
  int64_t coded = 10;            // coded bytes written so far (starts at 10)
};

// The sum over the tracks of the coded size of the PCM that `frames` frames at
// numerator / divisor frames per second hold (at most what is still to come), estimated at each
// track's ratio of coded bytes to PCM bytes so far. 64-bit throughout, with 128-bit products; 0
// when the frame rate has a zero numerator.
int64_t QuabSoundAllowance(std::span<const QuabSoundEstimate> tracks, uint32_t frames, uint32_t numerator,
                           uint32_t divisor);

}  // namespace mox
