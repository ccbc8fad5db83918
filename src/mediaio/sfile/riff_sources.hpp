// WAV files and the sound streams of AVI files.
#pragma once

#include <memory>
#include <string>

#include "mediaio/sfile/sound_source.hpp"

namespace mox::mediaio {

// 8- or 16-bit PCM, one or two channels; null for anything else (other formats may still open
// through the sound file library).
std::unique_ptr<SoundSource> OpenWavSound(const std::string& name);

// The n-th sound stream (0 and 1: the first) when it is 8- or 16-bit PCM with one or two channels.
std::unique_ptr<SoundSource> OpenAviSound(const std::string& name, int32_t track);

}  // namespace mox::mediaio
