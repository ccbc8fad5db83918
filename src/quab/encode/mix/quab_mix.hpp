// Remixing the sound of a Quab movie: the video of every frame is copied byte for byte (key flags
// included) while the sound tracks are kept, replaced by newly coded sound, removed, or added.
//
// Track descriptions match input tracks by ID. For each input track, in order, the first description
// with its ID that no earlier input track took decides: with a read callback it replaces the track in
// place, without one it removes it; either way the description's rate is set to 0 to mark it used.
// Unmatched input tracks are copied. Unused descriptions with a rate and a callback become new tracks
// after the input's, in array order (so a second description with a taken ID adds a track with that
// ID). New and replaced tracks may start with silence (the sound offset).
//
// The input is checked whole before anything is written. The result is written to "<output>.tmp"
// and renamed over the output in one step only when complete: a failure or a stop leaves the output
// untouched and returns 0.
#pragma once

#include <cstdint>

#include "moxtools/quabmake.h"

namespace mox::quab {

uint64_t QuabMixMovie(const char* input, const char* output, int64_t input_offset, uint32_t rate_numerator,
                      uint32_t rate_divisor, int32_t sound_offset, int32_t track_count, QuabTrack* tracks,
                      QuabMessageFn callback);

// Bytes of 16-bit silence a new or replaced track starts with: -m, m ms; +f, the length of f - 1
// frames at the given rate; 0, none. Whole 32-bit words, rounded down.
uint64_t QuabMixSilence(int32_t sound_offset, uint64_t bytes_per_second, uint32_t rate_num, uint32_t rate_div);

}  // namespace mox::quab
