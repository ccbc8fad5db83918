// The exported remix entry point.
#include "moxtools/quabmake.h"
#include "quab/encode/mix/quab_mix.hpp"

// Passes every argument through to QuabMixMovie unchanged. `tracks` is not const because
// descriptions that match an input track get their rate set to 0.
extern "C" MOX_API uint64_t QuabMix(const char* input, const char* output, int64_t input_offset,
                                    uint32_t rate_numerator, uint32_t rate_divisor, int32_t sound_offset,
                                    int32_t track_count, QuabTrack* tracks, QuabMessageFn callback) {
  return mox::quab::QuabMixMovie(input, output, input_offset, rate_numerator, rate_divisor, sound_offset,
                                 track_count, tracks, callback);
}
