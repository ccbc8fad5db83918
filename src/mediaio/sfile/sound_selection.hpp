// The part of a sound a caller selects with a start and an end: milliseconds when positive, frames
// of the file's video when negative (-n: the start or the end of frame n), everything for 0 and 0.
#pragma once

#include <cstdint>

#include "mediaio/sfile/sound_source.hpp"

namespace mox::mediaio {

struct SoundSelection {
  uint64_t start = 0;  // source bytes skipped
  uint64_t bytes = 0;  // source bytes delivered from there
};

// Without a usable video rate, frame numbers count as milliseconds.
SoundSelection SelectSound(const PcmFormat& format, uint64_t length, VideoRate video, int32_t start, int32_t end);

}  // namespace mox::mediaio
