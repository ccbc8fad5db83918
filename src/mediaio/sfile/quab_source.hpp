// The sound of one track of a Quab file, decoded frame by frame.
#pragma once

#include <memory>
#include <string>

#include "mediaio/sfile/sound_source.hpp"

namespace mox::mediaio {

enum class QuabSoundOpen { kOpened, kNotQuab, kNoSound };

// track: 0 and 1 are the first track with sound, n the n-th track. `result` tells a file that is no
// Quab file from one without sound in that track.
std::unique_ptr<SoundSource> OpenQuabSound(const std::string& name, int32_t track, QuabSoundOpen* result);

}  // namespace mox::mediaio
