#include "audio/encode/audio_encoder.hpp"

#include "moxtools/memory.h"

namespace mox {

void AudioEncodeClose(AudioEncoder* encoder) { moxfree(encoder); }

}  // namespace mox
