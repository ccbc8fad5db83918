// The sound of one audio track of a Kivo file, frame by frame.
#pragma once

#include <memory>
#include <string>

#include "mediaio/sfile/sound_source.hpp"

namespace mox::mediaio {

enum class KivoSoundOpen { kOpened, kNotKivo, kNoSoundInTrack, kNoSound };

// track: 1 to 7, 0 = the first track with sound, 8 or more = 7.
std::unique_ptr<SoundSource> OpenKivoSound(const std::string& name, int32_t track, KivoSoundOpen* result);

}  // namespace mox::mediaio
