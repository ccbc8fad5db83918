// One conversion: frames from graphics input (any kind it opens) to graphics output (a still series,
// a Flic or an AVI file), the input's sound into AVI outputs, or the sound alone into a WAV file.
//
// Outputs are never read while being written and never half-written under their final names: a
// movie or WAV file is made under a temporary name beside the output and renamed over it when
// complete (a failure or a stop deletes it and leaves any older output untouched); each picture of
// a series is whole when it appears. An output name that is one of the input's files (the file
// itself, an entry of its list or sequence, the palette file) is refused before anything is written.
#pragma once

#include <cstdint>
#include <string>

#include "moxtools/media.h"
#include "tools/quabconv/core/settings.hpp"

namespace mox::quabconv {

struct Result {
  uint32_t frames = 0;           // frames written
  uint64_t bytes = 0;            // bytes of the output (all files of a series)
  uint64_t sound_bytes = 0;      // PCM bytes written
  std::string description;       // the output's name, or "first to last" for a series
  double seconds = 0;            // time taken
};

// Runs the conversion, reporting progress and the libraries' messages through `message` and
// stopping when it answers a progress report with a nonzero value. True when the output is
// complete; otherwise false with the reason in *error (naming the file concerned).
bool Convert(const Settings& settings, MOXMessageFn message, Result* result, std::string* error);

}  // namespace mox::quabconv
