// Sound files of the common formats our own readers do not cover (FLAC, Ogg Vorbis and Opus, MP3,
// AIFF, and WAV variants such as 24-bit or floating point), read through libsndfile as 16-bit PCM.
#pragma once

#include <memory>
#include <string>

#include "mediaio/sfile/sound_source.hpp"

namespace mox::mediaio {

// Null when libsndfile does not recognise the file or it has more than two channels.
std::unique_ptr<SoundSource> OpenSoundFile(const std::string& name);

}  // namespace mox::mediaio
